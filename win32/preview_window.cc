#include "win32/preview_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include "platform/wide_path_windows.h"
#include "win32/modal_window.h"
#include "win32/wide_text.h"
#include "win32/window_class.h"

namespace quillane {
namespace {

constexpr wchar_t kWindowClass[] = L"QuillanePreview";
constexpr int kMargin = 8;
constexpr int kButtonWidth = 89;
constexpr int kButtonHeight = 25;
constexpr int kClientWidth = 600;
constexpr int kClientHeight = 440;
constexpr int kColumnWidths[kPreviewColumnCount] = {380, 100, 80};

// The engine's paths are UTF-8 on Windows; the program's own texts are code
// page 936.
std::wstring PathText(TextView path) { return WideFromUtf8(path); }
std::wstring OwnText(TextView text) { return WideFromText(text, kOwnTextCodePage); }

}  // namespace

PreviewChoice Win32PreviewWindow::ShowPreview(PreviewResult& result) {
  result_ = &result;
  choice_ = PreviewChoice::kClose;
  INITCOMMONCONTROLSEX list_view{sizeof list_view, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&list_view);
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const WNDCLASSEXW preview_class =
      DialogFaceClass(instance, &Win32PreviewWindow::WindowProc, kWindowClass);
  RegisterClassExW(&preview_class);
  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_CLIPCHILDREN;
  window_ = CreateCentredOver(owner_, kWindowClass, OwnText(kPreviewCaption).c_str(), kStyle,
                              WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT, kClientWidth,
                              kClientHeight, this);
  if (window_ == nullptr) return PreviewChoice::kClose;
  CreateControls();
  LayOut();

  RunModal(owner_, window_, close_);
  result_ = nullptr;
  return choice_;
}

void Win32PreviewWindow::CreateControls() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  auto create = [&](DWORD extended, const wchar_t* control_class, const std::wstring& text,
                    DWORD style, int id) {
    HWND control = CreateWindowExW(
        extended, control_class, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  const std::wstring summary = OwnText(PreviewSummary(*result_));
  summary_ = create(0, L"STATIC", summary, SS_LEFT | SS_NOPREFIX, kSummaryId);
  // As high as its lines in the window's font, whatever that font's height.
  HDC context = GetDC(summary_);
  HGDIOBJ old_font = SelectObject(context, font_);
  TEXTMETRICW metrics{};
  GetTextMetricsW(context, &metrics);
  SelectObject(context, old_font);
  ReleaseDC(summary_, context);
  int lines = 1;
  for (wchar_t c : summary) lines += c == L'\n' ? 1 : 0;
  summary_height_ = lines * (metrics.tmHeight + metrics.tmExternalLeading) + 2;
  files_ =
      create(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
             LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP, kFilesId);
  replace_all_ = create(0, L"BUTTON", OwnText(kPreviewReplaceAllCaption),
                        BS_PUSHBUTTON | WS_TABSTOP, kReplaceAllId);
  close_ =
      create(0, L"BUTTON", OwnText(kPreviewCloseCaption), BS_DEFPUSHBUTTON | WS_TABSTOP, kCloseId);
  SendMessageW(files_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  for (int column = 0; column < kPreviewColumnCount; ++column) {
    std::wstring title = OwnText(PreviewColumnTitle(static_cast<PreviewColumn>(column)));
    LVCOLUMNW column_info{};
    column_info.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column_info.pszText = title.data();
    column_info.cx = kColumnWidths[column];
    column_info.iSubItem = column;
    SendMessageW(files_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&column_info));
  }
  // A virtual list: only the count is handed over; the rows stay in the result.
  SendMessageW(files_, LVM_SETITEMCOUNT, static_cast<WPARAM>(result_->Rows.size()),
               LVSICF_NOINVALIDATEALL);
}

void Win32PreviewWindow::LayOut() {
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right - kMargin * 2;
  const int buttons_top = client.bottom - kMargin - kButtonHeight;
  const int list_top = kMargin + summary_height_ + kMargin;
  MoveWindow(summary_, kMargin, kMargin, width, summary_height_, TRUE);
  MoveWindow(files_, kMargin, list_top, width, buttons_top - kMargin - list_top, TRUE);
  MoveWindow(close_, client.right - kMargin - kButtonWidth, buttons_top, kButtonWidth,
             kButtonHeight, TRUE);
  MoveWindow(replace_all_, client.right - kMargin * 2 - kButtonWidth * 2, buttons_top, kButtonWidth,
             kButtonHeight, TRUE);
}

LRESULT CALLBACK Win32PreviewWindow::WindowProc(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  if (message == WM_NCCREATE) {
    auto* self =
        static_cast<Win32PreviewWindow*>(reinterpret_cast<CREATESTRUCTW*>(lparam)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32PreviewWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr || self->window_ == nullptr || self->result_ == nullptr) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  return self->HandleMessage(message, wparam, lparam);
}

LRESULT Win32PreviewWindow::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kReplaceAllId) {
        choice_ = PreviewChoice::kReplaceAll;
        DestroyWindow(window_);
        return 0;
      }
      if (LOWORD(wparam) == kCloseId) {
        DestroyWindow(window_);
        return 0;
      }
      break;
    case WM_NOTIFY:
      return OnNotify(*reinterpret_cast<const NMHDR*>(lparam));
    case WM_SIZE:
      LayOut();
      return 0;
    case WM_GETMINMAXINFO: {
      auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
      limits->ptMinTrackSize = {320, 240};
      return 0;
    }
    case WM_CLOSE:
      DestroyWindow(window_);
      return 0;
    case WM_DESTROY:
      window_ = nullptr;
      return 0;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT Win32PreviewWindow::OnNotify(const NMHDR& header) {
  if (header.hwndFrom != files_) return 0;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
      if ((info.item.mask & LVIF_TEXT) == 0 || info.item.iItem < 0 ||
          static_cast<std::size_t>(info.item.iItem) >= result_->Rows.size()) {
        return 0;
      }
      const PreviewRow& row = result_->Rows[static_cast<std::size_t>(info.item.iItem)];
      const auto column = static_cast<PreviewColumn>(info.item.iSubItem);
      cell_ = column == PreviewColumn::kPath ? PathText(row.RelativePath)
                                             : OwnText(PreviewCellText(row, column));
      info.item.pszText = cell_.data();
      return 0;
    }
    case LVN_COLUMNCLICK:
      SortBy(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
      return 0;
    case NM_DBLCLK:
      ShowFolderOf(reinterpret_cast<const NMITEMACTIVATE&>(header).iItem);
      return 0;
  }
  return 0;
}

void Win32PreviewWindow::SortBy(int column) {
  if (column < 0 || column >= kPreviewColumnCount) return;
  // A second click on the same header turns the order round.
  ascending_ = column == sorted_column_ ? !ascending_ : true;
  sorted_column_ = column;
  SortPreviewRows(result_->Rows, static_cast<PreviewColumn>(column), ascending_);
  InvalidateRect(files_, nullptr, TRUE);
}

void Win32PreviewWindow::ShowFolderOf(int row) {
  if (row < 0 || static_cast<std::size_t>(row) >= result_->Rows.size()) return;
  const std::wstring folder = PathText(result_->Rows[static_cast<std::size_t>(row)].FolderPath);
  ShellExecuteW(window_, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace quillane
