#include "replace/line_change.h"

namespace quillane {

bool BoundedChangeList::OnChange(LineChange change) {
  const std::size_t size = KeptBytesOf(change);
  if (Changes.size() >= bounds_.Changes || bytes_ + size > bounds_.Bytes) {
    AllKept = false;
    return false;
  }
  bytes_ += size;
  Changes.push_back(std::move(change));
  return true;
}

}  // namespace quillane
