// Old versions of replaced files closed by threads of their own: the last
// close of a replaced file frees its storage, which may wait for the disk (a
// discard), and the disk takes several of those at once.
#pragma once

#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/sync.h"

namespace quillane {

class DeferredCloser {
 public:
  static constexpr std::size_t kThreads = 2;

  // Holds at most `capacity` old versions waiting to be closed.
  explicit DeferredCloser(std::size_t capacity) : capacity_(capacity) {}
  // Closes what still waits, as Stop.
  ~DeferredCloser() { Stop(); }
  DeferredCloser(const DeferredCloser&) = delete;
  DeferredCloser& operator=(const DeferredCloser&) = delete;

  // Starts the closing threads; until then, what is handed over waits.
  void Start();
  // Takes as many of `old_versions` as there is room for. Those left in it
  // are the caller's to close: a disk slow to free storage then slows the
  // caller down instead of running the process out of open files.
  void Take(std::vector<std::unique_ptr<FileSource>>& old_versions);
  // Closes everything still waiting and ends the threads.
  void Stop();

 private:
  void CloseLoop();

  const std::size_t capacity_;
  Mutex mutex_;
  ConditionVariable ready_;  // something to close, or the end
  std::vector<std::unique_ptr<FileSource>> to_close_;
  bool ending_ = false;
  std::thread threads_[kThreads];
};

}  // namespace quillane
