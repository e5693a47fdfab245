/*
 * Reads the case pattern of one UTF-8 string and puts another string into it. Both entry points
 * decode a code point at a time and classify it through the upper-case table of the Basic
 * Multilingual Plane, or through a bitset derived once from that table. Code points above the
 * plane count as uncased.
 */
#include "replace/case_shape.h"

#include <bitset>
#include <memory>

#include "replace/unicode_rules.h"

namespace quillane {
namespace {

// The Basic Multilingual Plane's upper-case letters: the upper cases of its
// lower-case ones. Built once, read-only after.
const std::bitset<0x10000>& UpperCaseLetters() {
  static const std::unique_ptr<const std::bitset<0x10000>> letters = [] {
    auto built = std::make_unique<std::bitset<0x10000>>();
    const BasicPlaneCaseTable& upper = BasicPlaneUpperCase();
    for (std::size_t code = 0; code < upper.size(); ++code) {
      // Marks the target of the mapping, not its source: 'a' maps to 'A', so the bit of 'A' is
      // set.
      if (upper[code] != code) built->set(upper[code]);
    }
    return built;
  }();
  return *letters;
}

// The next code point of valid UTF-8 at `at`, which it moves past; a byte
// of no valid sequence is returned as itself (never a letter of the plane).
char32_t NextCodePoint(std::string_view utf8, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(utf8[at]);
  const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // Too few bytes left for the sequence: only the lead is passed, and the bytes after it are
  // decoded on their own.
  if (length == 1 || at + length > utf8.size()) {
    ++at;
    // InCaseShape takes 0xFFFD as the sign to copy the source bytes unchanged.
    return lead < 0x80 ? lead : 0xFFFD;
  }
  // Indexed by sequence length. For C3 A9, 0xC3 & 0x1F is 3, and 3 << 6 | 0x29 gives U+00E9.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t code = lead & kLeadBits[length];
  for (std::size_t i = 1; i < length; ++i) {
    code = code << 6 | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
  }
  at += length;
  return code;
}

void AppendUtf8(char32_t code, std::string& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

bool IsLower(char32_t code) { return code < 0x10000 && BasicPlaneUpperCase()[code] != code; }
// The bound comes first because the bitset has no bit for larger codes.
bool IsUpper(char32_t code) { return code < 0x10000 && UpperCaseLetters()[code]; }

}  // namespace

CaseShape CaseShapeOf(std::string_view utf8) {
  bool any_upper = false, any_lower = false, first_cased_is_upper = false, seen_cased = false;
  for (std::size_t at = 0; at < utf8.size();) {
    const char32_t code = NextCodePoint(utf8, at);
    const bool upper = IsUpper(code), lower = IsLower(code);
    if (!seen_cased && (upper || lower)) {
      seen_cased = true;
      first_cased_is_upper = upper;
    }
    any_upper = any_upper || upper;
    any_lower = any_lower || lower;
  }
  // A lone capital lands here too: "F" is kCapitals, not kCapitalised. Text without cased letters
  // falls through to kAsTyped.
  if (any_upper && !any_lower) return CaseShape::kCapitals;
  if (first_cased_is_upper && any_lower) return CaseShape::kCapitalised;
  return CaseShape::kAsTyped;
}

std::string InCaseShape(std::string_view utf8, CaseShape shape) {
  if (shape == CaseShape::kAsTyped) return std::string(utf8);
  std::string shaped;
  bool first_done = false;
  for (std::size_t at = 0; at < utf8.size();) {
    const std::size_t from = at;
    const char32_t code = NextCodePoint(utf8, at);
    const bool cased = IsUpper(code) || IsLower(code);
    // Once the first cased letter is done, kCapitalised copies the rest as it is: "1fooBar"
    // becomes "1FooBar".
    if (code == 0xFFFD || (shape == CaseShape::kCapitalised && (first_done || !cased))) {
      shaped.append(utf8.substr(from, at - from));
      continue;
    }
    if (cased) first_done = true;
    AppendUtf8(IsLower(code) ? BasicPlaneUpperCase()[code] : code, shaped);
  }
  return shaped;
}

}  // namespace quillane
