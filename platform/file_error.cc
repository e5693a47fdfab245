#include "platform/file_error.h"

namespace quillane {
namespace {

Text FormatMessage(FileErrorKind kind, TextView path, TextView reason) {
  const char* form = kind == FileErrorKind::kCannotOpen     ? "Cannot open file \""
                     : kind == FileErrorKind::kCannotCreate ? "Cannot create file \""
                     : kind == FileErrorKind::kWriteFailed  ? "Error writing file \""
                                                            : "File changed during the run \"";
  Text message(form);
  message.append(path);
  message.append("\". ");
  message.append(reason);
  return message;
}

}  // namespace

FileError::FileError(FileErrorKind kind, TextView path, TextView reason)
    : std::runtime_error(FormatMessage(kind, path, reason)), kind_(kind), path_(path) {}

}  // namespace quillane
