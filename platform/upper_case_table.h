// The host's upper-case forms of code page characters, as tables; the walk
// that applies them to a text is the same on every host (code_page.cc).
#pragma once

#include <array>
#include <cstdint>

namespace quillane {

// Single bytes at index byte, two-byte characters at (lead << 8 | trail);
// 0 where a character stays as it is. Every entry keeps the character's byte
// length: a two-byte form for a two-byte character, a one-byte form for a
// one-byte character.
struct UpperCaseTable {
  std::array<std::uint8_t, 256> single{};
  std::array<std::uint16_t, 0x10000> pair{};
};

// Built once, on first use, from the host's case mapping.
const UpperCaseTable& HostUpperCaseTable();

}  // namespace quillane
