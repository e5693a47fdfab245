// The two ways of taking a run's files in the order they were handed over,
// one file at a time: a thread of its own, for a run whose files leave new
// versions to put in place; or the workers themselves, for a preview, whose
// files leave only counts and reports, so that no file waits for a thread to
// be woken for it.
#pragma once

#include <functional>
#include <thread>

#include "replace/file_queue.h"

namespace quillane {

class InOrderTaker {
 public:
  // Takes one file in order; throws the error that stops the run there.
  using Take = std::function<void(QueuedFile& file)>;

  virtual ~InOrderTaker() = default;
  // On the run's thread, before the first file is handed over.
  virtual void Start() {}
  // On a worker, with the files it picked, of which the first `started` are
  // done: hands them back to the queue (FileQueue::Finished).
  virtual void AfterWork(FileQueue::Picked& picked, std::size_t started) = 0;
  // On the run's thread, once the queue is closed for adding: returns once
  // every file is taken, or the run stopped.
  virtual void WaitUntilAllTaken() = 0;
  // On the run's thread, once the queue has stopped.
  virtual void Join() {}
};

class CommitThreadTaker final : public InOrderTaker {
 public:
  // `after_the_last` runs on the taker's thread once the last file is taken.
  CommitThreadTaker(FileQueue& queue, Take take, std::function<void()> after_the_last)
      : queue_(queue), take_(std::move(take)), after_the_last_(std::move(after_the_last)) {}

  void Start() override { thread_ = std::thread(&CommitThreadTaker::Loop, this); }
  void AfterWork(FileQueue::Picked& picked, std::size_t started) override {
    queue_.Finished(picked, started);
  }
  // Returns at once if the thread could not be started.
  void WaitUntilAllTaken() override {
    if (thread_.joinable()) queue_.WaitForTakerEnd();
  }
  void Join() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Loop();

  FileQueue& queue_;
  Take take_;
  std::function<void()> after_the_last_;
  std::thread thread_;
};

class WorkerTaker final : public InOrderTaker {
 public:
  WorkerTaker(FileQueue& queue, Take take) : queue_(queue), take_(std::move(take)) {}

  // Takes every file done at the front, and those done meanwhile, unless
  // another worker is at it.
  void AfterWork(FileQueue::Picked& picked, std::size_t started) override;
  void WaitUntilAllTaken() override { queue_.WaitUntilEmpty(); }

 private:
  FileQueue& queue_;
  Take take_;
};

}  // namespace quillane
