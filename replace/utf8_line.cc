/*
 * Turns a line into UTF-8 and records where each UTF-8 byte came from. The converting From
 * overloads walk the line by the encoding's CharLength, put the UTF-8 into storage_ and the
 * character's start into origin_ once for each byte, then close the map with the line's size.
 * Settle comes last, adding the zero bytes and pointing text_ at storage_. UTF-8 lines, and ASCII
 * ones in code page 936, skip all this: text_ then views the caller's own bytes, which must
 * outlive its use.
 */
#include "replace/utf8_line.h"

#include <array>
#include <memory>
#include <optional>

#include "platform/code_page.h"

namespace quillane {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

using PairTable = std::array<PairInUtf8, 0x10000>;

// Indexed by lead << 8 | second byte; pairs that are no character hold
// U+FFFD. Built once from the host's conversion, read-only after.
const PairTable& CodePagePairs() {
  static const std::unique_ptr<const PairTable> table = [] {
    // Entries start zeroed, and those whose first byte is no lead byte stay at size 0.
    auto built = std::make_unique<PairTable>();
    for (unsigned lead = 0; lead < 0x100; ++lead) {
      if (!IsLeadByte(static_cast<unsigned char>(lead))) continue;
      for (unsigned second = 0; second < 0x100; ++second) {
        const char pair[2] = {static_cast<char>(lead), static_cast<char>(second)};
        std::optional<std::string> utf8 = ExactTextToUtf8(TextView(pair, 2));
        // More than three bytes would overrun entry.bytes, and a result that begins with ASCII is
        // not accepted for a pair; both become U+FFFD, as a failed conversion does.
        if (!utf8 || utf8->empty() || utf8->size() > 3 ||
            static_cast<unsigned char>((*utf8)[0]) < 0x80) {
          utf8 = std::string(kReplacementCharacter);
        }
        PairInUtf8& entry = (*built)[lead << 8 | second];
        utf8->copy(entry.bytes, utf8->size());
        entry.size = static_cast<unsigned char>(utf8->size());
      }
    }
    return built;
  }();
  return *table;
}

bool IsAscii(TextView line) {
  for (char byte : line) {
    if (static_cast<unsigned char>(byte) >= 0x80) return false;
  }
  return true;
}

}  // namespace

const PairInUtf8* CodePagePairsInUtf8() { return CodePagePairs().data(); }

void Utf8Line::Add(const char* utf8, std::size_t size, std::size_t line_offset) {
  storage_.append(utf8, size);
  // One entry for each UTF-8 byte, all with the same offset, so any byte of a character leads back
  // to its start.
  origin_.insert(origin_.end(), size, static_cast<std::uint32_t>(line_offset));
}

void Utf8Line::Close(std::size_t line_size) {
  // Lets a match that ends at the end of the text be mapped. It also keeps origin_ non-empty for
  // an empty line, as an empty origin_ means that offsets map to themselves.
  origin_.push_back(static_cast<std::uint32_t>(line_size));
  Settle();
}

void Utf8Line::Settle() {
  // Taken before the zero bytes are added, so they stay outside Text(); the view is made after,
  // because append may move the buffer.
  const std::size_t size = storage_.size();
  storage_.append(kSubjectSlack, '\0');
  text_ = std::string_view(storage_.data(), size);
}

void Utf8Line::From(const CodePage936Rules& rules, TextView line) {
  if (IsAscii(line)) return Identity(line);
  const PairTable& pairs = CodePagePairs();
  // At most three bytes of UTF-8 for each byte of the line (U+FFFD for a
  // byte of its own), written in place and cut to size after.
  storage_.resize(3 * line.size());
  origin_.resize(3 * line.size() + 1);
  char* out = storage_.data();
  std::uint32_t* origin = origin_.data();
  auto add = [&](const char* utf8, std::size_t size, std::size_t line_offset) {
    for (std::size_t i = 0; i < size; ++i) {
      *out++ = utf8[i];
      *origin++ = static_cast<std::uint32_t>(line_offset);
    }
  };
  for (std::size_t at = 0; at < line.size();) {
    const auto first = static_cast<unsigned char>(line[at]);
    if (first < 0x80) {
      *out++ = line[at];
      *origin++ = static_cast<std::uint32_t>(at);
      ++at;
      continue;
    }
    const std::size_t length = rules.CharLength(line.data() + at, line.size() - at, true);
    if (length == 2) {
      // For 'a', a pair that takes three bytes of UTF-8, and 'b', origin_ becomes 0, 1, 1, 1, 3,
      // 4: UTF-8 offset 4 is 'b', at byte 3 of the line.
      const PairInUtf8& pair = pairs[first << 8 | static_cast<unsigned char>(line[at + 1])];
      add(pair.bytes, pair.size, at);
    } else {
      add(kReplacementCharacter.data(), kReplacementCharacter.size(), at);
    }
    at += length;
  }
  *origin++ = static_cast<std::uint32_t>(line.size());
  // Both sizes come from pointers into the buffers, so this must precede Settle, whose append may
  // move storage_.
  storage_.resize(static_cast<std::size_t>(out - storage_.data()));
  origin_.resize(static_cast<std::size_t>(origin - origin_.data()));
  Settle();
}

void Utf8Line::From(const Utf8Rules&, TextView line) { Identity(line); }

template <bool kBigEndian>
void Utf8Line::From(const Utf16Rules<kBigEndian>& rules, TextView line) {
  // Add appends, and storage_ may still hold the previous line with its zero bytes.
  storage_.clear();
  origin_.clear();
  for (std::size_t at = 0; at < line.size();) {
    const std::size_t length = rules.CharLength(line.data() + at, line.size() - at, true);
    // Stays for an odd last byte (length 1) and for a lone surrogate, which passes neither branch
    // below.
    char32_t code = 0xFFFD;
    if (length >= 2) {
      const char32_t unit = Utf16Rules<kBigEndian>::UnitAt(line.data() + at);
      if (length == 4) {
        const char32_t low = Utf16Rules<kBigEndian>::UnitAt(line.data() + at + 2);
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, U+1F600, written below as F0 9F 98 80.
        code = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      } else if (unit < 0xD800 || unit > 0xDFFF) {
        code = unit;
      }
    }
    char utf8[4];
    std::size_t size = 0;
    if (code < 0x80) {
      utf8[size++] = static_cast<char>(code);
    } else if (code < 0x800) {
      utf8[size++] = static_cast<char>(0xC0 | code >> 6);
      utf8[size++] = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      utf8[size++] = static_cast<char>(0xE0 | code >> 12);
      utf8[size++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      utf8[size++] = static_cast<char>(0x80 | (code & 0x3F));
    } else {
      utf8[size++] = static_cast<char>(0xF0 | code >> 18);
      utf8[size++] = static_cast<char>(0x80 | (code >> 12 & 0x3F));
      utf8[size++] = static_cast<char>(0x80 | (code >> 6 & 0x3F));
      utf8[size++] = static_cast<char>(0x80 | (code & 0x3F));
    }
    Add(utf8, size, at);
    at += length;
  }
  Close(line.size());
}

// The template's body is in this file, so both byte orders are instantiated here for callers
// elsewhere.
template void Utf8Line::From(const Utf16Rules<false>&, TextView);
template void Utf8Line::From(const Utf16Rules<true>&, TextView);

}  // namespace quillane
