// Small file helpers for the Windows tests, on paths in the engine's form:
// UTF-8 Text, as ScratchFolder's operator/ gives them, reaching the system
// through its wide functions in the "\\?\" form, so that names of any
// characters and paths of any length work. A failure fails the test that
// called them.
#pragma once

#include <windows.h>

#include <string>

#include "platform/text.h"

namespace quillane::testing {

// The path as the system's wide functions take it, of any length.
std::wstring HostPath(const Text& path);

void WriteBytes(const Text& path, TextView bytes);
// The file's bytes; fails the test when it cannot be read.
Text ReadBytes(const Text& path);
void MakeFolder(const Text& path);
void SetAttributes(const Text& path, DWORD attributes);
// The attribute word, INVALID_FILE_ATTRIBUTES when nothing is there.
DWORD AttributesOf(const Text& path);
// The system's own information on the file or folder, links not followed.
BY_HANDLE_FILE_INFORMATION InformationOf(const Text& path);

}  // namespace quillane::testing
