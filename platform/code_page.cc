/*
 * Moves through text character by character from the start, since whether a byte is a lead byte or
 * a second byte depends on what precedes it.
 */
#include "platform/code_page.h"

#include "platform/upper_case_table.h"

namespace quillane {

bool IsCharStart(TextView text, std::size_t pos) {
  std::size_t at = 0;
  while (at < pos) at += CharLengthAt(text, at);
  // The walk jumps past a second byte: in code page 936, for 81 41 and pos 1 it lands on 2, so the
  // answer is false.
  return at == pos;
}

Text UpperCaseText(TextView text) {
  const UpperCaseTable& table = HostUpperCaseTable();
  Text upper(text);
  for (std::size_t at = 0; at < upper.size();) {
    unsigned char byte = static_cast<unsigned char>(upper[at]);
    if (CharLengthAt(upper, at) == 2) {
      std::uint16_t mapped = table.pair[byte << 8 | static_cast<unsigned char>(upper[at + 1])];
      if (mapped != 0) {
        upper[at] = static_cast<char>(mapped >> 8);
        upper[at + 1] = static_cast<char>(mapped & 0xFF);
      }
      at += 2;
      continue;
    }
    if (table.single[byte] != 0) upper[at] = static_cast<char>(table.single[byte]);
    ++at;
  }
  return upper;
}

}  // namespace quillane
