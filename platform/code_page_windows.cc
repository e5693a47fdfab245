// The ANSI code page of a Windows host: its lead-byte table and its case
// mapping, read from the system once and kept in tables, and conversions to
// and from UTF-8 through the system's converters.

#include <windows.h>

#include <array>
#include <cstdint>

#include "platform/code_page.h"
#include "platform/upper_case_table.h"

namespace quillane {
namespace {

using LeadByteTable = std::array<bool, 256>;

const LeadByteTable& LeadBytes() {
  static const LeadByteTable table = [] {
    LeadByteTable lead{};
    for (unsigned byte = 0; byte < 256; ++byte) {
      lead[byte] = IsDBCSLeadByteEx(CP_ACP, static_cast<BYTE>(byte)) != 0;
    }
    return lead;
  }();
  return table;
}

// The one character `bytes` holds, as UTF-16, or 0 when they are not exactly
// one character of the code page.
wchar_t WideCharOf(const char* bytes, int length) {
  wchar_t wide[2];
  int count = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes, length, wide, 2);
  return count == 1 ? wide[0] : 0;
}

// The system's upper-case form of one character of `length` bytes, or false
// where it has none or where that form has another byte length: the mapping
// of some code pages turns a two-byte character into a one-byte one (or the
// reverse), and such a character is left as it is so that positions in the
// upper-cased text stay those of the original.
bool UpperCaseCharacter(const char* bytes, int length, char* upper) {
  wchar_t original = WideCharOf(bytes, length);
  if (original == 0) return false;
  WCHAR expected = original;
  CharUpperBuffW(&expected, 1);
  if (expected == original) return false;
  char buffer[2] = {bytes[0], length == 2 ? bytes[1] : '\0'};
  CharUpperBuffA(buffer, static_cast<DWORD>(length));
  // CharUpperBuffA writes back into the same number of bytes, truncating or
  // substituting where the upper-case form does not fit; only a result that
  // is the one expected character, of the same length, is taken.
  if (length == 2 && !IsLeadByte(static_cast<unsigned char>(buffer[0]))) return false;
  if (length == 1 && IsLeadByte(static_cast<unsigned char>(buffer[0]))) return false;
  if (WideCharOf(buffer, length) != static_cast<wchar_t>(expected)) return false;
  upper[0] = buffer[0];
  if (length == 2) upper[1] = buffer[1];
  return true;
}

UpperCaseTable BuildUpperCaseTable() {
  UpperCaseTable tables;
  for (unsigned byte = 'a'; byte <= 'z'; ++byte)
    tables.single[byte] = static_cast<std::uint8_t>(byte - 32);
  for (unsigned byte = 0x80; byte < 256; ++byte) {
    if (IsLeadByte(static_cast<unsigned char>(byte))) continue;
    char single = static_cast<char>(byte);
    char upper[2];
    if (UpperCaseCharacter(&single, 1, upper))
      tables.single[byte] = static_cast<std::uint8_t>(upper[0]);
  }
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!IsLeadByte(static_cast<unsigned char>(lead))) continue;
    for (unsigned trail = 1; trail < 256; ++trail) {
      const char pair[2] = {static_cast<char>(lead), static_cast<char>(trail)};
      char upper[2];
      if (!UpperCaseCharacter(pair, 2, upper)) continue;
      tables.pair[lead << 8 | trail] = static_cast<std::uint16_t>(
          static_cast<unsigned char>(upper[0]) << 8 | static_cast<unsigned char>(upper[1]));
    }
  }
  return tables;
}

std::wstring Widen(UINT code_page, DWORD flags, std::string_view bytes, bool& exact) {
  exact = true;
  if (bytes.empty()) return {};
  int size = static_cast<int>(bytes.size());
  int count = MultiByteToWideChar(code_page, flags, bytes.data(), size, nullptr, 0);
  if (count <= 0) {
    exact = false;
    return {};
  }
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(code_page, flags, bytes.data(), size, wide.data(), count);
  return wide;
}

std::string Narrow(UINT code_page, const std::wstring& wide, bool& exact) {
  exact = true;
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  // UTF-8 takes neither a default character nor the best-fit flag.
  bool is_utf8 = code_page == CP_UTF8;
  DWORD flags = is_utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL used_default = FALSE;
  BOOL* used_default_out = is_utf8 ? nullptr : &used_default;
  int count = WideCharToMultiByte(code_page, flags, wide.data(), size, nullptr, 0, nullptr,
                                  used_default_out);
  if (count <= 0) {
    exact = false;
    return {};
  }
  std::string narrow(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(code_page, flags, wide.data(), size, narrow.data(), count, nullptr,
                      used_default_out);
  if (used_default) exact = false;
  return narrow;
}

}  // namespace

bool IsLeadByte(unsigned char byte) { return LeadBytes()[byte]; }

const UpperCaseTable& HostUpperCaseTable() {
  static const UpperCaseTable table = BuildUpperCaseTable();
  return table;
}

Text TextFromUtf8(std::string_view utf8) {
  bool exact;
  std::wstring wide = Widen(CP_UTF8, 0, utf8, exact);
  // Character by character, so that one that the code page cannot hold (a
  // surrogate pair among them) becomes one "?".
  Text text;
  for (std::size_t at = 0; at < wide.size();) {
    std::size_t length = IS_HIGH_SURROGATE(wide[at]) && at + 1 < wide.size() ? 2 : 1;
    bool character_exact;
    Text character = Narrow(CP_ACP, wide.substr(at, length), character_exact);
    text.append(character_exact && wide[at] != 0xFFFD ? character : "?");
    at += length;
  }
  return text;
}

std::string TextToUtf8(TextView text) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD
  std::string utf8;
  for (std::size_t at = 0; at < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x80) {
      utf8.push_back(static_cast<char>(byte));
      ++at;
      continue;
    }
    // A lead byte takes a following byte only where that byte could be a
    // second byte, so an unpaired lead byte does not swallow the next letter.
    std::size_t length = 1;
    if (IsLeadByte(byte) && at + 1 < text.size()) {
      unsigned char trail = static_cast<unsigned char>(text[at + 1]);
      if (trail >= 0x40 && trail != 0x7F && trail != 0xFF) length = 2;
    }
    bool exact;
    std::wstring wide = Widen(CP_ACP, MB_ERR_INVALID_CHARS, text.substr(at, length), exact);
    // The system maps single bytes that are no character of the code page
    // (0xFF) into the private use area; they count as invalid.
    bool is_private = wide.size() == 1 && wide[0] >= 0xE000 && wide[0] <= 0xF8FF;
    bool is_character = exact && wide.size() == 1 && !(length == 1 && is_private) &&
                        !(IsLeadByte(byte) && length == 1);
    if (is_character) {
      bool narrow_exact;
      utf8.append(Narrow(CP_UTF8, wide, narrow_exact));
    } else {
      utf8.append(kReplacement);
    }
    at += length;
  }
  return utf8;
}

std::optional<Text> ExactTextFromUtf8(std::string_view utf8) {
  bool exact_wide, exact_text;
  Text text = Narrow(CP_ACP, Widen(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, exact_wide), exact_text);
  if (!exact_wide || !exact_text || ExactTextToUtf8(text) != std::optional<std::string>(utf8)) {
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> ExactTextToUtf8(TextView text) {
  bool exact_wide, exact_utf8;
  std::string utf8 =
      Narrow(CP_UTF8, Widen(CP_ACP, MB_ERR_INVALID_CHARS, text, exact_wide), exact_utf8);
  if (!exact_wide || !exact_utf8) return std::nullopt;
  bool back_wide, back_text;
  if (Narrow(CP_ACP, Widen(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, back_wide), back_text) != text ||
      !back_wide || !back_text) {
    return std::nullopt;
  }
  return utf8;
}

}  // namespace quillane
