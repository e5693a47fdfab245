#include "tools/quoted_path.h"

#include <algorithm>

#include "platform/path.h"

namespace quillane::tools {
namespace {

bool IsControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

bool NeedsQuotes(std::string_view path) {
  if (path.empty()) return false;
  if (path.front() == '"' || path.front() == ' ' || path.back() == ' ') return true;
  // On Windows a backslash is the separator and never part of a name: it
  // alone leaves a path plain there. Inside quotes it is escaped all the same.
  constexpr bool kBackslashIsInNames = kPathSeparator != '\\';
  return std::any_of(path.begin(), path.end(), [](char byte) {
    return (kBackslashIsInNames && byte == '\\') || IsControl(static_cast<unsigned char>(byte));
  });
}

// The escape of a byte that needs one, without its backslash; empty for one
// that stands for itself.
std::string EscapeOf(unsigned char byte) {
  switch (byte) {
    case '\a':
      return "a";
    case '\b':
      return "b";
    case '\t':
      return "t";
    case '\n':
      return "n";
    case '\v':
      return "v";
    case '\f':
      return "f";
    case '\r':
      return "r";
    case '\\':
      return "\\";
    case '"':
      return "\"";
    default:
      break;
  }
  if (!IsControl(byte)) return {};
  return {static_cast<char>('0' + (byte >> 6)), static_cast<char>('0' + ((byte >> 3) & 7)),
          static_cast<char>('0' + (byte & 7))};
}

}  // namespace

std::string QuotedIfNeeded(std::string_view path) {
  if (!NeedsQuotes(path)) return std::string(path);
  std::string quoted = "\"";
  for (char byte : path) {
    std::string escape = EscapeOf(static_cast<unsigned char>(byte));
    if (escape.empty()) {
      quoted.push_back(byte);
    } else {
      quoted.push_back('\\');
      quoted += escape;
    }
  }
  quoted.push_back('"');
  return quoted;
}

}  // namespace quillane::tools
