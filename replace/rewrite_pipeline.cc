#include "replace/rewrite_pipeline.h"

#include <algorithm>
#include <utility>

namespace quillane {

std::size_t OpenFileBudget::KeptForTheProcess(std::size_t open_file_limit) {
  constexpr std::size_t kKept = 64;
  return open_file_limit > 2 * kKept ? kKept : open_file_limit / 2;
}

OpenFileBudget OpenFileBudget::For(std::size_t open_file_limit) {
  const std::size_t shared = open_file_limit - KeptForTheProcess(open_file_limit);
  OpenFileBudget budget;
  // A quarter for the files in flight, half for the batch, the rest for the
  // closers: the proportions of a run that keeps every core busy.
  budget.InFlight = std::clamp<std::size_t>(shared / 4 / kPerFileInFlight, 1, 64);
  budget.Waiting =
      std::clamp<std::size_t>(shared / 2 / kPerFileWaiting, 2, ReplacementBatch::kMaxWaiting);
  const std::size_t used = budget.InFlight * kPerFileInFlight + budget.Waiting * kPerFileWaiting;
  budget.Closing = shared > used ? shared - used : 0;
  return budget;
}

RewritePipeline::RewritePipeline(Env& env, Rewrite rewrite, Done done, Report report, Takes takes)
    : env_(env),
      budget_(OpenFileBudget::For(env.OpenFileLimit())),
      takes_(takes),
      max_in_flight_(
          takes == Takes::kFindingsOnly
              ? std::max(budget_.InFlight, budget_.InFlight * OpenFileBudget::kPerFileInFlight +
                                               budget_.Waiting * OpenFileBudget::kPerFileWaiting +
                                               budget_.Closing - kWorkers)
              : budget_.InFlight),
      rewrite_(std::move(rewrite)),
      done_(std::move(done)),
      report_(std::move(report)),
      batch_(
          env,
          [this](std::vector<std::unique_ptr<FileSource>> old_versions) {
            std::lock_guard lock(close_mutex_);
            for (auto& old_version : old_versions) {
              if (to_close_.size() >= budget_.Closing) break;
              to_close_.push_back(std::move(old_version));
            }
            close_ready_.notify_all();
            // Whatever found no room is closed here, once the lock is let go.
          },
          budget_.Waiting) {}

RewritePipeline::~RewritePipeline() { Stop(); }

void RewritePipeline::Submit(std::shared_ptr<Folder> folder, Text name, FileKind kind) {
  std::vector<HandedOver> one;
  one.push_back({std::move(name), kind});
  Submit(std::move(folder), std::move(one));
}

void RewritePipeline::Submit(std::shared_ptr<Folder> folder, std::vector<HandedOver> entries,
                             std::shared_ptr<const FolderListing> listing) {
  std::unique_lock lock(mutex_);
  if (threads_.empty() && !stopping_) {
    // A preview puts nothing in place and closes nothing late.
    if (takes_ == Takes::kNewVersions) {
      threads_.emplace_back(&RewritePipeline::CommitLoop, this);
      for (auto& closer : closers_) closer = std::thread(&RewritePipeline::CloseLoop, this);
    }
    for (std::size_t i = 0; i < kWorkers; ++i)
      threads_.emplace_back(&RewritePipeline::WorkerLoop, this);
  }
  std::size_t added = 0;  // since the workers were last told
  auto tell_workers = [&] {
    if (added == 1) job_to_start_.notify_one();
    if (added > 1) job_to_start_.notify_all();
    added = 0;
  };
  for (HandedOver& entry : entries) {
    // Once full, the scan goes on only when half the files in flight are
    // taken, so that it is not woken again for each file taken.
    if (jobs_.size() >= max_in_flight_) {
      tell_workers();
      jobs_taken_.wait(lock, [&] { return stopping_ || jobs_.size() <= max_in_flight_ / 2; });
    }
    ThrowIfFailed();
    if (cancelled_) break;
    auto job = std::make_shared<Job>();
    job->folder = folder;
    job->listing = listing;
    job->name = std::move(entry.name);
    job->kind = entry.kind;
    job->mask = entry.mask;
    jobs_.push_back(std::move(job));
    ++added;
  }
  tell_workers();
}

void RewritePipeline::Drain() {
  std::unique_lock lock(mutex_);
  jobs_taken_.wait(lock, [&] { return stopping_ || (jobs_.empty() && !taking_); });
  ThrowIfFailed();
}

void RewritePipeline::Cancel() {
  std::lock_guard lock(mutex_);
  cancelled_ = true;
  dropping_.store(true, std::memory_order_relaxed);
  jobs_.erase(jobs_.begin() + static_cast<std::ptrdiff_t>(first_waiting_), jobs_.end());
  WakeEveryone();
}

void RewritePipeline::Finish() {
  {
    std::unique_lock lock(mutex_);
    no_more_jobs_ = true;
    WakeEveryone();
    if (!threads_.empty()) {
      jobs_taken_.wait(lock, [&] {
        if (takes_ == Takes::kFindingsOnly) return stopping_ || (jobs_.empty() && !taking_);
        return commit_loop_done_;
      });
    }
  }
  Stop();
  std::lock_guard lock(mutex_);
  // What was put in place is on disk before the run says so, also when the
  // run stopped at an error (which still is the error that passes on).
  if (first_error_) {
    try {
      batch_.MakeRenamesDurable();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first error wins
    }
  }
  ThrowIfFailed();
  // No thread ran: nothing waits, but a batch filled by hand would.
  batch_.CommitAll();
  batch_.MakeRenamesDurable();
}

void RewritePipeline::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    WakeEveryone();
  }
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  // Nothing can reach the batch any more: what still waits there is dropped,
  // and the old versions it kept go to the closer, which then ends.
  batch_.Discard();
  {
    std::lock_guard lock(close_mutex_);
    close_loop_ends_ = true;
    close_ready_.notify_all();
  }
  for (std::thread& closer : closers_) {
    if (closer.joinable()) closer.join();
  }
  to_close_.clear();
}

void RewritePipeline::CloseLoop() {
  std::unique_lock lock(close_mutex_);
  for (;;) {
    close_ready_.wait(lock, [&] { return close_loop_ends_ || !to_close_.empty(); });
    if (to_close_.empty()) return;
    std::unique_ptr<FileSource> closing = std::move(to_close_.back());
    to_close_.pop_back();
    lock.unlock();
    closing.reset();
    lock.lock();
  }
}

void RewritePipeline::WorkerLoop() {
  std::vector<char> buffer;
  std::vector<std::shared_ptr<Job>> picked;
  std::unique_lock lock(mutex_);
  for (;;) {
    job_to_start_.wait(lock,
                       [&] { return stopping_ || no_more_jobs_ || first_waiting_ < jobs_.size(); });
    if (stopping_) return;
    if (first_waiting_ >= jobs_.size()) {
      if (no_more_jobs_) return;
      continue;
    }
    // A preview's worker picks a few files at once while many wait (its
    // share of them, so that the other worker is not kept idle), to take the
    // lock once for them; a real run's picks one, in step with its budget.
    std::size_t count = 1;
    if (takes_ == Takes::kFindingsOnly) {
      count = std::clamp<std::size_t>((jobs_.size() - first_waiting_) / kWorkers, 1, kPickedAtOnce);
    }
    for (std::size_t i = 0; i < count; ++i) {
      picked.push_back(jobs_[first_waiting_++]);
      picked.back()->state = Job::State::kRunning;
    }
    lock.unlock();
    std::size_t started = 0;
    for (const std::shared_ptr<Job>& job : picked) {
      // Picked but not started: a file a cancel or an error drops.
      if (started > 0 && dropping_.load(std::memory_order_relaxed)) break;
      ++started;
      try {
        job->result = rewrite_(*job->folder, job->listing.get(), job->name, buffer);
      } catch (...) {
        job->error = std::current_exception();
      }
    }
    lock.lock();
    for (std::size_t i = 0; i < picked.size(); ++i) {
      picked[i]->state = i < started ? Job::State::kDone : Job::State::kDropped;
    }
    const bool oldest_is_done = !jobs_.empty() && jobs_.front() == picked.front();
    picked.clear();
    if (takes_ == Takes::kFindingsOnly) {
      TakeDoneInOrder(lock);
    } else if (oldest_is_done) {
      oldest_done_.notify_one();
    }
  }
}

void RewritePipeline::TakeDoneInOrder(std::unique_lock<Mutex>& lock) {
  if (taking_) return;  // that worker looks at the front again before it stops
  taking_ = true;
  std::vector<std::shared_ptr<Job>> taken;
  auto is_over = [](const Job& job) {
    return job.state == Job::State::kDone || job.state == Job::State::kDropped;
  };
  while (!stopping_ && !jobs_.empty() && is_over(*jobs_.front())) {
    // Every file over at the front at once: the lock is taken once for them.
    while (!jobs_.empty() && is_over(*jobs_.front())) {
      if (jobs_.front()->state == Job::State::kDone) taken.push_back(std::move(jobs_.front()));
      jobs_.pop_front();
      --first_waiting_;
    }
    lock.unlock();
    std::exception_ptr error;
    try {
      for (const std::shared_ptr<Job>& job : taken) CommitInOrder(*job);
    } catch (...) {
      error = std::current_exception();  // the files after it are dropped
    }
    taken.clear();
    lock.lock();
    if (error) {
      FailWith(error);
      break;
    }
    NotifyTaken();
  }
  taking_ = false;
  NotifyTaken();
}

// Drain and Finish wait for the end of the last file's taking, which comes
// with an empty queue; Submit for room, which comes at half of it.
void RewritePipeline::NotifyTaken() {
  if (jobs_.size() <= max_in_flight_ / 2) jobs_taken_.notify_all();
}

void RewritePipeline::CommitLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    oldest_done_.wait(lock, [&] {
      return stopping_ || (no_more_jobs_ && jobs_.empty()) ||
             (!jobs_.empty() && jobs_.front()->state == Job::State::kDone);
    });
    if (stopping_) break;
    std::shared_ptr<Job> job;
    if (!jobs_.empty()) {
      job = std::move(jobs_.front());
      jobs_.pop_front();
      --first_waiting_;
      taking_ = true;
    }
    const bool final_commit = !job;
    lock.unlock();
    std::exception_ptr error;
    try {
      if (job) {
        CommitInOrder(*job);
      } else {
        batch_.CommitAll();
      }
    } catch (...) {
      error = std::current_exception();
    }
    job.reset();  // what was not handed to the batch is dropped here
    lock.lock();
    if (!final_commit) {
      taking_ = false;
      NotifyTaken();
    }
    if (error) {
      FailWith(error);
      break;
    }
    if (final_commit) break;
  }
  commit_loop_done_ = true;
  WakeEveryone();
}

void RewritePipeline::CommitInOrder(Job& job) {
  switch (job.kind) {
    case FileKind::kTxt:
      ++tallies_.TxtCount;
      break;
    case FileKind::kIni:
      ++tallies_.IniCount;
      break;
    case FileKind::kBat:
      ++tallies_.BatCount;
      break;
    case FileKind::kOther:
      break;
    case FileKind::kOfMask:
      ++tallies_.MaskCounts[job.mask].second;
      break;
  }
  tallies_.ReplaceCount += job.result.Replaced;
  if (job.error) {
    // What came before the failing file is put in place; if that fails too,
    // the file's own error is still the one that stopped the run.
    try {
      batch_.CommitAll();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first error wins
    }
    std::rethrow_exception(job.error);
  }
  for (auto& replacement : job.result.Waiting) batch_.Add(std::move(replacement), job.folder);
  if (job.result.OldVersion) batch_.KeepOpenUntilCommitted(std::move(job.result.OldVersion));
  if (report_ && job.result.Preview.IsWorthReporting()) report_(*job.folder, job.name, job.result);
  if (done_) done_(++files_done_, job.folder->Path());
}

void RewritePipeline::FailWith(std::exception_ptr error) {
  if (!first_error_) first_error_ = error;
  stopping_ = true;
  dropping_.store(true, std::memory_order_relaxed);
  jobs_.clear();
  first_waiting_ = 0;
  WakeEveryone();
}

void RewritePipeline::WakeEveryone() {
  job_to_start_.notify_all();
  oldest_done_.notify_all();
  jobs_taken_.notify_all();
}

void RewritePipeline::ThrowIfFailed() {
  if (first_error_) std::rethrow_exception(first_error_);
}

}  // namespace quillane
