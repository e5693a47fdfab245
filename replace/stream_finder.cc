#include "replace/stream_finder.h"

#include "replace/byte_scan.h"

namespace quillane {
namespace {

char LowerAscii(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}

bool IsLowerAsciiLetter(char byte) { return byte >= 'a' && byte <= 'z'; }

}  // namespace

StreamFinder::StreamFinder(TextView search_text) : lowered_search_(search_text) {
  blind_needs_no_lowering_ = true;
  for (char& byte : lowered_search_) {
    byte = LowerAscii(byte);
    if (IsLowerAsciiLetter(byte)) blind_needs_no_lowering_ = false;
  }
}

bool StreamFinder::Feed(TextView bytes, bool line_ends) {
  if (found_ || lowered_search_.empty()) return found_;
  const std::size_t length = lowered_search_.size();
  if (window_.empty() && blind_needs_no_lowering_) {
    // Lowering maps only "A".."Z", onto "a".."z", which the search text does
    // not hold: the bytes match as they are.
    if (FindBytes(bytes.data(), bytes.size(), lowered_search_.data(), length) != bytes.size()) {
      return found_ = true;
    }
    if (!line_ends && bytes.size() >= length) bytes.remove_prefix(bytes.size() - (length - 1));
    if (!line_ends) window_.assign(bytes);
    return false;
  }
  std::size_t held = window_.size();
  window_.resize(held + bytes.size());
  char* out = window_.data() + held;
  for (std::size_t at = 0; at < bytes.size(); ++at) out[at] = LowerAscii(bytes[at]);
  if (FindBytes(window_.data(), window_.size(), lowered_search_.data(), length) != window_.size()) {
    window_.clear();
    return found_ = true;
  }
  if (line_ends) {
    window_.clear();
  } else if (window_.size() >= length) {
    window_.erase(0, window_.size() - (length - 1));
  }
  return false;
}

}  // namespace quillane
