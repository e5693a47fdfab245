// The new bytes of one file under a literal search text, made from its old
// bytes as they are read, chunk by chunk: LineStream's line handling with the
// literal line matcher. Pure: no files, no threads; the caller reads and
// writes.
#pragma once

#include "platform/text.h"
#include "replace/line_stream.h"
#include "replace/literal_line_matcher.h"
#include "replace/replace_flags.h"
#include "replace/text_rules.h"

namespace quillane {

enum class ContentPurpose {
  // Every line through the replacement (the file's new version).
  kNewVersion,
  // The old lines as they are, in the written form (the backup).
  kBackup,
};

// LineStream's usage. Memory stays within a few times the largest chunk plus
// the search length, whatever the line lengths.
template <typename Rules = CodePage936Rules>
class BasicContentRewriter {
 public:
  // `search_text` and `replace_text` are in the file's encoding; the
  // replacement always replaces all occurrences (`flags.ReplaceAll` is set).
  BasicContentRewriter(TextView search_text, TextView replace_text, ReplaceFlags flags,
                       ContentPurpose purpose, PrefixHandling prefix, ContentSink& sink)
      : matcher_(search_text, replace_text, flags,
                 purpose == ContentPurpose::kNewVersion ? LiteralRole::kReplace
                                                        : LiteralRole::kFindOnly),
        lines_(matcher_, prefix, sink) {}

  bool Feed(TextView chunk) { return lines_.Feed(chunk); }
  void Finish() { lines_.Finish(); }
  const ContentOutcome& Outcome() const { return lines_.Outcome(); }

 private:
  LiteralLineMatcher<Rules> matcher_;
  LineStream<Rules, LiteralLineMatcher<Rules>> lines_;
};

using ContentRewriter = BasicContentRewriter<CodePage936Rules>;

}  // namespace quillane
