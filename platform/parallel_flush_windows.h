// The flushes of a batch's new versions on Windows, many in flight at once,
// and the state each new version's flush is in while it waits for them.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "platform/sync.h"
#include "platform/text.h"

namespace quillane {

// A new version written out but not yet flushed to disk, waiting for
// MakeDurable, which flushes those of a batch many at once: the system offers
// an unprivileged process no flush of a whole volume (FlushFileBuffers on a
// volume handle needs administrator rights), but flushes of several files in
// flight together share the file system's log writes. It borrows the handle of
// its replacement, which withdraws it before it lets go of that handle: so
// that a flush never meets a closed handle, and no handle is opened twice for
// one new version.
class UnflushedFile {
 public:
  UnflushedFile(HANDLE handle, Text target_path) : file_(handle), target_(std::move(target_path)) {}

  // On a flushing thread. Nothing when the file was withdrawn.
  void Flush();
  // Throws kWriteFailed when its flush failed.
  void ThrowIfFailed() const;
  // On the replacement's thread, before its handle is closed or flushed
  // there: no flush uses the handle any more. Waits for a flush that is under
  // way; true when the file was flushed.
  bool Withdraw();

 private:
  enum class State { kWaiting, kFlushing, kFlushed, kFailed, kWithdrawn };

  const HANDLE file_;  // borrowed
  const Text target_;
  mutable Mutex mutex_;
  ConditionVariable flush_over_;
  State state_ = State::kWaiting;
  DWORD error_ = 0;
};

// The unflushed new versions of one folder, added from the threads that close
// them and taken by MakeDurable.
class UnflushedFiles {
 public:
  void Add(std::shared_ptr<UnflushedFile> file);
  void Remove(const UnflushedFile* file);
  std::vector<std::shared_ptr<UnflushedFile>> TakeAll();

 private:
  Mutex mutex_;
  std::vector<std::shared_ptr<UnflushedFile>> files_;
};

// Flushes every file, up to kFlushesInFlight at once, each on a thread of
// its own; throws kWriteFailed for the first that failed.
void FlushAll(const std::vector<std::shared_ptr<UnflushedFile>>& files);

}  // namespace quillane
