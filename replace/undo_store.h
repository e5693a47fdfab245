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
  std::vector<Text> RecordNames;         // every record of the run, torn ones too, and its end
  std::vector<UndoBatchRecord> Batches;  // the whole ones, in batch order
  // A record that does not read back whole, or one written by a newer
  // version: the run is not undone.
  std::optional<Text> Damaged;
  bool NewerVersion = false;
};

struct UndoStore {
  std::map<std::uint64_t, KeptRun> Runs;  // oldest first
  std::vector<Text> KeptVersions;         // every kept version's name
  std::vector<Text> TornLastRecords;      // the newest run's, counting for nothing
  // The ends of runs with no record left: a removal of the run cut short
  // between its records and its end.
  std::vector<Text> EndsWithoutRecords;
};

// Reads every record of `undo_folder`. A record is whole on disk once its
// batch's first barrier is passed; the newest run's last record, torn, where
// the run never wrote its end (UndoRunEndName), is one whose batch never got
// there (none of its files took a new version), and counts for nothing. Any
// other record that does not read back whole is damaged. A run left with no record was killed
// before its first barrier: a leftover.
UndoStore ReadUndoStore(Folder& undo_folder);

// Removes the records of `run`, then the old versions it kept (whatever
// their record says), so that a removal cut short leaves at worst versions no
// record names. Throws FileError.
void RemoveKeptRun(Folder& undo_folder, const UndoStore& store, std::uint64_t run);

// Removes the newest run's torn last record, the ends and old versions of
// runs that have no record left, and abandoned temporaries: what a run killed
// before a barrier, or the removal of a run cut short, left.
void RemoveLeftovers(Folder& undo_folder, const UndoStore& store);

}  // namespace quillane
