#include "replace/rewrite_pipeline.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

namespace quillane {
namespace {

// What the files handed over and not yet taken may hold. A real run's hold
// up to four open files each until put in place, as the budget counts them.
// A preview's hold none once done, only their folder, shared with the files
// beside them (and a worker's file while it runs), and nothing waits to be
// committed or closed: so every open file the budget shares out may go to
// the folders, and the files themselves are bounded by their memory alone
// (what they keep of changes is bounded by ChangeBounds::RunBytes). The
// smaller files then go on while one large file holds the front, however
// low the open-file limit.
FileQueue::Bounds InFlightBounds(const OpenFileBudget& budget, RewritePipeline::Takes takes,
                                 std::size_t workers) {
  if (takes == RewritePipeline::Takes::kNewVersions) return {budget.InFlight, budget.InFlight};
  const std::size_t shared = budget.SharedOut();
  return {RewritePipeline::kMostPreviewFilesInFlight,
          std::max<std::size_t>(budget.InFlight, shared > workers ? shared - workers : 0)};
}

std::size_t WorkersFor(RewritePipeline::Takes takes, bool more_preview_workers,
                       const OpenFileBudget& budget) {
  if (takes == RewritePipeline::Takes::kNewVersions || !more_preview_workers) {
    return RewritePipeline::kWorkers;
  }
  const std::size_t hardware = std::thread::hardware_concurrency();
  return std::min(
      std::clamp(hardware, RewritePipeline::kWorkers, RewritePipeline::kMostPreviewWorkers),
      std::max(RewritePipeline::kWorkers, budget.InFlight));
}

// The run's rule for two errors: the one met first in the run's order passes
// on. `then` (putting in place, or making durable, what came before it) runs
// first; should it fail too, its error is dropped.
template <typename Then>
[[noreturn]] void RethrowFirstAfter(const std::exception_ptr& first, Then then) {
  try {
    then();
  } catch (...) {  // NOLINT(bugprone-empty-catch): the first error wins
  }
  std::rethrow_exception(first);
}

}  // namespace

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

RewritePipeline::RewritePipeline(Env& env, Rewrite rewrite, Done done, Report report, Takes takes,
                                 bool more_preview_workers)
    : budget_(OpenFileBudget::For(env.OpenFileLimit())),
      takes_(takes),
      worker_count_(WorkersFor(takes, more_preview_workers, budget_)),
      rewrite_(std::move(rewrite)),
      done_(std::move(done)),
      report_(std::move(report)),
      closer_(budget_.Closing),
      batch_(
          env,
          // Whatever the closer has no room for is closed here, on the commit
          // thread.
          [this](std::vector<std::unique_ptr<FileSource>> old_versions) {
            closer_.Take(old_versions);
          },
          budget_.Waiting),
      in_flight_(InFlightBounds(budget_, takes, worker_count_)),
      queue_(in_flight_) {
  InOrderTaker::Take take = [this](QueuedFile& file) { TakeInOrder(file); };
  if (takes == Takes::kNewVersions) {
    taker_ = std::make_unique<CommitThreadTaker>(queue_, std::move(take),
                                                 [this] { batch_.CommitAll(); });
  } else {
    taker_ = std::make_unique<WorkerTaker>(queue_, std::move(take));
  }
}

RewritePipeline::~RewritePipeline() { Stop(); }

void RewritePipeline::Submit(std::shared_ptr<Folder> folder, Text name, FileKind kind) {
  std::vector<HandedOver> one;
  one.push_back({std::move(name), kind});
  Submit(std::move(folder), std::move(one));
}

void RewritePipeline::Submit(std::shared_ptr<Folder> folder, std::vector<HandedOver> entries,
                             std::shared_ptr<const FolderListing> listing) {
  if (!started_) Start();
  queue_.Add(folder, entries, listing);
}

// Should a thread fail to start (no memory left for its stack), the error
// passes on from Submit before any file is handed over; Finish then waits for
// none of them.
void RewritePipeline::Start() {
  started_ = true;
  // A preview puts nothing in place and closes nothing late.
  if (takes_ == Takes::kNewVersions) closer_.Start();
  taker_->Start();
  for (std::size_t i = 0; i < worker_count_; ++i)
    workers_.emplace_back(&RewritePipeline::WorkerLoop, this);
}

void RewritePipeline::Drain() {
  queue_.WaitUntilEmpty();
  if (std::exception_ptr error = queue_.FirstError()) std::rethrow_exception(error);
}

void RewritePipeline::Finish() {
  queue_.CloseForAdding();
  if (started_) taker_->WaitUntilAllTaken();
  Stop();
  // What was put in place is on disk before the run says so, also when the
  // run stopped at an error (which still is the error that passes on).
  if (std::exception_ptr error = queue_.FirstError()) {
    RethrowFirstAfter(error, [this] { batch_.MakeRenamesDurable(); });
  }
  // No thread ran: nothing waits, but a batch filled by hand would.
  batch_.CommitAll();
  batch_.MakeRenamesDurable();
}

void RewritePipeline::Stop() {
  queue_.Stop();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
  taker_->Join();
  // Nothing can reach the batch any more: what still waits there is dropped,
  // and the old versions it kept go to the closer, which then ends.
  batch_.Discard();
  closer_.Stop();
}

void RewritePipeline::WorkerLoop() {
  // A preview's worker picks a few files at once while many wait (its share
  // of them, so that the other workers are not kept idle), to take the lock
  // once for them; a real run's picks one, in step with its budget.
  const std::size_t at_most = takes_ == Takes::kFindingsOnly ? kPickedAtOnce : 1;
  std::vector<char> buffer;
  FileQueue::Picked picked;
  FileQueue::TakenPiece taken;
  while (queue_.Pick(picked, at_most, worker_count_, taken)) {
    if (taken.pieces) {
      taken.pieces->RunTaken(taken.piece, buffer);
      taken = {};
      continue;
    }
    std::size_t started = 0;
    for (const std::shared_ptr<QueuedFile>& file : picked) {
      // Picked but not started: a file a cancel or an error drops.
      if (started > 0 && queue_.IsDropping()) break;
      ++started;
      try {
        file->result = rewrite_(*file->folder, file->listing.get(), file->name, buffer);
      } catch (...) {
        file->error = std::current_exception();
      }
    }
    taker_->AfterWork(picked, started);
  }
}

void RewritePipeline::TakeInOrder(QueuedFile& file) {
  switch (file.kind) {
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
      ++tallies_.MaskCounts[file.mask].second;
      break;
  }
  tallies_.ReplaceCount += file.result.Replaced;
  // What came before the failing file is put in place.
  if (file.error) RethrowFirstAfter(file.error, [this] { batch_.CommitAll(); });
  for (auto& replacement : file.result.Waiting) batch_.Add(std::move(replacement), file.folder);
  if (file.result.OldVersion) batch_.KeepOpenUntilCommitted(std::move(file.result.OldVersion));
  if (report_ && file.result.Preview.IsWorthReporting()) {
    report_(*file.folder, file.name, file.result);
  }
  if (done_) done_(++files_done_, file.folder->Path());
}

}  // namespace quillane
