// The line matcher of a regular expression: each line gathered whole (up to
// a bound), seen as UTF-8, matched by the run's LinePattern, and every match
// replaced by the replacement template, whose groups are the line's own
// bytes. A line without a match is kept byte for byte.
#pragma once

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/text.h"
#include "platform/text_encoding.h"
#include "replace/byte_scan.h"
#include "replace/case_shape.h"
#include "replace/line_pattern.h"
#include "replace/unicode_rules.h"
#include "replace/utf8_line.h"

namespace quillane {

// Meets LineStream's line matcher concept. `literals` holds the pieces of
// `pattern.Replacement()` in the file's encoding, one for one (those of the
// groups empty). With `shaped` (the pieces in each CaseShape, indexed by
// it), a match gets the pieces in the shape of its own letters. A backup is
// due where some line has a match.
template <typename Rules>
class PatternLineMatcher {
 public:
  PatternLineMatcher(const LinePattern& pattern, const std::vector<Text>& literals,
                     std::size_t line_limit = kPatternLineLimit,
                     const std::vector<std::vector<Text>>* shaped = nullptr)
      : pattern_(pattern),
        literals_(literals),
        shaped_(shaped),
        line_limit_(line_limit),
        scanner_(pattern),
        // Bytes of the line itself are searched for them: only where a
        // character's bytes are its UTF-8 bytes, or a single byte stands
        // for the same ASCII character (a second byte equal to it is only a
        // false candidate).
        required_(Rules::kUnitSize == 1 ? pattern.RequiredAsciiBytes() : std::string()),
        literal_(LiteralInEncoding(pattern.Literal())),
        literal_case_blind_(pattern.Literal().CaseBlind) {}

  template <typename Out>
  std::size_t Feed(TextView piece, bool line_ends, Out& out) {
    if (line_ends && held_.empty()) return MatchLine(piece, out);
    if (held_.size() + piece.size() > line_limit_) {
      throw PatternLimitError(
          TextFromUtf8("行长超过正则表达式的上限 " + std::to_string(line_limit_ >> 20) + " MiB"));
    }
    held_.append(piece);
    if (!line_ends) return 0;
    // The line is matched where it is held, with the slack that PCRE2 may
    // read past its end (see Utf8Line::kSubjectSlack) defined.
    const std::size_t line_size = held_.size();
    held_.append(Utf8Line::kSubjectSlack, '\0');
    std::size_t replaced = MatchLine(TextView(held_.data(), line_size), out);
    held_.clear();
    return replaced;
  }

  bool Found() const { return found_; }
  bool SkipsLines() const { return !literal_.empty() || !required_.empty(); }
  std::size_t NextCandidate(const char* data, std::size_t size) const {
    if (!literal_.empty()) return FindLiteral(data, size);
    return FindRequired(data, size, required_.front());
  }

 private:
  template <typename Out>
  std::size_t MatchLine(TextView line, Out& out) {
    bool may_match = literal_.empty() || FindLiteral(line.data(), line.size()) < line.size();
    for (char required : required_) {
      may_match = may_match && FindRequired(line.data(), line.size(), required) < line.size();
    }
    if (!may_match) {
      out.Keep(line.data(), line.size());
      return 0;
    }
    utf8_.From(rules_, line);
    scanner_.Start(utf8_.Text());
    std::size_t copied = 0;
    std::size_t replaced = 0;
    while (scanner_.Next()) {
      const auto [begin, end] = *scanner_.Group(0);
      const std::size_t line_begin = utf8_.LineOffset(begin);
      const std::size_t line_end = utf8_.LineOffset(end);
      Expand(line, utf8_.Text().substr(begin, end - begin));
      out.Keep(line.data() + copied, line_begin - copied);
      out.Replace(line.data() + line_begin, line_end - line_begin, expanded_);
      copied = line_end;
      ++replaced;
    }
    out.Keep(line.data() + copied, line.size() - copied);
    if (replaced > 0) found_ = true;
    return replaced;
  }

  // The pattern's required text in the file's bytes, where they are its
  // bytes in every line that holds it: in UTF-8 and UTF-16 each character
  // has one form; in code page 936 only ASCII is sure to (two pairs may
  // stand for one character). An empty text: nothing to search for.
  static Text LiteralInEncoding(const RequiredLiteral& literal) {
    if constexpr (std::is_same_v<Rules, Utf8Rules>) {
      return literal.Text;
    } else if constexpr (Rules::kUnitSize == 1) {
      return literal.Ascii;
    } else {
      const TextEncoding encoding =
          Rules::kHighByteFirst ? TextEncoding::kUtf16Be : TextEncoding::kUtf16Le;
      return EncodeUnicodeText(literal.Text, encoding).value_or(Text());
    }
  }

  std::size_t FindLiteral(const char* data, std::size_t size) const {
    return literal_case_blind_ ? FindBytesCaseBlind(data, size, literal_.data(), literal_.size())
                               : FindBytes(data, size, literal_.data(), literal_.size());
  }

  // The first place of `required` (a letter in either case), or `size`.
  static std::size_t FindRequired(const char* data, std::size_t size, char required) {
    const char other = (required >= 'a' && required <= 'z')   ? static_cast<char>(required - 32)
                       : (required >= 'A' && required <= 'Z') ? static_cast<char>(required + 32)
                                                              : required;
    return FindEitherByte(data, size, required, other);
  }

  // The replacement of the match in hand: its literal pieces, and the bytes
  // of the line that each group took (nothing for a group that took no part).
  void Expand(TextView line, std::string_view match) {
    expanded_.clear();
    const std::vector<Text>& literals =
        shaped_ != nullptr ? (*shaped_)[static_cast<std::size_t>(CaseShapeOf(match))] : literals_;
    const std::vector<ReplacementPiece>& pieces = pattern_.Replacement();
    for (std::size_t index = 0; index < pieces.size(); ++index) {
      if (pieces[index].Group == ReplacementPiece::kNoGroup) {
        expanded_.append(literals[index]);
      } else if (auto span = scanner_.Group(pieces[index].Group)) {
        const std::size_t from = utf8_.LineOffset(span->first);
        expanded_.append(line.substr(from, utf8_.LineOffset(span->second) - from));
      }
    }
  }

  Rules rules_;
  const LinePattern& pattern_;
  const std::vector<Text>& literals_;
  const std::vector<std::vector<Text>>* shaped_;
  const std::size_t line_limit_;
  PatternScanner scanner_;
  const std::string required_;  // ASCII bytes every match holds
  const Text literal_;          // bytes every match holds (lowered when case-blind)
  const bool literal_case_blind_;
  Text held_;      // the line so far, while it is fed in pieces
  Utf8Line utf8_;  // scratch, reused
  Text expanded_;  // scratch, reused
  bool found_ = false;
};

}  // namespace quillane
