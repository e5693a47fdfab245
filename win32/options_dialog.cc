/*
 * Asks for the search options in a modal window and returns them, or nothing when the user backs
 * out. Ask creates the window and its controls, then waits in RunModal while HandleMessage reacts
 * to the buttons. The two share window_ and confirmed_: confirming stores what Read finds in the
 * controls, and setting window_ to null ends the wait.
 */
#include "win32/options_dialog.h"

#include "platform/wide_path_windows.h"
#include "win32/modal_window.h"
#include "win32/wide_text.h"
#include "win32/window_class.h"

namespace quillane {
namespace {

constexpr wchar_t kWindowClass[] = L"QuillaneOptions";
constexpr int kClientWidth = 320;
constexpr int kClientHeight = 150;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExtendedStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

}  // namespace

std::optional<FormOptions> Win32OptionsDialog::Ask(const FormOptions& options) {
  // Drops the answer of an earlier call, which would otherwise be returned when this one is
  // cancelled.
  confirmed_.reset();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const WNDCLASSEXW dialog_class =
      DialogFaceClass(instance, &OwnedWindowProc<Win32OptionsDialog>, kWindowClass);
  RegisterClassExW(&dialog_class);
  window_ = CreateCentredOver(owner_, kWindowClass, L"选项", kStyle, kExtendedStyle, kClientWidth,
                              kClientHeight, this);
  if (window_ == nullptr) return std::nullopt;
  CreateControls(options);

  // A quit discards the answer even if one was stored; the focus starts in the masks box.
  if (RunModal(owner_, window_, GetDlgItem(window_, kMasksId))) return std::nullopt;
  // Still empty unless the confirm button was pressed.
  return confirmed_;
}

// Needs window_ to exist already, as the controls' parent. The order of creation is also the order
// in which Tab visits them.
void Win32OptionsDialog::CreateControls(const FormOptions& options) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto create = [&](DWORD extended, const wchar_t* control_class, const std::wstring& text,
                    DWORD style, int id, int x, int y, int w, int h) {
    HWND control = CreateWindowExW(
        extended, control_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  HWND regex =
      create(0, L"BUTTON", L"正则表达式", BS_AUTOCHECKBOX | WS_TABSTOP, kRegexId, 12, 10, 200, 17);
  HWND preserve = create(0, L"BUTTON", L"保留大小写", BS_AUTOCHECKBOX | WS_TABSTOP, kPreserveCaseId,
                         12, 32, 200, 17);
  SendMessageW(regex, BM_SETCHECK, options.Regex ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(preserve, BM_SETCHECK, options.PreserveCase ? BST_CHECKED : BST_UNCHECKED, 0);
  // The labels share the id -1 because nothing looks them up again.
  create(0, L"STATIC", L"文件类型：", SS_LEFT, -1, 12, 60, 70, 14);
  create(WS_EX_CLIENTEDGE, L"EDIT", WideFromUtf8(options.Masks), ES_AUTOHSCROLL | WS_TABSTOP,
         kMasksId, 84, 57, 224, 20);
  create(0, L"STATIC", L"排除：", SS_LEFT, -1, 12, 88, 70, 14);
  create(WS_EX_CLIENTEDGE, L"EDIT", WideFromUtf8(options.Exclusions), ES_AUTOHSCROLL | WS_TABSTOP,
         kExclusionsId, 84, 85, 224, 20);
  // The cancel button ends at 219 + 89 = 308, level with the edit boxes (84 + 224), which leaves a
  // 12-pixel margin in the 320-pixel client area.
  create(0, L"BUTTON", L"确定", BS_DEFPUSHBUTTON | WS_TABSTOP, kConfirmId, 124, 116, 89, 25);
  create(0, L"BUTTON", L"取消", BS_PUSHBUTTON | WS_TABSTOP, kCancelId, 219, 116, 89, 25);
}

// Reads the live controls, so it has to run before the window is destroyed.
FormOptions Win32OptionsDialog::Read() const {
  FormOptions options;
  options.Regex = SendMessageW(GetDlgItem(window_, kRegexId), BM_GETCHECK, 0, 0) == BST_CHECKED;
  options.PreserveCase =
      SendMessageW(GetDlgItem(window_, kPreserveCaseId), BM_GETCHECK, 0, 0) == BST_CHECKED;
  // Masks are matched against names, which the engine holds in UTF-8.
  options.Masks = WindowUtf8Text(GetDlgItem(window_, kMasksId)).value_or(std::string());
  // Text that cannot be fetched counts as empty, as for the masks.
  options.Exclusions = WindowUtf8Text(GetDlgItem(window_, kExclusionsId)).value_or(std::string());
  return options;
}

LRESULT Win32OptionsDialog::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // While window_ is null, as it can be during creation, only the parameter identifies the window.
  if (window_ == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kConfirmId) {
        // The order matters: destroying the window takes its child controls with it, so their
        // contents are saved first.
        confirmed_ = Read();
        DestroyWindow(window_);
        // RunModal holds a reference to this member and stops once it is null.
        window_ = nullptr;
        return 0;
      }
      if (LOWORD(wparam) == kCancelId) {
        DestroyWindow(window_);
        window_ = nullptr;
        return 0;
      }
      break;
    // Closing from the title bar leaves confirmed_ empty, just as the cancel button does.
    case WM_CLOSE:
      DestroyWindow(window_);
      window_ = nullptr;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace quillane
