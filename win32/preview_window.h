// The Windows preview window "预览": the preview's summary, and its rows in a
// virtual list view (the list asks for the few rows it draws, so 100,000 cost
// no more than ten), sortable by a click on a column's header; a double click
// opens the row's folder in Explorer. Modal to the main window.
#pragma once

#include <windows.h>

#include <string>

#include "commands/preview_commands.h"

namespace quillane {

class Win32PreviewWindow final : public PreviewWindow {
 public:
  // Its controls, by id, for whoever drives the window from outside.
  static constexpr int kSummaryId = 300;
  static constexpr int kFilesId = 301;
  static constexpr int kReplaceAllId = 302;
  static constexpr int kCloseId = IDCANCEL;  // so that Escape closes it

  Win32PreviewWindow(HWND owner, HFONT font) : owner_(owner), font_(font) {}
  // Shows the window and returns once it is closed; the owner takes no input
  // meanwhile.
  PreviewChoice ShowPreview(PreviewResult& result) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls();
  void LayOut();
  LRESULT OnNotify(const NMHDR& header);
  void SortBy(int column);
  void ShowFolderOf(int row);

  HWND owner_;
  HFONT font_;
  HWND window_ = nullptr;
  HWND summary_ = nullptr;
  HWND files_ = nullptr;
  HWND replace_all_ = nullptr;
  HWND close_ = nullptr;
  int summary_height_ = 0;
  PreviewResult* result_ = nullptr;
  PreviewChoice choice_ = PreviewChoice::kClose;
  int sorted_column_ = -1;  // the run's order until a column is clicked
  bool ascending_ = true;
  std::wstring cell_;  // the text of the cell the list asked for last
};

}  // namespace quillane
