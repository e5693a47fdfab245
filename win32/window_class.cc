/*
 * Prepares a window class description without registering it.
 */
#include "win32/window_class.h"

namespace quillane {

WNDCLASSEXW DialogFaceClass(HINSTANCE instance, WNDPROC procedure, const wchar_t* name) {
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof window_class;
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance;
  window_class.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512) /* IDC_ARROW */);
  // A system colour given as a brush must be raised by one, so that colour 0 differs from no
  // brush.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = name;
  return window_class;
}

}  // namespace quillane
