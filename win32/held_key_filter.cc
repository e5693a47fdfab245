#include "win32/held_key_filter.h"

namespace quillane {

bool IsHeldEnterOrEscapeRepeat(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  if (message.wParam != VK_RETURN && message.wParam != VK_ESCAPE) return false;
  constexpr LPARAM kWasDown = LPARAM{1} << 30;
  return (message.lParam & kWasDown) != 0;
}

HeldKeyFilter::HeldKeyFilter()
    : hook_(SetWindowsHookExW(WH_MSGFILTER, &HeldKeyFilter::FilterProc, nullptr,
                              GetCurrentThreadId())) {}

HeldKeyFilter::~HeldKeyFilter() {
  if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
}

LRESULT CALLBACK HeldKeyFilter::FilterProc(int code, WPARAM wparam, LPARAM lparam) {
  // The dialog loops hand each message here (CallMsgFilter) before they act
  // on it; a nonzero answer drops it.
  if (code >= 0 && IsHeldEnterOrEscapeRepeat(*reinterpret_cast<const MSG*>(lparam))) return TRUE;
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

}  // namespace quillane
