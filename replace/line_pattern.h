// A regular expression of the user's (PCRE2 syntax) and its replacement
// template, compiled once for a run and matched within one line at a time, on
// the line's characters in UTF-8. PCRE2 itself stays behind this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/text.h"
#include "replace/required_literal.h"

namespace quillane {

// A pattern or replacement that cannot be used: the message, in code page
// 936, is "正则表达式有误：" and what is wrong, with the position in the
// pattern where PCRE2 gives one.
class PatternError : public std::runtime_error {
 public:
  explicit PatternError(const Text& message) : std::runtime_error(message) {}
  Text message() const { return what(); }
};

// Matching stopped by one of its bounds (PCRE2's match, depth or heap limit,
// or a line longer than the run allows): the file is left as it was. The
// reason is in code page 936.
class PatternLimitError : public std::runtime_error {
 public:
  explicit PatternLimitError(const Text& reason) : std::runtime_error(reason) {}
  Text reason() const { return what(); }
};

// One piece of the replacement: text as typed (UTF-8), or a group's match.
struct ReplacementPiece {
  static constexpr std::size_t kNoGroup = std::numeric_limits<std::size_t>::max();
  std::string Literal;
  std::size_t Group = kNoGroup;
};

struct PatternFlags {
  // Caseless over Unicode (full-width, Greek, Cyrillic letters too).
  bool IgnoreCase = false;
  // The match must stand as a word: no ASCII letter, digit or "_" right
  // before or after it.
  bool WholeWords = false;
};

// PCRE2's match limit: enough for any sensible pattern on a long line, and
// reached within a fraction of a second by one that backtracks without end.
inline constexpr std::uint32_t kPatternMatchLimit = 10'000'000;
// The memory PCRE2 may take for its backtracking, in KiB.
inline constexpr std::uint32_t kPatternHeapLimitKiB = 64 * 1024;

// The longest line a pattern is matched on, in bytes of the file: a longer
// one stops the file's rewrite (PatternLimitError) before more of it is held.
inline constexpr std::size_t kPatternLineLimit = std::size_t{16} << 20;

class LinePattern {
 public:
  // Compiles `pattern` (UTF-8, PCRE2 syntax, Unicode properties for \d, \w,
  // \s and \b) with its JIT, and parses `replacement` (UTF-8): "$0" is the
  // whole match, "$1".."$99" (the longest run of up to two digits) and
  // "${name}" or "${12}" a group, "$$" a dollar; any other "$" is itself.
  // Throws PatternError when the pattern does not compile or the
  // replacement names a group the pattern lacks.
  static std::shared_ptr<const LinePattern> Compile(std::string_view pattern,
                                                    std::string_view replacement,
                                                    PatternFlags flags);
  ~LinePattern();
  LinePattern(const LinePattern&) = delete;
  LinePattern& operator=(const LinePattern&) = delete;

  const std::vector<ReplacementPiece>& Replacement() const { return replacement_; }
  // ASCII bytes every match holds (PCRE2's first and last code units where
  // they are such bytes), a letter in either case: a line without one of
  // them has no match. None, one or two.
  const std::string& RequiredAsciiBytes() const { return required_; }
  // The text every match holds (see required_literal.h).
  const RequiredLiteral& Literal() const { return literal_; }

 private:
  friend class PatternScanner;
  LinePattern() = default;

  void* code_ = nullptr;  // pcre2_code_8
  std::vector<ReplacementPiece> replacement_;
  std::string required_;
  RequiredLiteral literal_;
};

// The matches of one pattern in one subject after another, left to right,
// never overlapping; after an empty match the next one is tried at the same
// place only if it is not empty, else one character further (as PCRE2's own
// global substitution does). One scanner per thread: it holds PCRE2's match
// data and limits.
class PatternScanner {
 public:
  explicit PatternScanner(const LinePattern& pattern);
  ~PatternScanner();
  PatternScanner(const PatternScanner&) = delete;
  PatternScanner& operator=(const PatternScanner&) = delete;

  // Starts on `subject` (UTF-8; invalid sequences match nothing), which must
  // outlive the scan.
  void Start(std::string_view subject);
  // Finds the next match; false when there is none. Throws
  // PatternLimitError when matching hits a limit.
  bool Next();
  // The span of group `index` (0: the whole match) in the subject, or
  // nullopt where the group took no part in the match.
  std::optional<std::pair<std::size_t, std::size_t>> Group(std::size_t index) const;

 private:
  const LinePattern& pattern_;
  void* match_data_ = nullptr;  // pcre2_match_data_8
  void* context_ = nullptr;     // pcre2_match_context_8
  std::string_view subject_;
  std::size_t next_ = 0;
  bool after_empty_ = false;
  bool done_ = true;
};

}  // namespace quillane
