// Files rewritten by a run wait here, written in full but not yet in place,
// so that making them durable costs one flush for many files.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/env.h"

namespace quillane {

// Holds closed replacements in the order they were added and puts them in
// place in that order: a file's backup, added before the file, is in place
// before the file is. Every replacement is durable on disk before the first
// of the batch is put in place, so after a crash of the machine each file is
// its old or its new version, never an empty or partial one.
// A replacement still held when the batch is destroyed is discarded: its file
// stays as it was.
class ReplacementBatch {
 public:
  // Commits by itself once this many replacements wait, unless told fewer.
  // Each waiting replacement keeps its temporary open (and locked), and its
  // folder, so this also bounds the open files.
  static constexpr std::size_t kMaxWaiting = 256;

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

  // Makes every waiting replacement durable, then puts each in place, in
  // order. A FileError stops it at that replacement; those after it are
  // discarded.
  void CommitAll();

  // Drops everything waiting: the files stay as they were.
  void Discard();

 private:
  void ReleaseOldVersions();

  Env& env_;
  OldVersionsDone old_versions_done_;
  const std::size_t max_waiting_;
  std::vector<std::unique_ptr<FileReplacement>> waiting_;
  std::vector<std::shared_ptr<Folder>> folders_;
  std::vector<std::unique_ptr<FileSource>> old_versions_;
};

}  // namespace quillane
