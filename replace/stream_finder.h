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
  Text lowered_search_;
  // Whether the search text holds no ASCII letter: then the line's bytes can
  // be searched as they are.
  bool blind_needs_no_lowering_;
  Text window_;  // the held tail of the line, then the new piece, lowered
  bool found_ = false;
};

}  // namespace quillane
