#include "replace/undo_keeper.h"

#include <ctime>

#include "platform/file_error.h"
#include "platform/path.h"
#include "replace/file_rewrite.h"
#include "replace/undo_place.h"
#include "replace/undo_store.h"

namespace quillane {

std::unique_ptr<UndoKeeper> UndoKeeper::Start(Env& env, std::shared_ptr<Folder> top,
                                              const RunSettings& settings) {
  auto keeper = std::unique_ptr<UndoKeeper>(new UndoKeeper(env, std::move(top), settings));
  // Where the folder is there already, its lock is waited for now, before
  // the run starts; else it is made with the first version kept, so that a
  // run that changes nothing leaves nothing.
  if (OpenUndoPlace(env, keeper->top_)) {
    std::lock_guard lock(keeper->mutex_);
    keeper->OpenUndoFolder();
  }
  return keeper;
}

UndoKeeper::UndoKeeper(Env& env, std::shared_ptr<Folder> top, const RunSettings& settings)
    : env_(env), top_(std::move(top)) {
  header_.Time = static_cast<std::int64_t>(std::time(nullptr));
  header_.Settings = settings;
  header_.Settings.FolderPath.clear();
}

Folder* UndoKeeper::OpenUndoFolder() {
  if (undo_folder_ || unavailable_) return undo_folder_.get();
  std::shared_ptr<Folder> folder;
  // An undo that removed the folder while this run waited for its lock
  // leaves it without a name: it is made again.
  for (int attempt = 0; attempt < 2 && !folder; ++attempt) {
    std::optional<UndoPlace> place = MakeUndoPlace(env_, top_);
    if (place && place->Undo->TakeExclusiveLock(true)) folder = std::move(place->Undo);
  }
  if (!folder) {
    unavailable_ = true;
    return nullptr;
  }
  UndoStore store = ReadUndoStore(*folder);
  RemoveLeftovers(*folder, store);
  header_.Run = store.Runs.empty() ? 1 : store.Runs.rbegin()->first + 1;
  // The oldest go first, so that with this one there are kKeptRuns.
  std::size_t kept_runs = store.Runs.size();
  for (auto oldest = store.Runs.begin(); kept_runs >= kKeptRuns; ++oldest, --kept_runs) {
    RemoveKeptRun(*folder, store, oldest->first);
  }
  undo_folder_ = std::move(folder);
  return undo_folder_.get();
}

Text UndoKeeper::PathBelowTop(const Folder& folder, TextView name) const {
  Text path;
  const Text& top = top_->Path();
  const Text& here = folder.Path();
  if (here.size() > top.size()) {
    // A subfolder's path is its parent's, a separator and its name.
    std::size_t start = top.size();
    if (!EndsWithSeparatorByte(top)) ++start;
    path = here.substr(start);
    for (char& byte : path) {
      if (byte == kPathSeparator) byte = '/';
    }
    path.push_back('/');
  }
  path.append(name);
  return path;
}

Text UndoKeeper::KeepVersion(Folder& undo_folder, Folder& folder, TextView name, FileSource& source,
                             bool is_backup) {
  const Text kept = KeptVersionName(header_.Run, next_kept_.fetch_add(1));
  if (folder.LinkInto(name, source, undo_folder, kept, /*only_name=*/!is_backup)) return kept;
  // Another file system, one without links, or a file with other names: a
  // copy, with the file's rights and its time, which the undo gives back.
  std::unique_ptr<FileReplacement> copy =
      undo_folder.BeginReplacement(kept, source, ReplacementRole::kBackup);
  copy->TakeModifiedTime(source.Stamp());
  CopyWhole(source, *copy);
  copy->Commit();
  return kept;
}

void UndoKeeper::Keep(Folder& folder, TextView name, FileSource& source,
                      const RewrittenFile& rewritten) {
  Folder* undo_folder = nullptr;
  {
    std::lock_guard lock(mutex_);
    undo_folder = OpenUndoFolder();
  }
  if (undo_folder == nullptr) return;
  std::vector<UndoEntry> entries;
  for (const std::unique_ptr<FileReplacement>& replacement : rewritten.Waiting) {
    std::optional<FileStamp> written = replacement->WrittenStamp();
    if (!written) {
      throw FileError(FileErrorKind::kCannotCreate, folder.PathOf(name),
                      "its new version cannot be told apart from a later change");
    }
    UndoEntry entry;
    entry.New = *written;
    if (replacement->Role() == ReplacementRole::kNewVersion) {
      entry.What = UndoEntry::Kind::kFile;
      entry.Path = PathBelowTop(folder, name);
      entry.Old = source.Stamp();
      entry.Kept = KeepVersion(*undo_folder, folder, name, source, /*is_backup=*/false);
    } else {
      const Text backup = BackupPathFor(name);
      entry.Path = PathBelowTop(folder, backup);
      entry.What = UndoEntry::Kind::kBackupCreated;
      if (std::unique_ptr<FileSource> old_backup = folder.OpenSource(backup)) {
        entry.What = UndoEntry::Kind::kBackupReplaced;
        entry.Old = old_backup->Stamp();
        entry.Kept = KeepVersion(*undo_folder, folder, backup, *old_backup, /*is_backup=*/true);
      }
    }
    entries.push_back(std::move(entry));
  }
  std::lock_guard lock(mutex_);
  for (UndoEntry& entry : entries) pending_.push_back(std::move(entry));
}

std::vector<const Folder*> UndoKeeper::WriteRecord() {
  UndoBatchRecord record;
  {
    std::lock_guard lock(mutex_);
    record.Entries = std::move(pending_);
    pending_.clear();
  }
  if (record.Entries.empty()) return {};  // also when nothing could be kept
  ++header_.Batch;
  record.Header = header_;
  std::unique_ptr<FileReplacement> file =
      undo_folder_->BeginPrivateFile(UndoRecordName(header_.Run, header_.Batch));
  file->Append(FormatUndoRecord(record));
  file->Close();
  file->Commit();
  return {undo_folder_.get()};
}

void UndoKeeper::Finish() {
  std::vector<UndoEntry> unrecorded;
  {
    std::lock_guard lock(mutex_);
    unrecorded = std::move(pending_);
    pending_.clear();
  }
  // Where its end cannot be written, a record torn later reads as a batch
  // cut short.
  if (header_.Batch > 0) {
    try {
      std::unique_ptr<FileReplacement> end =
          undo_folder_->BeginPrivateFile(UndoRunEndName(header_.Run));
      end->Close();
      end->Commit();
      env_.MakeDurable({undo_folder_.get()});
    } catch (const FileError&) {  // NOLINT(bugprone-empty-catch): see above
    }
  }
  for (const UndoEntry& entry : unrecorded) {
    if (entry.Kept.empty()) continue;
    try {
      undo_folder_->RemoveEntry(entry.Kept);
    } catch (const FileError&) {  // NOLINT(bugprone-empty-catch): a later run tidies it
    }
  }
}

}  // namespace quillane
