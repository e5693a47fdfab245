/*
 * Finds line breaks and upper-cases code page 936 text through the host's table, keeping every
 * character's byte length so that offsets in the result match the original.
 */
#include "replace/text_rules.h"

#include <cstring>

#include "replace/byte_scan.h"

namespace quillane {

std::size_t CodePage936Rules::FindBreak(const char* data, std::size_t size) const {
  // Lead bytes are not paired here, so a CR or LF right after one still counts as a break.
  return FindEitherByte(data, size, '\r', '\n');
}

void CodePage936Rules::UpperCaseChar(const char* ch, std::size_t length, char* out) const {
  unsigned char first = static_cast<unsigned char>(ch[0]);
  if (length == 2) {
    // The first byte is the high half of the index: B0 A1 reads pair[0xB0A1]. An entry of 0 keeps
    // both bytes.
    std::uint16_t mapped = upper_->pair[first << 8 | static_cast<unsigned char>(ch[1])];
    out[0] = mapped != 0 ? static_cast<char>(mapped >> 8) : ch[0];
    out[1] = mapped != 0 ? static_cast<char>(mapped & 0xFF) : ch[1];
    return;
  }
  out[0] = upper_->single[first] != 0 ? static_cast<char>(upper_->single[first]) : ch[0];
}

std::size_t CodePage936Rules::UpperCaseSpan(const char* data, std::size_t size, bool ends,
                                            char* out) const {
  const UpperCaseTable& table = *upper_;
  std::size_t at = 0;
  while (at < size) {
    unsigned char byte = static_cast<unsigned char>(data[at]);
    if (!IsLeadByte(byte)) {
      out[at] = table.single[byte] != 0 ? static_cast<char>(table.single[byte]) : data[at];
      ++at;
      continue;
    }
    if (at + 1 == size) {
      // With `size` 5 and an unpaired lead byte at 4, this returns 4; at the line's end that byte
      // is a character alone, as in CharLength.
      if (!ends) break;
      out[at] = table.single[byte] != 0 ? static_cast<char>(table.single[byte]) : data[at];
      ++at;
      break;
    }
    std::uint16_t mapped = table.pair[byte << 8 | static_cast<unsigned char>(data[at + 1])];
    out[at] = mapped != 0 ? static_cast<char>(mapped >> 8) : data[at];
    out[at + 1] = mapped != 0 ? static_cast<char>(mapped & 0xFF) : data[at + 1];
    at += 2;
  }
  return at;
}

}  // namespace quillane
