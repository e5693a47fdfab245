// The backup decision's case-blind search (CaseBlindFinder's rule), fed a
// line in pieces of any size, in the code units of the file's encoding.
#pragma once

#include <cstdint>

#include "platform/text.h"

namespace quillane {

// The code units the search steps over: single bytes (code page 936 and
// UTF-8), or two-byte UTF-16 units in either byte order.
enum class SearchUnits { kBytes, kUtf16Le, kUtf16Be };

// Whether some line holds the search text, ASCII letters compared blind to
// case, every other unit as it is, at any unit position within one line.
// For UTF-16 an occurrence begins only on a unit of the line, and only a
// unit that is an ASCII letter ("A" is 0041, never the low byte of 0141) is
// compared blind to case. Holds at most the search length less one byte of a
// line between pieces.
class StreamFinder {
 public:
  explicit StreamFinder(TextView search_text, SearchUnits units = SearchUnits::kBytes);

  // Feeds the next bytes of the current line; `line_ends` says the line ends
  // after them. Returns whether the search text was found in this or an
  // earlier line (then later calls cost nothing).
  bool Feed(TextView bytes, bool line_ends);

 private:
  // Whether [data, data + size) holds the search text; `line_offset` is
  // where data[0] lies in its line.
  bool Found(const char* data, std::size_t size, std::uint64_t line_offset) const;
  bool UnitsMatchAt(const char* data) const;

  SearchUnits units_;
  Text search_;                 // as given
  Text lowered_search_;         // every byte "A".."Z" lowered: finds candidates
  Text held_;                   // the line's last bytes, fewer than the search text
  std::uint64_t line_fed_ = 0;  // bytes of the current line fed so far
  bool found_ = false;
};

}  // namespace quillane
