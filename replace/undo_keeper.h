// What a real run keeps so that it can be taken back: for every file that
// takes a new version, the old version (a second name of the old file where
// the host allows, else a copy), and for every backup it writes, the backup
// it replaced; and a record per batch, made durable with the batch's first
// barrier, before any file of the batch takes its new version.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/env.h"
#include "replace/rewrite_pipeline.h"
#include "replace/undo_record.h"

namespace quillane {

class UndoKeeper {
 public:
  // Keeps in the undo folder of `top` (see UndoPlace): opened (or made, with
  // the first version kept), its lock waited for, what a killed run left
  // tidied, and the oldest runs dropped so that this one is the tenth at
  // most. Where no undo folder can be had (a read-only top folder and no
  // state folder) the run keeps nothing.
  static std::unique_ptr<UndoKeeper> Start(Env& env, std::shared_ptr<Folder> top,
                                           const RunSettings& settings);

  // On a worker, once `rewritten` holds the closed new versions of entry
  // `name` of `folder`, read through `source`: keeps the old versions and
  // notes what the record will say. Throws FileError (a full disk while
  // copying): the file then fails, as if writing it had.
  void Keep(Folder& folder, TextView name, FileSource& source, const RewrittenFile& rewritten);

  // Before a batch's first barrier, on the commit thread: writes a record of
  // what was kept since the last one, and gives the folder to make durable
  // with the batch. A crash before that barrier may leave the record torn,
  // but then nothing of its batch was put in place. Throws FileError; the
  // batch then puts nothing in place.
  std::vector<const Folder*> WriteRecord();

  // After the run: marks its records as whole (UndoRunEndName), and removes
  // the versions kept for files that never reached a record (dropped after
  // an error, or a cancel). Best effort.
  void Finish();

 private:
  UndoKeeper(Env& env, std::shared_ptr<Folder> top, const RunSettings& settings);
  // With mutex_ held: the undo folder, opened and prepared the first time;
  // null when it cannot be had.
  Folder* OpenUndoFolder();
  // Keeps the file `source` has open, entry `name` of `folder`; returns the
  // kept version's name. A file with other names gets a copy, since they
  // could write it in place; a backup may be kept as it is, its other names
  // being versions kept by earlier runs.
  Text KeepVersion(Folder& undo_folder, Folder& folder, TextView name, FileSource& source,
                   bool is_backup);
  Text PathBelowTop(const Folder& folder, TextView name) const;

  Env& env_;
  const std::shared_ptr<Folder> top_;
  std::atomic<std::uint64_t> next_kept_{1};

  std::mutex mutex_;
  // Set once, under mutex_; read after it by whoever got it from
  // OpenUndoFolder.
  std::shared_ptr<Folder> undo_folder_;  // holds the lock
  bool unavailable_ = false;
  UndoRunHeader header_;            // its Batch only on the commit thread
  std::vector<UndoEntry> pending_;  // kept, not yet in a record
};

}  // namespace quillane
