#include "replace/undo_run.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/code_page.h"
#include "platform/file_error.h"
#include "replace/file_rewrite.h"
#include "replace/undo_place.h"
#include "replace/undo_store.h"

namespace quillane {
namespace {

std::optional<UndoPlace> OpenUndoFolder(Env& env, TextView folder, std::shared_ptr<Folder>& top) {
  top = env.OpenFolder(folder);
  return top ? OpenUndoPlace(env, top) : std::nullopt;
}

// The folders of a run's entries, reached from the top one name at a time,
// never through a link; each opened once.
class FolderWalk {
 public:
  explicit FolderWalk(std::shared_ptr<Folder> top) { open_[Text()] = std::move(top); }

  // The folder holding the entry whose names are `names`, or null when a
  // folder on the way is gone or is a link.
  std::shared_ptr<Folder> FolderOf(const std::vector<Text>& names) {
    Text key;
    std::shared_ptr<Folder> folder = open_[key];
    for (std::size_t i = 0; i + 1 < names.size() && folder; ++i) {
      key += '/' + names[i];
      auto known = open_.find(key);
      if (known != open_.end()) {
        folder = known->second;
        continue;
      }
      std::shared_ptr<Folder> below;
      for (const DirEntry& entry : folder->ListSubfolders()) {
        if (entry.Name != names[i] || (entry.Attributes & kAttrReparsePoint) != 0) continue;
        below = folder->OpenSubfolder(entry, folder->PathOf(entry.Name));
        break;
      }
      open_[key] = below;
      folder = below;
    }
    return folder;
  }

 private:
  std::map<Text, std::shared_ptr<Folder>> open_;
};

FileError Refusal(FileErrorKind kind, TextView path, std::string_view reason_utf8) {
  return FileError(kind, path, TextFromUtf8(reason_utf8));
}

// The undo folder goes with its last run.
void RemoveIfEmpty(Env& env, const UndoPlace& place) {
  if (!place.Undo->ListNames("*").empty()) return;
  try {
    place.Holder->RemoveEntry(place.Name);
    env.MakeDurable({place.Holder.get()});
  } catch (const FileError&) {  // NOLINT(bugprone-empty-catch): an empty folder left is harmless
  }
}

// Puts the old version `kept` of `undo_folder` back at entry `name` of
// `folder`, which is `now`: renamed in one step on the same volume; from the
// state folder on another volume, a copy with the kept version's rights and
// time, durable before it is put in place in one step.
void PutBack(Env& env, Folder& undo_folder, TextView kept, const FileStamp& kept_stamp,
             Folder& folder, TextView name, const FileStamp& now) {
  if (kept_stamp.Device == now.Device) {
    undo_folder.MoveInto(kept, folder, name);
    return;
  }
  std::unique_ptr<FileSource> source = undo_folder.OpenSource(kept);
  if (!source) {
    throw Refusal(FileErrorKind::kReadFailed, undo_folder.PathOf(kept), "旧版本无法读取");
  }
  std::unique_ptr<FileReplacement> copy =
      folder.BeginReplacement(name, *source, ReplacementRole::kBackup);
  copy->TakeModifiedTime(kept_stamp);
  CopyWhole(*source, *copy);
  env.MakeDurable({&folder});
  copy->Commit();
}

struct Resolved {
  const UndoEntry* entry;
  std::shared_ptr<Folder> folder;  // null: unreachable
  Text name;
};

}  // namespace

std::vector<KeptRunSummary> ListKeptRuns(Env& env, TextView folder) {
  std::shared_ptr<Folder> top;
  std::optional<UndoPlace> place = OpenUndoFolder(env, folder, top);
  std::vector<KeptRunSummary> runs;
  if (!place) return runs;
  const UndoStore store = ReadUndoStore(*place->Undo);
  for (auto kept = store.Runs.rbegin(); kept != store.Runs.rend(); ++kept) {
    const KeptRun& run = kept->second;
    KeptRunSummary summary;
    summary.Run = run.Run;
    summary.Damaged = run.Damaged.has_value();
    if (!run.Batches.empty()) {
      summary.Time = run.Batches.front().Header.Time;
      summary.Settings = run.Batches.front().Header.Settings;
    }
    for (const UndoBatchRecord& batch : run.Batches) {
      for (const UndoEntry& entry : batch.Entries) {
        (entry.What == UndoEntry::Kind::kFile ? summary.Files : summary.Backups) += 1;
      }
    }
    runs.push_back(std::move(summary));
  }
  return runs;
}

UndoOutcome UndoNewestRun(Env& env, TextView folder, bool preview, UndoObserver* observer) {
  UndoOutcome outcome;
  std::shared_ptr<Folder> top;
  const std::optional<UndoPlace> place = OpenUndoFolder(env, folder, top);
  if (!place) return outcome;
  const std::shared_ptr<Folder>& undo_folder = place->Undo;
  // One undo at a time, and none while a run keeps versions here: no file
  // is put back twice, nor under a run's feet.
  if (!undo_folder->TakeExclusiveLock(false)) {
    throw Refusal(FileErrorKind::kCannotOpen, undo_folder->Path(),
                  "另一个程序正在替换或撤销此文件夹");
  }
  const UndoStore store = ReadUndoStore(*undo_folder);
  if (store.Runs.empty()) {
    if (!preview) {
      RemoveLeftovers(*undo_folder, store);
      RemoveIfEmpty(env, *place);
    }
    return outcome;
  }
  const KeptRun* run = &store.Runs.rbegin()->second;
  if (run->NewerVersion) {
    throw Refusal(FileErrorKind::kReadFailed, undo_folder->PathOf(*run->Damaged),
                  "撤销记录由更新的版本写成，未撤销任何文件");
  }
  if (run->Damaged) {
    throw Refusal(FileErrorKind::kReadFailed, undo_folder->PathOf(*run->Damaged),
                  "撤销记录已损坏，未撤销任何文件");
  }

  // Every path is checked before anything is touched.
  FolderWalk walk(top);
  std::vector<Resolved> resolved;
  for (const UndoBatchRecord& batch : run->Batches) {
    for (const UndoEntry& entry : batch.Entries) {
      std::optional<std::vector<Text>> names = SplitEntryPath(entry.Path);
      if (!names) {
        throw Refusal(FileErrorKind::kReadFailed,
                      undo_folder->PathOf(UndoRecordName(run->Run, batch.Header.Batch)),
                      "撤销记录指向文件夹之外，未撤销任何文件");
      }
      resolved.push_back({&entry, walk.FolderOf(*names), names->back()});
    }
  }

  outcome.HadRun = true;
  outcome.Run = run->Run;
  outcome.Time = run->Batches.front().Header.Time;
  outcome.Settings = run->Batches.front().Header.Settings;
  std::vector<const Folder*> touched;
  std::set<Text> files_left;  // by their path in the record
  auto note = [&](const Resolved& item, UndoAction action) {
    if (action == UndoAction::kFileChanged || action == UndoAction::kKeptVersionGone) {
      files_left.insert(item.entry->Path);
    }
    outcome.Items.push_back(
        {item.folder ? item.folder->PathOf(item.name) : top->PathOf(item.entry->Path), action});
    switch (action) {
      case UndoAction::kFileBack:
        ++outcome.FilesBack;
        break;
      case UndoAction::kFileChanged:
      case UndoAction::kKeptVersionGone:
        ++outcome.FilesLeft;
        break;
      case UndoAction::kBackupRemoved:
        ++outcome.BackupsRemoved;
        break;
      case UndoAction::kBackupRestored:
        ++outcome.BackupsRestored;
        break;
      case UndoAction::kBackupLeft:
        ++outcome.BackupsLeft;
        break;
    }
    if (!preview && item.folder &&
        std::find(touched.begin(), touched.end(), item.folder.get()) == touched.end()) {
      touched.push_back(item.folder.get());
    }
  };
  // Files first: a backup whose file stays as it was changed since the run
  // stays too, the one old version of it left.
  std::stable_partition(resolved.begin(), resolved.end(), [](const Resolved& item) {
    return item.entry->What == UndoEntry::Kind::kFile;
  });
  std::uint64_t entries_done = 0;
  const Folder* last_folder = nullptr;
  for (const Resolved& item : resolved) {
    // The loop goes on from several places: the entry before is told of here.
    if (observer != nullptr) {
      if (last_folder != nullptr) observer->OnEntryDone(entries_done, last_folder->Path());
      if (observer->ShouldStop()) {
        outcome.Stopped = true;
        break;
      }
    }
    ++entries_done;
    last_folder = item.folder ? item.folder.get() : top.get();
    const UndoEntry& entry = *item.entry;
    if (entry.What != UndoEntry::Kind::kFile && entry.Path.ends_with(kBackupSuffix) &&
        files_left.count(entry.Path.substr(0, entry.Path.size() - kBackupSuffix.size())) != 0) {
      note(item, UndoAction::kBackupLeft);
      continue;
    }
    std::optional<FileStamp> kept;
    if (!entry.Kept.empty()) kept = undo_folder->StampOf(entry.Kept);
    if (kept) outcome.KeptBytes += kept->Size;
    const bool is_file = entry.What == UndoEntry::Kind::kFile;
    if (!item.folder) {
      note(item, is_file ? UndoAction::kFileChanged : UndoAction::kBackupLeft);
      continue;
    }
    // Looked at right before anything is done to it.
    std::optional<FileStamp> now = item.folder->StampOf(item.name);
    const bool run_version = now && IsRecordedVersion(*now, entry.New);
    if (!run_version) {
      // As it was before the run (never replaced, or put back by an undo
      // cut short): nothing to do. A backup that is gone: nothing either.
      const bool as_before = entry.What == UndoEntry::Kind::kBackupCreated
                                 ? !now
                                 : now && IsRecordedVersion(*now, entry.Old);
      if (!as_before) note(item, is_file ? UndoAction::kFileChanged : UndoAction::kBackupLeft);
      continue;
    }
    if (entry.What == UndoEntry::Kind::kBackupCreated) {
      if (!preview) item.folder->RemoveEntry(item.name);
      note(item, UndoAction::kBackupRemoved);
      continue;
    }
    if (!kept) {
      note(item, is_file ? UndoAction::kKeptVersionGone : UndoAction::kBackupLeft);
      continue;
    }
    if (!preview) PutBack(env, *undo_folder, entry.Kept, *kept, *item.folder, item.name, *now);
    note(item, is_file ? UndoAction::kFileBack : UndoAction::kBackupRestored);
  }
  if (preview) return outcome;

  // What went back is on disk before its old versions' records go.
  touched.push_back(undo_folder.get());
  env.MakeDurable(touched);
  if (outcome.Stopped) return outcome;
  RemoveKeptRun(*undo_folder, store, run->Run);
  RemoveLeftovers(*undo_folder, store);
  env.MakeDurable({undo_folder.get()});
  RemoveIfEmpty(env, *place);
  return outcome;
}

}  // namespace quillane
