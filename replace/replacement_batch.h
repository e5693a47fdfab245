// Files rewritten by a run wait here, written in full but not yet in place,
// so that making them durable costs one flush for many files.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "platform/env.h"

namespace quillane {

// Holds closed replacements in the order they were added and puts them in
// place with two barriers, so that a crash of the machine at any moment
// leaves each file its old or its new version, and a file with its new
// version a whole backup, on a file system that writes names in any order:
//  1. every replacement is made durable before the first is put in place:
//     no name ever points at a new version that is not on disk;
//  2. the backups (FileReplacement::Role) are put in place, in order, and
//     made durable: no file takes its new version while its backup's name
//     could still be lost (and the backup, a second name of the old file,
//     be left under a temporary's name alone);
//  3. the new versions are put in place, in order.
// The names put in place last are made durable by the next batch's first
// barrier, or by MakeRenamesDurable.
// A failing commit stops the batch there. A backup that fails is its file's
// error: the files before it (whose backups are in place) are still put in
// place, then the error passes on. A file that fails leaves the files after
// it as they were, but their backups are in place already: each a backup of
// its file as it still is. A backup in place that is its file under a second
// name, whose file did not take its new version, is made a copy before the
// error passes on, so that it is never the live file. What was not put in
// place is discarded.
// A replacement still held when the batch is destroyed is discarded: its file
// stays as it was.
class ReplacementBatch {
 public:
  // Commits by itself once this many replacements wait, unless told fewer.
  // Each waiting replacement keeps its temporary open (and locked), and its
  // folder, so this also bounds the open files.
  static constexpr std::size_t kMaxWaiting = 1024;

  // Given the old versions kept open until their new ones are in place, once
  // the batch is done with them.
  using OldVersionsDone = std::function<void(std::vector<std::unique_ptr<FileSource>>)>;

  explicit ReplacementBatch(Env& env, OldVersionsDone old_versions_done = nullptr,
                            std::size_t max_waiting = kMaxWaiting)
      : env_(env), old_versions_done_(std::move(old_versions_done)), max_waiting_(max_waiting) {}
  ~ReplacementBatch();

  // Closes `replacement` (which may throw FileError kWriteFailed; the batch is
  // then as it was) and adds it, begun in `folder`.
  void Add(std::unique_ptr<FileReplacement> replacement, std::shared_ptr<Folder> folder);
  // Keeps `old_version` open until the batch's next commit is over.
  void KeepOpenUntilCommitted(std::unique_ptr<FileSource> old_version);

  // Makes every waiting replacement durable, then puts each in place, as
  // above. A FileError stops it; what was not put in place is discarded.
  void CommitAll();

  // Makes the names put in place so far durable: called before a run says
  // it is done, so that what it reports survives a crash.
  void MakeRenamesDurable();

  // Drops everything waiting: the files stay as they were.
  void Discard();

  // Called before each batch's first barrier, which also makes durable what
  // it wrote in the folders it returns: so what it wrote is on disk before
  // any backup or file of the batch is put in place. If it throws, nothing
  // of the batch is.
  using BeforeBarrier = std::function<std::vector<const Folder*>()>;
  void SetBeforeBarrier(BeforeBarrier before_barrier) {
    before_barrier_ = std::move(before_barrier);
  }

 private:
  void ReleaseOldVersions();
  // Commits `replacement`, and remembers its folder as one whose names are
  // not yet durable.
  void PutInPlace(FileReplacement& replacement, const std::shared_ptr<Folder>& folder);

  Env& env_;
  OldVersionsDone old_versions_done_;
  BeforeBarrier before_barrier_;
  const std::size_t max_waiting_;
  std::vector<std::unique_ptr<FileReplacement>> waiting_;
  std::vector<std::shared_ptr<Folder>> folders_;
  std::vector<std::unique_ptr<FileSource>> old_versions_;
  // Folders with names put in place since the last barrier.
  std::vector<std::shared_ptr<Folder>> renamed_;
};

}  // namespace quillane
