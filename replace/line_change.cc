#include "replace/line_change.h"

namespace quillane {

bool TakeRunBytes(std::atomic<std::size_t>* left, std::size_t bytes) {
  if (left == nullptr) return true;
  std::size_t now = left->load(std::memory_order_relaxed);
  do {
    if (now < bytes) return false;
  } while (!left->compare_exchange_weak(now, now - bytes, std::memory_order_relaxed));
  return true;
}

bool BoundedChangeList::OnChange(const LineChange& change) {
  if (Changes.size() >= bounds_.Changes) {
    AllKept = false;
    return false;
  }
  // The copy takes just the sizes of its parts; the recorder's buffers keep
  // their room for the lines to come.
  LineChange kept = change;
  const std::size_t size = KeptBytesOf(kept);
  if (bytes_ + size > bounds_.Bytes || !TakeRunBytes(run_bytes_left_, size)) {
    AllKept = false;
    return false;
  }
  bytes_ += size;
  Changes.push_back(std::move(kept));
  return true;
}

}  // namespace quillane
