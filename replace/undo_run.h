// Taking back the newest run of a folder not yet undone: each file that is
// still the version the run put in place gets its old version back (renamed
// in one step, durable before the undo reports), each backup the run made is
// removed, each it replaced restored; a file changed since is left as it is
// and reported, and so is its backup, the one old version of it left. Also
// the list of the runs kept, and a preview of the undo.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"
#include "replace/undo_record.h"

namespace quillane {

struct KeptRunSummary {
  std::uint64_t Run = 0;
  std::int64_t Time = 0;
  RunSettings Settings;
  std::size_t Files = 0;    // files that took a new version
  std::size_t Backups = 0;  // backups made or replaced
  bool Damaged = false;     // an undo would refuse it
};

// The runs of `folder` kept for undo, newest first; none when it has none
// or is no folder. Reads only.
std::vector<KeptRunSummary> ListKeptRuns(Env& env, TextView folder);

enum class UndoAction {
  kFileBack,         // the old version goes back
  kFileChanged,      // changed since the run (or gone): left, reported
  kKeptVersionGone,  // the old version is no longer there: left, reported
  kBackupRemoved,    // a backup the run made
  kBackupRestored,   // a backup the run replaced gets its old version back
  kBackupLeft,       // a backup changed since: left
};

struct UndoItem {
  Text Path;  // as shown: the folder's path, a separator, the name
  UndoAction Action = UndoAction::kFileBack;
};

struct UndoOutcome {
  bool HadRun = false;  // false: nothing to undo, nothing touched
  std::uint64_t Run = 0;
  std::int64_t Time = 0;
  RunSettings Settings;         // the run's, as its record tells them
  std::vector<UndoItem> Items;  // the files in the run's order, then the backups
  std::size_t FilesBack = 0;
  std::size_t FilesLeft = 0;  // changed since, or their old version gone
  std::size_t BackupsRemoved = 0;
  std::size_t BackupsRestored = 0;
  std::size_t BackupsLeft = 0;
  std::uint64_t KeptBytes = 0;  // what the run's old versions take
  // Stopped between two files at the observer's word: what was put back
  // stays back, the run stays kept, and the next undo goes on with the rest.
  bool Stopped = false;
};

// Told how an undo is getting on, between two entries, on the undo's thread;
// and asked there whether to stop.
class UndoObserver {
 public:
  virtual ~UndoObserver() = default;
  // `entries_done` entries (files, then backups) are handled; the last is in
  // `folder`.
  virtual void OnEntryDone(std::uint64_t entries_done, TextView folder) = 0;
  virtual bool ShouldStop() const = 0;
};

// Undoes the newest run of `folder` not yet undone; with `preview`, only
// says what that would do, touching nothing. Refused, with nothing touched,
// by a FileError: kCannotOpen while another run or undo holds the folder's
// undo records; kReadFailed for a record that is damaged, written by a newer
// version, or names a path outside the folder. Other FileErrors come from
// the files themselves; what was put back before them stays back, and the
// undo can be started again. `observer`, if any, is told of each entry and
// may stop the undo between two (see UndoOutcome::Stopped).
UndoOutcome UndoNewestRun(Env& env, TextView folder, bool preview,
                          UndoObserver* observer = nullptr);

}  // namespace quillane
