/*
 * Builds a FileError's message from the fixed words for its kind, the quoted path and the reason,
 * and hands it to std::runtime_error, while the error keeps the parts for its accessors.
 */
#include "platform/file_error.h"

namespace quillane {

// The program's own words, in code page 936; the path and the system's reason
// follow them.
TextView FileErrorHead(FileErrorKind kind) {
  switch (kind) {
    case FileErrorKind::kCannotOpen:
      // The escapes fix the bytes, whatever encoding the compiler reads this source in.
      return "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE";  // 无法打开文件
    case FileErrorKind::kReadFailed:
      return "\xB6\xC1\xC8\xA1\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC";  // 读取文件失败
    case FileErrorKind::kCannotCreate:
      return "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xCE\xC4\xBC\xFE";  // 无法创建文件
    case FileErrorKind::kWriteFailed:
      return "\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC";  // 写入文件失败
    case FileErrorKind::kPatternFailed:
      return "\xD5\xFD\xD4\xF2\xB1\xED\xB4\xEF\xCA\xBD\xC6\xA5\xC5\xE4\xCA\xA7\xB0\xDC";  // 正则表达式匹配失败
    // Leaves the switch for the last return, which also answers a value outside the enumeration.
    case FileErrorKind::kChanged:
      break;
  }
  // 文件在替换期间被改动
  return "\xCE\xC4\xBC\xFE\xD4\xDA\xCC\xE6\xBB\xBB\xC6\xDA\xBC\xE4\xB1\xBB\xB8\xC4\xB6\xAF";
}

namespace {

Text FormatMessage(FileErrorKind kind, TextView path, TextView reason) {
  // The parts are joined byte by byte with no conversion, so path and reason must already be Text.
  Text message(FileErrorHead(kind));
  message.append(" \"");
  message.append(path);
  message.append("\". ");
  message.append(reason);
  return message;
}

}  // namespace

FileError::FileError(FileErrorKind kind, TextView path, TextView reason)
    : FileError(kind, path, reason, path) {}

FileError::FileError(FileErrorKind kind, TextView path, TextView reason, TextView path_as_shown)
    : std::runtime_error(FormatMessage(kind, path_as_shown, reason)),
      kind_(kind),
      path_(path),
      reason_(reason) {}

}  // namespace quillane
