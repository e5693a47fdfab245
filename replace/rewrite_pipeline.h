// The files of a run rewritten on worker threads while the run's thread goes
// on enumerating, and put in place by a commit thread in the order they were
// handed over, so that reading, writing and flushing overlap and the scan
// never waits for a flush. A preview's files, which put nothing in place,
// are taken in that order by the workers themselves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"
#include "replace/deferred_closer.h"
#include "replace/file_queue.h"
#include "replace/folder_listing.h"
#include "replace/in_order_taker.h"
#include "replace/replacement_batch.h"
#include "replace/rewritten_file.h"
#include "replace/run_records.h"

namespace quillane {

// The rules, as a serial run would have them:
//  - Files are rewritten in any order and at the same time, but their new
//    versions are put in place in the order they were handed over, by batch
//    (see ReplacementBatch: a batch's backups go in place before its files,
//    so an error stops the run at a file whose later files' backups may be
//    in place already).
//  - The first error in that order ends the run: files before it are put in
//    place, files after it are dropped untouched (their temporaries removed),
//    and it is the error that passes on, even if committing what came before
//    fails too.
//  - A file's counts (its kind, what it replaced) are added to the run's
//    tallies in that order too, the failing file's included, later ones not.
//  - Cancel drops the files not started yet and those handed over after it;
//    those started are finished and put in place.
// A bounded number of files is handed over and not yet put in place (see
// OpenFileBudget), so memory and open files stay bounded whatever the run's
// size; a preview's, which hold no file open once done, by the folders they
// hold and by their memory (see InFlight()).
//
// How a run shares out the files it may have open at once. A file in flight
// holds up to four (the file, its new version, its backup, its folder); one
// waiting in the batch up to three (its temporary, its old version, its
// folder); an old version waiting for the closing threads one. A share is
// kept for the rest of the process (the window, the folders being scanned).
// Old versions beyond the closing share are closed by the commit thread
// itself: a disk slow to free storage then slows the run down, as it would
// without closers, instead of running it out of files.
struct OpenFileBudget {
  std::size_t InFlight = 0;
  std::size_t Waiting = 0;
  std::size_t Closing = 0;

  static constexpr std::size_t kPerFileInFlight = 4;
  static constexpr std::size_t kPerFileWaiting = 3;
  // Every open file shared out, each part counted at its worst.
  std::size_t SharedOut() const {
    return InFlight * kPerFileInFlight + Waiting * kPerFileWaiting + Closing;
  }
  // The share of a limit of `open_file_limit` that stays with the rest of the
  // process; everything else is shared out, never less than a few files each.
  static std::size_t KeptForTheProcess(std::size_t open_file_limit);
  static OpenFileBudget For(std::size_t open_file_limit);
};

class RewritePipeline {
 public:
  // Rewrites entry `name` of `folder` into new versions waiting to be
  // committed. Called on several worker threads at once. `listing` is what
  // the scan handed over with the folder (null for none); `buffer` is the
  // worker's own.
  using Rewrite = std::function<RewrittenFile(Folder& folder, const FolderListing* listing,
                                              TextView name, std::vector<char>& buffer)>;

  // A real run's workers: they keep the disk and the commit thread busy.
  static constexpr std::size_t kWorkers = 2;
  // A preview only reads, as often as not from the page cache: one that asks
  // for more workers (see the constructor) gets one for each of the
  // machine's hardware threads, from kWorkers up to this many, and no more
  // than the files the budget lets be in flight. Its large files are read in
  // pieces by all of them at once (PieceSet), so that no one file keeps a
  // worker busy while the others wait at its turn.
  static constexpr std::size_t kMostPreviewWorkers = 16;
  // The most files of a preview handed over and not yet taken, for their
  // memory: a few hundred bytes each, with its name and its finding.
  static constexpr std::size_t kMostPreviewFilesInFlight = 1 << 14;
  static constexpr std::size_t kClosers = DeferredCloser::kThreads;
  // The most files a preview's worker picks at once.
  static constexpr std::size_t kPickedAtOnce = 8;

  // Told of each file taken in order, with the number taken so far and the
  // folder it was handed over with. Called on the thread that takes files in
  // order, one file at a time.
  using Done = std::function<void(std::uint64_t files_done, TextView folder)>;
  // Told of each file taken in order whose finding is worth reporting (in a
  // preview, or a file an applied preview left), before Done; it may take
  // the finding's kept changes. Called as Done is.
  using Report = std::function<void(const Folder& folder, TextView name, RewrittenFile&)>;

  // What taking a file in order does. A real run's files leave new versions
  // to put in place, which a commit thread of their own does. A preview's
  // leave nothing but counts and reports: the worker that finishes the
  // oldest file takes it in order itself, and every later one already done
  // (see InOrderTaker).
  enum class Takes { kNewVersions, kFindingsOnly };

  // With `more_preview_workers`, a preview (kFindingsOnly) runs on more
  // workers than kWorkers where the machine has the threads, for its speed,
  // at the cost of each worker's buffers and files in flight.
  RewritePipeline(Env& env, Rewrite rewrite, Done done, Report report = nullptr,
                  Takes takes = Takes::kNewVersions, bool more_preview_workers = false);
  // Drops whatever is not yet committed and stops the threads.
  ~RewritePipeline();
  RewritePipeline(const RewritePipeline&) = delete;
  RewritePipeline& operator=(const RewritePipeline&) = delete;

  // Hands entry `name` of `folder` over, waiting while too many are in
  // flight. Throws the run's first error once one is known, so that the scan
  // stops there.
  void Submit(std::shared_ptr<Folder> folder, Text name, FileKind kind);
  // Hands the entries of `folder` over in their order, as Submit one by one
  // would, waking the workers once for them all rather than once for each.
  // A Cancel while they are handed over drops those not yet started.
  using HandedOver = FileQueue::HandedOver;
  void Submit(std::shared_ptr<Folder> folder, std::vector<HandedOver> entries,
              std::shared_ptr<const FolderListing> listing = nullptr);
  // Waits until every file handed over so far has been rewritten and taken in
  // order; throws the first error if there is one.
  void Drain();
  // Drops the files handed over and not started yet, and every file handed
  // over from now on. Safe from any thread.
  void Cancel() { queue_.Cancel(); }
  bool IsCancelled() const { return queue_.IsCancelled(); }
  // No more files: waits for all of them to be put in place, makes their
  // names durable and stops the threads. Throws the first error if there is
  // one. Tallies() is final then.
  void Finish();

  const RunTallies& Tallies() const { return tallies_; }
  // Counts files by the masks given (FileKind::kOfMask) as well; call before
  // the first Submit.
  void CountByMasks(const std::vector<Text>& masks) {
    for (const Text& mask : masks) tallies_.MaskCounts.emplace_back(mask, 0);
  }
  const OpenFileBudget& Budget() const { return budget_; }
  // What the files handed over and not yet taken may hold at once.
  const FileQueue::Bounds& InFlight() const { return in_flight_; }
  // Where a rewrite that previews a large file offers its pieces to the
  // other workers (see PieceSet). From the workers.
  PieceOffers& Pieces() { return queue_; }
  std::size_t Workers() const { return worker_count_; }

  // See ReplacementBatch::SetBeforeBarrier. Before the first file is handed
  // over.
  void SetBeforeBarrier(ReplacementBatch::BeforeBarrier before_barrier) {
    batch_.SetBeforeBarrier(std::move(before_barrier));
  }

 private:
  void Start();
  void WorkerLoop();
  // On the thread taking files in order, one file at a time.
  void TakeInOrder(QueuedFile& file);
  void Stop();

  const OpenFileBudget budget_;
  const Takes takes_;
  const std::size_t worker_count_;
  Rewrite rewrite_;
  Done done_;
  Report report_;
  // Outlives the batch, which hands it the old versions it kept.
  DeferredCloser closer_;
  // The thread taking files in order's alone (one at a time).
  ReplacementBatch batch_;
  std::uint64_t files_done_ = 0;
  RunTallies tallies_;  // until Finish
  const FileQueue::Bounds in_flight_;
  FileQueue queue_;
  std::unique_ptr<InOrderTaker> taker_;
  // The run's thread's alone.
  bool started_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace quillane
