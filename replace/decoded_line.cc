#include "replace/decoded_line.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/code_page.h"
#include "replace/plain_runs.h"
#include "replace/unicode_rules.h"
#include "replace/utf8_line.h"

namespace quillane {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";
// No character of any encoding takes more than three bytes of UTF-8 for each
// of its own bytes (U+FFFD for a byte of its own; a pair of UTF-16 units
// takes four for four).
constexpr std::size_t kMostUtf8PerByte = 3;

// One step through code page 936, indexed by a byte and the byte after it:
// its UTF-8. A lead byte takes the byte after it whatever that is (a pair
// that is no character is U+FFFD); an ASCII byte is itself; any other byte
// is U+FFFD on its own. So a step needs no test of its bytes, and only a
// line's last byte, which has none after it, is told apart.
struct CodePageStep {
  char Bytes[3];
  unsigned char Size;
};

struct CodePageSteps {
  std::array<CodePageStep, 0x10000> Steps;
  // Bytes a step takes, by its first byte alone: a small table, so that
  // where the next step begins waits for no load from the large one.
  std::array<unsigned char, 0x100> Taken;
};

const CodePageSteps& StepsThroughCodePage() {
  static const std::unique_ptr<const CodePageSteps> steps = [] {
    auto built = std::make_unique<CodePageSteps>();
    const PairInUtf8* pairs = CodePagePairsInUtf8();
    for (unsigned first = 0; first < 0x100; ++first) {
      const bool lead = IsLeadByte(static_cast<unsigned char>(first));
      built->Taken[first] = lead ? 2 : 1;
      for (unsigned second = 0; second < 0x100; ++second) {
        const unsigned index = first << 8 | second;
        CodePageStep& step = built->Steps[index];
        if (first < 0x80) {
          step = {{static_cast<char>(first), 0, 0}, 1};
        } else if (lead) {
          std::memcpy(step.Bytes, pairs[index].bytes, sizeof step.Bytes);
          step.Size = pairs[index].size;
        } else {
          std::memcpy(step.Bytes, kReplacementCharacter.data(), sizeof step.Bytes);
          step.Size = 3;
        }
      }
    }
    return built;
  }();
  return *steps;
}

// The edges of the matches, ascending offsets of the kept bytes, each
// replaced in place by its offset in the decoded text as the decoding
// passes it. Most characters pass no edge: each call first compares with the
// next edge alone.
class Edges {
 public:
  Edges(std::uint64_t* edges, std::size_t count) : edges_(edges), count_(count) { Next(); }
  // The character at `from` begins at `out`: the edges up to it lie there.
  void AtCharacter(std::size_t from, std::size_t out) {
    while (next_edge_ <= from) Place(out);
  }
  // The bytes from `from` to `end` are copied as they are to `out`.
  void InCopy(std::size_t from, std::size_t end, std::size_t out) {
    while (next_edge_ < end) Place(out + (next_edge_ > from ? next_edge_ - from : 0));
  }
  // The `units` UTF-16 units from `from` become one byte each at `out`: an
  // edge inside a unit lies where the next one begins.
  void InNarrowed(std::size_t from, std::size_t units, std::size_t out) {
    while (next_edge_ < from + 2 * units) {
      Place(out + (next_edge_ > from ? (next_edge_ - from + 1) / 2 : 0));
    }
  }
  void AtEnd(std::size_t out) {
    while (next_ < count_) Place(out);
  }

 private:
  static constexpr std::uint64_t kNone = ~std::uint64_t{0};
  void Next() { next_edge_ = next_ < count_ ? edges_[next_] : kNone; }
  void Place(std::size_t out) {
    edges_[next_++] = out;
    Next();
  }

  std::uint64_t* edges_;
  std::size_t count_;
  std::size_t next_ = 0;
  std::uint64_t next_edge_ = kNone;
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
// `bytes` from `begin` (a step through the code page writes all three bytes
// of its entry, but with a byte after its own still to come), and returns
// where it stopped.
char* FromCodePage(TextView bytes, char* begin, Edges& edges) {
  const CodePageSteps& table = StepsThroughCodePage();
  const char* data = bytes.data();
  const std::size_t size = bytes.size();
  char* out = begin;
  std::size_t at = 0;
  while (at + 1 < size) {
    const auto first = static_cast<unsigned char>(data[at]);
    const auto second = static_cast<unsigned char>(data[at + 1]);
    if ((first | second) < 0x80) {  // a run of ASCII
      // Most runs between the characters of this code page are short: the
      // first 16 bytes are copied whole and the ASCII ones among them kept.
      std::size_t end = at + 2;
      if (size - at >= 16) {
        const unsigned ascii = LeadingAsciiOf16(data + at);
        if (ascii < 16) {
          edges.InCopy(at, at + ascii, out - begin);
          std::memcpy(out, data + at, 16);
          out += ascii;
          at += ascii;
          continue;
        }
        end = at + 16;
      }
      end = AsciiRunEnd(data, end, size);
      edges.InCopy(at, end, out - begin);
      std::memcpy(out, data + at, end - at);
      out += end - at;
      at = end;
      continue;
    }
    // A pair, a byte alone, or an ASCII byte before one: one step through
    // the table.
    edges.AtCharacter(at, out - begin);
    const CodePageStep& step = table.Steps[first << 8 | second];
    std::memcpy(out, step.Bytes, sizeof step.Bytes);
    out += step.Size;
    at += table.Taken[first];
  }
  if (at < size) {  // the last byte, with none after it to pair with
    edges.AtCharacter(at, out - begin);
    if (static_cast<unsigned char>(data[at]) < 0x80) {
      *out++ = data[at];
    } else {
      out = PutReplacementCharacter(out);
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
    const std::size_t end = ValidUtf8RunEnd(data, at, size);
    edges.InCopy(at, end, out - begin);
    std::memcpy(out, data + at, end - at);
    out += end - at;
    at = end;
    if (at == size) break;
    // A byte that begins no valid sequence, alone.
    edges.InCopy(at, at + 1, out - begin);
    out = PutReplacementCharacter(out);
    ++at;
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
    const std::size_t narrowed = NarrowUtf16AsciiRun(data + at, (size - at) / 2, kBigEndian, out);
    if (narrowed != 0) {
      edges.InNarrowed(at, narrowed, out - begin);
      out += narrowed;
      at += 2 * narrowed;
      continue;
    }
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
