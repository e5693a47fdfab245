// What rewriting one file leaves for the run to take in order: the new
// versions to put in place, what it replaced, and in a preview what a real
// run would have done.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/env.h"
#include "replace/run_preview.h"

namespace quillane {

// What rewriting one file left to be put in place, in order (a backup before
// its file), and what it replaced.
struct RewrittenFile {
  std::uint64_t Replaced = 0;
  std::vector<std::unique_ptr<FileReplacement>> Waiting;
  // The file as it was read, kept open until its new version is in place
  // where the host allows it (FileSource::MayStayOpenDuringReplacement).
  std::unique_ptr<FileSource> OldVersion;
  // In a preview, which writes nothing (Waiting stays empty): what a real run
  // would have done with the file.
  PreviewFinding Preview;
  // What the preview's report made of the file on the worker, if it did
  // (PreviewReport::Prepare): it stands for the finding's kept changes.
  std::unique_ptr<PreparedFile> Prepared;
};

}  // namespace quillane
