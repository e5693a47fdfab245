/*
 * Creates child controls with their font already set, and works out how tall a text is from its
 * line feeds and the font's metrics.
 */
#include "win32/child_controls.h"

namespace quillane {

HWND AddChild(HWND parent, HFONT font, DWORD extended_style, const wchar_t* system_class,
              const std::wstring& text, DWORD style, int id, int left, int top, int width,
              int height) {
  HWND child = CreateWindowExW(extended_style, system_class, text.c_str(),
                               WS_CHILD | WS_VISIBLE | style, left, top, width, height, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                               GetModuleHandleW(nullptr), nullptr);
  if (child != nullptr) SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  return child;
}

int LinesHeight(HWND window, HFONT font, const std::wstring& text) {
  HDC context = GetDC(window);
  HGDIOBJ old_font = SelectObject(context, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(context, &metrics);
  // The old font goes back first, so that `font` is not left selected in a released context.
  SelectObject(context, old_font);
  ReleaseDC(window, context);
  int lines = 1;
  for (wchar_t c : text) lines += c == L'\n' ? 1 : 0;
  // Empty text counts as one line; two lines of a 13-pixel font without external leading give 2 *
  // 13 + 2 = 28.
  return lines * (metrics.tmHeight + metrics.tmExternalLeading) + 2;
}

}  // namespace quillane
