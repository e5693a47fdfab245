// A line of a file, in its encoding, seen as UTF-8 for matching a pattern,
// with the way back from each UTF-8 offset to the line's own bytes: so a
// match of whole characters maps to whole characters of the line, and the
// bytes outside the matches are never re-encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "replace/text_rules.h"
#include "replace/unicode_rules.h"

namespace quillane {

// A two-byte character of code page 936 in UTF-8 (all of them lie in the
// Basic Multilingual Plane: at most three bytes).
struct PairInUtf8 {
  char bytes[3];
  unsigned char size;
};

// Every pair of bytes with a lead byte first, indexed by lead << 8 | second
// byte; a pair that is no character holds U+FFFD. Built once, read-only.
const PairInUtf8* CodePagePairsInUtf8();

class Utf8Line {
 public:
  // PCRE2's JIT may read a few bytes past the end of a subject (a word or a
  // vector at a time, its result never depending on them): the text built
  // here is followed by this many zero bytes, so that those reads see
  // defined memory.
  static constexpr std::size_t kSubjectSlack = 64;

  // The UTF-8 form: the line itself where it is UTF-8 or ASCII already.
  std::string_view Text() const { return text_; }
  // Where the character holding UTF-8 byte `offset` begins in the line
  // (`Text().size()` maps to the line's size).
  std::size_t LineOffset(std::size_t offset) const {
    return origin_.empty() ? offset : origin_[offset];
  }

  // Each character of the line becomes one character: a byte sequence that
  // is no character of the encoding (an unpaired lead byte or surrogate, an
  // odd last byte) becomes U+FFFD. A UTF-8 line is taken as it is; its
  // invalid bytes match nothing.
  void From(const CodePage936Rules& rules, TextView line);
  void From(const Utf8Rules& rules, TextView line);
  template <bool kBigEndian>
  void From(const Utf16Rules<kBigEndian>& rules, TextView line);

 private:
  void Identity(TextView line) {
    text_ = line;
    origin_.clear();
  }
  void Add(const char* utf8, std::size_t size, std::size_t line_offset);
  void Close(std::size_t line_size);
  // Text() becomes storage_, followed by kSubjectSlack zero bytes.
  void Settle();

  std::string_view text_;
  std::string storage_;
  std::vector<std::uint32_t> origin_;
};

}  // namespace quillane
