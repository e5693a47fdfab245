// The Windows undo window "撤销": the run it takes back and what the undo
// would do on top, then each file and backup of the run with what happens to
// it, in a virtual list view (the list asks for the few rows it draws), a
// double click opening the row's folder in Explorer; "撤销" and "关闭" below.
// Modal to the main window.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commctrl.h>

#include <string>

#include "commands/undo_commands.h"
#include "win32/window_class.h"

namespace quillane {

class Win32UndoWindow final : public UndoWindow {
 public:
  // Its controls, by id, for whoever drives the window from outside.
  static constexpr int kRunId = 310;
  static constexpr int kSummaryId = 311;
  static constexpr int kFilesId = 312;
  static constexpr int kUndoId = 313;
  static constexpr int kCloseId = IDCANCEL;  // so that Escape closes it

  Win32UndoWindow(HWND owner, HFONT font) : owner_(owner), font_(font) {}
  // Shows the window and returns once it is closed; the owner takes no input
  // meanwhile.
  UndoChoice ShowUndo(UndoPreview& preview) override;

 private:
  template <class Owner>
  friend LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void LayOut();
  LRESULT OnNotify(const NMHDR& header);
  void ShowFolderOf(int row);

  HWND owner_;
  HFONT font_;
  HWND window_ = nullptr;
  HWND run_ = nullptr;
  HWND summary_ = nullptr;
  HWND files_ = nullptr;
  HWND undo_ = nullptr;
  HWND close_ = nullptr;
  int run_height_ = 0;
  int summary_height_ = 0;
  UndoPreview* preview_ = nullptr;
  UndoChoice choice_ = UndoChoice::kClose;
  std::wstring cell_;  // the text of the cell the list asked for last
};

}  // namespace quillane
