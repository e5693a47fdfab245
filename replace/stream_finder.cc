#include "replace/stream_finder.h"

#include <algorithm>

#include "replace/byte_scan.h"

namespace quillane {
namespace {

char LowerAscii(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}

}  // namespace

StreamFinder::StreamFinder(TextView search_text, SearchUnits units)
    : units_(units), search_(search_text), lowered_search_(search_text) {
  for (char& byte : lowered_search_) byte = LowerAscii(byte);
}

// Each unit of the search text against the unit of the data at the same
// place: an ASCII letter unit blind to case, any other unit exactly.
bool StreamFinder::UnitsMatchAt(const char* data) const {
  const std::size_t low = units_ == SearchUnits::kUtf16Le ? 0 : 1;
  const std::size_t high = 1 - low;
  for (std::size_t at = 0; at + 1 < search_.size(); at += 2) {
    char data_low = data[at + low], search_low = search_[at + low];
    if (data[at + high] != search_[at + high]) return false;
    if (search_[at + high] == '\0' ? LowerAscii(data_low) != LowerAscii(search_low)
                                   : data_low != search_low) {
      return false;
    }
  }
  // An odd last byte of the search text (only bytes that are no text hold one).
  return search_.size() % 2 == 0 || data[search_.size() - 1] == search_.back();
}

bool StreamFinder::Found(const char* data, std::size_t size, std::uint64_t line_offset) const {
  const std::size_t length = lowered_search_.size();
  if (units_ == SearchUnits::kBytes) {
    return FindBytesCaseBlind(data, size, lowered_search_.data(), length) != size;
  }
  // Byte-wise blind matching finds every occurrence and some more: each
  // candidate is then checked on its units.
  for (std::size_t from = 0; from + length <= size;) {
    std::size_t at =
        from + FindBytesCaseBlind(data + from, size - from, lowered_search_.data(), length);
    if (at + length > size) return false;
    if ((line_offset + at) % 2 == 0 && UnitsMatchAt(data + at)) return true;
    from = at + 1;
  }
  return false;
}

bool StreamFinder::Feed(TextView bytes, bool line_ends) {
  if (found_ || lowered_search_.empty()) return found_;
  const std::size_t keep = lowered_search_.size() - 1;
  // An occurrence that begins in the held tail ends within the first `keep`
  // bytes of the new piece.
  if (!held_.empty()) {
    std::size_t held = held_.size();
    held_.append(bytes.substr(0, keep));
    if (Found(held_.data(), held_.size(), line_fed_ - held)) return found_ = true;
    held_.resize(held);
  }
  if (Found(bytes.data(), bytes.size(), line_fed_)) return found_ = true;
  if (line_ends) {
    held_.clear();
    line_fed_ = 0;
  } else {
    line_fed_ += bytes.size();
    held_.append(bytes.substr(bytes.size() - std::min(bytes.size(), keep)));
    if (held_.size() > keep) held_.erase(0, held_.size() - keep);
  }
  return false;
}

}  // namespace quillane
