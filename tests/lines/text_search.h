// The two ways the run looks for the search text, one whole line at a time:
// the case-blind containment test that decides on a backup, and the counting
// replacement that rewrites the line. The run itself streams (see
// replace/content_rewriter.h); these line forms state its rules plainly, and
// the tests, fuzzers and benchmarks hold the streamed core to them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/text.h"
#include "replace/replace_flags.h"
#include "replace/stream_replacer.h"
#include "replace/text_rules.h"

namespace quillane {

// Whether `line` holds `search_text`, ignoring the case of ASCII letters only:
// bytes "A" to "Z" are lowered on both sides, every other byte is compared as
// it is. Occurrences are found as runs of bytes anywhere, with no regard to
// character boundaries, so an occurrence that starts on the second byte of a
// two-byte character counts. An empty search text never occurs.
bool ContainsText(TextView search_text, TextView line);

// ContainsText with the search text prepared once, for many lines.
class CaseBlindFinder {
 public:
  explicit CaseBlindFinder(TextView search_text);
  bool IsIn(TextView line);

 private:
  Text lowered_search_;
  Text lowered_line_;  // reused between lines
};

// Returns `line` with occurrences of `search_text` replaced by `replace_text`,
// and adds one to `*replaced` (when given) for every occurrence replaced.
//
// The exact rules:
//  - The search runs left to right. An occurrence counts only where it begins
//    on a character boundary; a byte match that begins on the second byte of
//    a two-byte character is passed over.
//  - Occurrences never overlap: after a match the search resumes directly
//    behind it, and the byte there is taken as a character start, as if the
//    line began there. The replacement text is never searched.
//  - An empty search text has no occurrence; the line comes back unchanged.
//  - With IgnoreCase the upper-cased copies have the same length as the
//    originals, so the bytes replaced are those of the original line at the
//    matched position.
// "aaa" with "aa" -> "b" gives "ba" (1); "aa" with "a" -> "aa" gives "aaaa" (2).
Text ReplaceCounted(TextView line, TextView search_text, TextView replace_text, ReplaceFlags flags,
                    std::uint64_t* replaced = nullptr);

// ReplaceCounted with the search prepared once, for many lines.
class LineReplacer {
 public:
  LineReplacer(TextView search_text, TextView replace_text, ReplaceFlags flags);

  // Appends the replaced line to `out` and returns how many occurrences were
  // replaced.
  std::size_t AppendReplaced(TextView line, Text& out);

 private:
  StreamReplacer<CodePage936Rules> core_;
};

}  // namespace quillane
