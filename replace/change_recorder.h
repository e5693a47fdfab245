// A line matcher around another that, matching exactly as it does, tells a
// ChangeSink of every line in which it replaced something: the line's number,
// its old and new bytes, and where each match lies. Line numbers count the
// lines LineStream passes over too, from the breaks before each candidate.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/text.h"
#include "replace/line_change.h"

namespace quillane {

// The high bit of each byte of `word` that equals `byte`, and no other bit.
inline std::uint64_t BytesEqualTo(std::uint64_t word, char byte) {
  constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const std::uint64_t x = word ^ (0x0101010101010101ULL * static_cast<unsigned char>(byte));
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

// How many bytes of a BytesEqualTo mask are set, without a popcount
// instruction the target may lack.
inline std::uint64_t HighBitsSet(std::uint64_t mask) {
  return ((mask >> 7) * 0x0101010101010101ULL) >> 56;
}

// The line breaks (CR LF, a lone CR, a lone LF) in `size` bytes from a line's
// start. A CR at the end counts: LineStream takes an LF after it as its
// break's second half.
template <typename Rules>
std::uint64_t CountBreaks(const Rules& rules, const char* data, std::size_t size) {
  constexpr std::size_t kUnit = Rules::kUnitSize;
  std::uint64_t breaks = 0;
  if constexpr (kUnit == 1) {
    std::size_t at = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, each an LF or a CR before no LF adding one to
    // its lane; a lane holds up to 255 before the lanes are summed.
    const __m128i lfs = _mm_set1_epi8('\n');
    const __m128i crs = _mm_set1_epi8('\r');
    while (at + 17 <= size) {
      __m128i lanes = _mm_setzero_si128();
      for (int blocks = 0; blocks < 255 && at + 17 <= size; ++blocks, at += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 1));
        const __m128i lone_cr =
            _mm_andnot_si128(_mm_cmpeq_epi8(next, lfs), _mm_cmpeq_epi8(here, crs));
        lanes = _mm_sub_epi8(lanes, _mm_or_si128(_mm_cmpeq_epi8(here, lfs), lone_cr));
      }
      const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
      breaks += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums)) +
                static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
      // Eight bytes at a time: each LF, and each CR whose next byte is no LF.
      for (; at + 8 <= size; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, data + at, 8);
        const std::uint64_t lf = BytesEqualTo(word, '\n');
        const std::uint64_t cr = BytesEqualTo(word, '\r');
        const std::uint64_t next_is_lf =
            (lf >> 8) | (at + 8 < size && data[at + 8] == '\n' ? std::uint64_t{1} << 63 : 0);
        breaks += HighBitsSet(lf) + HighBitsSet(cr & ~next_is_lf);
      }
    }
    for (; at < size; ++at) {
      const char byte = data[at];
      breaks += (byte == '\n') | (byte == '\r' && (at + 1 == size || data[at + 1] != '\n'));
    }
  } else {
    for (std::size_t at = 0; at + kUnit <= size; at += kUnit) {
      if (rules.IsLf(data + at)) {
        ++breaks;
      } else if (rules.IsCr(data + at)) {
        breaks += at + 2 * kUnit > size || !rules.IsLf(data + at + kUnit);
      }
    }
  }
  return breaks;
}

// Meets LineStream's line matcher concept, as `inner` does.
template <typename Rules, typename Matcher>
class ChangeRecorder {
 public:
  ChangeRecorder(Matcher& inner, ChangeSink& sink, std::size_t line_bytes)
      : inner_(inner), sink_(sink), line_bytes_(std::max<std::size_t>(line_bytes, 2 * kUnit)) {}

  template <typename Out>
  std::size_t Feed(TextView piece, bool line_ends, Out& out) {
    Recording<Out> recording{*this, out};
    const std::size_t replaced = inner_.Feed(piece, line_ends, recording);
    if (line_ends) EndLine();
    return replaced;
  }

  bool Found() const { return inner_.Found(); }
  bool SkipsLines() const { return inner_.SkipsLines(); }
  std::size_t NextCandidate(const char* data, std::size_t size) {
    const std::size_t candidate = inner_.NextCandidate(data, size);
    // The lines before the candidate's are kept whole without reaching Feed;
    // once no more changes are wanted, their number is not either.
    if (recording_) lines_before_ += CountBreaks(rules_, data, std::min(candidate, size));
    return candidate;
  }

 private:
  static constexpr std::size_t kUnit = Rules::kUnitSize;
  static constexpr std::size_t kMostMatchesInALine = std::size_t{1} << 16;

  template <typename Out>
  struct Recording {
    ChangeRecorder& self;
    Out& out;
    void Keep(const char* old_bytes, std::size_t size) {
      self.Add(TextView(old_bytes, size), TextView(old_bytes, size));
      out.Keep(old_bytes, size);
    }
    void Replace(const char* old_bytes, std::size_t size, TextView with) {
      self.AddMatch(TextView(old_bytes, size), with);
      out.Replace(old_bytes, size, with);
    }
  };

  void AddMatch(TextView old_bytes, TextView with) {
    if (!recording_) return;
    if (change_.Matches.size() == kMostMatchesInALine) {
      // A line of matches without end: its change is more than is kept.
      recording_ = false;
      sink_.OnChangesCut();
      return;
    }
    if (change_.Matches.empty()) change_.FirstMatch = next_match_;
    ++next_match_;
    change_.Matches.push_back({change_.Old.Size, change_.Old.Size + old_bytes.size(),
                               change_.New.Size, change_.New.Size + with.size()});
    Add(old_bytes, with);
  }

  void Add(TextView old_bytes, TextView new_bytes) {
    if (!recording_) return;
    AddTo(change_.Old, old_held_, old_bytes);
    AddTo(change_.New, new_held_, new_bytes);
  }

  // Before the line's first match only its last bytes are held; from there
  // on the bytes up to twice the bound.
  void AddTo(KeptLine& side, Text& held, TextView bytes) {
    side.Size += bytes.size();
    if (change_.Matches.empty()) {
      held.append(bytes);
      if (held.size() > line_bytes_) {
        std::size_t drop = held.size() - line_bytes_ / 2;
        drop -= drop % kUnit;
        held.erase(0, drop);
        side.From += drop;
      }
    } else if (held.size() + bytes.size() <= 2 * line_bytes_) {
      held.append(bytes);
    } else if (held.size() < 2 * line_bytes_) {
      // Cut where a code unit ends.
      std::size_t end = 2 * line_bytes_;
      end -= end % kUnit;
      held.append(bytes.substr(0, end - std::min(end, held.size())));
    }
  }

  void EndLine() {
    ++lines_before_;
    if (recording_ && !change_.Matches.empty()) {
      change_.LineNumber = lines_before_;
      // Each kept line takes just its own size, copied out of the held
      // bytes, which keep their room for the lines to come.
      change_.Old.Bytes = Text(old_held_.data(), old_held_.size());
      change_.New.Bytes = Text(new_held_.data(), new_held_.size());
      recording_ = sink_.OnChange(std::move(change_));
    }
    change_ = LineChange();
    old_held_.clear();
    new_held_.clear();
  }

  Rules rules_;
  Matcher& inner_;
  ChangeSink& sink_;
  const std::size_t line_bytes_;
  std::uint64_t lines_before_ = 0;
  std::uint64_t next_match_ = 0;
  bool recording_ = true;
  LineChange change_;  // the line in hand, but for its bytes:
  Text old_held_;
  Text new_held_;
};

}  // namespace quillane
