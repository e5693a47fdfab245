// The Windows preview window "预览": the preview's summary; its files in a
// virtual list view (the list asks for the few rows it draws, so 100,000 cost
// no more than ten), each with a check box, sortable by a click on a
// column's header, a double click opening the row's folder in Explorer; and
// below them the selected file's changes, each with its own check box, the
// old line's matches and the new line's replacements drawn on red and green.
// Space ticks and unticks the current row, Enter opens the file's changes.
// The two lists share the height through the bar between them, which the
// mouse drags; a file that changed since the preview lists no changes, and
// says so above them.
// Modal to the main window.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

#include "commands/preview_commands.h"
#include "win32/window_class.h"

namespace quillane {

class Win32PreviewWindow final : public PreviewWindow {
 public:
  // Its controls, by id, for whoever drives the window from outside.
  static constexpr int kSummaryId = 300;
  static constexpr int kFilesId = 301;
  static constexpr int kReplaceAllId = 302;
  static constexpr int kChangesId = 303;
  static constexpr int kChangesNoteId = 304;
  static constexpr int kCloseId = IDCANCEL;  // so that Escape closes it

  // `env` is where an opened file's changes are read again.
  Win32PreviewWindow(HWND owner, HFONT font, Env& env) : owner_(owner), font_(font), env_(env) {}
  // Shows the window and returns once it is closed; the owner takes no input
  // meanwhile.
  PreviewChoice ShowPreview(PreviewResult& result) override;

 private:
  template <class Owner>
  friend LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  static LRESULT CALLBACK ListProc(HWND list, UINT message, WPARAM wparam, LPARAM lparam,
                                   UINT_PTR id, DWORD_PTR self);
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void LayOut();
  // The bar between the lists, in the window's client area.
  RECT SplitterBar() const;
  // Puts the bar's top at `y` in the client area, within the lists' room.
  void MoveSplitterTo(int y);
  int FilesHeight() const;
  bool OnSplitterMouse(UINT message, LPARAM lparam);
  LRESULT OnNotify(const NMHDR& header);
  LRESULT OnFileDisplayInfo(NMLVDISPINFOW& info);
  LRESULT OnChangeDisplayInfo(NMLVDISPINFOW& info);
  LRESULT DrawChange(NMLVCUSTOMDRAW& draw);
  // Space and Enter in either list, as a user of a list expects.
  bool OnListKey(HWND list, WPARAM key);
  void Toggle(HWND list, int row);
  void SortBy(int column);
  void ShowFolderOf(int row);
  // Lists the changes of the file in `row` below the files (-1: none).
  void OpenFile(int row);

  HWND owner_;
  HFONT font_;
  Env& env_;
  HFONT struck_font_ = nullptr;  // font_ struck through, for the old matches
  HWND window_ = nullptr;
  HWND summary_ = nullptr;
  HWND files_ = nullptr;
  HWND changes_ = nullptr;
  HWND changes_note_ = nullptr;
  HWND replace_all_ = nullptr;
  HWND close_ = nullptr;
  int summary_height_ = 0;
  int note_height_ = 0;  // one line of the window's font
  // The files' part of the height the two lists share: kept as the window
  // is resized, changed by the bar.
  double files_share_ = 3.0 / 7;
  int lists_top_ = 0;
  int lists_height_ = 0;   // both lists and the bar
  int dragged_from_ = -1;  // where in the bar it was taken, while dragged
  PreviewResult* result_ = nullptr;
  PreviewChoice choice_ = PreviewChoice::kClose;
  int sorted_column_ = -1;  // the run's order until a column is clicked
  bool ascending_ = true;
  int open_row_ = -1;  // the file whose changes are listed
  RowChanges open_changes_;
  std::wstring cell_;  // the text of the cell a list asked for last
};

}  // namespace quillane
