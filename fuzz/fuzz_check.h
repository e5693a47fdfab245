// How a fuzz target reports a difference from the reference: it prints what
// differed and aborts, which libFuzzer records as a crash with its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace quillane::fuzz {

inline void PrintBytes(const char* label, std::string_view bytes) {
  std::fprintf(stderr, "%s (%zu bytes):", label, bytes.size());
  for (unsigned char byte : bytes) std::fprintf(stderr, " %02X", byte);
  std::fprintf(stderr, "\n");
}

[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "MISMATCH: %s\n", what);
  std::abort();
}

// Bytes that make matches, case pairs and two-byte characters likely:
// letters in both cases, a word separator, lead bytes that are also valid
// second bytes, and the second bytes of full-width and Greek letters.
inline std::string MapToSmallAlphabet(std::string_view bytes) {
  static constexpr char kAlphabet[] = {'a',    'A',    'b',    '_',    ' ',    '0',
                                       '\xA3', '\xC1', '\xE1', '\xA6', '\x81', '\xFE'};
  std::string mapped;
  for (unsigned char byte : bytes) mapped.push_back(kAlphabet[byte % sizeof kAlphabet]);
  return mapped;
}

}  // namespace quillane::fuzz
