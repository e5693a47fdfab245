#include "replace/replacement_batch.h"

namespace quillane {

void ReplacementBatch::Add(std::unique_ptr<FileReplacement> replacement, TextView path) {
  replacement->Close();
  waiting_.push_back(std::move(replacement));
  paths_.emplace_back(path);
  if (waiting_.size() >= kMaxWaiting) CommitAll();
}

void ReplacementBatch::CommitAll() {
  // Taken out first, so that whatever happens the batch is empty afterwards
  // and what was not committed is discarded.
  std::vector<std::unique_ptr<FileReplacement>> waiting = std::move(waiting_);
  std::vector<Text> paths = std::move(paths_);
  waiting_.clear();
  paths_.clear();
  if (waiting.empty()) return;
  env_.MakeDurable(paths);
  for (std::unique_ptr<FileReplacement>& replacement : waiting) replacement->Commit();
}

}  // namespace quillane
