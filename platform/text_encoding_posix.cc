// Unicode texts on a Linux host: glibc's iconv converts them, and the C.UTF-8
// locale's case mapping (the source of the code page's upper-case table)
// upper-cases them.

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cerrno>

#include "platform/code_page.h"
#include "platform/iconv_converter.h"
#include "platform/text_encoding.h"

namespace quillane {
namespace {

std::optional<std::string> Utf8ToUtf16Le(std::string_view utf8) {
  thread_local Converter converter("UTF-16LE", "UTF-8");
  return ConvertExactly(converter, utf8);
}

std::optional<std::string> Utf8ToUtf16Be(std::string_view utf8) {
  thread_local Converter converter("UTF-16BE", "UTF-8");
  return ConvertExactly(converter, utf8);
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
