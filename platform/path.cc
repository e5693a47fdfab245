#include "platform/path.h"

#include "platform/code_page.h"

namespace quillane {

bool EndsWithSeparatorByte(TextView path) { return !path.empty() && path.back() == kPathSeparator; }

namespace {

// Windows names are code page 936 text, whose second bytes can look like a
// separator; Linux names are bytes, most often UTF-8, where a walk in
// code page 936 characters would pair a "." or "/" with the byte before it.
#ifdef _WIN32
constexpr bool kNamesAreCodePageText = true;
#else
constexpr bool kNamesAreCodePageText = false;
#endif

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
  return kNamesAreCodePageText ? CharLengthAt(name, at) : Utf8SequenceLengthAt(name, at);
}

Text UpperCaseName(TextView name) {
  if (kNamesAreCodePageText) return UpperCaseText(name);
  Text upper(name);
  for (char& byte : upper) {
    if (byte >= 'a' && byte <= 'z') byte = static_cast<char>(byte - 'a' + 'A');
  }
  return upper;
}

bool EndsWithSeparatorChar(TextView path) {
  return EndsWithSeparatorByte(path) &&
         (!kNamesAreCodePageText || IsCharStart(path, path.size() - 1));
}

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
