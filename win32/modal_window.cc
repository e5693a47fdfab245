#include "win32/modal_window.h"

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
  if (window != nullptr) DestroyWindow(window);
  window = nullptr;
  SetActiveWindow(owner);
  if (quit) PostQuitMessage(quit_code);
  return quit;
}

HWND CreateCentredOver(HWND owner, const wchar_t* window_class, const wchar_t* title, DWORD style,
                       DWORD extended_style, int width, int height, void* parameter) {
  RECT frame{0, 0, width, height};
  AdjustWindowRectEx(&frame, style, FALSE, extended_style);
  const int frame_width = frame.right - frame.left;
  const int frame_height = frame.bottom - frame.top;
  RECT owner_rect{};
  GetWindowRect(owner, &owner_rect);
  const int left = (owner_rect.left + owner_rect.right - frame_width) / 2;
  const int top = (owner_rect.top + owner_rect.bottom - frame_height) / 2;
  return CreateWindowExW(extended_style, window_class, title, style, left < 0 ? 0 : left,
                         top < 0 ? 0 : top, frame_width, frame_height, owner, nullptr,
                         GetModuleHandleW(nullptr), parameter);
}

}  // namespace quillane
