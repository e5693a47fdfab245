#include "replace/byte_scan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define QUILLANE_HAVE_SSE2 1
#include <emmintrin.h>
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif
#endif

namespace quillane {
namespace {

#ifdef QUILLANE_HAVE_SSE2
unsigned LowestBit(unsigned mask) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long index;
  _BitScanForward(&index, mask);
  return static_cast<unsigned>(index);
#else
  return static_cast<unsigned>(__builtin_ctz(mask));
#endif
}
#endif

char LowerAscii(char byte) {
  return byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte + 32) : byte;
}

// Only the vector scans need it; a host without them has no use for it.
[[maybe_unused]] bool IsLowerLetter(char byte) { return byte >= 'a' && byte <= 'z'; }

bool EqualCaseBlind(const char* data, const char* lowered, std::size_t size) {
  for (std::size_t at = 0; at < size; ++at) {
    if (LowerAscii(data[at]) != lowered[at]) return false;
  }
  return true;
}

}  // namespace

std::size_t FindEitherByte(const char* data, std::size_t size, char a, char b) {
  std::size_t at = 0;
#ifdef QUILLANE_HAVE_SSE2
  const __m128i want_a = _mm_set1_epi8(a);
  const __m128i want_b = _mm_set1_epi8(b);
  for (; at + 16 <= size; at += 16) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, want_a), _mm_cmpeq_epi8(block, want_b))));
    if (mask != 0) return at + LowestBit(mask);
  }
#endif
  for (; at < size; ++at) {
    if (data[at] == a || data[at] == b) return at;
  }
  return size;
}

// Each byte that is a CR stands right before one that is an LF, and only
// there: compared 16 places at a time.
bool BreaksAreAllCrLf(const char* data, std::size_t size) {
  if (size == 0) return true;
  if (data[0] == '\n' || data[size - 1] == '\r') return false;
  std::size_t at = 0;
#ifdef QUILLANE_HAVE_SSE2
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  for (; at + 17 <= size; at += 16) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(here, cr)) != _mm_movemask_epi8(_mm_cmpeq_epi8(next, lf)))
      return false;
  }
#endif
  for (; at + 1 < size; ++at) {
    if ((data[at] == '\r') != (data[at + 1] == '\n')) return false;
  }
  return true;
}

#if !defined(QUILLANE_HAVE_SSE2)
namespace {

// The high bit of each byte of `word` that equals `byte`, and no other bit.
std::uint64_t BytesEqualTo(std::uint64_t word, char byte) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(byte));
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// How many bytes of a BytesEqualTo mask are set, without a popcount
// instruction the target may lack.
std::uint64_t HighBitsSet(std::uint64_t mask) {
  return ((mask >> 7) * 0x0101010101010101ULL) >> 56;
}

}  // namespace
#endif

std::uint64_t CountLineBreaks(const char* data, std::size_t size) {
  std::uint64_t breaks = 0;
  std::size_t at = 0;
#ifdef QUILLANE_HAVE_SSE2
  // Each LF, and each CR before no LF, adds one to its byte's lane; a lane
  // holds up to 255 before the lanes are summed.
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i lf = _mm_set1_epi8('\n');
  while (at + 17 <= size) {
    __m128i lanes = _mm_setzero_si128();
    for (int blocks = 0; blocks < 255 && at + 17 <= size; ++blocks, at += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
      const __m128i lone_cr = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(here, cr));
      lanes = _mm_sub_epi8(lanes, _mm_or_si128(_mm_cmpeq_epi8(here, lf), lone_cr));
    }
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    breaks += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
              static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#else
  // Eight bytes at a time, where a word holds its first byte lowest.
  for (; std::endian::native == std::endian::little && at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    const std::uint64_t lf = BytesEqualTo(word, '\n');
    const std::uint64_t cr = BytesEqualTo(word, '\r');
    const std::uint64_t next_is_lf =
        (lf >> 8) | (at + 8 < size && data[at + 8] == '\n' ? std::uint64_t{1} << 63 : 0);
    breaks += HighBitsSet(lf) + HighBitsSet(cr & ~next_is_lf);
  }
#endif
  for (; at < size; ++at) {
    const char byte = data[at];
    breaks += (byte == '\n') | (byte == '\r' && (at + 1 == size || data[at + 1] != '\n'));
  }
  return breaks;
}

// Blocks of 16 candidate starts are tested at once on their first and last
// byte; only starts where both agree are compared in full. This stays fast
// when the first byte is common in the text, where memchr on it would stop at
// nearly every word.
std::size_t FindBytes(const char* data, std::size_t size, const char* needle,
                      std::size_t needle_size) {
  if (needle_size > size) return size;
  const std::size_t last_start = size - needle_size;
  const char first = needle[0];
  std::size_t at = 0;
  if (needle_size == 1) {
    const void* hit = std::memchr(data, first, size);
    return hit == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(hit) - data);
  }
#ifdef QUILLANE_HAVE_SSE2
  const std::size_t tail = needle_size - 1;
  const __m128i want_first = _mm_set1_epi8(first);
  const __m128i want_last = _mm_set1_epi8(needle[tail]);
  for (; at + 16 <= last_start + 1; at += 16) {
    __m128i firsts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    __m128i lasts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + tail));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(firsts, want_first), _mm_cmpeq_epi8(lasts, want_last))));
    while (mask != 0) {
      std::size_t start = at + LowestBit(mask);
      if (std::memcmp(data + start + 1, needle + 1, needle_size - 2) == 0) return start;
      mask &= mask - 1;
    }
  }
#endif
  while (at <= last_start) {
    const void* hit = std::memchr(data + at, first, last_start + 1 - at);
    if (hit == nullptr) return size;
    std::size_t start = static_cast<std::size_t>(static_cast<const char*>(hit) - data);
    if (std::memcmp(data + start + 1, needle + 1, needle_size - 1) == 0) return start;
    at = start + 1;
  }
  return size;
}

// As FindBytes, with the first and last byte compared after OR 0x20 where
// they are letters: for a lower-case letter x, b | 0x20 == x holds exactly
// for b == x and its upper case.
std::size_t FindBytesCaseBlind(const char* data, std::size_t size, const char* lowered_needle,
                               std::size_t needle_size) {
  if (needle_size > size) return size;
  const std::size_t last_start = size - needle_size;
  const char first = lowered_needle[0];
  std::size_t at = 0;
#ifdef QUILLANE_HAVE_SSE2
  const std::size_t tail = needle_size - 1;
  const char last = lowered_needle[tail];
  const __m128i fold_first = _mm_set1_epi8(IsLowerLetter(first) ? 0x20 : 0);
  const __m128i fold_last = _mm_set1_epi8(IsLowerLetter(last) ? 0x20 : 0);
  const __m128i want_first = _mm_set1_epi8(first);
  const __m128i want_last = _mm_set1_epi8(last);
  for (; at + 16 <= last_start + 1; at += 16) {
    __m128i firsts =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)), fold_first);
    __m128i lasts = _mm_or_si128(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + tail)), fold_last);
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(firsts, want_first), _mm_cmpeq_epi8(lasts, want_last))));
    while (mask != 0) {
      std::size_t start = at + LowestBit(mask);
      if (EqualCaseBlind(data + start, lowered_needle, needle_size)) return start;
      mask &= mask - 1;
    }
  }
#endif
  for (; at <= last_start; ++at) {
    if (LowerAscii(data[at]) == first && EqualCaseBlind(data + at, lowered_needle, needle_size)) {
      return at;
    }
  }
  return size;
}

}  // namespace quillane
