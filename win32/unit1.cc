#include "win32/unit1.h"

#include <commctrl.h>
#include <shlobj.h>

#include <stdexcept>
#include <thread>

#include "commands/preview_commands.h"
#include "commands/undo_commands.h"
#include "platform/wide_path_windows.h"
#include "win32/command_guard.h"
#include "win32/options_dialog.h"
#include "win32/preview_window.h"
#include "win32/undo_window.h"
#include "win32/wide_text.h"
#include "win32/window_class.h"

using quillane::DialogFaceClass;
using quillane::FormCheckBox;
using quillane::FormComboBox;

namespace {

constexpr wchar_t kWindowClass[] = L"TForm1";
constexpr COLORREF kBlue = RGB(0, 0, 255);
// How far a combo box's list drops down; the closed box keeps its layout height.
constexpr int kDropDownHeight = 200;
constexpr int kListItemHeight = 12;

// The hosted run's thread says it has ended.
constexpr UINT kRunEndedMessage = WM_APP + 1;
// The hosted run's thread hands over a call (lparam: const std::function<void()>*).
constexpr UINT kCallMessage = WM_APP + 2;
// Folder's text has changed, or is about to once its list's choice is in the
// edit: 撤销 looks again.
constexpr UINT kFolderChangedMessage = WM_APP + 3;
constexpr UINT_PTR kProgressTimer = 1;

// A fixed single border and a title bar with the system menu and close only.
constexpr DWORD kFormStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;

struct ControlClass {
  const wchar_t* system_class;
  DWORD style;
};

ControlClass SystemClassFor(const std::string& layout_class) {
  if (layout_class == "TLabel") return {L"STATIC", SS_LEFT | SS_NOPREFIX};
  if (layout_class == "TButton") return {L"BUTTON", BS_PUSHBUTTON | WS_TABSTOP};
  if (layout_class == "TCheckBox") return {L"BUTTON", BS_AUTOCHECKBOX | WS_TABSTOP};
  // Owner-drawn list items, so that they are as high as the layout says
  // whatever the font's own height is.
  if (layout_class == "TComboBox") {
    return {L"COMBOBOX", CBS_DROPDOWN | CBS_AUTOHSCROLL | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS |
                             WS_VSCROLL | WS_TABSTOP};
  }
  throw std::runtime_error("unknown control class in the layout: " + layout_class);
}

void RegisterFormClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSEXW form_class = DialogFaceClass(instance, procedure, kWindowClass);
  form_class.hIcon = LoadIconW(instance, L"MAINICON");
  form_class.hIconSm = static_cast<HICON>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                     GetSystemMetrics(SM_CXSMICON),
                                                     GetSystemMetrics(SM_CYSMICON), 0));
  RegisterClassExW(&form_class);
}

// Only moving and closing are left in the system menu.
void TrimSystemMenu(HWND window) {
  HMENU menu = GetSystemMenu(window, FALSE);
  for (UINT command : {SC_RESTORE, SC_SIZE, SC_MINIMIZE, SC_MAXIMIZE})
    DeleteMenu(menu, command, MF_BYCOMMAND);
}

}  // namespace

TForm1::TForm1(const quillane::FormLayout& layout, quillane::Env& env) : env_(env) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  RegisterFormClass(instance, &quillane::OwnedWindowProc<TForm1>);
  RECT frame{0, 0, layout.ClientWidth, layout.ClientHeight};
  AdjustWindowRectEx(&frame, kFormStyle, FALSE, WS_EX_CONTROLPARENT);
  int width = frame.right - frame.left;
  int height = frame.bottom - frame.top;
  int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  // The layout leaves the caption empty; FormCreate sets it.
  window_ = CreateWindowExW(WS_EX_CONTROLPARENT, kWindowClass, L"", kFormStyle, left, top, width,
                            height, nullptr, nullptr, instance, this);
  if (window_ == nullptr) throw std::runtime_error("cannot create the main window");
  TrimSystemMenu(window_);
  // The title bar and the task bar show MAINICON.
  SendMessageW(window_, WM_SETICON, ICON_BIG,
               reinterpret_cast<LPARAM>(LoadIconW(instance, L"MAINICON")));
  SendMessageW(window_, WM_SETICON, ICON_SMALL,
               reinterpret_cast<LPARAM>(LoadImageW(instance, L"MAINICON", IMAGE_ICON,
                                                   GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), 0)));
  font_ = CreateFontW(-layout.FontHeight, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, GB2312_CHARSET,
                      OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                      DEFAULT_PITCH | FF_DONTCARE, layout.FontName.c_str());
  // Control ids start above those of the dialog manager's own commands
  // (IDOK, IDCANCEL...), which Enter and Escape send.
  int id = 100;
  for (const quillane::ControlLayout& control : layout.Controls) CreateControl(control, id++);
  for (const quillane::ControlLayout& control : layout.Controls) {
    if (control.Name == "Folder") start_folder_ = quillane::Utf8FromWide(control.Text);
  }
  FormCreate();
}

TForm1::~TForm1() {
  if (window_ != nullptr) DestroyWindow(window_);
  if (font_ != nullptr) DeleteObject(font_);
}

void TForm1::CreateControl(const quillane::ControlLayout& control, int id) {
  ControlClass control_class = SystemClassFor(control.ClassName);
  bool is_combo = control.ClassName == "TComboBox";
  int height = is_combo ? control.Height + kDropDownHeight : control.Height;
  HWND handle = CreateWindowExW(0, control_class.system_class, control.Text.c_str(),
                                WS_CHILD | WS_VISIBLE | control_class.style, control.Left,
                                control.Top, control.Width, height, window_,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                GetModuleHandleW(nullptr), nullptr);
  if (handle == nullptr) throw std::runtime_error("cannot create control " + control.Name);
  SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
  if (is_combo) {
    // The closed box's height follows its selection field, and systems differ
    // in what they add to the height asked for; adjust until the box is as
    // high as the layout says.
    LRESULT field = SendMessageW(handle, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
    for (int attempt = 0; attempt < 4; ++attempt) {
      RECT box;
      GetWindowRect(handle, &box);
      int difference = control.Height - (box.bottom - box.top);
      if (difference == 0 || field + difference <= 0) break;
      field += difference;
      SendMessageW(handle, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), field);
    }
  }
  if (control.Checked) SendMessageW(handle, BM_SETCHECK, BST_CHECKED, 0);
  if (control.Blue) blue_label_ = handle;
  if (control.Name == "Folder") {
    SetWindowSubclass(handle, &TForm1::FolderProc, 0, reinterpret_cast<DWORD_PTR>(this));
  }
  controls_.emplace_back(control.Name, handle);
}

void TForm1::DrawListItem(const DRAWITEMSTRUCT& draw) {
  bool selected = (draw.itemState & ODS_SELECTED) != 0;
  FillRect(draw.hDC, &draw.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  if (draw.itemID != static_cast<UINT>(-1)) {
    LRESULT length = SendMessageW(draw.hwndItem, CB_GETLBTEXTLEN, draw.itemID, 0);
    std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
    length = SendMessageW(draw.hwndItem, CB_GETLBTEXT, draw.itemID,
                          reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
    HGDIOBJ old_font = SelectObject(draw.hDC, font_);
    SetBkMode(draw.hDC, TRANSPARENT);
    SetTextColor(draw.hDC, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
    RECT text_rect = draw.rcItem;
    text_rect.left += 2;
    DrawTextW(draw.hDC, text.c_str(), static_cast<int>(text.size()), &text_rect,
              DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(draw.hDC, old_font);
  }
  if (draw.itemState & ODS_FOCUS) DrawFocusRect(draw.hDC, &draw.rcItem);
}

void TForm1::Show(int show_command) {
  ShowWindow(window_, show_command);
  UpdateWindow(window_);
  SetFocus(Control("Button1"));
}

HWND TForm1::Control(const char* name) const {
  for (const auto& [control_name, handle] : controls_) {
    if (control_name == name) return handle;
  }
  throw std::logic_error(std::string("no control ") + name + " in the layout");
}

HWND TForm1::Combo(FormComboBox box) const {
  switch (box) {
    case FormComboBox::kSearch:
      return Control("richedit1");
    case FormComboBox::kReplace:
      return Control("richedit2");
    case FormComboBox::kFolder:
      break;
  }
  return Control("Folder");
}

LRESULT TForm1::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) window_ = window;
  if (window_ == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  ++dispatch_depth_;
  LRESULT result =
      quillane::DispatchGuarded(window, [&] { return HandleGuarded(message, wparam, lparam); });
  // Only once the command and the error box that may end it are done.
  if (--dispatch_depth_ == 0 && close_after_command_ && window_ != nullptr) {
    close_after_command_ = false;
    PostMessageW(window_, WM_CLOSE, 0, 0);
  }
  return result;
}

LRESULT TForm1::HandleGuarded(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (HIWORD(wparam) == BN_CLICKED) {
        HWND sender = reinterpret_cast<HWND>(lparam);
        quillane::DispatchGuarded(window_, [&] {
          ClickButton(sender);
          return LRESULT{0};
        });
        // Any command may have run or undone a run of the folder, also one
        // that an error ended.
        RefreshUndoButton();
        return 0;
      }
      if (reinterpret_cast<HWND>(lparam) == Combo(FormComboBox::kFolder)) {
        if (HIWORD(wparam) == CBN_EDITCHANGE) RefreshUndoButton();
        // The list's choice reaches the edit only after this notification.
        if (HIWORD(wparam) == CBN_SELCHANGE) PostMessageW(window_, kFolderChangedMessage, 0, 0);
        return 0;
      }
      break;
    case kFolderChangedMessage:
      RefreshUndoButton();
      return 0;
    case WM_MEASUREITEM: {
      auto* measure = reinterpret_cast<MEASUREITEMSTRUCT*>(lparam);
      if (measure->CtlType == ODT_COMBOBOX && measure->itemID != static_cast<UINT>(-1)) {
        measure->itemHeight = kListItemHeight;
      }
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* draw = reinterpret_cast<DRAWITEMSTRUCT*>(lparam);
      if (draw->CtlType != ODT_COMBOBOX) break;
      DrawListItem(*draw);
      return TRUE;
    }
    case DM_GETDEFID: {
      // Enter clicks the focused button, as Space does.
      HWND focus = GetFocus();
      for (const char* name : {"Button1", "Button3", "Button5", "Button6", "Button7", "Button8"}) {
        HWND button = Control(name);
        if (focus == button) return MAKELRESULT(GetDlgCtrlID(button), DC_HASDEFID);
      }
      return 0;
    }
    case WM_ACTIVATE:
      // The focus comes back to where it was when the window is activated
      // again, after a message box for instance.
      if (LOWORD(wparam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) focus_before_deactivation_ = focus;
      } else if (focus_before_deactivation_ != nullptr && IsWindow(focus_before_deactivation_)) {
        SetFocus(focus_before_deactivation_);
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      if (reinterpret_cast<HWND>(lparam) == blue_label_) {
        HDC context = reinterpret_cast<HDC>(wparam);
        SetTextColor(context, kBlue);
        SetBkColor(context, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      break;
    case WM_SETCURSOR:
      if (cursor_before_busy_ != nullptr) {
        SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514) /* IDC_WAIT */));
        return TRUE;
      }
      break;
    case kRunEndedMessage:
      run_ended_ = true;
      return 0;
    case kCallMessage: {
      // A quit that a message box has ended at and posted again is not yet
      // taken by the run's loop, but it is the program's quit already: a
      // notice asked for after it would be a box that closes at once.
      MSG pending_quit;
      if (hosting_ != nullptr && !hosting_->IsQuitRequested() &&
          PeekMessageW(&pending_quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) {
        hosting_->RequestQuit();
      }
      (*reinterpret_cast<const std::function<void()>*>(lparam))();
      // A message box re-enables its owner when it closes.
      if (hosting_ != nullptr) EnableWindow(window_, FALSE);
      return 0;
    }
    case WM_TIMER:
      if (wparam == kProgressTimer) {
        RefreshProgress();
        return 0;
      }
      break;
    case WM_CLOSE:
      // During a run the close request cancels it; the window closes once
      // the run's summary is dismissed.
      if (hosting_ != nullptr) {
        hosting_->RequestClose();
        return 0;
      }
      DestroyWindow(window_);
      return 0;
    case WM_ENDSESSION:
      // The session ends, and once this returns the system may end the
      // program at any moment: a run in hand is told to quit and waited for
      // here, messages going on, so that it stops between two files.
      if (wparam != FALSE && hosting_ != nullptr) {
        if (!hosting_->IsQuitRequested()) hosting_->RequestQuit();
        PumpUntilRunEnded();
      }
      return 0;
    case WM_DESTROY:
      window_ = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

void TForm1::FormCreate() {
  quillane::InitFormTexts(*this, start_folder_);
  RefreshUndoButton();
}

void TForm1::ClickButton(HWND sender) {
  if (sender == Control("Button1")) {
    Button1Click();
  } else if (sender == Control("Button3")) {
    Button3Click();
  } else if (sender == Control("Button5")) {
    Button5Click();
  } else if (sender == Control("Button6")) {
    Button6Click();
  } else if (sender == Control("Button7")) {
    Button7Click();
  } else if (sender == Control("Button8")) {
    Button8Click();
  }
}

void TForm1::RefreshUndoButton() {
  // During a run its records are being written; the command looks once it
  // has ended.
  if (hosting_ != nullptr || window_ == nullptr) return;
  HWND undo = Control("Button8");
  const bool enabled = quillane::HasRunToUndo(env_, FolderPath());
  EnableWindow(undo, enabled);
  // A disabled button keeps no focus: it goes on to the next control, as the
  // tab key would take it.
  if (enabled) return;
  HWND next = GetNextDlgTabItem(window_, undo, FALSE);
  if (GetFocus() == undo) SetFocus(next);
  if (focus_before_deactivation_ == undo) focus_before_deactivation_ = next;
}

LRESULT CALLBACK TForm1::FolderProc(HWND folder, UINT message, WPARAM wparam, LPARAM lparam,
                                    UINT_PTR, DWORD_PTR self) {
  const LRESULT result = DefSubclassProc(folder, message, wparam, lparam);
  if (message == WM_SETTEXT) {
    PostMessageW(reinterpret_cast<TForm1*>(self)->window_, kFolderChangedMessage, 0, 0);
  }
  return result;
}

void TForm1::Button1Click() { quillane::ReplaceAllFromForm(*this, env_, *this); }

void TForm1::Button3Click() { quillane::BrowseForFolder(*this); }

void TForm1::Button5Click() { PostMessageW(window_, WM_CLOSE, 0, 0); }

void TForm1::Button6Click() {
  quillane::Win32PreviewWindow window(window_, font_, env_);
  quillane::PreviewFromForm(*this, window, env_, *this);
}

void TForm1::Button7Click() {
  quillane::Win32OptionsDialog dialog(window_, font_);
  if (std::optional<quillane::FormOptions> options = dialog.Ask(options_)) {
    options_ = *options;
    SetLabel5Caption(quillane::Label5CaptionFor(options_));
  }
}

void TForm1::Button8Click() {
  quillane::Win32UndoWindow window(window_, font_);
  quillane::UndoFromForm(*this, window, env_, *this);
}

void TForm1::ReportMissingFolder() { quillane::ShowMissingFolderBox(*this); }

void TForm1::ShowMessage(quillane::TextView text, quillane::TextView title,
                         quillane::MessageIcon icon) {
  MessageBoxW(window_, quillane::WideFromText(text, quillane::kOwnTextCodePage).c_str(),
              quillane::WideFromText(title, quillane::kOwnTextCodePage).c_str(),
              MB_OK | (icon == quillane::MessageIcon::kError ? MB_ICONERROR : 0));
}

void TForm1::SetCaption(quillane::TextView caption) {
  SetWindowTextW(window_, quillane::WideFromText(caption, quillane::kOwnTextCodePage).c_str());
}

void TForm1::SetLabel5Caption(quillane::TextView caption) {
  SetWindowTextW(Control("Label5"),
                 quillane::WideFromText(caption, quillane::kOwnTextCodePage).c_str());
}

quillane::Text TForm1::ComboText(FormComboBox box) const {
  return quillane::WindowAnsiText(Combo(box));
}

std::optional<std::string> TForm1::ComboUnicodeText(FormComboBox box) const {
  return quillane::WindowUtf8Text(Combo(box));
}

// A path of any name: the box's wide text in UTF-8, the form the Env takes.
// A lone surrogate, which no UTF-8 text holds, leaves an empty path: a folder
// that does not exist.
quillane::Text TForm1::FolderPath() const {
  return quillane::WindowUtf8Text(Combo(FormComboBox::kFolder)).value_or(quillane::Text());
}

std::wstring TForm1::WideForBox(FormComboBox box, quillane::TextView text) {
  return box == FormComboBox::kFolder ? quillane::WideFromUtf8(text)
                                      : quillane::WideFromText(text, CP_ACP);
}

void TForm1::SetComboText(FormComboBox box, quillane::TextView text) {
  SetWindowTextW(Combo(box), WideForBox(box, text).c_str());
}

void TForm1::AppendToList(FormComboBox box, quillane::TextView item) {
  SendMessageW(Combo(box), CB_ADDSTRING, 0,
               reinterpret_cast<LPARAM>(WideForBox(box, item).c_str()));
}

bool TForm1::IsChecked(FormCheckBox box) const {
  const char* names[] = {"CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4"};
  return SendMessageW(Control(names[static_cast<int>(box)]), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

std::optional<quillane::Text> TForm1::PickFolder(quillane::TextView prompt) {
  std::wstring title = quillane::WideFromText(prompt, quillane::kOwnTextCodePage);
  wchar_t display_name[MAX_PATH] = L"";
  BROWSEINFOW browse{};
  browse.hwndOwner = window_;  // modal: Form1 is disabled while it is open
  browse.pidlRoot = nullptr;   // the whole shell namespace, from the desktop
  browse.pszDisplayName = display_name;
  browse.lpszTitle = title.c_str();
  browse.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&browse);
  if (chosen == nullptr) return std::nullopt;
  // Room for a path of any length the system can give.
  std::wstring path(32768, L'\0');
  BOOL has_path =
      SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT);
  if (!has_path) has_path = SHGetPathFromIDListW(chosen, path.data());
  CoTaskMemFree(chosen);
  if (!has_path) return std::nullopt;
  path.resize(wcslen(path.c_str()));
  bool convertible = false;
  quillane::Text utf8 = quillane::Utf8FromWide(path, &convertible);
  if (!convertible) return std::nullopt;
  return utf8;
}

void TForm1::SetBusy(bool busy) {
  if (busy) {
    cursor_before_busy_ = SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32514) /* IDC_WAIT */));
    if (cursor_before_busy_ == nullptr)
      cursor_before_busy_ = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  } else {
    SetCursor(cursor_before_busy_);
    cursor_before_busy_ = nullptr;
  }
}

void TForm1::HostRun(quillane::HostedRun& run) {
  hosting_ = &run;
  run_ended_ = false;
  // As under a modal box: the window paints but takes no input.
  EnableWindow(window_, FALSE);
  SetTimer(window_, kProgressTimer, static_cast<UINT>(quillane::kProgressRefresh.count()), nullptr);
  HWND window = window_;
  std::thread worker([&run, window] {
    run.Work();
    PostMessageW(window, kRunEndedMessage, 0, 0);
  });
  quit_during_run_ = false;
  PumpUntilRunEnded();
  worker.join();
  KillTimer(window_, kProgressTimer);
  // The owner first, so that activation comes back to it and not to another
  // program's window.
  EnableWindow(window_, TRUE);
  progress_box_.reset();
  hosting_ = nullptr;
  if (quit_during_run_) PostQuitMessage(quit_code_during_run_);
}

void TForm1::PumpUntilRunEnded() {
  MSG message;
  while (!run_ended_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got < 0) continue;
    if (got == 0) {
      // WM_QUIT: the program is to end. The run is cancelled, and messages
      // go on until it has ended: its thread may still wait for this one (a
      // notice it sends). HostRun posts the quit again then.
      quit_during_run_ = true;
      quit_code_during_run_ = static_cast<int>(message.wParam);
      if (!hosting_->IsQuitRequested()) hosting_->RequestQuit();
      continue;
    }
    if (progress_box_ != nullptr && IsDialogMessageW(progress_box_->Handle(), &message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void TForm1::RefreshProgress() {
  if (hosting_ == nullptr) return;
  if (progress_box_ == nullptr && hosting_->IsProgressBoxDue(quillane::HostedRun::Clock::now())) {
    progress_box_ = std::make_unique<quillane::ProgressBox>(window_, font_, *hosting_);
  }
  if (progress_box_ != nullptr) progress_box_->Refresh();
}

void TForm1::CallOnWindowThread(const std::function<void()>& call) {
  if (GetCurrentThreadId() == window_thread_) {
    call();
  } else {
    // Handled on the window's thread, within whatever loop it is in, while
    // this thread waits.
    SendMessageW(window_, kCallMessage, 0, reinterpret_cast<LPARAM>(&call));
  }
}

void TForm1::CloseWindow() { close_after_command_ = true; }
