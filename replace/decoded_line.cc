#include "replace/decoded_line.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/code_page.h"
#include "replace/unicode_rules.h"
#include "replace/utf8_line.h"

namespace quillane {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
// No character of any encoding takes more than three bytes of UTF-8 for each
// of its own bytes (U+FFFD for a byte of its own; a pair of UTF-16 units
// takes four for four).
constexpr std::size_t kMostUtf8PerByte = 3;

// Where the run of ASCII bytes from `at` ends: most of most lines, taken
// eight bytes at a time.
std::size_t AsciiRunEnd(const char* data, std::size_t at, std::size_t size) {
  for (; at + 8 <= size; at += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + at, 8);
    if ((word & 0x8080808080808080ULL) != 0) break;
  }
  while (at < size && static_cast<unsigned char>(data[at]) < 0x80) ++at;
  return at;
}

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t ValidSequenceAt(const char* data, std::size_t size, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(data[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > size) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// The edges of the matches, ascending offsets of the kept bytes, each
// replaced in place by its offset in the decoded text as the decoding
// passes it.
class Edges {
 public:
  Edges(std::uint64_t* edges, std::size_t count) : edges_(edges), count_(count) {}
  // The character at `from` begins at `out`: the edges up to it lie there.
  void AtCharacter(std::size_t from, std::size_t out) {
    while (next_ < count_ && edges_[next_] <= from) edges_[next_++] = out;
  }
  // The bytes from `from` to `end` are copied as they are to `out`.
  void InCopy(std::size_t from, std::size_t end, std::size_t out) {
    while (next_ < count_ && edges_[next_] < end) {
      edges_[next_] = out + (edges_[next_] > from ? edges_[next_] - from : 0);
      ++next_;
    }
  }
  void AtEnd(std::size_t out) {
    while (next_ < count_) edges_[next_++] = out;
  }

 private:
  std::uint64_t* edges_;
  std::size_t count_;
  std::size_t next_ = 0;
};

char* PutReplacementCharacter(char* out) {
  std::memcpy(out, kReplacementCharacter.data(), kReplacementCharacter.size());
  return out + kReplacementCharacter.size();
}

char* PutUtf8(char32_t code, char* out) {
  if (code < 0x80) {
    *out++ = static_cast<char>(code);
  } else if (code < 0x800) {
    *out++ = static_cast<char>(0xC0 | code >> 6);
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    *out++ = static_cast<char>(0xE0 | code >> 12);
    *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | code >> 18);
    *out++ = static_cast<char>(0x80 | (code >> 12 & 0x3F));
    *out++ = static_cast<char>(0x80 | (code >> 6 & 0x3F));
    *out++ = static_cast<char>(0x80 | (code & 0x3F));
  }
  return out;
}

// Each decoder writes at most kMostUtf8PerByte bytes for each byte of
// `bytes` from `begin`, and returns where it stopped.
char* FromCodePage(TextView bytes, char* begin, Edges& edges) {
  const PairInUtf8* pairs = CodePagePairsInUtf8();
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  char* out = begin;
  for (std::size_t at = 0; at < size;) {
    edges.AtCharacter(at, out - begin);
    const auto first = static_cast<unsigned char>(data[at]);
    if (first < 0x80) {
      const std::size_t end = AsciiRunEnd(data, at, size);
      edges.InCopy(at, end, out - begin);
      std::memcpy(out, data + at, end - at);
      out += end - at;
      at = end;
    } else if (IsLeadByte(first) && at + 1 < size) {
      const PairInUtf8& pair = pairs[first << 8 | static_cast<unsigned char>(data[at + 1])];
      std::memcpy(out, pair.bytes, sizeof pair.bytes);
      out += pair.size;
      at += 2;
    } else {
      out = PutReplacementCharacter(out);
      ++at;
    }
  }
  edges.AtEnd(out - begin);
  return out;
}

char* FromUtf8(TextView bytes, char* begin, Edges& edges) {
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  char* out = begin;
  for (std::size_t at = 0; at < size;) {
    std::size_t end = AsciiRunEnd(data, at, size);
    if (end == at) end = at + ValidSequenceAt(data, size, at);
    if (end == at) {
      edges.InCopy(at, at + 1, out - begin);
      out = PutReplacementCharacter(out);
      ++at;
      continue;
    }
    edges.InCopy(at, end, out - begin);
    std::memcpy(out, data + at, end - at);
    out += end - at;
    at = end;
  }
  edges.AtEnd(out - begin);
  return out;
}

template <bool kBigEndian>
char* FromUtf16(TextView bytes, char* begin, Edges& edges) {
  using Rules = Utf16Rules<kBigEndian>;
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  char* out = begin;
  for (std::size_t at = 0; at < size;) {
    edges.AtCharacter(at, out - begin);
    if (size - at < 2) {  // an odd last byte
      out = PutReplacementCharacter(out);
      break;
    }
    const char32_t unit = Rules::UnitAt(data + at);
    at += 2;
    if (unit < 0xD800 || unit > 0xDFFF) {
      out = PutUtf8(unit, out);
    } else if (unit <= 0xDBFF && size - at >= 2 && Rules::UnitAt(data + at) >= 0xDC00 &&
               Rules::UnitAt(data + at) <= 0xDFFF) {
      out = PutUtf8(0x10000 + ((unit - 0xD800) << 10) + (Rules::UnitAt(data + at) - 0xDC00), out);
      at += 2;
    } else {
      out = PutReplacementCharacter(out);
    }
  }
  edges.AtEnd(out - begin);
  return out;
}

}  // namespace

const DecodedLine& LineDecoder::Decode(TextEncoding encoding, const LineChange& change,
                                       LineSide side) {
  const KeptLine& kept = side == LineSide::kOld ? change.Old : change.New;
  const std::uint64_t kept_end = kept.From + kept.Bytes.size();
  edges_.clear();
  for (const MatchPlace& match : change.Matches) {
    const std::uint64_t begin = side == LineSide::kOld ? match.OldBegin : match.NewBegin;
    const std::uint64_t end = side == LineSide::kOld ? match.OldEnd : match.NewEnd;
    edges_.push_back(std::clamp(begin, kept.From, kept_end) - kept.From);
    edges_.push_back(std::clamp(end, kept.From, kept_end) - kept.From);
  }
  Edges edges(edges_.data(), edges_.size());
  std::string& utf8 = line_.Utf8;
  utf8.resize(kMostUtf8PerByte * kept.Bytes.size());
  char* const begin = utf8.data();
  char* end = begin;
  switch (encoding) {
    case TextEncoding::kCodePage936:
      end = FromCodePage(kept.Bytes, begin, edges);
      break;
    case TextEncoding::kUtf8:
      end = FromUtf8(kept.Bytes, begin, edges);
      break;
    case TextEncoding::kUtf16Le:
      end = FromUtf16<false>(kept.Bytes, begin, edges);
      break;
    case TextEncoding::kUtf16Be:
      end = FromUtf16<true>(kept.Bytes, begin, edges);
      break;
  }
  utf8.resize(static_cast<std::size_t>(end - begin));
  line_.Marks.clear();
  for (std::size_t i = 0; i + 1 < edges_.size(); i += 2) {
    line_.Marks.emplace_back(edges_[i], edges_[i + 1]);
  }
  line_.CutBefore = kept.From > 0;
  line_.CutAfter = kept_end < kept.Size;
  return line_;
}

DecodedLine DecodeLine(TextEncoding encoding, const LineChange& change, LineSide side) {
  LineDecoder decoder;
  return decoder.Decode(encoding, change, side);
}

}  // namespace quillane
