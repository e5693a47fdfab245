// Unicode texts on a Linux host: glibc's iconv converts them, and the C.UTF-8
// locale's case mapping (the source of the code page's upper-case table)
// upper-cases them.

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>

#include "platform/code_page.h"
#include "platform/text_encoding.h"

namespace quillane {
namespace {

// One iconv direction that converts a whole text or nothing. iconv descriptors
// keep shift state, so each thread opens its own.
class ExactConverter {
 public:
  ExactConverter(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~ExactConverter() {
    if (handle_ != kFailed) iconv_close(handle_);
  }
  ExactConverter(const ExactConverter&) = delete;
  ExactConverter& operator=(const ExactConverter&) = delete;

  std::optional<std::string> Convert(std::string_view input) {
    if (handle_ == kFailed) return std::nullopt;
    iconv(handle_, nullptr, nullptr, nullptr, nullptr);
    std::string output;
    char* in = const_cast<char*>(input.data());
    std::size_t in_left = input.size();
    char buffer[1024];
    while (in_left > 0) {
      char* out = buffer;
      std::size_t out_left = sizeof buffer;
      std::size_t rc = iconv(handle_, &in, &in_left, &out, &out_left);
      output.append(buffer, static_cast<std::size_t>(out - buffer));
      // E2BIG only asks for room; anything else (EILSEQ, EINVAL for a cut
      // sequence) is a text that does not convert.
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) return std::nullopt;
    }
    return output;
  }

 private:
  static inline const iconv_t kFailed = reinterpret_cast<iconv_t>(-1);
  iconv_t handle_;
};

std::optional<std::string> Utf8ToUtf16Le(std::string_view utf8) {
  thread_local ExactConverter converter("UTF-16LE", "UTF-8");
  return converter.Convert(utf8);
}

std::optional<std::string> Utf8ToUtf16Be(std::string_view utf8) {
  thread_local ExactConverter converter("UTF-16BE", "UTF-8");
  return converter.Convert(utf8);
}

locale_t UnicodeLocale() {
  // Made once and never changed, so every thread may read it.
  static const locale_t locale =
      newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

}  // namespace

std::optional<std::string> EncodeUnicodeText(std::string_view utf8, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kCodePage936:
      return ExactTextFromUtf8(utf8);
    case TextEncoding::kUtf8:
      // The text is already in its form; converting it only proves it valid.
      if (!Utf8ToUtf16Le(utf8)) return std::nullopt;
      return std::string(utf8);
    case TextEncoding::kUtf16Le:
      return Utf8ToUtf16Le(utf8);
    case TextEncoding::kUtf16Be:
      return Utf8ToUtf16Be(utf8);
  }
  return std::nullopt;
}

char32_t UpperCaseCodePoint(char32_t code_point) {
  if (code_point < 0x80) {
    return code_point >= 'a' && code_point <= 'z' ? code_point - ('a' - 'A') : code_point;
  }
  locale_t unicode = UnicodeLocale();
  if (unicode == static_cast<locale_t>(nullptr) || code_point > 0x10FFFF) return code_point;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(code_point), unicode));
}

}  // namespace quillane
