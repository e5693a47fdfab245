#include "replace/stream_finder.h"

#include <algorithm>

#include "replace/byte_scan.h"

namespace quillane {

StreamFinder::StreamFinder(TextView search_text) : lowered_search_(search_text) {
  for (char& byte : lowered_search_) {
    if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + 32);
  }
}

bool StreamFinder::Found(const char* data, std::size_t size) const {
  return FindBytesCaseBlind(data, size, lowered_search_.data(), lowered_search_.size()) != size;
}

bool StreamFinder::Feed(TextView bytes, bool line_ends) {
  if (found_ || lowered_search_.empty()) return found_;
  const std::size_t keep = lowered_search_.size() - 1;
  // An occurrence that begins in the held tail ends within the first `keep`
  // bytes of the new piece.
  if (!held_.empty()) {
    std::size_t held = held_.size();
    held_.append(bytes.substr(0, keep));
    if (Found(held_.data(), held_.size())) return found_ = true;
    held_.resize(held);
  }
  if (Found(bytes.data(), bytes.size())) return found_ = true;
  if (line_ends) {
    held_.clear();
  } else {
    held_.append(bytes.substr(bytes.size() - std::min(bytes.size(), keep)));
    if (held_.size() > keep) held_.erase(0, held_.size() - keep);
  }
  return false;
}

}  // namespace quillane
