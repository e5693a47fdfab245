// Scratch folders and small file helpers for the Windows tests; every path is
// Text in the ANSI code page, as the engine sees it.
#pragma once

#include <windows.h>

#include "platform/text.h"

namespace quillane::testing {

// A new, empty folder under the system's temporary folder, removed with all
// it holds (attributes cleared first) when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // The folder's path, without a trailing separator.
  const Text& path() const { return path_; }
  // path() + "\" + name.
  Text operator/(TextView name) const;

 private:
  Text path_;
};

void WriteBytes(const Text& path, TextView bytes);
// The file's bytes; fails the test when it cannot be read.
Text ReadBytes(const Text& path);
void MakeFolder(const Text& path);
void SetAttributes(const Text& path, DWORD attributes);

}  // namespace quillane::testing
