// The one error the platform layer raises: a file that could not be opened,
// created or written. It ends a run and carries a message for the user.
#pragma once

#include <stdexcept>

#include "platform/text.h"

namespace quillane {

enum class FileErrorKind {
  kCannotOpen,
  // The file was opened, but reading it failed part-way.
  kReadFailed,
  kCannotCreate,
  kWriteFailed,
  // Another program changed or replaced the file while the run had it in hand;
  // its change is kept and the run's version dropped.
  kChanged,
  // The run's regular expression could not be matched on the file within its
  // bounds (PCRE2's limits, the longest line); the file is left as it was.
  kPatternFailed,
};

class FileError : public std::runtime_error {
 public:
  // `reason` is the system's own wording for the cause, as Text.
  FileError(FileErrorKind kind, TextView path, TextView reason);
  // For a path whose bytes are not code page 936 text (a Linux name): the
  // message shows `path_as_shown`, path() keeps the bytes.
  FileError(FileErrorKind kind, TextView path, TextView reason, TextView path_as_shown);

  FileErrorKind kind() const { return kind_; }
  const Text& path() const { return path_; }
  // The system's wording, as given.
  const Text& reason() const { return reason_; }

  // The message as Text, in code page 936: what failed, the full path and the
  // reason, e.g. '无法创建文件 "/d/a.txt". Permission denied' (the reason in
  // the language the system gives it in). Same bytes as what().
  Text message() const { return what(); }

 private:
  FileErrorKind kind_;
  Text path_;
  Text reason_;
};

// What a message of `kind` says before the path, in code page 936: a front
// end that shows the path in another form (Windows: as typed, in UTF-16)
// builds the same message from it, the path and reason().
TextView FileErrorHead(FileErrorKind kind);

}  // namespace quillane
