// Small file helpers for the Windows tests, on paths in the engine's form:
// Text in the ANSI code page, as ScratchFolder's operator/ gives them. A
// failure fails the test that called them.
#pragma once

#include <windows.h>

#include "platform/text.h"

namespace quillane::testing {

void WriteBytes(const Text& path, TextView bytes);
// The file's bytes; fails the test when it cannot be read.
Text ReadBytes(const Text& path);
void MakeFolder(const Text& path);
void SetAttributes(const Text& path, DWORD attributes);

}  // namespace quillane::testing
