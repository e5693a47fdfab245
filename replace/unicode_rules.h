// The character rules of the Unicode encodings a file can have (UTF-8, UTF-16
// LE and BE): where characters start, line-break units, word characters and
// upper case, for the text routines that take an encoding as a parameter.
#pragma once

#include <cstddef>

#include "platform/text.h"
#include "platform/text_encoding.h"
#include "replace/utf8_sequence.h"

namespace quillane {

// Every rule set has the same members; a position is a byte offset into
// `text`, which starts on a character (a file's text starts behind its byte
// order mark). Characters are whole valid sequences; a byte that begins none
// is one character of one byte that no search text (always valid) matches.

struct Utf8Rules {
  static constexpr TextEncoding kEncoding = TextEncoding::kUtf8;
  // Code units are bytes: a match, a line and a line break begin on any byte
  // that starts a character.
  static constexpr std::size_t kUnitSize = 1;
  static constexpr std::size_t kMaxCharLength = 4;
  static constexpr TextView kLineBreak = "\r\n";

  // The length of the character at `pos`: that of a valid sequence, else 1.
  static std::size_t CharLengthAt(TextView text, std::size_t pos) {
    std::size_t length = Utf8SequenceAt(text, pos);
    return length == 0 || length == kUtf8Cut ? 1 : length;
  }
  // Whether `text` ends inside the character at `pos` and more bytes might
  // make it longer than CharLengthAt says: a streamed reader holds it back
  // until it has the next chunk (or the file ends, when it is one byte).
  static bool IsCutAt(TextView text, std::size_t pos) {
    return Utf8SequenceAt(text, pos) == kUtf8Cut;
  }
  // CR and LF are bytes of their own, never part of another character.
  static bool IsCrAt(TextView text, std::size_t pos) { return text[pos] == '\r'; }
  static bool IsLfAt(TextView text, std::size_t pos) { return text[pos] == '\n'; }
  // ASCII letters, digits and "_" are word characters, nothing else. They
  // never occur inside another character, so the byte itself tells.
  static bool IsWordCharAt(TextView text, std::size_t pos);
  // Whether the character that ends just before `pos` (a character start
  // other than 0) is a word character.
  static bool IsWordCharBefore(TextView text, std::size_t pos) {
    return IsWordCharAt(text, pos - 1);
  }
  // Each character replaced by its upper case where that has the same
  // encoded length; every position in the result is the same position in
  // `text`, and characters start at the same places.
  static Text UpperCase(TextView text);
};

template <bool kBigEndian>
struct Utf16Rules {
  static constexpr TextEncoding kEncoding =
      kBigEndian ? TextEncoding::kUtf16Be : TextEncoding::kUtf16Le;
  // Code units of two bytes: a match, a line and a line break begin only at
  // even offsets, and never between the halves of a surrogate pair.
  static constexpr std::size_t kUnitSize = 2;
  static constexpr std::size_t kMaxCharLength = 4;
  static constexpr TextView kLineBreak =
      kBigEndian ? TextView("\0\r\0\n", 4) : TextView("\r\0\n\0", 4);

  static char16_t UnitAt(TextView text, std::size_t pos) {
    auto first = static_cast<unsigned char>(text[pos]);
    auto second = static_cast<unsigned char>(text[pos + 1]);
    return static_cast<char16_t>(kBigEndian ? first << 8 | second : second << 8 | first);
  }
  static bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
  static bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

  // 4 for a surrogate pair, 2 for any other unit (a lone surrogate too), 1
  // for an odd last byte.
  static std::size_t CharLengthAt(TextView text, std::size_t pos) {
    if (pos + 2 > text.size()) return 1;
    if (pos + 4 <= text.size() && IsHighSurrogate(UnitAt(text, pos)) &&
        IsLowSurrogate(UnitAt(text, pos + 2))) {
      return 4;
    }
    return 2;
  }
  // An odd last byte, or a high surrogate as the last unit.
  static bool IsCutAt(TextView text, std::size_t pos) {
    return pos + 1 == text.size() || (pos + 2 == text.size() && IsHighSurrogate(UnitAt(text, pos)));
  }
  static bool IsCrAt(TextView text, std::size_t pos) {
    return pos + 2 <= text.size() && UnitAt(text, pos) == u'\r';
  }
  static bool IsLfAt(TextView text, std::size_t pos) {
    return pos + 2 <= text.size() && UnitAt(text, pos) == u'\n';
  }
  static bool IsWordCharAt(TextView text, std::size_t pos) {
    return pos + 2 <= text.size() && IsWordUnit(UnitAt(text, pos));
  }
  // The unit before `pos` is a whole character when it is a word unit (a
  // low surrogate never is).
  static bool IsWordCharBefore(TextView text, std::size_t pos) {
    return pos >= 2 && IsWordUnit(UnitAt(text, pos - 2));
  }
  static Text UpperCase(TextView text);

 private:
  static bool IsWordUnit(char16_t unit) {
    return (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
           (unit >= u'0' && unit <= u'9') || unit == u'_';
  }
};

using Utf16LeRules = Utf16Rules<false>;
using Utf16BeRules = Utf16Rules<true>;

extern template struct Utf16Rules<false>;
extern template struct Utf16Rules<true>;

}  // namespace quillane
