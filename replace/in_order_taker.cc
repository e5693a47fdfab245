/*
 * Runs `take_` on finished files, either on one dedicated thread or on a worker after its own
 * work, and hands whatever it throws to the queue as an exception pointer.
 */
#include "replace/in_order_taker.h"

#include <exception>
#include <memory>

namespace quillane {

void CommitThreadTaker::Loop() {
  std::shared_ptr<QueuedFile> oldest;
  while (queue_.WaitForOldestDone(oldest)) {
    std::exception_ptr error;
    // True with no file means the last one has been taken, so `after_the_last_` runs; a false
    // return or a failed take skips it.
    if (!oldest) {
      try {
        after_the_last_();
      } catch (...) {
        error = std::current_exception();
      }
      queue_.TakerEnded(error);
      return;
    }
    try {
      take_(*oldest);
    } catch (...) {
      error = std::current_exception();
    }
    oldest.reset();  // what was not handed on is dropped here, off the lock
    queue_.TakenOne(error);
    if (error) break;
  }
  queue_.TakerEnded(nullptr);
}

void WorkerTaker::AfterWork(FileQueue::Picked& picked, std::size_t started) {
  FileQueue::Picked done;
  bool more = queue_.Finished(picked, started, &done);
  while (more) {
    std::exception_ptr error;
    try {
      for (const std::shared_ptr<QueuedFile>& file : done) take_(*file);
    } catch (...) {
      error = std::current_exception();  // the files after it are dropped
    }
    done.clear();
    more = queue_.GoOnTakingDone(done, error);
  }
}

}  // namespace quillane
