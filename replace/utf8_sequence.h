// The strict form of UTF-8: which byte sequences are characters. The one rule
// for deciding that a file is UTF-8 and for walking its characters.
#pragma once

#include <cstddef>

#include "platform/text.h"

namespace quillane {

// What a valid sequence that starts with `lead` is: its length and the range
// of its second byte (every later byte is 0x80..0xBF). The ranges leave out
// overlong forms, UTF-16 surrogates and code points above U+10FFFF. Length 0:
// `lead` begins no sequence (a continuation byte, 0xC0, 0xC1, 0xF5..0xFF).
struct Utf8Lead {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

constexpr Utf8Lead Utf8LeadOf(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead < 0xC2) return {0, 0, 0};
  if (lead < 0xE0) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead < 0xF0) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead < 0xF4) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The sequence at `pos` of `text`: its length when it is a whole valid one;
// 0 when its bytes are no valid sequence; kUtf8Cut when the text ends inside
// one that is valid as far as it goes (more bytes may complete it).
inline constexpr std::size_t kUtf8Cut = static_cast<std::size_t>(-1);

inline std::size_t Utf8SequenceAt(TextView text, std::size_t pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  if (lead < 0x80) return 1;
  Utf8Lead form = Utf8LeadOf(lead);
  if (form.length == 0) return 0;
  for (std::size_t i = 1; i < form.length; ++i) {
    if (pos + i >= text.size()) return kUtf8Cut;
    unsigned char byte = static_cast<unsigned char>(text[pos + i]);
    unsigned char low = i == 1 ? form.second_low : 0x80;
    unsigned char high = i == 1 ? form.second_high : 0xBF;
    if (byte < low || byte > high) return 0;
  }
  return form.length;
}

}  // namespace quillane
