#include "replace/replacement_batch.h"

#include <algorithm>

namespace quillane {
namespace {

// Each folder once, in the order first met: one flush per folder.
template <typename Folders>
void AddDistinct(const Folders& folders, std::vector<const Folder*>& distinct) {
  for (const std::shared_ptr<Folder>& folder : folders) {
    if (std::find(distinct.begin(), distinct.end(), folder.get()) == distinct.end()) {
      distinct.push_back(folder.get());
    }
  }
}

// After a failure part-way: each backup put in place that is its file under a
// second name, where the file did not take its new version, becomes a copy,
// or it would be the live file. (Where the file did, the two are no longer
// one file, and nothing is done.) Best effort: the failure is the run's
// error, and a run that meets such a pair later parts it before anything
// else.
void PartBackupsFromFilesLeft(const std::vector<std::unique_ptr<FileReplacement>>& waiting,
                              const std::vector<std::shared_ptr<Folder>>& folders,
                              const std::vector<bool>& in_place) {
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (!in_place[i]) continue;
    std::optional<FileReplacement::SecondName> names = waiting[i]->AsSecondName();
    if (!names) continue;
    try {
      folders[i]->SplitSecondName(names->File, names->Backup);
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first error wins
    }
  }
}

}  // namespace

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

void ReplacementBatch::PutInPlace(FileReplacement& replacement,
                                  const std::shared_ptr<Folder>& folder) {
  replacement.Commit();
  if (std::find(renamed_.begin(), renamed_.end(), folder) == renamed_.end()) {
    renamed_.push_back(folder);
  }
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

  // The barrier before the first name: the new versions, what the hook
  // wrote, and the names the last batch put in place, are on disk.
  std::vector<const Folder*> to_flush;
  AddDistinct(folders, to_flush);
  AddDistinct(renamed_, to_flush);
  if (before_barrier_) {
    for (const Folder* folder : before_barrier_()) {
      if (std::find(to_flush.begin(), to_flush.end(), folder) == to_flush.end()) {
        to_flush.push_back(folder);
      }
    }
  }
  env_.MakeDurable(to_flush);
  renamed_.clear();

  // The backups, up to the first that fails: the files before it still go in
  // place, since their backups are.
  std::size_t files_end = waiting.size();
  std::exception_ptr error;
  std::vector<bool> in_place(waiting.size(), false);
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (waiting[i]->Role() != ReplacementRole::kBackup) continue;
    try {
      PutInPlace(*waiting[i], folders[i]);
      in_place[i] = true;
    } catch (...) {
      error = std::current_exception();
      files_end = i;
      break;
    }
  }
  auto is_file = [&](std::size_t i) { return waiting[i]->Role() != ReplacementRole::kBackup; };
  bool files_follow = false;
  for (std::size_t i = 0; i < files_end && !files_follow; ++i) files_follow = is_file(i);

  try {
    // The barrier between the backups and their files.
    if (files_follow && !renamed_.empty()) {
      std::vector<const Folder*> backup_folders;
      AddDistinct(renamed_, backup_folders);
      env_.MakeDurable(backup_folders);
      renamed_.clear();
    }
    for (std::size_t i = 0; i < files_end; ++i) {
      if (!is_file(i)) continue;
      PutInPlace(*waiting[i], folders[i]);
      in_place[i] = true;
    }
  } catch (...) {
    // A file before the failed backup, so earlier in the run's order.
    error = std::current_exception();
  }
  if (error) {
    PartBackupsFromFilesLeft(waiting, folders, in_place);
    std::rethrow_exception(error);
  }
}

void ReplacementBatch::MakeRenamesDurable() {
  if (renamed_.empty()) return;
  std::vector<const Folder*> to_flush;
  AddDistinct(renamed_, to_flush);
  env_.MakeDurable(to_flush);
  renamed_.clear();
}

void ReplacementBatch::ReleaseOldVersions() {
  std::vector<std::unique_ptr<FileSource>> old_versions = std::move(old_versions_);
  old_versions_.clear();
  if (old_versions_done_ && !old_versions.empty()) old_versions_done_(std::move(old_versions));
}

}  // namespace quillane
