#include "replace/unicode_rules.h"

#include <array>
#include <memory>

namespace quillane {
namespace {

// Upper case of the Basic Multilingual Plane, looked up once from the host's
// mapping; a form outside the plane would change every encoded length, so it
// is not taken.
using PlaneTable = std::array<char16_t, 0x10000>;

const PlaneTable& BasicPlaneUpperCase() {
  static const std::unique_ptr<const PlaneTable> table = [] {
    auto built = std::make_unique<PlaneTable>();
    for (char32_t code = 0; code < 0x10000; ++code) {
      char32_t upper = code >= 0xD800 && code <= 0xDFFF ? code : UpperCaseCodePoint(code);
      (*built)[code] = static_cast<char16_t>(upper <= 0xFFFF ? upper : code);
    }
    return built;
  }();
  return *table;
}

char32_t UpperCaseOf(char32_t code) {
  return code <= 0xFFFF ? BasicPlaneUpperCase()[code] : UpperCaseCodePoint(code);
}

std::size_t Utf8Length(char32_t code) {
  return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

// The code point of the valid sequence of `length` bytes at `bytes`.
char32_t DecodeUtf8(const unsigned char* bytes, std::size_t length) {
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = bytes[0] & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) code = code << 6 | (bytes[i] & 0x3F);
  return code;
}

void EncodeUtf8(char32_t code, std::size_t length, char* out) {
  static constexpr unsigned char kLeadMarks[] = {0, 0x00, 0xC0, 0xE0, 0xF0};
  for (std::size_t i = length - 1; i > 0; --i) {
    out[i] = static_cast<char>(0x80 | (code & 0x3F));
    code >>= 6;
  }
  out[0] = static_cast<char>(kLeadMarks[length] | code);
}

bool IsAsciiWordByte(char byte) {
  return (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
         (byte >= '0' && byte <= '9') || byte == '_';
}

}  // namespace

bool Utf8Rules::IsWordCharAt(TextView text, std::size_t pos) {
  return pos < text.size() && IsAsciiWordByte(text[pos]);
}

Text Utf8Rules::UpperCase(TextView text) {
  Text upper(text);
  for (std::size_t at = 0; at < upper.size();) {
    unsigned char byte = static_cast<unsigned char>(upper[at]);
    if (byte < 0x80) {
      if (byte >= 'a' && byte <= 'z') upper[at] = static_cast<char>(byte - ('a' - 'A'));
      ++at;
      continue;
    }
    std::size_t length = Utf8SequenceAt(upper, at);
    if (length == 0 || length == kUtf8Cut) {
      ++at;  // not a character: kept as it is
      continue;
    }
    auto* bytes = reinterpret_cast<unsigned char*>(upper.data() + at);
    char32_t code = DecodeUtf8(bytes, length);
    char32_t upper_code = UpperCaseOf(code);
    if (upper_code != code && Utf8Length(upper_code) == length) {
      EncodeUtf8(upper_code, length, upper.data() + at);
    }
    at += length;
  }
  return upper;
}

template <bool kBigEndian>
Text Utf16Rules<kBigEndian>::UpperCase(TextView text) {
  Text upper(text);
  auto put_unit = [&](std::size_t pos, char32_t unit) {
    char high = static_cast<char>(unit >> 8 & 0xFF);
    char low = static_cast<char>(unit & 0xFF);
    upper[pos] = kBigEndian ? high : low;
    upper[pos + 1] = kBigEndian ? low : high;
  };
  for (std::size_t at = 0; at + 2 <= upper.size();) {
    std::size_t length = CharLengthAt(upper, at);
    char16_t unit = UnitAt(upper, at);
    if (length == 4) {
      char32_t code = 0x10000 + ((unit - 0xD800) << 10 | (UnitAt(upper, at + 2) - 0xDC00));
      char32_t upper_code = UpperCaseOf(code);
      if (upper_code != code && upper_code > 0xFFFF && upper_code <= 0x10FFFF) {
        put_unit(at, 0xD800 + ((upper_code - 0x10000) >> 10));
        put_unit(at + 2, 0xDC00 + ((upper_code - 0x10000) & 0x3FF));
      }
    } else if (!IsHighSurrogate(unit) && !IsLowSurrogate(unit)) {
      char32_t upper_code = UpperCaseOf(unit);
      if (upper_code != unit) put_unit(at, upper_code);
    }
    at += length;
  }
  return upper;
}

template struct Utf16Rules<false>;
template struct Utf16Rules<true>;

}  // namespace quillane
