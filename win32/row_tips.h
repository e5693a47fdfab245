// The tip a list view shows over a row: the whole of what the row shows cut
// short (a file's full path), as Explorer shows a name too long for its
// column. The preview and undo windows' lists have them.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

namespace quillane {

// Has `list`, a list view, ask its parent for the tip of the row the mouse
// rests on (LVN_GETINFOTIPW).
void EnableRowTips(HWND list);

// Answers that request with `text`, in place of the row's own text, cut to
// the room the list gives.
void AnswerRowTip(NMLVGETINFOTIPW& tip, const std::wstring& text);

}  // namespace quillane
