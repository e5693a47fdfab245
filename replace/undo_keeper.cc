#include "replace/undo_keeper.h"

#include <ctime>

#include "platform/file_error.h"
#include "platform/path.h"
#include "replace/file_rewrite.h"
#include "replace/undo_store.h"

namespace quillane {

std::unique_ptr<UndoKeeper> UndoKeeper::Start(Env& env, std::shared_ptr<Folder> top,
                                              const RunSettings& settings) {
  std::shared_ptr<Folder> undo_folder = top->OpenPrivateSubfolder(kUndoFolderName, false);
  if (!undo_folder) {
    undo_folder = top->OpenPrivateSubfolder(kUndoFolderName, true);
    if (!undo_folder) return nullptr;
    // Its name is on disk before anything is named inside it.
    env.MakeDurable({top.get()});
  }
  // An undo that removed the folder while this run waited leaves it without
  // a name: it is made again.
  if (!undo_folder->TakeExclusiveLock(true)) {
    undo_folder = top->OpenPrivateSubfolder(kUndoFolderName, true);
    if (!undo_folder || !undo_folder->TakeExclusiveLock(true)) return nullptr;
    env.MakeDurable({top.get()});
  }
  UndoStore store = ReadUndoStore(*undo_folder);
  RemoveLeftovers(*undo_folder, store);
  const std::uint64_t run = store.Runs.empty() ? 1 : store.Runs.rbegin()->first + 1;
  // The oldest go first, so that with this one there are kKeptRuns.
  std::size_t kept_runs = store.Runs.size();
  for (auto oldest = store.Runs.begin(); kept_runs >= kKeptRuns; ++oldest, --kept_runs) {
    RemoveKeptRun(*undo_folder, store, oldest->first);
  }
  return std::unique_ptr<UndoKeeper>(
      new UndoKeeper(env, std::move(top), std::move(undo_folder), run, settings));
}

UndoKeeper::UndoKeeper(Env& env, std::shared_ptr<Folder> top, std::shared_ptr<Folder> undo_folder,
                       std::uint64_t run, const RunSettings& settings)
    : env_(env), top_(std::move(top)), undo_folder_(std::move(undo_folder)) {
  header_.Run = run;
  header_.Time = static_cast<std::int64_t>(std::time(nullptr));
  header_.Settings = settings;
  header_.Settings.FolderPath.clear();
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

Text UndoKeeper::KeepVersion(Folder& folder, TextView name, FileSource& source, bool is_backup) {
  const Text kept = KeptVersionName(header_.Run, next_kept_.fetch_add(1));
  if (folder.LinkInto(name, source, *undo_folder_, kept, /*only_name=*/!is_backup)) return kept;
  // Another file system, one without links, or a file with other names: a
  // copy, with the file's rights.
  std::unique_ptr<FileReplacement> copy =
      undo_folder_->BeginReplacement(kept, source, ReplacementRole::kBackup);
  if (!copy->ShareBytesOf(source)) {
    source.Rewind();
    char piece[1 << 16];
    for (std::size_t got; (got = source.Read(piece, sizeof piece)) > 0;) {
      copy->Append(TextView(piece, got));
    }
  }
  copy->Close();
  copy->Commit();
  return kept;
}

void UndoKeeper::Keep(Folder& folder, TextView name, FileSource& source,
                      const RewrittenFile& rewritten) {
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
      entry.Kept = KeepVersion(folder, name, source, /*is_backup=*/false);
    } else {
      const Text backup = BackupPathFor(name);
      entry.Path = PathBelowTop(folder, backup);
      entry.What = UndoEntry::Kind::kBackupCreated;
      if (std::unique_ptr<FileSource> old_backup = folder.OpenSource(backup)) {
        entry.What = UndoEntry::Kind::kBackupReplaced;
        entry.Old = old_backup->Stamp();
        entry.Kept = KeepVersion(folder, backup, *old_backup, /*is_backup=*/true);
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
  if (record.Entries.empty()) return {};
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
  for (const UndoEntry& entry : unrecorded) {
    if (entry.Kept.empty()) continue;
    try {
      undo_folder_->RemoveEntry(entry.Kept);
    } catch (const FileError&) {  // NOLINT(bugprone-empty-catch): a later run tidies it
    }
  }
}

}  // namespace quillane
