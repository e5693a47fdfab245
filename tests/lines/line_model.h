// How a file's bytes are lines: the one rule for reading a file as lines and
// for writing lines back, stated whole-file; the run streams by the same rule
// (replace/content_rewriter.h), and the tests hold it to this form.
#pragma once

#include <vector>

#include "platform/text.h"

namespace quillane {

// Reading: a line runs up to the next CR or LF, or to the end of the data.
// After a line, one CR is skipped if there is one, then one LF if there is
// one. So CR LF, a lone CR and a lone LF each end one line, and LF CR ends two
// lines, the second empty. A break at the very end adds no empty line, and
// empty data has no lines.
// Writing: every line, the last one included, is followed by CR LF.
inline constexpr TextView kLineBreak = "\r\n";

// Walks the lines of `data` in order; the views point into `data`.
class LineReader {
 public:
  explicit LineReader(TextView data) : data_(data) {}

  // Sets `line` to the next line and returns true, or returns false at the
  // end. `Consumed()` then tells how many bytes of the data lie behind it,
  // its break included.
  bool Next(TextView& line);
  std::size_t Consumed() const { return at_; }

 private:
  TextView data_;
  std::size_t at_ = 0;
};

std::vector<TextView> SplitLines(TextView data);

// The bytes that writing these lines gives.
Text JoinLines(const std::vector<TextView>& lines);

// Whether writing the lines of `data` gives `data` again byte for byte: every
// line ends in CR LF, and no line holds a lone CR.
bool IsWrittenForm(TextView data);

}  // namespace quillane
