/*
 * Decodes the kept bytes of one side of a changed line into UTF-8 and works out where each match
 * lies in the result. The bytes go through Utf8Line first; if its text is not valid UTF-8, a
 * second pass repairs it and records where the offsets moved. A match edge therefore crosses up to
 * two maps: a binary search from kept bytes to decoded text, then a table lookup from decoded to
 * repaired text.
 */
#include "reference/decoded_line_reference.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "replace/text_rules.h"
#include "replace/unicode_rules.h"
#include "replace/utf8_line.h"

namespace quillane::reference {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The length of the valid UTF-8 sequence at `at`, or 0.
std::size_t ValidSequenceAt(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  // Only the second byte's range depends on the lead: E0 and F0 raise the floor to refuse overlong
  // forms, and F4 lowers the ceiling to end at U+10FFFF.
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
  // Must come before byte(1) is read; a sequence cut off by the end of the text counts as invalid.
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

bool IsValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    // ASCII, the most of most lines, eight bytes at a time.
    if (at + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + at, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    const std::size_t length = ValidSequenceAt(text, at);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

// `text` made valid UTF-8, and where each of its offsets went.
std::string Sanitized(std::string_view text, std::vector<std::size_t>& moved_to) {
  std::string out;
  out.reserve(text.size());
  moved_to.assign(text.size() + 1, 0);
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = ValidSequenceAt(text, at);
    // An invalid byte is replaced alone and the walk resumes right after it. For 61 FF 62 the
    // output has five bytes and moved_to is 0, 1, 4, 5.
    const std::size_t taken = length == 0 ? 1 : length;
    for (std::size_t i = 0; i < taken; ++i) moved_to[at + i] = out.size();
    if (length == 0) {
      out.append(kReplacementCharacter);
    } else {
      out.append(text.substr(at, length));
    }
    at += taken;
  }
  moved_to[text.size()] = out.size();
  return out;
}

Utf8Line Decoded(TextEncoding encoding, TextView bytes) {
  Utf8Line line;
  switch (encoding) {
    case TextEncoding::kCodePage936:
      line.From(CodePage936Rules(), bytes);
      break;
    case TextEncoding::kUtf8:
      line.From(Utf8Rules(), bytes);
      break;
    case TextEncoding::kUtf16Le:
      line.From(Utf16LeRules(), bytes);
      break;
    case TextEncoding::kUtf16Be:
      line.From(Utf16BeRules(), bytes);
      break;
  }
  return line;
}

}  // namespace

DecodedLine ReferenceDecodeLine(TextEncoding encoding, const LineChange& change, LineSide side) {
  const KeptLine& kept = side == LineSide::kOld ? change.Old : change.New;
  const Utf8Line line = Decoded(encoding, kept.Bytes);
  const std::string_view utf8 = line.Text();
  // The first UTF-8 offset whose character begins at or after `offset` of
  // the kept bytes.
  auto utf8_offset = [&](std::size_t offset) {
    // Needs LineOffset never to fall as the offset grows. If four bytes map to 0, 0, 2, 2, offset
    // 2 gives 2 and offset 3 gives 4, the end of the text.
    std::size_t low = 0;
    std::size_t high = utf8.size();
    while (low < high) {
      const std::size_t middle = (low + high) / 2;
      if (line.LineOffset(middle) < offset) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    return low;
  };
  std::vector<std::size_t> moved_to;
  DecodedLine decoded;
  const bool valid = IsValidUtf8(utf8);
  decoded.Utf8 = valid ? std::string(utf8) : Sanitized(utf8, moved_to);
  // moved_to stays empty for valid text, so it may be indexed only after a repair.
  auto moved = [&](std::size_t offset) { return valid ? offset : moved_to[offset]; };
  decoded.CutBefore = kept.From > 0;
  decoded.CutAfter = kept.From + kept.Bytes.size() < kept.Size;
  const std::uint64_t kept_end = kept.From + kept.Bytes.size();
  for (const MatchPlace& match : change.Matches) {
    std::uint64_t begin = side == LineSide::kOld ? match.OldBegin : match.NewBegin;
    std::uint64_t end = side == LineSide::kOld ? match.OldEnd : match.NewEnd;
    // With From 100 and 50 bytes kept, a match at 90 to 120 becomes 100 to 120, then 0 to 20 in
    // the kept bytes. A match wholly outside collapses to an empty mark at the nearer edge, so
    // Marks keeps one entry per match.
    begin = std::clamp(begin, kept.From, kept_end);
    end = std::clamp(end, kept.From, kept_end);
    decoded.Marks.emplace_back(moved(utf8_offset(begin - kept.From)),
                               moved(utf8_offset(end - kept.From)));
  }
  return decoded;
}

}  // namespace quillane::reference
