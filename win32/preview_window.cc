/*
 * Builds the modal preview window from a PreviewResult and edits the ticks in that result
 * directly. ShowPreview creates the window and its controls, lays them out, opens the first file
 * and runs the modal loop until a button or Escape destroys the window. Both lists are virtual:
 * they send notifications asking for text and check boxes, and OnNotify answers from result_ and
 * open_changes_. Selecting a file leads to OpenFile, which refills the lower list. open_row_
 * indexes result_->Rows, so whatever reorders the rows has to move it too.
 */
#include "win32/preview_window.h"

#include <commctrl.h>
#include <shellapi.h>
#include <windowsx.h>

#include <algorithm>

#include "platform/file_error.h"
#include "platform/wide_path_windows.h"
#include "win32/child_controls.h"
#include "win32/modal_window.h"
#include "win32/row_tips.h"
#include "win32/wide_text.h"
#include "win32/window_class.h"

namespace quillane {
namespace {

constexpr wchar_t kWindowClass[] = L"QuillanePreview";
constexpr int kMargin = 8;
constexpr int kButtonWidth = 89;
constexpr int kButtonHeight = 25;
constexpr int kClientWidth = 760;
constexpr int kClientHeight = 560;
// Indexed by PreviewColumn, so the widths must stay in the order of that enumeration.
constexpr int kColumnWidths[kPreviewColumnCount] = {380, 100, 80};
// Neither list is made lower than this by the bar: a header and a row or two.
constexpr int kMinListHeight = 48;
// The changes' columns: the line's number (with the check box), the old line
// and the new one.
constexpr int kLineNumberWidth = 70;
// The positions matter: OnChangeDisplayInfo and DrawChange take column 0 as the number, 1 as the
// old line and 2 as the new one.
constexpr int kChangeColumns = 3;
// 行, 原文, 替换后
constexpr const char* kChangeColumnTitles[kChangeColumns] = {"\xD0\xD0", "\xD4\xAD\xCE\xC4",
                                                             "\xCC\xE6\xBB\xBB\xBA\xF3"};
// A diff viewer's colours, black text on light bands.
constexpr COLORREF kOldBand = RGB(0xff, 0xeb, 0xe9);
constexpr COLORREF kOldMark = RGB(0xff, 0xb3, 0xad);
constexpr COLORREF kNewBand = RGB(0xe6, 0xff, 0xec);
constexpr COLORREF kNewMark = RGB(0x9c, 0xe8, 0xae);
// The state images of a list's check boxes.
constexpr UINT kUnticked = INDEXTOSTATEIMAGEMASK(1);
// State image 1 is the empty box and 2 the ticked one; an index of 0 would show no box at all.
constexpr UINT kTicked = INDEXTOSTATEIMAGEMASK(2);

// The engine's paths are UTF-8 on Windows; the program's own texts are code
// page 936.
std::wstring PathText(TextView path) { return WideFromUtf8(path); }
std::wstring OwnText(TextView text) { return WideFromText(text, kOwnTextCodePage); }

// wchar_t is a 16-bit unit on Windows, so the units are copied one to one and offsets into the
// UTF-16 text, such as the marks, stay valid.
std::wstring WideOf(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

// Gives -1 when no row has the focus; Toggle and OnListKey both rely on that.
int FocusedRow(HWND list) {
  return static_cast<int>(
      SendMessageW(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED));
}

// Measures with the font now selected into `context`, so the caller selects the font first. An
// empty or reversed range has width 0.
int TextWidth(HDC context, const std::wstring& text, std::size_t from, std::size_t to) {
  SIZE size{};
  if (to > from) {
    GetTextExtentPoint32W(context, text.data() + from, static_cast<int>(to - from), &size);
  }
  return size.cx;
}

// Draws `line` in `band` with its marks on `mark` (struck through in
// `struck` when given), moved to the left when its first mark would be past
// the band's right edge.
void DrawMarkedLine(HDC context, RECT band, const ShownLine& shown, COLORREF band_colour,
                    COLORREF mark, HFONT plain, HFONT struck) {
  std::wstring line = WideOf(shown.Text);
  // A tab would be drawn as a box; one space keeps the offsets.
  for (wchar_t& c : line) c = c == L'\t' ? L' ' : c;
  HBRUSH band_brush = CreateSolidBrush(band_colour);
  FillRect(context, &band, band_brush);
  DeleteObject(band_brush);
  // The context belongs to the list, so its own font is kept here and put back at the end.
  HGDIOBJ old_font = SelectObject(context, plain);
  const int width = band.right - band.left;
  int x = band.left + 2;
  if (!shown.Marks.empty()) {
    const auto [first_begin, first_end] = shown.Marks.front();
    // For example, in a band 300 wide a first mark from 500 to 540 ends past 296, so x moves left
    // by 500 - 75 = 425 and the mark starts about a quarter of the way in. The text before it is
    // cut off at the left edge.
    if (TextWidth(context, line, 0, first_end) > width - 4) {
      x -= TextWidth(context, line, 0, first_begin) - width / 4;
    }
  }
  SetTextColor(context, RGB(0, 0, 0));
  // Draws one piece of the line at x and moves x on by its width. x advances even when the piece
  // lies outside the band, or the pieces after it would be misplaced.
  auto draw = [&](std::size_t from, std::size_t to, bool marked) {
    if (to <= from) return;
    SelectObject(context, marked && struck != nullptr ? struck : plain);
    const int piece_width = TextWidth(context, line, from, to);
    RECT place{x, band.top, x + piece_width, band.bottom};
    x += piece_width;
    if (place.right < band.left || place.left > band.right) return;
    RECT clipped{std::max(place.left, band.left), band.top, std::min(place.right, band.right),
                 band.bottom};
    SetBkColor(context, marked ? mark : band_colour);
    SIZE size{};
    GetTextExtentPoint32W(context, L"X", 1, &size);
    // ETO_OPAQUE fills the clipped rectangle with the background colour, which is what paints the
    // mark behind its text; ETO_CLIPPED keeps long text out of the neighbouring cell.
    ExtTextOutW(context, place.left, band.top + (band.bottom - band.top - size.cy) / 2,
                ETO_CLIPPED | ETO_OPAQUE, &clipped, line.data() + from,
                static_cast<UINT>(to - from), nullptr);
  };
  std::size_t at = 0;
  for (const auto& [begin, end] : shown.Marks) {
    // Clamping to `at` and to the line's end keeps overlapping or overlong marks from drawing text
    // twice or reading past it. In a line of 10 units, marks 2-5 and 4-12 are drawn as 2-5 and
    // 5-10.
    const std::size_t start = std::clamp(begin, at, line.size());
    const std::size_t stop = std::clamp(end, start, line.size());
    draw(at, start, false);
    draw(start, stop, true);
    at = stop;
  }
  draw(at, line.size(), false);
  SelectObject(context, old_font);
}

}  // namespace

// The choice starts as kClose and only the replace-all button changes it, so Escape, the close
// button and a window that can't be created give the same answer. `result` stays the caller's, and
// ticks changed here remain in it after the return.
PreviewChoice Win32PreviewWindow::ShowPreview(PreviewResult& result) {
  result_ = &result;
  choice_ = PreviewChoice::kClose;
  window_ =
      CreateSizableListWindow(owner_, kWindowClass, &OwnedWindowProc<Win32PreviewWindow>,
                              OwnText(kPreviewCaption).c_str(), kClientWidth, kClientHeight, this);
  if (window_ == nullptr) return PreviewChoice::kClose;
  CreateControls();
  LayOut();

  if (!result_->Rows.empty()) {
    LVITEMW first{};
    first.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    first.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(files_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    OpenFile(0);
  }

  RunModal(owner_, window_, close_);
  // CreateControls makes this font anew for each showing. It is deleted only after the modal loop,
  // since DrawChange uses it while the list can still paint.
  if (struck_font_ != nullptr) DeleteObject(struck_font_);
  struck_font_ = nullptr;
  result_ = nullptr;
  open_row_ = -1;
  open_changes_ = {};
  return choice_;
}

// Has to run before the first LayOut that counts, because it measures summary_height_ and
// note_height_ and creates the controls LayOut moves.
void Win32PreviewWindow::CreateControls() {
  auto create = [&](DWORD extended, const wchar_t* control_class, const std::wstring& text,
                    DWORD style, int id) {
    return AddChild(window_, font_, extended, control_class, text, style, id);
  };
  const std::wstring summary = OwnText(PreviewSummary(*result_));
  summary_ = create(0, L"STATIC", summary, SS_LEFT | SS_NOPREFIX, kSummaryId);
  // As high as their lines in the window's font, whatever that font's height.
  summary_height_ = LinesHeight(summary_, font_, summary);
  note_height_ = LinesHeight(window_, font_, L"");
  files_ =
      create(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
             LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP, kFilesId);
  changes_ = create(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                    LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS |
                        LVS_NOSORTHEADER | WS_TABSTOP,
                    kChangesId);
  changes_note_ = create(0, L"STATIC", OwnText(kChangedSincePreviewNote), SS_LEFT | SS_NOPREFIX,
                         kChangesNoteId);
  // Hidden until OpenFile finds that the opened file has changed.
  ShowWindow(changes_note_, SW_HIDE);
  replace_all_ = create(0, L"BUTTON", OwnText(kPreviewReplaceAllCaption),
                        BS_PUSHBUTTON | WS_TABSTOP, kReplaceAllId);
  close_ =
      create(0, L"BUTTON", OwnText(kPreviewCloseCaption), BS_DEFPUSHBUTTON | WS_TABSTOP, kCloseId);
  constexpr LPARAM kListStyle = LVS_EX_FULLROWSELECT | LVS_EX_CHECKBOXES;
  for (HWND list : {files_, changes_}) {
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, kListStyle, kListStyle);
    // A virtual list holds no states of its own: each row's check box is
    // asked for as its text is.
    SendMessageW(list, LVM_SETCALLBACKMASK, LVIS_STATEIMAGEMASK, 0);
    // Both lists share one procedure; it gets this object through the reference data and tells the
    // lists apart by their handles.
    SetWindowSubclass(list, &Win32PreviewWindow::ListProc, 0, reinterpret_cast<DWORD_PTR>(this));
  }
  EnableRowTips(files_);
  LOGFONTW struck{};
  GetObjectW(font_, sizeof struck, &struck);
  struck.lfStrikeOut = TRUE;
  struck_font_ = CreateFontIndirectW(&struck);
  for (int column = 0; column < kChangeColumns; ++column) {
    std::wstring title = OwnText(kChangeColumnTitles[column]);
    LVCOLUMNW column_info{};
    column_info.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM | (column == 0 ? LVCF_FMT : 0);
    column_info.fmt = LVCFMT_LEFT;
    // The structure wants a writable pointer, hence the local string instead of a temporary.
    column_info.pszText = title.data();
    // At the initial width the two text columns get (760 - 70 - 40) / 2 = 325 each. They aren't
    // recomputed when the window is resized.
    column_info.cx = column == 0 ? kLineNumberWidth : (kClientWidth - kLineNumberWidth - 40) / 2;
    column_info.iSubItem = column;
    SendMessageW(changes_, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                 reinterpret_cast<LPARAM>(&column_info));
  }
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

// Places everything from the current client size. With a client height of 560 and a summary 16
// high, the buttons start at 527, the lists at 32, and both lists with the bar get 527 - 8 - 32 =
// 487. lists_top_ and lists_height_ must be set before FilesHeight is called, which reads them.
void Win32PreviewWindow::LayOut() {
  RECT client{};
  GetClientRect(window_, &client);
  const int width = client.right - kMargin * 2;
  const int buttons_top = client.bottom - kMargin - kButtonHeight;
  lists_top_ = kMargin + summary_height_ + kMargin;
  lists_height_ = std::max(0, buttons_top - kMargin - lists_top_);
  MoveWindow(summary_, kMargin, kMargin, width, summary_height_, TRUE);
  // The files above, their changes below, the bar between them.
  const int files_height = FilesHeight();
  MoveWindow(files_, kMargin, lists_top_, width, files_height, TRUE);
  int changes_top = lists_top_ + files_height + kMargin;
  // The note takes its room from the changes list, so the files list and the bar don't move when
  // it appears.
  if (open_changes_.ChangedSincePreview) {
    MoveWindow(changes_note_, kMargin, changes_top, width, note_height_, TRUE);
    changes_top += note_height_ + kMargin / 2;
  }
  MoveWindow(changes_, kMargin, changes_top, width,
             std::max(0, buttons_top - kMargin - changes_top), TRUE);
  MoveWindow(close_, client.right - kMargin - kButtonWidth, buttons_top, kButtonWidth,
             kButtonHeight, TRUE);
  MoveWindow(replace_all_, client.right - kMargin * 2 - kButtonWidth * 2, buttons_top, kButtonWidth,
             kButtonHeight, TRUE);
}

// Turns files_share_ into pixels, leaving the share itself alone. With 487 for the lists, room is
// 479 and a share of 3/7 gives 205. Under 96 both minimums can't be met, so the room is halved;
// that test also keeps the lower bound of the clamp from exceeding the upper one.
int Win32PreviewWindow::FilesHeight() const {
  const int room = lists_height_ - kMargin;
  if (room < 2 * kMinListHeight) return std::max(0, room / 2);
  return std::clamp(static_cast<int>(files_share_ * room + 0.5), kMinListHeight,
                    room - kMinListHeight);
}

// The bar is no control of its own, just the margin between the lists, so its mouse messages reach
// this window.
RECT Win32PreviewWindow::SplitterBar() const {
  RECT client{};
  GetClientRect(window_, &client);
  const int top = lists_top_ + FilesHeight();
  return {0, top, client.right, top + kMargin};
}

void Win32PreviewWindow::MoveSplitterTo(int y) {
  const int room = lists_height_ - kMargin;
  // Without this a window too low for the lists would divide by zero below.
  if (room <= 0) return;
  // For example, with room 479, a bar pulled to 460 below the lists' top is held at 431 by
  // FilesHeight, and the share is stored as 431 / 479, not 460 / 479.
  files_share_ = std::clamp(static_cast<double>(y - lists_top_) / room, 0.0, 1.0);
  // What the bounds let it be, so that a resize starts from what is seen.
  files_share_ = static_cast<double>(FilesHeight()) / room;
  LayOut();
}

// Returns true when the message belonged to the bar. dragged_from_ is the drag's state: -1 when
// idle, otherwise the distance from the bar's top to the point where it was taken.
bool Win32PreviewWindow::OnSplitterMouse(UINT message, LPARAM lparam) {
  const POINT at{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
  switch (message) {
    case WM_LBUTTONDOWN: {
      const RECT bar = SplitterBar();
      if (!PtInRect(&bar, at)) return false;
      // Keeping the offset stops the bar from jumping to the pointer: taken at 240 with its top at
      // 237, it is held by 3, and a move to 260 puts the top at 257.
      dragged_from_ = at.y - bar.top;
      // Capture keeps the moves and the release coming when the pointer is over a list or outside
      // the window.
      SetCapture(window_);
      return true;
    }
    case WM_MOUSEMOVE:
      if (dragged_from_ < 0) return false;
      MoveSplitterTo(at.y - dragged_from_);
      return true;
    case WM_LBUTTONUP:
      if (dragged_from_ < 0) return false;
      dragged_from_ = -1;
      ReleaseCapture();
      return true;
  }
  return false;
}

LRESULT Win32PreviewWindow::HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages arrive before CreateSizableListWindow has returned the handle, so it is taken from
  // the first one that can use it.
  if (message == WM_NCCREATE) window_ = window;
  // Covers messages before WM_NCCREATE and those after WM_DESTROY has cleared window_, which is
  // why the parameter `window` is passed on here.
  if (window_ == nullptr || result_ == nullptr)
    return DefWindowProcW(window, message, wparam, lparam);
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
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      if (OnSplitterMouse(message, lparam)) return 0;
      break;
    case WM_CAPTURECHANGED:
      // Capture can be lost without a button release, for instance to another window; the drag
      // ends then too.
      dragged_from_ = -1;
      return 0;
    case WM_SETCURSOR:
      // Over a child control wparam is that control, and the cursor is left to it.
      if (reinterpret_cast<HWND>(wparam) == window_ && LOWORD(lparam) == HTCLIENT) {
        POINT at{};
        GetCursorPos(&at);
        ScreenToClient(window_, &at);
        const RECT bar = SplitterBar();
        if (dragged_from_ >= 0 || PtInRect(&bar, at)) {
          SetCursor(LoadCursorW(nullptr, IDC_SIZENS));
          return TRUE;
        }
      }
      break;
    case WM_DESTROY:
      window_ = nullptr;
      return 0;
  }
  if (AnswerSizableWindowMessage(window_, message, lparam)) return 0;
  return DefWindowProcW(window_, message, wparam, lparam);
}

// Runs ahead of each list's own procedure. Returning 0 keeps a message from the list; whatever
// breaks out of the switch goes on to it.
LRESULT CALLBACK Win32PreviewWindow::ListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam,
                                              UINT_PTR, DWORD_PTR self) {
  auto* window = reinterpret_cast<Win32PreviewWindow*>(self);
  switch (message) {
    case WM_GETDLGCODE:
      // Enter is the list's, not the window's default button.
      if (lparam != 0 && reinterpret_cast<const MSG*>(lparam)->message == WM_KEYDOWN &&
          reinterpret_cast<const MSG*>(lparam)->wParam == VK_RETURN) {
        // Makes the dialog manager deliver Enter as an ordinary WM_KEYDOWN, which then reaches
        // OnListKey.
        return DLGC_WANTMESSAGE;
      }
      break;
    case WM_KEYDOWN:
      if (window->result_ != nullptr && window->OnListKey(list, wparam)) return 0;
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // A click on a check box ticks it here: a virtual list holds no ticks,
      // and the list's own ticking differs from one version to the next.
      LVHITTESTINFO hit{};
      hit.pt = {GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};
      SendMessageW(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
      if (window->result_ != nullptr && hit.iItem >= 0 && (hit.flags & LVHT_ONITEMSTATEICON) != 0) {
        // The click isn't passed on, so the list wouldn't take the focus by itself. Double clicks
        // come here as well, so two quick clicks tick and untick.
        SetFocus(list);
        window->Toggle(list, hit.iItem);
        return 0;
      }
      break;
    }
    case WM_CHAR:
      // The space and Enter of a key taken above, not a search for a row.
      if (wparam == L' ' || wparam == L'\r') return 0;
      break;
    case WM_NCDESTROY:
      RemoveWindowSubclass(list, &Win32PreviewWindow::ListProc, 0);
      break;
  }
  return DefSubclassProc(list, message, wparam, lparam);
}

// Returns true when the key is used up. Enter counts as used even where it does nothing, as in the
// changes list.
bool Win32PreviewWindow::OnListKey(HWND list, WPARAM key) {
  if (key == VK_SPACE) {
    Toggle(list, FocusedRow(list));
    return true;
  }
  if (key != VK_RETURN) return false;
  if (list == files_ && !open_changes_.Changes.empty()) {
    SetFocus(changes_);
    // A row that already has the focus keeps it; the first row is chosen only when there is none.
    if (FocusedRow(changes_) < 0) {
      LVITEMW first{};
      first.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
      first.state = LVIS_SELECTED | LVIS_FOCUSED;
      SendMessageW(changes_, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&first));
    }
  }
  return true;
}

// Flips the tick in the result and redraws the row; the redraw makes the list ask for the new
// state image. A row of -1, from a list without a focused row, is ignored.
void Win32PreviewWindow::Toggle(HWND list, int row) {
  if (row < 0) return;
  if (list == files_) {
    if (static_cast<std::size_t>(row) >= result_->Rows.size()) return;
    PreviewRow& file = result_->Rows[static_cast<std::size_t>(row)];
    file.Ticked = !file.Ticked;
  } else {
    if (open_row_ < 0 || static_cast<std::size_t>(row) >= open_changes_.Changes.size()) return;
    PreviewRow& file = result_->Rows[static_cast<std::size_t>(open_row_)];
    const LineChange& change = open_changes_.Changes[static_cast<std::size_t>(row)];
    SetChangeTicked(file, change, !IsChangeTicked(file, change));
    // Its file's count of replacements follows.
    SendMessageW(files_, LVM_REDRAWITEMS, static_cast<WPARAM>(open_row_), open_row_);
  }
  SendMessageW(list, LVM_REDRAWITEMS, static_cast<WPARAM>(row), row);
}

// Clears the old file's changes first, so an invalid row or a failed read leaves none of them
// listed under another file.
void Win32PreviewWindow::OpenFile(int row) {
  open_row_ = -1;
  open_changes_ = {};
  if (row >= 0 && static_cast<std::size_t>(row) < result_->Rows.size()) {
    open_row_ = row;
    try {
      open_changes_ = ChangesOfRow(env_, *result_, result_->Rows[static_cast<std::size_t>(row)]);
    } catch (const FileError&) {
      // Unreadable now: nothing to list, and "全换" will say so.
      open_changes_ = RowChanges{.ChangedSincePreview = true};
    }
  }
  ShowWindow(changes_note_, open_changes_.ChangedSincePreview ? SW_SHOW : SW_HIDE);
  // The note may have appeared or gone, which changes where the lower list starts.
  LayOut();
  SendMessageW(changes_, LVM_SETITEMCOUNT, open_changes_.Changes.size(), 0);
  // Two files can have equally many changes, so the repaint doesn't depend on the count being
  // different.
  InvalidateRect(changes_, nullptr, TRUE);
}

LRESULT Win32PreviewWindow::OnFileDisplayInfo(NMLVDISPINFOW& info) {
  if (info.item.iItem < 0 || static_cast<std::size_t>(info.item.iItem) >= result_->Rows.size()) {
    return 0;
  }
  const PreviewRow& row = result_->Rows[static_cast<std::size_t>(info.item.iItem)];
  if ((info.item.mask & LVIF_STATE) != 0) {
    // Replaces just the state image bits and leaves the other states as the list gave them.
    info.item.state = (info.item.state & ~LVIS_STATEIMAGEMASK) | (row.Ticked ? kTicked : kUnticked);
    info.item.stateMask |= LVIS_STATEIMAGEMASK;
  }
  if ((info.item.mask & LVIF_TEXT) != 0) {
    const auto column = static_cast<PreviewColumn>(info.item.iSubItem);
    // The list reads the text through the pointer after this returns, so it lives in a member and
    // not in a local. The next request for a cell overwrites it.
    cell_ = column == PreviewColumn::kPath ? PathText(row.RelativePath())
                                           : OwnText(PreviewCellText(row, column));
    info.item.pszText = cell_.data();
  }
  return 0;
}

// Answers for the open file's changes as OnFileDisplayInfo does for the files; with no file open
// it leaves the request untouched.
LRESULT Win32PreviewWindow::OnChangeDisplayInfo(NMLVDISPINFOW& info) {
  if (open_row_ < 0 || info.item.iItem < 0 ||
      static_cast<std::size_t>(info.item.iItem) >= open_changes_.Changes.size()) {
    return 0;
  }
  const PreviewRow& file = result_->Rows[static_cast<std::size_t>(open_row_)];
  const LineChange& change = open_changes_.Changes[static_cast<std::size_t>(info.item.iItem)];
  if ((info.item.mask & LVIF_STATE) != 0) {
    info.item.state = (info.item.state & ~LVIS_STATEIMAGEMASK) |
                      (IsChangeTicked(file, change) ? kTicked : kUnticked);
    info.item.stateMask |= LVIS_STATEIMAGEMASK;
  }
  if ((info.item.mask & LVIF_TEXT) != 0) {
    switch (info.item.iSubItem) {
      case 0:
        cell_ = std::to_wstring(change.LineNumber);
        break;
      case 1:
        cell_ = WideOf(ShowLine(file.Encoding, change, LineSide::kOld).Text);
        break;
      default:
        cell_ = WideOf(ShowLine(file.Encoding, change, LineSide::kNew).Text);
        break;
    }
    info.item.pszText = cell_.data();
  }
  return 0;
}

// The list asks stage by stage: the answer for the whole list requests the row stage, and that one
// requests the cell stage. Dropping either reply would leave the lines drawn without their marks.
LRESULT Win32PreviewWindow::DrawChange(NMLVCUSTOMDRAW& draw) {
  switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT:
      return CDRF_NOTIFYITEMDRAW;
    case CDDS_ITEMPREPAINT:
      return CDRF_NOTIFYSUBITEMDRAW;
    case CDDS_ITEMPREPAINT | CDDS_SUBITEM: {
      const auto row = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
      // The number column keeps the list's own drawing, which includes the check box.
      if (draw.iSubItem == 0 || open_row_ < 0 || row >= open_changes_.Changes.size()) {
        return CDRF_DODEFAULT;
      }
      const PreviewRow& file = result_->Rows[static_cast<std::size_t>(open_row_)];
      const LineChange& change = open_changes_.Changes[row];
      RECT cell{};
      // LVM_GETSUBITEMRECT reads its input from the rectangle it fills: the column in top, the
      // wanted part in left.
      cell.top = draw.iSubItem;
      cell.left = LVIR_BOUNDS;
      SendMessageW(changes_, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell));
      const bool old_side = draw.iSubItem == 1;
      DrawMarkedLine(draw.nmcd.hdc, cell,
                     ShowLine(file.Encoding, change, old_side ? LineSide::kOld : LineSide::kNew),
                     old_side ? kOldBand : kNewBand, old_side ? kOldMark : kNewMark, font_,
                     old_side ? struck_font_ : nullptr);
      // The cell is finished; default drawing would paint plain text over it.
      return CDRF_SKIPDEFAULT;
    }
  }
  return CDRF_DODEFAULT;
}

LRESULT Win32PreviewWindow::OnNotify(const NMHDR& header) {
  if (header.hwndFrom != files_ && header.hwndFrom != changes_) return 0;
  const bool on_files = header.hwndFrom == files_;
  switch (header.code) {
    case LVN_GETDISPINFOW: {
      // The reply is written into the sender's own structure, so the constness of the header has
      // to be cast away.
      auto& info = const_cast<NMLVDISPINFOW&>(reinterpret_cast<const NMLVDISPINFOW&>(header));
      return on_files ? OnFileDisplayInfo(info) : OnChangeDisplayInfo(info);
    }
    case NM_CUSTOMDRAW:
      if (on_files) return CDRF_DODEFAULT;
      return DrawChange(
          const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header)));
    case LVN_ITEMCHANGED: {
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      // A file newly selected is opened; one let go stays open until then.
      if (on_files && (change.uChanged & LVIF_STATE) != 0 &&
          (change.uNewState & ~change.uOldState & LVIS_SELECTED) != 0) {
        const int selected = static_cast<int>(
            SendMessageW(files_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
        // Selecting the file already open doesn't read it again. SortBy relies on this when it
        // selects the open file at its new place.
        if (selected >= 0 && selected != open_row_) OpenFile(selected);
      }
      return 0;
    }
    case LVN_COLUMNCLICK:
      if (on_files) SortBy(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
      return 0;
    case LVN_GETINFOTIPW: {
      auto& tip = const_cast<NMLVGETINFOTIPW&>(reinterpret_cast<const NMLVGETINFOTIPW&>(header));
      if (on_files && tip.iItem >= 0 &&
          static_cast<std::size_t>(tip.iItem) < result_->Rows.size()) {
        AnswerRowTip(tip, PathText(result_->Rows[static_cast<std::size_t>(tip.iItem)].FilePath()));
      }
      return 0;
    }
    case NM_DBLCLK:
      // Double clicks on a check box don't get here, as ListProc keeps them.
      if (on_files) ShowFolderOf(reinterpret_cast<const NMITEMACTIVATE&>(header).iItem);
      return 0;
  }
  return 0;
}

// Reorders the result's rows themselves, so the ticks stored in them move along.
void Win32PreviewWindow::SortBy(int column) {
  if (column < 0 || column >= kPreviewColumnCount) return;
  // A second click on the same header turns the order round.
  ascending_ = column == sorted_column_ ? !ascending_ : true;
  sorted_column_ = column;
  const std::vector<std::size_t> moved_to =
      SortPreviewRows(result_->Rows, static_cast<PreviewColumn>(column), ascending_);
  // The open file stays open, and selected where it went.
  if (open_row_ >= 0) {
    // moved_to is indexed by the old row and gives the new one: if row 2 was open and moved_to[2]
    // is 0, row 0 is open now. This comes before the selection below, whose notification compares
    // against open_row_.
    open_row_ = static_cast<int>(moved_to[static_cast<std::size_t>(open_row_)]);
    LVITEMW open{};
    open.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    open.state = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageW(files_, LVM_SETITEMSTATE, static_cast<WPARAM>(open_row_),
                 reinterpret_cast<LPARAM>(&open));
  }
  // The list holds no rows and can't know that they moved, so it is made to ask for the visible
  // ones again.
  InvalidateRect(files_, nullptr, TRUE);
}

void Win32PreviewWindow::ShowFolderOf(int row) {
  // A double click below the last row arrives with -1.
  if (row < 0 || static_cast<std::size_t>(row) >= result_->Rows.size()) return;
  const std::wstring folder = PathText(result_->Rows[static_cast<std::size_t>(row)].FolderPath());
  ShellExecuteW(window_, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

}  // namespace quillane
