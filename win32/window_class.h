// The window classes of the program's own windows: each drawn on the dialog
// face with the arrow cursor, like the system's dialogs.
#pragma once

#include <windows.h>

namespace quillane {

// A class `name` whose windows `procedure` handles, to be filled in further
// (an icon) or registered as it is with RegisterClassExW, which fails
// harmlessly for a class already registered.
WNDCLASSEXW DialogFaceClass(HINSTANCE instance, WNDPROC procedure, const wchar_t* name);

}  // namespace quillane
