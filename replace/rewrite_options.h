// How every file of a run is rewritten, built once from the run's settings:
// the texts in each file encoding, the flags, backups, preview.
#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "platform/text.h"
#include "platform/text_encoding.h"
#include "replace/replace_flags.h"
#include "replace/run_records.h"

namespace quillane {

// The search and replacement texts in the bytes of one file encoding.
struct EncodedTexts {
  Text Search;
  Text Replace;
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

  const EncodedTexts* TextsFor(TextEncoding encoding) const {
    const std::optional<EncodedTexts>& texts = Texts[static_cast<std::size_t>(encoding)];
    return texts ? &*texts : nullptr;
  }
};

RewriteOptions RewriteOptionsFor(const RunSettings& settings);

}  // namespace quillane
