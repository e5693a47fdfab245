// The character rules of the Unicode encodings a file can have (UTF-8, UTF-16
// LE and BE), in the form the streamed text core takes an encoding's rules:
// character lengths, line-break units, word characters and upper case.
// Each class meets the rules concept described in replace/text_rules.h.
#pragma once

#include <array>
#include <cstddef>

#include "platform/text.h"

namespace quillane {

// The Unicode upper case of the Basic Multilingual Plane: the host's mapping,
// looked up once. An entry whose upper case lies outside the plane holds the
// character itself (such a form never keeps the encoded length).
using BasicPlaneCaseTable = std::array<char16_t, 0x10000>;
const BasicPlaneCaseTable& BasicPlaneUpperCase();

// Characters are whole valid sequences. A byte that begins none is one
// character of one byte, and no search text matches it: search texts are
// always valid, and a valid text never holds such a byte where a character
// starts.
class Utf8Rules {
 public:
  static constexpr std::size_t kUnitSize = 1;
  static constexpr std::size_t kMaxCharLength = 4;
  static constexpr TextView kWrittenBreak = "\r\n";
  static constexpr bool kNulMeansBinary = true;

  Utf8Rules() : upper_(&BasicPlaneUpperCase()) {}

  std::size_t CharLength(const char* data, std::size_t size, bool ends) const;
  // Only continuation bytes (0x80..0xBF) can lie inside a character, and only
  // up to three behind a byte that starts a valid sequence.
  std::size_t CharStartAtOrBefore(const char* data, std::size_t size, std::size_t from,
                                  std::size_t to) const;

  // CR and LF are bytes of their own, never part of another character.
  std::size_t FindBreak(const char* data, std::size_t size) const;
  bool IsCr(const char* unit) const { return *unit == '\r'; }
  bool IsLf(const char* unit) const { return *unit == '\n'; }

  bool IsWordChar(const char* ch, std::size_t length) const;
  void UpperCaseChar(const char* ch, std::size_t length, char* out) const;
  std::size_t UpperCaseSpan(const char* data, std::size_t size, bool ends, char* out) const;

 private:
  const BasicPlaneCaseTable* upper_;
};

// Code units of two bytes: characters and line breaks begin only at even
// offsets, a surrogate pair is one character of four bytes (nothing begins
// between its halves), a lone surrogate is one character of one unit, and an
// odd last byte is one character of its own.
template <bool kBigEndian>
class Utf16Rules {
 public:
  static constexpr std::size_t kUnitSize = 2;
  static constexpr std::size_t kMaxCharLength = 4;
  static constexpr TextView kWrittenBreak =
      kBigEndian ? TextView("\0\r\0\n", 4) : TextView("\r\0\n\0", 4);
  static constexpr bool kNulMeansBinary = false;
  static constexpr bool kHighByteFirst = kBigEndian;

  Utf16Rules() : upper_(&BasicPlaneUpperCase()) {}

  static char16_t UnitAt(const char* unit) {
    auto first = static_cast<unsigned char>(unit[0]);
    auto second = static_cast<unsigned char>(unit[1]);
    return static_cast<char16_t>(kBigEndian ? first << 8 | second : second << 8 | first);
  }

  std::size_t CharLength(const char* data, std::size_t size, bool ends) const;
  std::size_t CharStartAtOrBefore(const char* data, std::size_t size, std::size_t from,
                                  std::size_t to) const;

  std::size_t FindBreak(const char* data, std::size_t size) const;
  bool IsCr(const char* unit) const { return UnitAt(unit) == u'\r'; }
  bool IsLf(const char* unit) const { return UnitAt(unit) == u'\n'; }

  bool IsWordChar(const char* ch, std::size_t length) const;
  void UpperCaseChar(const char* ch, std::size_t length, char* out) const;
  std::size_t UpperCaseSpan(const char* data, std::size_t size, bool ends, char* out) const;

 private:
  const BasicPlaneCaseTable* upper_;
};

using Utf16LeRules = Utf16Rules<false>;
using Utf16BeRules = Utf16Rules<true>;

extern template class Utf16Rules<false>;
extern template class Utf16Rules<true>;

}  // namespace quillane
