// The window classes of the program's own windows: each drawn on the dialog
// face with the arrow cursor, like the system's dialogs, and handled by the
// object that stands for the window.
#pragma once

#include <windows.h>

namespace quillane {

// A class `name` whose windows `procedure` handles, to be filled in further
// (an icon) or registered as it is with RegisterClassExW, which fails
// harmlessly for a class already registered.
WNDCLASSEXW DialogFaceClass(HINSTANCE instance, WNDPROC procedure, const wchar_t* name);

// The procedure of windows that an `Owner` stands for, the object given as
// CreateWindowExW's last parameter: it is kept in the window's user data at
// WM_NCCREATE, and from then on every message goes to
//   LRESULT Owner::HandleMessage(HWND window, UINT message, WPARAM, LPARAM)
// (which befriends this template when it is private). The few messages a
// window gets before WM_NCCREATE go to DefWindowProcW.
template <class Owner>
LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    SetWindowLongPtrW(
        window, GWLP_USERDATA,
        reinterpret_cast<LONG_PTR>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams));
  }
  auto* owner = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (owner == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  return owner->HandleMessage(window, message, wparam, lparam);
}

}  // namespace quillane
