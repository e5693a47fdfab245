// The files of a run handed over and not yet taken in order: where the run's
// thread leaves them, the workers pick them to rewrite, and one taker at a
// time takes them in the order they came. Also where the run's first error
// and its cancel are kept, since both decide what happens to the files in it.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "platform/env.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "replace/folder_listing.h"
#include "replace/piece_set.h"
#include "replace/rewritten_file.h"

namespace quillane {

// Which counter of the summary a file handed over adds to: kOfMask, that of
// the mask it was found with (RunTallies::MaskCounts).
enum class FileKind { kTxt, kIni, kBat, kOther, kOfMask };

// The counter a file of the default masks adds to, by its extension: exactly
// ".txt", ".ini" or ".bat"; kOther for any other.
FileKind KindOfName(TextView name);

// One file handed over, shared by the queue and the worker that rewrites it,
// which may outlive its place in the queue.
struct QueuedFile {
  std::shared_ptr<Folder> folder;
  std::shared_ptr<const FolderListing> listing;  // what the scan handed over with it
  Text name;
  FileKind kind;
  std::size_t mask = 0;  // for kOfMask
  enum class State { kWaiting, kRunning, kDone, kDropped } state = State::kWaiting;
  RewrittenFile result;
  std::exception_ptr error;
};

class FileQueue final : public PieceOffers {
 public:
  using Picked = std::vector<std::shared_ptr<QueuedFile>>;
  struct HandedOver {
    Text name;
    FileKind kind;
    std::size_t mask = 0;  // for kOfMask
  };

  // What the files handed over and not yet taken may hold at once: how many
  // they are, and how many folders they hold open between them (files of
  // one folder handed over one after another share its handle).
  struct Bounds {
    std::size_t Files;
    std::size_t Folders;
  };
  explicit FileQueue(Bounds bounds) : bounds_(bounds) {}

  // The run's thread.
  // Adds the entries of `folder` in their order, waiting for room while the
  // queue is full (see Bounds). Throws the first error once one is known;
  // stops at a cancel.
  // `listing` goes with each of them to its rewrite.
  void Add(const std::shared_ptr<Folder>& folder, std::vector<HandedOver>& entries,
           const std::shared_ptr<const FolderListing>& listing = nullptr);
  // Waits until every file added so far is taken, or the queue stops.
  void WaitUntilEmpty();
  // No file comes any more: the workers end once none waits.
  void CloseForAdding();
  // Waits for the taker's TakerEnded.
  void WaitForTakerEnd();
  // Wakes every waiter for good: the threads end.
  void Stop();
  std::exception_ptr FirstError();

  // Any thread: drops the files not started yet, and every one added from
  // now on.
  void Cancel();
  bool IsCancelled() const { return cancelled_.load(std::memory_order_relaxed); }

  // The workers.
  // A piece of a file another worker offered, taken (PieceSet::TakeNext):
  // the worker runs it before anything else.
  struct TakenPiece {
    std::shared_ptr<PieceSet> pieces;
    std::size_t piece = 0;
  };
  // Waits for a piece offered or files to start. A piece comes first, into
  // `taken`; else it moves up to `at_most` files (fewer, so that other
  // workers get their share) into `picked`, running. False when the worker
  // is to end.
  bool Pick(Picked& picked, std::size_t at_most, std::size_t workers, TakenPiece& taken);
  void Offer(std::shared_ptr<PieceSet> pieces) override;
  // Whether files picked and not started yet are dropped (a cancel, or an
  // error): read between files, without the lock.
  bool IsDropping() const { return dropping_.load(std::memory_order_relaxed); }
  // The first `started` of `picked` are done, the rest dropped; empties
  // `picked`. Wakes a taker waiting for the oldest file. With `done`, the
  // worker is the taker (see BeginTakingDone), under the same lock.
  bool Finished(Picked& picked, std::size_t started, Picked* done = nullptr);

  // The taker that has a thread of its own.
  // Waits for the oldest file to be done, and takes it out. Null when the
  // queue is closed for adding and empty; false when it stops.
  bool WaitForOldestDone(std::shared_ptr<QueuedFile>& oldest);
  // The file WaitForOldestDone gave has been taken, or failed with `error`.
  void TakenOne(std::exception_ptr error);
  // The taker ends; `error` is what its end failed with, if anything.
  void TakerEnded(std::exception_ptr error);

  // The taker that runs on the workers: Finished with `done` takes out every
  // file done at the front, unless another worker is taking them already
  // (which then looks at the front again before it stops). False, and
  // nothing in `done`, when it is not this worker's turn or nothing is done.
  // Once those are taken (or one failed with `error`): the next ones done at
  // the front, if any.
  bool GoOnTakingDone(Picked& done, std::exception_ptr error);

 private:
  // With the lock held.
  // Whether the file added next, of `folder`, stays within the bounds.
  bool HasRoomFor(const Folder* folder) const;
  // Whether enough was taken since the queue was full for the run's thread
  // to go on: half of what it may hold, so that it is not woken again for
  // each file taken.
  bool IsHalfEmpty() const;
  std::size_t FolderRunsHeld() const { return folder_runs_ + folder_runs_being_taken_; }
  bool TakeOffered(TakenPiece& taken);
  void PushBack(std::shared_ptr<QueuedFile> file);
  std::shared_ptr<QueuedFile> PopFront();
  void CountFolderRuns();
  bool BeginTakingDone(Picked& done);
  bool TakeOutDone(Picked& done);
  void NotifyTaken();
  void FailWith(std::exception_ptr error);
  void WakeEveryone();
  void ThrowIfFailed();

  const Bounds bounds_;
  Mutex mutex_;
  // One for each kind of waiter, so that a change wakes only those it concerns.
  ConditionVariable file_to_start_;  // workers: a file to start, or the end
  ConditionVariable oldest_done_;    // the taker's thread: the oldest file done, or the end
  ConditionVariable files_taken_;    // the run's thread: files taken, or the end
  std::deque<std::shared_ptr<QueuedFile>> files_;  // added, not yet taken
  std::size_t first_waiting_ = 0;                  // index in files_ of the next to start
  // Sets with pieces offered; one is dropped once all of its are taken.
  std::deque<std::shared_ptr<PieceSet>> offered_;
  // The runs of files of one folder in files_: at least the folders held.
  std::size_t folder_runs_ = 0;
  // The runs taken out of files_ whose files the taker still holds, and so
  // their folders: they count until it reports back, having dropped them,
  // so that the folders held stay within the bounds while it takes them.
  std::size_t folder_runs_being_taken_ = 0;
  bool closed_for_adding_ = false;
  bool stopping_ = false;
  bool taker_ended_ = false;
  bool taking_ = false;  // a file taken out of files_ is being taken
  std::exception_ptr first_error_;
  // Set, under the lock, by Cancel: the run's one cancel.
  std::atomic<bool> cancelled_{false};
  // Set with `cancelled_` or `stopping_` for an error: a worker then starts
  // none of the files it picked and has not started yet (kDropped).
  std::atomic<bool> dropping_{false};
};

}  // namespace quillane
