#include "replace/plain_runs.h"

#include <bit>
#include <cstdint>
#include <cstring>

#include "replace/utf8_sequence.h"

namespace quillane {

std::size_t AsciiRunEnd(const char* data, std::size_t at, std::size_t size) {
#ifdef QUILLANE_HAVE_SSE2
  for (; at + 16 <= size; at += 16) {
    // The top bit of each byte is the one that is set in no ASCII byte.
    const unsigned high = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at))));
    if (high != 0) return at + static_cast<unsigned>(std::countr_zero(high));
  }
#else
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
#endif
  while (at < size && static_cast<unsigned char>(data[at]) < 0x80) ++at;
  return at;
}

std::size_t ValidUtf8RunEnd(const char* data, std::size_t at, std::size_t size) {
  while (at < size) {
    const auto lead = static_cast<unsigned char>(data[at]);
    if (lead < 0x80) {
      at = AsciiRunEnd(data, at, size);
      continue;
    }
    const Utf8Lead form = Utf8LeadOf(lead);
    if (form.length == 0 || size - at < form.length) return at;
    const auto second = static_cast<unsigned char>(data[at + 1]);
    if (second < form.second_low || second > form.second_high) return at;
    for (std::size_t i = 2; i < form.length; ++i) {
      if ((static_cast<unsigned char>(data[at + i]) & 0xC0) != 0x80) return at;
    }
    at += form.length;
  }
  return size;
}

std::size_t NarrowUtf16AsciiRun(const char* data, std::size_t units, bool big_endian, char* out) {
  std::size_t done = 0;
#ifdef QUILLANE_HAVE_SSE2
  // A unit below 0x80 has none of these bits set, read as the unit's two
  // bytes lie in memory.
  const __m128i not_ascii = _mm_set1_epi16(static_cast<short>(big_endian ? 0x80FF : 0xFF80));
  for (; done + 8 <= units; done += 8) {
    __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 2 * done));
    const unsigned ascii = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(block, not_ascii), _mm_setzero_si128())));
    if (big_endian) block = _mm_srli_epi16(block, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(block, block));
    // Two mask bits for each unit; the run ends at the first unit not set.
    if (ascii != 0xFFFF) return done + static_cast<unsigned>(std::countr_zero(~ascii)) / 2;
  }
#endif
  for (; done < units; ++done) {
    const auto first = static_cast<unsigned char>(data[2 * done]);
    const auto second = static_cast<unsigned char>(data[2 * done + 1]);
    const unsigned high = big_endian ? first : second;
    const unsigned low = big_endian ? second : first;
    if (high != 0 || low >= 0x80) break;
    out[done] = static_cast<char>(low);
  }
  return done;
}

}  // namespace quillane
