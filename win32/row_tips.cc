#include "win32/row_tips.h"

#include <algorithm>
#include <cwchar>

namespace quillane {

void EnableRowTips(HWND list) {
  SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_INFOTIP, LVS_EX_INFOTIP);
}

void AnswerRowTip(NMLVGETINFOTIPW& tip, const std::wstring& text) {
  if (tip.pszText == nullptr || tip.cchTextMax <= 0) return;
  // The list may have put the row's text there already, for a tip that
  // adds to it; the path holds it whole, so it replaces it.
  const std::size_t room = static_cast<std::size_t>(tip.cchTextMax) - 1;
  const std::size_t length = std::min(text.size(), room);
  std::wmemcpy(tip.pszText, text.data(), length);
  tip.pszText[length] = L'\0';
}

}  // namespace quillane
