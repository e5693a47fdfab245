#include "replace/replacement_batch.h"

namespace quillane {

void ReplacementBatch::Add(std::unique_ptr<FileReplacement> replacement,
                           std::shared_ptr<Folder> folder) {
  replacement->Close();
  waiting_.push_back(std::move(replacement));
  folders_.push_back(std::move(folder));
  if (waiting_.size() >= max_waiting_) CommitAll();
}

ReplacementBatch::~ReplacementBatch() { Discard(); }

void ReplacementBatch::Discard() {
  waiting_.clear();
  folders_.clear();
  ReleaseOldVersions();
}

void ReplacementBatch::KeepOpenUntilCommitted(std::unique_ptr<FileSource> old_version) {
  old_versions_.push_back(std::move(old_version));
}

void ReplacementBatch::CommitAll() {
  // Taken out first, so that whatever happens the batch is empty afterwards
  // and what was not committed is discarded.
  std::vector<std::unique_ptr<FileReplacement>> waiting = std::move(waiting_);
  std::vector<std::shared_ptr<Folder>> folders = std::move(folders_);
  waiting_.clear();
  folders_.clear();
  struct Release {
    ReplacementBatch& batch;
    ~Release() { batch.ReleaseOldVersions(); }
  } release{*this};
  if (waiting.empty()) return;
  std::vector<const Folder*> distinct;
  for (const std::shared_ptr<Folder>& folder : folders) {
    if (distinct.empty() || distinct.back() != folder.get()) distinct.push_back(folder.get());
  }
  env_.MakeDurable(distinct);
  for (std::unique_ptr<FileReplacement>& replacement : waiting) replacement->Commit();
  waiting.clear();
}

void ReplacementBatch::ReleaseOldVersions() {
  std::vector<std::unique_ptr<FileSource>> old_versions = std::move(old_versions_);
  old_versions_.clear();
  if (old_versions_done_ && !old_versions.empty()) old_versions_done_(std::move(old_versions));
}

}  // namespace quillane
