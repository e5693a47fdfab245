// The pieces of one large file that a preview reads on several workers at
// once: the worker that opened the file offers them, each idle worker takes
// the next one, and the opener runs whatever is left itself and waits for
// the rest, so that the file is done as soon as its slowest piece is.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/sync.h"

namespace quillane {

// Pieces are taken one at a time in the order of their numbers, and whoever
// takes one runs it to its end: so when piece i is taken, every piece before
// it is running or done. A piece may therefore wait for something the
// pieces before it make early on (their counts), never for a later one.
class PieceSet {
 public:
  // Runs piece `piece` with the buffer of the thread that took it.
  using Run = std::function<void(std::size_t piece, std::vector<char>& buffer)>;

  PieceSet(std::size_t count, Run run) : count_(count), run_(std::move(run)), errors_(count) {}

  // The next piece not taken yet, now taken by the caller; nullopt when
  // every piece has been taken.
  std::optional<std::size_t> TakeNext();
  // Runs piece `piece` (taken with TakeNext), keeping what it throws.
  void RunTaken(std::size_t piece, std::vector<char>& buffer);
  // On the opener: runs every piece nobody took yet, then waits until the
  // pieces others took are done. Rethrows the error of the first piece, in
  // their order, that failed.
  void RunTheRestAndWait(std::vector<char>& buffer);

 private:
  const std::size_t count_;
  const Run run_;
  std::atomic<std::size_t> next_{0};
  Mutex mutex_;
  ConditionVariable all_done_;
  std::size_t done_ = 0;                    // under mutex_
  std::vector<std::exception_ptr> errors_;  // under mutex_, by piece
};

// Where a preview's worker offers the pieces of the file it opened to the
// other workers.
class PieceOffers {
 public:
  virtual ~PieceOffers() = default;
  // Lets idle workers take pieces of `pieces` until every one is taken.
  virtual void Offer(std::shared_ptr<PieceSet> pieces) = 0;
};

}  // namespace quillane
