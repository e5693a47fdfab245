// The undo folder as a whole: the runs its records tell of, read back, and
// the removal of a run with its old versions. Shared by the run that keeps
// versions and by the undo that puts them back; both hold the folder's lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/env.h"
#include "replace/undo_record.h"

namespace quillane {

// One run as its records tell it.
struct KeptRun {
  std::uint64_t Run = 0;
  std::vector<Text> RecordNames;         // every record of the run, torn ones too
  std::vector<UndoBatchRecord> Batches;  // the whole ones, in batch order
  // A record that does not read back whole although a later batch of the run
  // followed it, or one written by a newer version: the run is not undone.
  std::optional<Text> Damaged;
  bool NewerVersion = false;

  // Killed before its first barrier: nothing of it took a new version.
  bool IsLeftover() const { return Batches.empty() && !Damaged; }
};

struct UndoStore {
  std::map<std::uint64_t, KeptRun> Runs;  // oldest first
  std::vector<Text> KeptVersions;         // every kept version's name
};

// Reads every record of `undo_folder`. A run's last batch whose record is
// torn never passed its barrier (none of its files took a new version), and
// counts for nothing; a run with no whole batch left is a leftover.
UndoStore ReadUndoStore(Folder& undo_folder);

// Removes the records of `run`, then the old versions it kept (whatever
// their record says), so that a removal cut short leaves at worst versions no
// record names. Throws FileError.
void RemoveKeptRun(Folder& undo_folder, const UndoStore& store, std::uint64_t run);

// Removes the old versions and torn records of runs that have no whole
// record: what a run killed before its first barrier left.
void RemoveLeftovers(Folder& undo_folder, const UndoStore& store);

}  // namespace quillane
