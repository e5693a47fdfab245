#include "platform/path.h"

#ifdef _WIN32
#include <windows.h>

#include <string>
#endif

namespace quillane {

bool EndsWithSeparatorByte(TextView path) { return !path.empty() && path.back() == kPathSeparator; }

namespace {

bool IsUtf8Continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

std::size_t Utf8SequenceLengthAt(TextView text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xF0 && lead <= 0xF4   ? 4
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xC2 && lead <= 0xDF ? 2
                                                            : 1;
  if (at + length > text.size()) return 1;
  for (std::size_t next = at + 1; next < at + length; ++next) {
    if (!IsUtf8Continuation(static_cast<unsigned char>(text[next]))) return 1;
  }
  return length;
}

}  // namespace

std::size_t NameCharLengthAt(TextView name, std::size_t at) {
  return Utf8SequenceLengthAt(name, at);
}

namespace {

Text AsciiUpperCase(TextView name) {
  Text upper(name);
  for (char& byte : upper) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  return upper;
}

#ifdef _WIN32
// Names compare as the system compares them, by the upper case of each UTF-16
// unit (what NTFS's own table holds); a name that is not UTF-8 is left to the
// ASCII rule.
Text SystemUpperCase(TextView name) {
  const int size = static_cast<int>(name.size());
  int count = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
  if (count <= 0) return AsciiUpperCase(name);
  std::wstring wide(static_cast<std::size_t>(count), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), count);
  LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, wide.data(), count, wide.data(), count);
  int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), count, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return AsciiUpperCase(name);
  Text upper(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), count, upper.data(), length, nullptr, nullptr);
  return upper;
}
#endif

}  // namespace

Text UpperCaseName(TextView name) {
#ifdef _WIN32
  for (char byte : name) {
    if (static_cast<unsigned char>(byte) >= 0x80) return SystemUpperCase(name);
  }
#endif
  return AsciiUpperCase(name);
}

// No byte of a UTF-8 sequence but its first is below 0x80, so a separator
// byte is always a character of its own.
bool EndsWithSeparatorChar(TextView path) { return EndsWithSeparatorByte(path); }

TextView ExtractFileExt(TextView name) {
  TextView extension;
  for (std::size_t at = 0; at < name.size(); at += NameCharLengthAt(name, at)) {
    char byte = name[at];
    if (byte == '.') {
      extension = name.substr(at);
    } else if (byte == kPathSeparator || byte == ':') {
      extension = {};
    }
  }
  return extension;
}

}  // namespace quillane
