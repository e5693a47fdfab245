// How a replacement treats the search text: every occurrence or the first,
// case, whole words.
#pragma once

namespace quillane {

struct ReplaceFlags {
  // Replace every occurrence, not only the first.
  bool ReplaceAll = false;
  // Compare upper-cased copies (UpperCaseText) of the line and the search text.
  bool IgnoreCase = false;
  // Replace only an occurrence whose neighbours are not word characters: the
  // character before it and the one after it (by the code page's walk, or the
  // line's start and end) are not ASCII letters, digits or "_". Two-byte
  // characters are not word characters. A skipped occurrence is not counted.
  bool WholeWords = false;
};

}  // namespace quillane
