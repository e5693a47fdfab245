/*
 * Take moves old versions into a bounded list, from which each closing thread pulls one at a time
 * and destroys it with the mutex released, so a slow close blocks neither Take nor the other
 * thread.
 */
#include "replace/deferred_closer.h"

#include <mutex>
#include <utility>

namespace quillane {

void DeferredCloser::Start() {
  // Assigning over a joinable thread calls std::terminate, so Start must not run again before
  // Stop.
  for (std::thread& thread : threads_) thread = std::thread(&DeferredCloser::CloseLoop, this);
}

void DeferredCloser::Take(std::vector<std::unique_ptr<FileSource>>& old_versions) {
  std::lock_guard lock(mutex_);
  std::size_t taken = 0;
  while (taken < old_versions.size() && to_close_.size() < capacity_) {
    to_close_.push_back(std::move(old_versions[taken++]));
  }
  old_versions.erase(old_versions.begin(),
                     old_versions.begin() + static_cast<std::ptrdiff_t>(taken));
  if (taken > 0) ready_.notify_all();
}

void DeferredCloser::Stop() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    ready_.notify_all();
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  to_close_.clear();
}

void DeferredCloser::CloseLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return ending_ || !to_close_.empty(); });
    // Checked instead of ending_, so that what still waits at the end is closed first.
    if (to_close_.empty()) return;
    std::unique_ptr<FileSource> closing = std::move(to_close_.back());
    to_close_.pop_back();
    lock.unlock();
    closing.reset();
    lock.lock();
  }
}

}  // namespace quillane
