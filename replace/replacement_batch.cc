#include "replace/replacement_batch.h"

namespace quillane {

void ReplacementBatch::Add(std::unique_ptr<FileReplacement> replacement, TextView path) {
  replacement->Close();
  waiting_.push_back(std::move(replacement));
  paths_.emplace_back(path);
  if (waiting_.size() >= kMaxWaiting) CommitAll();
}

ReplacementBatch::~ReplacementBatch() { Discard(); }

void ReplacementBatch::Discard() {
  waiting_.clear();
  paths_.clear();
  ReleaseOldVersions();
}

void ReplacementBatch::KeepOpenUntilCommitted(std::unique_ptr<FileSource> old_version) {
  old_versions_.push_back(std::move(old_version));
}

void ReplacementBatch::CommitAll() {
  // Taken out first, so that whatever happens the batch is empty afterwards
  // and what was not committed is discarded.
  std::vector<std::unique_ptr<FileReplacement>> waiting = std::move(waiting_);
  std::vector<Text> paths = std::move(paths_);
  waiting_.clear();
  paths_.clear();
  struct Release {
    ReplacementBatch& batch;
    ~Release() { batch.ReleaseOldVersions(); }
  } release{*this};
  if (waiting.empty()) return;
  env_.MakeDurable(paths);
  for (std::unique_ptr<FileReplacement>& replacement : waiting) replacement->Commit();
  waiting.clear();
}

void ReplacementBatch::ReleaseOldVersions() {
  std::vector<std::unique_ptr<FileSource>> old_versions = std::move(old_versions_);
  old_versions_.clear();
  if (old_versions_done_ && !old_versions.empty()) old_versions_done_(std::move(old_versions));
}

}  // namespace quillane
