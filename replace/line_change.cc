#include "replace/line_change.h"

namespace quillane {

bool BoundedChangeList::OnChange(LineChange change) {
  const std::size_t size = KeptBytesOf(change);
  if (Changes.size() >= bounds_.Changes || bytes_ + size > bounds_.Bytes || !TakeFromTheRun(size)) {
    AllKept = false;
    return false;
  }
  bytes_ += size;
  Changes.push_back(std::move(change));
  return true;
}

bool BoundedChangeList::TakeFromTheRun(std::size_t size) {
  if (run_bytes_left_ == nullptr) return true;
  std::size_t left = run_bytes_left_->load(std::memory_order_relaxed);
  do {
    if (left < size) return false;
  } while (!run_bytes_left_->compare_exchange_weak(left, left - size, std::memory_order_relaxed));
  return true;
}

}  // namespace quillane
