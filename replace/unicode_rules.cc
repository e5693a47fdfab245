/*
 * Finds characters, line breaks, word characters and upper case in UTF-8 and UTF-16 bytes.
 * CharLength is the base: UpperCaseSpan steps through a buffer with it and hands characters to
 * UpperCaseChar, which writes as many bytes as it reads, so offsets in the output equal those in
 * the input. A length of 0 means that the buffer ends inside a character and more bytes may
 * follow; a span then stops early, and its caller has to offer the rest again with more data. Both
 * classes share one upper-case table, built on first use.
 */
#include "replace/unicode_rules.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/text_encoding.h"
#include "replace/byte_scan.h"
#include "replace/utf8_sequence.h"

namespace quillane {
namespace {

// Word characters are ASCII in both encodings; an accented or Chinese letter is none.
bool IsAsciiWordByte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_';
}

bool IsContinuation(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

bool IsHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The table has no entries above U+FFFF, so those code points go to the host's mapping one by one.
char32_t UpperCaseOf(const BasicPlaneCaseTable& table, char32_t code) {
  return code <= 0xFFFF ? table[code] : UpperCaseCodePoint(code);
}

std::size_t Utf8Length(char32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// The code point of a valid sequence of `length` bytes.
char32_t DecodeUtf8(const char* bytes, std::size_t length) {
  // Indexed by sequence length; entry 0 is a filler. E2 82 AC has length 3: E2 & 0x0F gives 2,
  // then 2 << 6 | 0x02 is 0x82, and 0x82 << 6 | 0x2C is U+20AC.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = static_cast<unsigned char>(bytes[0]) & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    code = code << 6 | (static_cast<unsigned char>(bytes[i]) & 0x3F);
  }
  return code;
}

// Fills from the last byte back, since the lowest six bits belong there; what is left of `code`
// then fits beside the lead mark. `length` must be Utf8Length(code).
void EncodeUtf8(char32_t code, std::size_t length, char* out) {
  static constexpr unsigned char kLeadMarks[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  for (std::size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (code & 0x3F));
    code >>= 6;
  }
  out[0] = static_cast<char>(kLeadMarks[length] | code);
}

}  // namespace

const BasicPlaneCaseTable& BasicPlaneUpperCase() {
  // Initialised once even when several threads arrive together, as the language guarantees for a
  // local static. The table takes 128 KiB, hence the heap.
  static const std::unique_ptr<const BasicPlaneCaseTable> table = [] {
    auto built = std::make_unique<BasicPlaneCaseTable>();
    for (char32_t code = 0; code < 0x10000; ++code) {
      // Surrogates map to themselves: alone they are no characters to ask the host about.
      char32_t upper =
          IsHighSurrogate(code) || IsLowSurrogate(code) ? code : UpperCaseCodePoint(code);
      (*built)[code] = static_cast<char16_t>(upper <= 0xFFFF ? upper : code);
    }
    return built;
  }();
  return *table;
}

// UTF-8

std::size_t Utf8Rules::CharLength(const char* data, std::size_t size, bool ends) const {
  // Needs at least one byte. With E2 82 at the end of the data the answer is 0 while more may
  // come; once `ends` is set, E2 and 82 are one character each.
  std::size_t length = Utf8SequenceAt(TextView(data, size), 0);
  if (length == kUtf8Cut) return ends ? 1 : 0;
  return length == 0 ? 1 : length;
}

std::size_t Utf8Rules::CharStartAtOrBefore(const char* data, std::size_t size, std::size_t from,
                                           std::size_t to) const {
  // No byte at `to` has been seen yet, so nothing can show that it lies inside a character.
  if (to >= size) return to;
  std::size_t start = to;
  while (start > from && to - start < kMaxCharLength - 1 && IsContinuation(data[start])) --start;
  // Either `to` holds no continuation byte or is `from` itself, or no lead byte was found within
  // three bytes back; in each case `to` stands.
  if (start == to || IsContinuation(data[start])) return to;
  // A sequence cut by `size` is bytes of their own, as at a line's end.
  std::size_t length = Utf8SequenceAt(TextView(data + start, size - start), 0);
  // For E2 82 AC and `to` 2, start is 0 and 0 + 3 > 2, so the answer is 0. For 'a' 82 and `to` 1,
  // 'a' ends before `to`, which stays. kUtf8Cut is the largest size_t and has to be ruled out
  // before the sum.
  return length != 0 && length != kUtf8Cut && start + length > to ? start : to;
}

std::size_t Utf8Rules::FindBreak(const char* data, std::size_t size) const {
  return FindEitherByte(data, size, '\r', '\n');
}

bool Utf8Rules::IsWordChar(const char* ch, std::size_t length) const {
  return length == 1 && IsAsciiWordByte(ch[0]);
}

void Utf8Rules::UpperCaseChar(const char* ch, std::size_t length, char* out) const {
  std::memcpy(out, ch, length);
  unsigned char first = static_cast<unsigned char>(ch[0]);
  if (length == 1) {
    if (first >= 'a' && first <= 'z') out[0] = static_cast<char>(first - ('a' - 'A'));
    return;  // an ASCII character, or a byte that begins no sequence
  }
  char32_t code = DecodeUtf8(ch, length);
  char32_t upper = UpperCaseOf(*upper_, code);
  // An upper case of another encoded length is not applied: if U+0131 (two bytes) maps to 'I' (one
  // byte), the character stays as copied.
  if (upper != code && Utf8Length(upper) == length) EncodeUtf8(upper, length, out);
}

std::size_t Utf8Rules::UpperCaseSpan(const char* data, std::size_t size, bool ends,
                                     char* out) const {
  std::size_t at = 0;
  while (at < size) {
    unsigned char byte = static_cast<unsigned char>(data[at]);
    if (byte < 0x80) {
      out[at] = byte >= 'a' && byte <= 'z' ? static_cast<char>(byte - ('a' - 'A')) : data[at];
      ++at;
      continue;
    }
    std::size_t length = CharLength(data + at, size - at, ends);
    // The cut character is left unwritten, and the return value is where it starts.
    if (length == 0) break;
    UpperCaseChar(data + at, length, out + at);
    at += length;
  }
  return at;
}

// UTF-16

template <bool kBigEndian>
std::size_t Utf16Rules<kBigEndian>::CharLength(const char* data, std::size_t size,
                                               bool ends) const {
  if (size < 2) return ends ? 1 : 0;
  // A lone low surrogate also leaves here, as one unit.
  if (!IsHighSurrogate(UnitAt(data))) return 2;
  // The unit after a high surrogate decides between 2 and 4, so with fewer than four bytes the
  // answer waits unless the data ends here.
  if (size < 4) return ends ? 2 : 0;
  return IsLowSurrogate(UnitAt(data + 2)) ? 4 : 2;
}

template <bool kBigEndian>
std::size_t Utf16Rules<kBigEndian>::CharStartAtOrBefore(const char* data, std::size_t size,
                                                        std::size_t from, std::size_t to) const {
  // Rounds down to a whole unit counted from `from`, which must itself be a unit's start: from 10,
  // to 13 gives 12.
  to -= (to - from) % kUnitSize;
  // A unit cut by `size` is an odd last byte: a character of its own.
  if (to + kUnitSize <= size && to >= from + 2 && IsLowSurrogate(UnitAt(data + to)) &&
      IsHighSurrogate(UnitAt(data + to - 2))) {
    return to - 2;  // a high surrogate always starts a character
  }
  return to;
}

template <bool kBigEndian>
std::size_t Utf16Rules<kBigEndian>::FindBreak(const char* data, std::size_t size) const {
  // Where a unit holds its high and its low byte.
  constexpr std::size_t kHigh = kBigEndian ? 0 : 1;
  constexpr std::size_t kLow = 1 - kHigh;
  // Steps by whole units and tests both bytes: U+0A00 in little endian is 00 0A, and its 0A is no
  // line feed. An odd last byte is not looked at.
  for (std::size_t at = 0; at + 2 <= size; at += 2) {
    if (data[at + kHigh] == '\0' && (data[at + kLow] == '\r' || data[at + kLow] == '\n')) {
      return at;
    }
  }
  return size;
}

template <bool kBigEndian>
bool Utf16Rules<kBigEndian>::IsWordChar(const char* ch, std::size_t length) const {
  if (length != 2) return false;
  char16_t unit = UnitAt(ch);
  return unit < 0x80 && IsAsciiWordByte(static_cast<char>(unit));
}

template <bool kBigEndian>
void Utf16Rules<kBigEndian>::UpperCaseChar(const char* ch, std::size_t length, char* out) const {
  std::memcpy(out, ch, length);
  auto put_unit = [&](char* at, char32_t unit) {
    char high = static_cast<char>(unit >> 8 & 0xFF);
    char low = static_cast<char>(unit & 0xFF);
    at[0] = kBigEndian ? high : low;
    at[1] = kBigEndian ? low : high;
  };
  if (length == 2) {
    char16_t unit = UnitAt(ch);
    // Lone surrogates, like an odd last byte, keep the copy made above.
    if (!IsHighSurrogate(unit) && !IsLowSurrogate(unit)) put_unit(out, (*upper_)[unit]);
  } else if (length == 4) {
    // D801 DC28 gives 0x10000 + (1 << 10 | 0x28), U+10428; its upper case U+10400 is written back
    // as D801 DC00.
    char32_t code = 0x10000 + ((UnitAt(ch) - 0xD800) << 10 | (UnitAt(ch + 2) - 0xDC00));
    char32_t upper = UpperCaseOf(*upper_, code);
    // Just a result above U+FFFF needs a pair again and so keeps the four bytes.
    if (upper != code && upper > 0xFFFF && upper <= 0x10FFFF) {
      put_unit(out, 0xD800 + ((upper - 0x10000) >> 10));
      put_unit(out + 2, 0xDC00 + ((upper - 0x10000) & 0x3FF));
    }
  }
}

template <bool kBigEndian>
std::size_t Utf16Rules<kBigEndian>::UpperCaseSpan(const char* data, std::size_t size, bool ends,
                                                  char* out) const {
  std::size_t at = 0;
  while (at < size) {
    std::size_t length = CharLength(data + at, size - at, ends);
    if (length == 0) break;
    UpperCaseChar(data + at, length, out + at);
    at += length;
  }
  return at;
}

// The member bodies are visible in this file alone; other files link to these two instantiations,
// which the header declares extern.
template class Utf16Rules<false>;
template class Utf16Rules<true>;

}  // namespace quillane
