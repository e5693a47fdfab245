// The program's own modal windows (the preview, the options): shown over
// their owner, which takes no input meanwhile, with their messages handled
// until they close, as a message box would.
#pragma once

#include <windows.h>

namespace quillane {

// Disables `owner`, shows `window` with the focus on `focus`, and handles
// messages until `window` is null (its handler destroys it and sets it so)
// or the program is told to quit. Then enables the owner, destroys what is
// left of the window, gives the owner the activation back and, on a quit,
// posts the quit again for the loop above. Returns whether it was told to
// quit.
bool RunModal(HWND owner, HWND& window, HWND focus);

// A window of class `window_class` with a client area of `width` by
// `height`, centred over `owner` (kept on the screen's top left), not shown
// yet; `parameter` reaches its WM_NCCREATE. Null when it cannot be made.
HWND CreateCentredOver(HWND owner, const wchar_t* window_class, const wchar_t* title, DWORD style,
                       DWORD extended_style, int width, int height, void* parameter);

// A window with lists in it that the user may resize (the preview, the undo
// window), made as CreateCentredOver makes one, its class registered for
// `procedure` first.
HWND CreateSizableListWindow(HWND owner, const wchar_t* window_class, WNDPROC procedure,
                             const wchar_t* title, int width, int height, void* parameter);

// Answers what every such window answers alike: its least size, and its
// close box, which destroys it. Returns whether `message` was one of them.
bool AnswerSizableWindowMessage(HWND window, UINT message, LPARAM lparam);

}  // namespace quillane
