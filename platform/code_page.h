// The double-byte code page 936 (GBK): where characters start, how they are
// upper-cased, and conversion between Text and UTF-8 for the host system.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/text.h"

namespace quillane {

// Whether `byte` begins a two-byte character. The byte after a lead byte
// belongs to it whatever its value, so a lead byte is a one-byte character
// only at the very end of a text.
#ifdef _WIN32
// The lead bytes of the system's ANSI code page (0x81 to 0xFE for code page
// 936; none for a single-byte code page), read from the system once.
bool IsLeadByte(unsigned char byte);
#else
// Bytes 0x81 to 0xFE, as in code page 936.
constexpr bool IsLeadByte(unsigned char byte) { return byte >= 0x81 && byte <= 0xFE; }
#endif

// Length of the character that starts at `pos`: 2 for a lead byte with a byte
// behind it, else 1.
inline std::size_t CharLengthAt(TextView text, std::size_t pos) {
  return IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size() ? 2 : 1;
}

// Whether a character starts at `pos`, found by walking from the start of the
// text. Costs O(pos); callers that test many positions walk incrementally.
bool IsCharStart(TextView text, std::size_t pos);

// Upper-cases by characters, keeping every character's byte length: "a" to "z"
// become "A" to "Z", and a two-byte character whose upper-case form is also a
// two-byte character of the code page becomes that form (full-width Latin,
// Greek, Cyrillic). The ASCII rule is never applied to the second byte of a
// two-byte character, so a position in the result is the same position in the
// input and characters start at the same places.
Text UpperCaseText(TextView text);

// Converts UTF-8 to Text. A character the code page cannot hold, and a byte
// that is not valid UTF-8, become "?".
Text TextFromUtf8(std::string_view utf8);

// Converts Text to UTF-8. A byte sequence that is not valid code page 936
// becomes U+FFFD.
std::string TextToUtf8(TextView text);

// Exact conversions for names on disk: nullopt unless every character converts
// and converting back gives the same bytes, so the name still reaches the same
// file.
std::optional<Text> ExactTextFromUtf8(std::string_view utf8);
std::optional<std::string> ExactTextToUtf8(TextView text);

}  // namespace quillane
