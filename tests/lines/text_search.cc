/*
 * Tests lines for a search text and rewrites them in memory. The containment test runs a byte
 * search over lowered copies of both sides. The replacement feeds each line whole to the streaming
 * core, which reports through a sink that appends to the output.
 */
#include "tests/lines/text_search.h"

#include "replace/byte_scan.h"

namespace quillane {
namespace {

char LowerAscii(char byte) {
  // Goes byte by byte, so the second byte of a two-byte character is lowered too when it lies in
  // the range.
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}

}  // namespace

CaseBlindFinder::CaseBlindFinder(TextView search_text) : lowered_search_(search_text) {
  for (char& byte : lowered_search_) byte = LowerAscii(byte);
}

bool CaseBlindFinder::IsIn(TextView line) {
  if (lowered_search_.empty()) return false;
  lowered_line_.assign(line);
  for (char& byte : lowered_line_) byte = LowerAscii(byte);
  // A result equal to the line's length means no match.
  return FindBytes(lowered_line_.data(), lowered_line_.size(), lowered_search_.data(),
                   lowered_search_.size()) != lowered_line_.size();
}

bool ContainsText(TextView search_text, TextView line) {
  return CaseBlindFinder(search_text).IsIn(line);
}

LineReplacer::LineReplacer(TextView search_text, TextView replace_text, ReplaceFlags flags)
    : core_(search_text, replace_text, flags) {}

namespace {

// Collects a replaced line into a Text.
struct AppendTo {
  Text& out;
  void Keep(const char* old_bytes, std::size_t size) { out.append(old_bytes, size); }
  void Replace(const char*, std::size_t, TextView with) { out.append(with); }
};

}  // namespace

std::size_t LineReplacer::AppendReplaced(TextView line, Text& out) {
  AppendTo sink{out};
  return core_.Feed(line, /*line_ends=*/true, sink);
}

Text ReplaceCounted(TextView line, TextView search_text, TextView replace_text, ReplaceFlags flags,
                    std::uint64_t* replaced) {
  Text result;
  std::size_t count = LineReplacer(search_text, replace_text, flags).AppendReplaced(line, result);
  // Adds to the caller's total, so the counter must be initialised before the first call.
  if (replaced != nullptr) *replaced += count;
  return result;
}

}  // namespace quillane
