#include "replace/piece_set.h"

#include <mutex>

namespace quillane {

std::optional<std::size_t> PieceSet::TakeNext() {
  // Never past the count, so that a set looked at again and again stays
  // exhausted rather than wrapping around.
  std::size_t next = next_.load(std::memory_order_relaxed);
  while (next < count_) {
    if (next_.compare_exchange_weak(next, next + 1, std::memory_order_relaxed)) return next;
  }
  return std::nullopt;
}

void PieceSet::RunTaken(std::size_t piece, std::vector<char>& buffer) {
  std::exception_ptr error;
  try {
    run_(piece, buffer);
  } catch (...) {
    error = std::current_exception();
  }
  std::lock_guard lock(mutex_);
  errors_[piece] = std::move(error);
  if (++done_ == count_) all_done_.notify_all();
}

void PieceSet::RunTheRestAndWait(std::vector<char>& buffer) {
  while (std::optional<std::size_t> piece = TakeNext()) RunTaken(*piece, buffer);
  std::unique_lock lock(mutex_);
  all_done_.wait(lock, [&] { return done_ == count_; });
  for (const std::exception_ptr& error : errors_) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace quillane
