/*
 * Flushes written files to disk on several threads, while the holder of a handle can still
 * withdraw its file. A state under each file's own mutex settles which comes first: only a waiting
 * file can start a flush or become withdrawn. A shared list gathers files until one caller takes
 * them all.
 */
#include "platform/parallel_flush_windows.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/windows_error.h"

namespace quillane {

void UnflushedFile::Flush() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::kWaiting) return;
    state_ = State::kFlushing;
  }
  const bool flushed = FlushFileBuffers(file_) != 0;
  // Read before locking again, since a later system call could overwrite the code.
  const DWORD error = flushed ? 0 : GetLastError();
  std::lock_guard lock(mutex_);
  state_ = flushed ? State::kFlushed : State::kFailed;
  error_ = error;
  flush_over_.notify_all();
}

void UnflushedFile::ThrowIfFailed() const {
  std::lock_guard lock(mutex_);
  if (state_ == State::kFailed) throw WindowsError(FileErrorKind::kWriteFailed, target_, error_);
}

bool UnflushedFile::Withdraw() {
  std::unique_lock lock(mutex_);
  flush_over_.wait(lock, [&] { return state_ != State::kFlushing; });
  if (state_ == State::kWaiting) state_ = State::kWithdrawn;
  // A failed flush gives false too, like one that never began.
  return state_ == State::kFlushed;
}

void UnflushedFiles::Add(std::shared_ptr<UnflushedFile> file) {
  std::lock_guard lock(mutex_);
  files_.push_back(std::move(file));
}

void UnflushedFiles::Remove(const UnflushedFile* file) {
  std::lock_guard lock(mutex_);
  std::erase_if(files_, [&](const std::shared_ptr<UnflushedFile>& f) { return f.get() == file; });
}

std::vector<std::shared_ptr<UnflushedFile>> UnflushedFiles::TakeAll() {
  std::lock_guard lock(mutex_);
  return std::exchange(files_, {});
}

void FlushAll(const std::vector<std::shared_ptr<UnflushedFile>>& files) {
  constexpr std::size_t kFlushesInFlight = 16;
  const std::size_t threads = std::min(kFlushesInFlight, files.size());
  auto flush_share = [&](std::size_t first) {
    // With 40 files there are 16 shares, and share 0 takes files 0, 16 and 32.
    for (std::size_t at = first; at < files.size(); at += threads) files[at]->Flush();
  };
  std::vector<std::thread> flushing;
  for (std::size_t first = 1; first < threads; ++first) flushing.emplace_back(flush_share, first);
  if (threads > 0) flush_share(0);
  for (std::thread& thread : flushing) thread.join();
  // Checked after the joins, so no flush is still running when this throws; "first" means list
  // order, not time.
  for (const std::shared_ptr<UnflushedFile>& file : files) file->ThrowIfFailed();
}

}  // namespace quillane
