#include "replace/text_search.h"

#include <string.h>

#include "platform/code_page.h"

namespace quillane {
namespace {

char LowerAscii(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}

bool IsWordByte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_';
}

// The position of the first byte-wise occurrence of `needle` in `haystack`
// at or after `from`, or npos. glibc's memmem is linear in the haystack.
std::size_t FindBytes(TextView haystack, TextView needle, std::size_t from) {
  if (from > haystack.size()) return TextView::npos;
#ifdef _WIN32
  // The Windows C library has no memmem.
  return haystack.find(needle, from);
#else
  const void* hit =
      memmem(haystack.data() + from, haystack.size() - from, needle.data(), needle.size());
  return hit == nullptr ? TextView::npos
                        : static_cast<std::size_t>(static_cast<const char*>(hit) - haystack.data());
#endif
}

}  // namespace

CaseBlindFinder::CaseBlindFinder(TextView search_text) : lowered_search_(search_text) {
  for (char& byte : lowered_search_) byte = LowerAscii(byte);
}

bool CaseBlindFinder::IsIn(TextView line) {
  if (lowered_search_.empty()) return false;
  lowered_line_.assign(line);
  for (char& byte : lowered_line_) byte = LowerAscii(byte);
  return FindBytes(lowered_line_, lowered_search_, 0) != TextView::npos;
}

bool ContainsText(TextView search_text, TextView line) {
  return CaseBlindFinder(search_text).IsIn(line);
}

LineReplacer::LineReplacer(TextView search_text, TextView replace_text, ReplaceFlags flags)
    : pattern_(flags.IgnoreCase ? UpperCaseText(search_text) : Text(search_text)),
      replace_text_(replace_text),
      flags_(flags) {}

std::size_t LineReplacer::AppendReplaced(TextView line, Text& out) {
  if (pattern_.empty() || line.empty()) {
    out.append(line);
    return 0;
  }
  TextView scan = line;
  if (flags_.IgnoreCase) {
    upper_line_ = UpperCaseText(line);
    scan = upper_line_;
  }
  if (flags_.WholeWords) {
    is_char_start_.assign(line.size(), false);
    for (std::size_t at = 0; at < line.size(); at += CharLengthAt(line, at)) {
      is_char_start_[at] = true;
    }
  }
  std::size_t replaced = 0;
  std::size_t copied = 0;     // `line` is copied to `out` up to here; the scan starts here
  std::size_t char_walk = 0;  // a character start of the scan, walked forward only
  std::size_t search_from = 0;
  while (copied < line.size()) {
    std::size_t at = FindBytes(scan, pattern_, search_from);
    if (at == TextView::npos) break;
    while (char_walk < at) char_walk += CharLengthAt(scan, char_walk);
    search_from = at + 1;
    if (char_walk != at) continue;  // begins on the second byte of a character
    if (flags_.WholeWords && !StandsAsWord(line, at)) continue;
    out.append(line.substr(copied, at - copied));
    out.append(replace_text_);
    copied = at + pattern_.size();
    ++replaced;
    if (!flags_.ReplaceAll) break;
    char_walk = search_from = copied;
  }
  out.append(line.substr(copied));
  return replaced;
}

bool LineReplacer::StandsAsWord(TextView line, std::size_t at) {
  // A word byte (below 0x80) at a character start is a one-byte character.
  auto is_word_char_at = [&](std::size_t pos) {
    return pos < line.size() && is_char_start_[pos] && IsWordByte(line[pos]);
  };
  return (at == 0 || !is_word_char_at(at - 1)) && !is_word_char_at(at + pattern_.size());
}

Text ReplaceCounted(TextView line, TextView search_text, TextView replace_text, ReplaceFlags flags,
                    std::uint64_t* replaced) {
  Text result;
  std::size_t count = LineReplacer(search_text, replace_text, flags).AppendReplaced(line, result);
  if (replaced != nullptr) *replaced += count;
  return result;
}

}  // namespace quillane
