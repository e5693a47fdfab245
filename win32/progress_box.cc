#include "win32/progress_box.h"

#include "platform/wide_path_windows.h"
#include "win32/child_controls.h"
#include "win32/wide_text.h"
#include "win32/window_class.h"

namespace quillane {
namespace {

constexpr wchar_t kBoxClass[] = L"QuillaneProgress";
constexpr int kClientWidth = 340;
constexpr int kClientHeight = 92;
constexpr DWORD kBoxStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;

}  // namespace

ProgressBox::ProgressBox(HWND owner, HFONT font, HostedRun& run) : run_(run) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const WNDCLASSEXW box_class = DialogFaceClass(instance, &OwnedWindowProc<ProgressBox>, kBoxClass);
  RegisterClassExW(&box_class);
  RECT frame{0, 0, kClientWidth, kClientHeight};
  AdjustWindowRectEx(&frame, kBoxStyle, FALSE, WS_EX_DLGMODALFRAME);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  RECT over{};
  GetWindowRect(owner, &over);
  const int left = over.left + (over.right - over.left - width) / 2;
  const int top = over.top + (over.bottom - over.top - height) / 2;
  window_ = CreateWindowExW(WS_EX_DLGMODALFRAME, kBoxClass,
                            WideFromText(run.ProgressTitle(), kOwnTextCodePage).c_str(), kBoxStyle,
                            left, top, width, height, owner, nullptr, instance, this);
  if (window_ == nullptr) return;
  files_done_ =
      AddChild(window_, font, 0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 100, 12, 10, 316, 14);
  folder_ = AddChild(window_, font, 0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_PATHELLIPSIS, 101,
                     12, 30, 316, 14);
  cancel_ = AddChild(window_, font, 0, L"BUTTON", WideFromText(kCancelCaption, kOwnTextCodePage),
                     BS_DEFPUSHBUTTON | WS_TABSTOP, IDCANCEL, (kClientWidth - 89) / 2, 56, 89, 25);
  Refresh();
  ShowWindow(window_, SW_SHOW);
  SetFocus(cancel_);
}

ProgressBox::~ProgressBox() {
  if (window_ != nullptr) DestroyWindow(window_);
}

void ProgressBox::Refresh() {
  const RunProgress progress = run_.Progress();
  SetWindowTextW(files_done_,
                 WideFromText(FormatFilesDone(progress.FilesDone), kOwnTextCodePage).c_str());
  // Paths are UTF-8, the file system's names as the Env gave them.
  SetWindowTextW(folder_, WideFromUtf8(progress.Folder).c_str());
}

void ProgressBox::CancelRun() {
  // The box stays up, its button spent, until the files in hand are done.
  run_.Cancel();
  EnableWindow(cancel_, FALSE);
}

LRESULT ProgressBox::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // The button, Escape (which the dialog manager turns into IDCANCEL) and
  // the close button all cancel; none of them closes the box.
  if ((message == WM_COMMAND && LOWORD(wparam) == IDCANCEL) || message == WM_CLOSE) {
    CancelRun();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace quillane
