/*
 * Rewrites a file line by line with PCRE2 and returns the joined result. The pattern is compiled
 * once; each line is then turned into UTF-8, put through a global substitution and encoded back,
 * with a line break added. The first step that fails ends the whole rewrite with nullopt, so no
 * partial result comes out.
 */
#include "reference/pattern_reference.h"

#include <memory>
#include <vector>

#include "platform/code_page.h"
#include "reference/unicode_reference.h"

// Has to be defined before pcre2.h is included, since it selects the 8-bit functions and types
// that the generic names stand for.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quillane::reference {
namespace {

std::optional<std::string> ToUtf8(std::string_view line, TextEncoding encoding) {
  if (encoding == TextEncoding::kCodePage936) return ExactTextToUtf8(line);
  // Passed on unchecked: PCRE2 tests the subject itself under PCRE2_UTF, and a malformed line then
  // fails in the substitution.
  if (encoding == TextEncoding::kUtf8) return std::string(line);
  std::string utf8;
  for (const DecodedChar& character : Decode(line, encoding)) {
    if (character.code == kNoCharacter) return std::nullopt;
    char32_t code = character.code;
    if (code < 0x80) {
      utf8.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      utf8.push_back(static_cast<char>(0xC0 | code >> 6));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      // Shifts bind tighter than the "|" here. U+4E2D gives E4 B8 AD.
      utf8.push_back(static_cast<char>(0xE0 | code >> 12));
      utf8.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      utf8.push_back(static_cast<char>(0xF0 | code >> 18));
      utf8.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
      utf8.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
  return utf8;
}

std::optional<std::string> FromUtf8(std::string_view utf8, TextEncoding encoding) {
  if (encoding == TextEncoding::kCodePage936) return ExactTextFromUtf8(utf8);
  if (encoding == TextEncoding::kUtf8) return std::string(utf8);
  return Encode(utf8, encoding);
}

}  // namespace

std::optional<std::string> RewriteWithPattern(std::string_view file, TextEncoding encoding,
                                              std::string_view pattern,
                                              std::string_view replacement, bool ignore_case,
                                              bool whole_words) {
  std::string source(pattern);
  // The group keeps an alternation whole: without it, "a|b" would have the lookbehind guard only
  // "a" and the lookahead only "b". It does not capture, so "$1" still means the caller's first
  // group. The classes are ASCII only, whereas "\b" would follow Unicode under PCRE2_UCP.
  if (whole_words) source = "(?<![A-Za-z0-9_])(?:" + source + ")(?![A-Za-z0-9_])";
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | (ignore_case ? PCRE2_CASELESS : 0);
  std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error,
                    &error_offset, nullptr),
      pcre2_code_free);
  if (!code) return std::nullopt;
  const std::optional<std::string> written_break = FromUtf8("\r\n", encoding);
  std::string result;
  std::vector<std::string> lines;
  if (encoding == TextEncoding::kCodePage936) {
    // Code page 936 breaks are the single bytes CR and LF, never a second
    // byte (those are 0x40 and above).
    std::string line;
    for (std::size_t at = 0; at < file.size(); ++at) {
      if (file[at] == '\r' || file[at] == '\n') {
        lines.push_back(line);
        line.clear();
        if (file[at] == '\r' && at + 1 < file.size() && file[at + 1] == '\n') ++at;
      } else {
        line.push_back(file[at]);
      }
    }
    // A break at the very end of the file opens no further line: "a\r\n" is one line, "a\r\n\r\n"
    // is two.
    if (!line.empty()) lines.push_back(line);
  } else {
    lines = SplitLines(file, encoding);
  }
  for (const std::string& line : lines) {
    std::optional<std::string> subject = ToUtf8(line, encoding);
    if (!subject) return std::nullopt;
    // A first guess at the room needed: a 10-byte subject and a 3-byte replacement get 40 + 192 +
    // 64 = 296 bytes.
    std::string out(subject->size() * 4 + replacement.size() * 64 + 64, '\0');
    PCRE2_SIZE out_size = out.size();
    int done = pcre2_substitute(
        code.get(), reinterpret_cast<PCRE2_SPTR>(subject->data()), subject->size(), 0,
        PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH,
        nullptr, nullptr, reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
        reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_size);
    if (done == PCRE2_ERROR_NOMEMORY) {
      // PCRE2_SUBSTITUTE_OVERFLOW_LENGTH made the failed call store the full size needed,
      // terminating zero included, so the second call has enough room.
      out.resize(out_size);
      done = pcre2_substitute(
          code.get(), reinterpret_cast<PCRE2_SPTR>(subject->data()), subject->size(), 0,
          PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY, nullptr, nullptr,
          reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
          reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_size);
    }
    // Zero is no failure: it means nothing matched, and the output is then a copy of the subject.
    // On success out_size leaves out the terminating zero.
    if (done < 0) return std::nullopt;
    out.resize(out_size);
    std::optional<std::string> encoded = FromUtf8(out, encoding);
    if (!encoded) return std::nullopt;
    result += *encoded + *written_break;
  }
  return result;
}

}  // namespace quillane::reference
