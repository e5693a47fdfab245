// The controls of the program's own windows: each made in the window's font,
// and a label as high as the lines it shows.
#pragma once

#include <windows.h>

#include <string>

namespace quillane {

// A visible child control of `parent` of `system_class`, with `id` and
// `text`, in `font`, at `left`, `top` in the parent's client area, `width` by
// `height` (none, for a window that lays out its controls itself). Null when
// it cannot be made.
HWND AddChild(HWND parent, HFONT font, DWORD extended_style, const wchar_t* system_class,
              const std::wstring& text, DWORD style, int id, int left = 0, int top = 0,
              int width = 0, int height = 0);

// The height of `text`'s lines (CR LF between them) in `font`, as `window`'s
// screen draws them, with a pixel to spare above and below.
int LinesHeight(HWND window, HFONT font, const std::wstring& text);

}  // namespace quillane
