/*
 * Creates windows centred over an owner and runs them modally with a nested message loop. The
 * caller creates the window first, then passes its handle by reference to RunModal, which loops
 * until the window's own handler has set that handle to null. A quit message also ends the loop
 * and is passed on to the loop outside.
 */
#include "win32/modal_window.h"

#include <commctrl.h>

#include "win32/window_class.h"

namespace quillane {

bool RunModal(HWND owner, HWND& window, HWND focus) {
  EnableWindow(owner, FALSE);
  ShowWindow(window, SW_SHOW);
  SetFocus(focus);
  bool quit = false;
  int quit_code = 0;
  MSG message;
  while (window != nullptr) {
    if (GetMessageW(&message, nullptr, 0, 0) <= 0) {
      quit = true;
      quit_code = static_cast<int>(message.wParam);
      break;
    }
    if (window != nullptr && IsDialogMessageW(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  // The owner first, so that activation goes back to it.
  EnableWindow(owner, TRUE);
  // Only a quit leaves the window standing here; otherwise the handle is already null.
  if (window != nullptr) DestroyWindow(window);
  window = nullptr;
  SetActiveWindow(owner);
  // The loop above has consumed the WM_QUIT, so without posting it again the outer loop would go
  // on waiting.
  if (quit) PostQuitMessage(quit_code);
  return quit;
}

HWND CreateCentredOver(HWND owner, const wchar_t* window_class, const wchar_t* title, DWORD style,
                       DWORD extended_style, int width, int height, void* parameter) {
  // The rectangle starts as the client area and grows outwards by the frame, so its left and top
  // turn negative and only the differences are of use.
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, style, FALSE, extended_style);
  const int frame_width = frame.right - frame.left;
  const int frame_height = frame.bottom - frame.top;
  RECT owner_rect{};
  GetWindowRect(owner, &owner_rect);
  // An owner from 100 to 900 and a frame 326 wide give (100 + 900 - 326) / 2 = 337. An owner from
  // 0 to 200 gives -63, which is raised to 0 below.
  const int left = (owner_rect.left + owner_rect.right - frame_width) / 2;
  const int top = (owner_rect.top + owner_rect.bottom - frame_height) / 2;
  return CreateWindowExW(extended_style, window_class, title, style, left < 0 ? 0 : left,
                         top < 0 ? 0 : top, frame_width, frame_height, owner, nullptr,
                         GetModuleHandleW(nullptr), parameter);
}

HWND CreateSizableListWindow(HWND owner, const wchar_t* window_class, WNDPROC procedure,
                             const wchar_t* title, int width, int height, void* parameter) {
  INITCOMMONCONTROLSEX list_view{sizeof list_view, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&list_view);
  const WNDCLASSEXW face = DialogFaceClass(GetModuleHandleW(nullptr), procedure, window_class);
  // From the second window on this fails because the class exists already, and the first
  // registration, with its procedure, stays in use.
  RegisterClassExW(&face);
  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
  return CreateCentredOver(owner, window_class, title, kStyle,
                           WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, width, height, parameter);
}

bool AnswerSizableWindowMessage(HWND window, UINT message, LPARAM lparam) {
  switch (message) {
    case WM_GETMINMAXINFO:
      reinterpret_cast<MINMAXINFO*>(lparam)->ptMinTrackSize = {320, 240};
      return true;
    case WM_CLOSE:
      // This only destroys the window; the handle that RunModal watches has to be set to null by
      // the window's own handler.
      DestroyWindow(window);
      return true;
    default:
      return false;
  }
}

}  // namespace quillane
