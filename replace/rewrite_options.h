// How every file of a run is rewritten, built once from the run's settings:
// the texts in each file encoding, the flags, backups, preview.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "platform/text.h"
#include "platform/text_encoding.h"
#include "replace/line_change.h"
#include "replace/line_pattern.h"
#include "replace/replace_flags.h"
#include "replace/run_records.h"

namespace quillane {

// The search and replacement texts in the bytes of one file encoding.
struct EncodedTexts {
  Text Search;
  Text Replace;
  // With a pattern: the literal pieces of its replacement template, one for
  // one (empty for a group's).
  std::vector<Text> ReplacePieces = {};
  // With case-preserving replacement, Replace (or ReplacePieces) in each
  // CaseShape, indexed by it; empty without.
  std::vector<Text> ShapedReplace = {};
  std::vector<std::vector<Text>> ShapedPieces = {};
};

struct RewriteOptions {
  // Indexed by TextEncoding; empty where the encoding cannot hold one of the
  // texts (files in it are left as they are).
  std::array<std::optional<EncodedTexts>, 4> Texts;
  ReplaceFlags Flags;  // ReplaceAll always; IgnoreCase and WholeWords as asked
  bool KeepBackup = true;
  // A preview: every file is read and rewritten as in a real run, but only
  // to find out what would change; nothing is created anywhere.
  bool Preview = false;
  // In a preview: each file's first changes are kept within these bounds
  // (PreviewFinding::KeptChanges). Without them a preview only counts.
  std::optional<ChangeBounds> KeptChanges = std::nullopt;
  // What is left of KeptChanges->RunBytes: the run's own counter.
  std::atomic<std::size_t>* KeptChangeBytesLeft = nullptr;
  // The run's regular expression, when it has one: then it, not the search
  // text, finds what is replaced, and a line longer than PatternLineLimit
  // stops the run at its file.
  std::shared_ptr<const LinePattern> Pattern = nullptr;
  std::size_t PatternLineLimit = kPatternLineLimit;

  const EncodedTexts* TextsFor(TextEncoding encoding) const {
    const std::optional<EncodedTexts>& texts = Texts[static_cast<std::size_t>(encoding)];
    return texts ? &*texts : nullptr;
  }
};

// Throws PatternError for a regular expression (or its replacement) that
// cannot be used: before any file is opened.
RewriteOptions RewriteOptionsFor(const RunSettings& settings);

}  // namespace quillane
