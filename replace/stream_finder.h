// The backup decision's case-blind search (CaseBlindFinder's rule), fed a
// line in pieces of any size.
#pragma once

#include "platform/text.h"

namespace quillane {

// Whether some line holds the search text, ASCII letters compared blind to
// case, every other byte as it is, at any byte position within one line.
// Holds at most the search length less one byte of a line between pieces.
class StreamFinder {
 public:
  explicit StreamFinder(TextView search_text);

  // Feeds the next bytes of the current line; `line_ends` says the line ends
  // after them. Returns whether the search text was found in this or an
  // earlier line (then later calls cost nothing).
  bool Feed(TextView bytes, bool line_ends);

 private:
  bool Found(const char* data, std::size_t size) const;

  Text lowered_search_;
  Text held_;  // the line's last bytes, fewer than the search text
  bool found_ = false;
};

}  // namespace quillane
