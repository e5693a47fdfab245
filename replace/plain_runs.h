// Runs of characters that pass into UTF-8 without being decoded one by one,
// found 16 bytes at a time (SSE2 where the target has it, a word or a byte at
// a time elsewhere): most of most lines decoded for showing, and of the paths
// checked before they are written as JSON.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Defined where the target has SSE2, which the i686 Windows build lacks.
#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QUILLANE_HAVE_SSE2 1
#include <emmintrin.h>
#endif

namespace quillane {

// Where the run of ASCII bytes (below 0x80) that begins at `at` ends: the
// offset of the first byte from `at` on that is not ASCII, or `size`.
std::size_t AsciiRunEnd(const char* data, std::size_t at, std::size_t size);

// How many of the 16 bytes at `data` are ASCII before the first that is not:
// 0 to 16. Inline and without a loop, for the short runs between the
// characters of a line decoded one by one.
inline unsigned LeadingAsciiOf16(const char* data) {
#ifdef QUILLANE_HAVE_SSE2
  const unsigned high = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data))));
  // The bit above the sixteen stands for "all of them".
  return static_cast<unsigned>(std::countr_zero(high | 0x10000U));
#else
  std::uint64_t words[2];
  std::memcpy(words, data, sizeof words);
  for (unsigned word = 0; word < 2; ++word) {
    const std::uint64_t high = words[word] & 0x8080808080808080ULL;
    if (high != 0) {
      const int before = std::endian::native == std::endian::little ? std::countr_zero(high)
                                                                    : std::countl_zero(high);
      return 8 * word + static_cast<unsigned>(before) / 8;
    }
  }
  return 16;
#endif
}

// Where the run of whole valid UTF-8 sequences (strict: no overlong forms,
// no surrogates, nothing above U+10FFFF) that begins at `at` ends: the
// offset of the first byte that begins no whole valid sequence, or `size`.
// A sequence cut by the end of the bytes is not whole.
std::size_t ValidUtf8RunEnd(const char* data, std::size_t at, std::size_t size);

// Writes the run of UTF-16 units below 0x80 at the start of the `units`
// units at `data` (little- or big-endian) to `out`, one byte each, and
// returns how many it wrote. `out` has room for all `units`; the bytes past
// the run in that room may be written too.
std::size_t NarrowUtf16AsciiRun(const char* data, std::size_t units, bool big_endian, char* out);

}  // namespace quillane
