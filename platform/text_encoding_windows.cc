// Unicode texts on a Windows host: the system's converters, and the system's
// case mapping (the source of the ANSI code page's upper-case table).

#include <windows.h>

#include "platform/code_page.h"
#include "platform/text_encoding.h"

namespace quillane {
namespace {

// `utf8` as UTF-16 code units in the host's order (little-endian), or nullopt
// unless it is valid UTF-8 throughout.
std::optional<std::wstring> WideFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return std::wstring();
  int size = static_cast<int>(utf8.size());
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (count <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), count);
  return wide;
}

std::string Utf16Bytes(const std::wstring& wide, bool big_endian) {
  std::string bytes;
  bytes.reserve(wide.size() * 2);
  for (wchar_t unit : wide) {
    char low = static_cast<char>(unit & 0xFF);
    char high = static_cast<char>(unit >> 8 & 0xFF);
    bytes.push_back(big_endian ? high : low);
    bytes.push_back(big_endian ? low : high);
  }
  return bytes;
}

}  // namespace

std::optional<std::string> EncodeUnicodeText(std::string_view utf8, TextEncoding encoding) {
  if (encoding == TextEncoding::kCodePage936) return ExactTextFromUtf8(utf8);
  std::optional<std::wstring> wide = WideFromUtf8(utf8);
  if (!wide) return std::nullopt;
  switch (encoding) {
    case TextEncoding::kUtf8:
      return std::string(utf8);
    case TextEncoding::kUtf16Le:
      return Utf16Bytes(*wide, false);
    case TextEncoding::kUtf16Be:
      return Utf16Bytes(*wide, true);
    case TextEncoding::kCodePage936:
      break;
  }
  return std::nullopt;
}

char32_t UpperCaseCodePoint(char32_t code_point) {
  if (code_point < 0x80) {
    return code_point >= 'a' && code_point <= 'z' ? code_point - ('a' - 'A') : code_point;
  }
  // The system maps single UTF-16 units; a character beyond them (outside the
  // Basic Multilingual Plane) keeps its case here.
  if (code_point > 0xFFFF || (code_point >= 0xD800 && code_point <= 0xDFFF)) return code_point;
  WCHAR unit = static_cast<WCHAR>(code_point);
  CharUpperBuffW(&unit, 1);
  return unit;
}

}  // namespace quillane
