// The counting replacement of one line, fed in pieces of any size: the one
// implementation behind ReplaceCounted, LineReplacer and the streamed file
// rewrite. Memory stays bounded by the largest piece plus the search length,
// however long the line.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/text.h"
#include "replace/byte_scan.h"
#include "replace/replace_flags.h"
#include "replace/text_rules.h"

namespace quillane {

// The rules of ReplaceCounted (tests/lines/text_search.h), for any encoding's Rules
// (text_rules.h). `Out` receives the line's new form in order, as
//   void Keep(const char* old_bytes, std::size_t size);   // old bytes kept
//   void Replace(const char* old_bytes, std::size_t size, TextView with);
// The pointers are valid only during the call.
//
// A piece that ends inside the line leaves at most the search length plus
// 2 * kMaxCharLength bytes undecided; they are held and decided with the
// next piece. Held bytes always begin on a character start of the line, so
// the character walks, the upper-casing and the whole-word test see exactly
// what one piece would show.
template <typename Rules>
class StreamReplacer {
 public:
  StreamReplacer(TextView search_text, TextView replace_text, ReplaceFlags flags)
      : replace_text_(replace_text), flags_(flags) {
    pattern_.assign(search_text);
    if (flags_.IgnoreCase) UpperCase(search_text.data(), search_text.size(), true, pattern_.data());
  }

  // Feeds the next bytes of the current line; `line_ends` says that the line
  // ends after them (the next call then begins a new line). Returns how many
  // occurrences were replaced in what this call decided.
  template <typename Out>
  std::size_t Feed(TextView bytes, bool line_ends, Out& out) {
    if (pattern_.empty() || done_) {
      out.Keep(bytes.data(), bytes.size());
      if (line_ends) done_ = false;
      return 0;
    }
    const LineEnd end = line_ends ? LineEnd::kInWindow : LineEnd::kBeyond;
    if (held_.empty()) return Scan(bytes, end, Window::kCallersPiece, out);
    // The held bytes are joined with only the head of a long piece: once that
    // junction is decided, what stays held lies in the piece itself, and the
    // scan goes on in place there instead of copying the piece.
    const std::size_t junction = pattern_.size() + 4 * Rules::kMaxCharLength;
    if (bytes.size() <= junction) {
      held_.append(bytes);
      return Scan(held_, end, Window::kHeldBytes, out);
    }
    held_.append(bytes.data(), junction);
    std::size_t replaced = Scan(held_, LineEnd::kBeyond, Window::kHeldBytes, out);
    if (done_) {
      out.Keep(bytes.data() + junction, bytes.size() - junction);
      if (line_ends) done_ = false;
      return replaced;
    }
    bytes.remove_prefix(junction - held_.size());
    held_.clear();
    return replaced + Scan(bytes, end, Window::kCallersPiece, out);
  }

  // Bytes of the current line held back, undecided (for tests of the bound).
  std::size_t HeldBytes() const { return held_.size(); }

 private:
  void UpperCase(const char* data, std::size_t size, bool ends, char* out) const {
    std::size_t done = 0;
    if constexpr (requires { rules_.UpperCaseSpan(data, size, ends, out); }) {
      done = rules_.UpperCaseSpan(data, size, ends, out);
    } else {
      while (done < size) {
        std::size_t length = rules_.CharLength(data + done, size - done, ends);
        if (length == 0) break;
        rules_.UpperCaseChar(data + done, length, out + done);
        done += length;
      }
    }
    for (; done < size; ++done) out[done] = data[done];
  }

  // The first character start >= `to` on the walk from the start `from`.
  std::size_t CharStartAtOrAfter(const char* data, std::size_t size, bool ends, std::size_t from,
                                 std::size_t to) const {
    if (from >= to) return from;
    std::size_t start = rules_.CharStartAtOrBefore(data, size, from, to);
    if (start == to) return to;
    return start + rules_.CharLength(data + start, size - start, ends);
  }

  // Whether the character of the line walk holding byte `pos` is a word
  // character. `char_starts_` marks the walk's starts over the window.
  bool IsWordCharHolding(const char* data, std::size_t size, bool ends, std::size_t pos) const {
    std::size_t start = pos;
    while (!char_starts_[start]) --start;
    std::size_t length = rules_.CharLength(data + start, size - start, ends);
    return length != 0 && rules_.IsWordChar(data + start, length);
  }

  bool StandsAsWord(const char* data, std::size_t size, bool ends, std::size_t at) const {
    bool word_before = at == 0 ? word_before_window_ : IsWordCharHolding(data, size, ends, at - 1);
    std::size_t after = at + pattern_.size();
    return !word_before && !(after < size && IsWordCharHolding(data, size, ends, after));
  }

  void MarkCharStarts(const char* data, std::size_t size, bool ends) {
    char_starts_.assign(size, 0);
    for (std::size_t at = 0; at < size;) {
      std::size_t length = rules_.CharLength(data + at, size - at, ends);
      if (length == 0) break;
      char_starts_[at] = 1;
      at += length;
    }
  }

  // Whether the line ends with the window scanned, or goes on past it.
  enum class LineEnd { kInWindow, kBeyond };
  // Which bytes the window is: the held ones, whose undecided tail stays
  // held in place, or the caller's piece, whose tail is copied to be held.
  enum class Window { kHeldBytes, kCallersPiece };

  template <typename Out>
  std::size_t Scan(TextView window, LineEnd line_end, Window which, Out& out) {
    const bool ends = line_end == LineEnd::kInWindow;
    const char* data = window.data();
    const std::size_t size = window.size();
    const std::size_t length = pattern_.size();
    // Occurrences are decided only when they lie wholly in [0, scan_end):
    // short of the line's end, a whole character must follow them, for the
    // upper-casing of their last character and for the whole-word test.
    std::size_t scan_end = size;
    if (!ends) scan_end = size >= length + Rules::kMaxCharLength ? size - Rules::kMaxCharLength : 0;

    const char* scan = data;
    if (flags_.IgnoreCase) {
      upper_.resize(size);
      UpperCase(data, size, ends, upper_.data());
      scan = upper_.data();
    }
    if (flags_.WholeWords) MarkCharStarts(data, size, ends);

    std::size_t replaced = 0;
    while (search_from_ + length <= scan_end) {
      std::size_t at = search_from_ + FindBytes(scan + search_from_, scan_end - search_from_,
                                                pattern_.data(), length);
      if (at + length > scan_end) {
        search_from_ = scan_end - length + 1;
        break;
      }
      char_walk_ = CharStartAtOrAfter(data, size, ends, char_walk_, at);
      search_from_ = at + 1;
      if (char_walk_ != at) continue;  // begins inside a character
      if (flags_.WholeWords && !StandsAsWord(data, size, ends, at)) continue;
      out.Keep(data + copied_, at - copied_);
      out.Replace(data + at, length, replace_text_);
      copied_ = at + length;
      ++replaced;
      if (!flags_.ReplaceAll) {
        done_ = !ends;
        break;
      }
      // The walk starts afresh behind a match.
      char_walk_ = search_from_ = copied_;
    }

    if (ends || done_) {
      out.Keep(data + copied_, size - copied_);
      StartLine();
      return replaced;
    }

    // Everything before `decided` is final: give it out, and hold the rest
    // from a character start of the line walk.
    std::size_t decided = search_from_;
    out.Keep(data + copied_, decided - copied_);
    copied_ = decided;
    std::size_t hold_from = rules_.CharStartAtOrBefore(data, size, 0, decided);
    char_walk_ = CharStartAtOrAfter(data, size, ends, char_walk_, hold_from);
    if (flags_.WholeWords && hold_from > 0) {
      word_before_window_ = IsWordCharHolding(data, size, ends, hold_from - 1);
    }
    copied_ -= hold_from;
    search_from_ -= hold_from;
    char_walk_ -= hold_from;
    if (which == Window::kHeldBytes) {
      held_.erase(0, hold_from);
    } else {
      held_.assign(data + hold_from, size - hold_from);
    }
    return replaced;
  }

  void StartLine() {
    held_.clear();
    copied_ = search_from_ = char_walk_ = 0;
    word_before_window_ = false;
  }

  Rules rules_;
  Text pattern_;  // the search text, upper-cased when ignoring case
  Text replace_text_;
  ReplaceFlags flags_;

  // The undecided bytes of the current line; the next piece is appended.
  Text held_;
  // Positions in the window (the held bytes, then the new piece).
  std::size_t copied_ = 0;           // given to Out up to here
  std::size_t search_from_ = 0;      // occurrences before here are decided
  std::size_t char_walk_ = 0;        // a character start of the match walk, moved forward only
  bool word_before_window_ = false;  // the line's character before the window is a word character
  bool done_ = false;                // the one replacement without ReplaceAll is made

  Text upper_;                              // scratch, reused
  std::vector<unsigned char> char_starts_;  // scratch, reused; WholeWords only
};

}  // namespace quillane
