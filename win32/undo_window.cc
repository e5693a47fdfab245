/*
 * Shows an undo preview in a modal window and returns whether the user chose to go ahead. ShowUndo
 * stores the preview, builds the window and its controls, and stays in the modal loop while
 * HandleMessage records the choice and destroys the window. The list keeps no row text: it asks
 * through WM_NOTIFY and OnNotify answers from the preview, so the preview and its rows must stay
 * unchanged until the loop ends. window_, files_ and preview_ are all set only while the window is
 * in use, and HandleMessage relies on that.
 */
#include "win32/undo_window.h"

#include <shellapi.h>

#include "platform/wide_path_windows.h"
#include "win32/child_controls.h"
#include "win32/modal_window.h"
#include "win32/row_tips.h"
#include "win32/wide_text.h"
#include "win32/window_class.h"

namespace quillane {
namespace {

constexpr wchar_t kWindowClass[] = L"QuillaneUndo";
constexpr int kMargin = 8;
constexpr int kButtonWidth = 89;
constexpr int kButtonHeight = 25;
constexpr int kClientWidth = 600;
constexpr int kClientHeight = 440;
// The path takes what the action leaves.
constexpr int kActionWidth = 150;

std::wstring OwnText(TextView text) { return WideFromText(text, kOwnTextCodePage); }

}  // namespace

UndoChoice Win32UndoWindow::ShowUndo(UndoPreview& preview) {
  preview_ = &preview;
  // Set afresh for each showing, so that closing by anything but the undo button, or failing to
  // create the window, gives kClose.
  choice_ = UndoChoice::kClose;
  window_ =
      CreateSizableListWindow(owner_, kWindowClass, &OwnedWindowProc<Win32UndoWindow>,
                              OwnText(kUndoCaption).c_str(), kClientWidth, kClientHeight, this);
  if (window_ == nullptr) return UndoChoice::kClose;
  CreateControls();
  // Any WM_SIZE sent during creation came before files_ existed and went to the system, so the
  // first layout is asked for here, after the text heights are known.
  LayOut();
  RunModal(owner_, window_, close_);
  preview_ = nullptr;
  return choice_;
}

void Win32UndoWindow::CreateControls() {
  const std::wstring run = OwnText(UndoRunDescription(preview_->Outcome.Settings));
  const std::wstring summary = OwnText(UndoPreviewSummary(preview_->Outcome));
  run_ = AddChild(window_, font_, 0, L"STATIC", run, SS_LEFT | SS_NOPREFIX, kRunId);
  summary_ = AddChild(window_, font_, 0, L"STATIC", summary, SS_LEFT | SS_NOPREFIX, kSummaryId);
  run_height_ = LinesHeight(run_, font_, run);
  summary_height_ = LinesHeight(summary_, font_, summary);
  files_ = AddChild(window_, font_, WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                    LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                        LVS_NOSORTHEADER | WS_TABSTOP,
                    kFilesId);
  undo_ = AddChild(window_, font_, 0, L"BUTTON", OwnText(kUndoCaption), BS_PUSHBUTTON | WS_TABSTOP,
                   kUndoId);
  close_ = AddChild(window_, font_, 0, L"BUTTON", OwnText(kUndoCloseCaption),
                    BS_DEFPUSHBUTTON | WS_TABSTOP, kCloseId);
  // The mask limits the change to this one style, so EnableRowTips can add its own without
  // clearing it.
  SendMessageW(files_, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  EnableRowTips(files_);
  for (int column = 0; column < kUndoColumnCount; ++column) {
    std::wstring title = OwnText(UndoColumnTitle(static_cast<UndoColumn>(column)));
    LVCOLUMNW column_info{};
    column_info.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    column_info.pszText = title.data();
    column_info.cx = kActionWidth;
    column_info.iSubItem = column;
    SendMessageW(files_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&column_info));
  }
  // A virtual list: only the count is handed over; the rows stay in the preview.
  SendMessageW(files_, LVM_SETITEMCOUNT, static_cast<WPARAM>(preview_->Rows.size()),
               LVSICF_NOINVALIDATEALL);
}

// The texts stack down from the top, the buttons sit at the bottom, and the list gets what is
// between. In a 600 by 440 client area with texts 12 high, the list starts at 48 and is 407 - 8 -
// 48 = 351 high; the buttons start at 406 and 503, 8 apart.
void Win32UndoWindow::LayOut() {
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right - kMargin * 2;
  const int buttons_top = client.bottom - kMargin - kButtonHeight;
  const int summary_top = kMargin + run_height_ + kMargin;
  const int list_top = summary_top + summary_height_ + kMargin;
  MoveWindow(run_, kMargin, kMargin, width, run_height_, TRUE);
  MoveWindow(summary_, kMargin, summary_top, width, summary_height_, TRUE);
  MoveWindow(files_, kMargin, list_top, width, buttons_top - kMargin - list_top, TRUE);
  RECT list{};
  // Read after the list has its new size; its client area leaves out the border and any vertical
  // scroll bar. A width of 580 gives the path 430, while 280 would give 130 and is raised to 150.
  GetClientRect(files_, &list);
  const int path_width = list.right - kActionWidth;
  SendMessageW(files_, LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(UndoColumn::kPath),
               path_width > kActionWidth ? path_width : kActionWidth);
  MoveWindow(close_, client.right - kMargin - kButtonWidth, buttons_top, kButtonWidth,
             kButtonHeight, TRUE);
  MoveWindow(undo_, client.right - kMargin * 2 - kButtonWidth * 2, buttons_top, kButtonWidth,
             kButtonHeight, TRUE);
}

LRESULT Win32UndoWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) window_ = window;
  // Until its controls are made, and once it is closed, the window is left
  // to the system.
  if (window_ == nullptr || files_ == nullptr || preview_ == nullptr) {
    // Uses the parameter, since window_ is still null before WM_NCCREATE and null again after
    // WM_DESTROY.
    return DefWindowProcW(window, message, wparam, lparam);
  }
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == kUndoId) {
        choice_ = UndoChoice::kUndo;
        // WM_DESTROY is handled inside this call and clears window_, so the choice is stored first
        // and nothing touches the window afterwards.
        DestroyWindow(window_);
        return 0;
      }
      if (LOWORD(wparam) == kCloseId) {
        DestroyWindow(window_);
        return 0;
      }
      break;
    case DM_GETDEFID:
      // Enter presses 撤销 when it has the focus, else 关闭.
      return MAKELRESULT(GetFocus() == undo_ ? kUndoId : kCloseId, DC_HASDEFID);
    case WM_NOTIFY:
      return OnNotify(*reinterpret_cast<const NMHDR*>(lparam));
    case WM_SIZE:
      LayOut();
      return 0;
    case WM_DESTROY:
      window_ = nullptr;
      // Cleared so that a later ShowUndo does not lay out dead controls while its new window is
      // being created.
      files_ = nullptr;
      return 0;
  }
  if (AnswerSizableWindowMessage(window_, message, lparam)) return 0;
  return DefWindowProcW(window_, message, wparam, lparam);
}

LRESULT Win32UndoWindow::OnNotify(const NMHDR& header) {
  if (header.hwndFrom != files_) return 0;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
      const auto row = static_cast<std::size_t>(info.item.iItem);
      // The list may ask for something other than text, and then pszText is left alone.
      if (info.item.iItem < 0 || row >= preview_->Rows.size() ||
          (info.item.mask & LVIF_TEXT) == 0) {
        return 0;
      }
      const UndoRow& shown = preview_->Rows[row];
      const auto column = static_cast<UndoColumn>(info.item.iSubItem);
      // Paths are UTF-8, the file system's names as the Env gave them.
      cell_ = column == UndoColumn::kPath ? WideFromUtf8(shown.RelativePath)
                                          : OwnText(UndoCellText(shown, column));
      // The list reads the text after this returns, so it lives in a member and not in a local;
      // the next request overwrites it.
      info.item.pszText = cell_.data();
      return 0;
    }
    case LVN_GETINFOTIPW: {
      auto& tip = const_cast<NMLVGETINFOTIPW&>(reinterpret_cast<const NMLVGETINFOTIPW&>(header));
      if (tip.iItem >= 0 && static_cast<std::size_t>(tip.iItem) < preview_->Rows.size()) {
        // A temporary will do here, because AnswerRowTip copies the text into the list's own
        // buffer.
        AnswerRowTip(tip,
                     WideFromUtf8(preview_->Rows[static_cast<std::size_t>(tip.iItem)].FilePath));
      }
      return 0;
    }
    case NM_DBLCLK:
      ShowFolderOf(reinterpret_cast<const NMITEMACTIVATE&>(header).iItem);
      return 0;
  }
  return 0;
}

void Win32UndoWindow::ShowFolderOf(int row) {
  // A double click beside the rows arrives with -1.
  if (row < 0 || static_cast<std::size_t>(row) >= preview_->Rows.size()) return;
  const std::wstring folder =
      WideFromUtf8(preview_->Rows[static_cast<std::size_t>(row)].FolderPath);
  ShellExecuteW(window_, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace quillane
