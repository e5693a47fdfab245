// The Windows form of the progress box that a long run shows (see
// FormView::HostRun): "正在替换" (or "正在撤销"), files done, the folder in hand,
// "取消".
#pragma once

#include <windows.h>

#include "commands/hosted_run.h"
#include "win32/window_class.h"

namespace quillane {

class ProgressBox {
 public:
  // Creates the box over `owner`, in `font`, and shows it. The owner is
  // disabled already, as under any modal box.
  ProgressBox(HWND owner, HFONT font, HostedRun& run);
  ~ProgressBox();
  ProgressBox(const ProgressBox&) = delete;
  ProgressBox& operator=(const ProgressBox&) = delete;

  HWND Handle() const { return window_; }
  // Shows the run's latest progress.
  void Refresh();

 private:
  template <class Owner>
  friend LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void CancelRun();

  HostedRun& run_;
  HWND window_ = nullptr;
  HWND files_done_ = nullptr;
  HWND folder_ = nullptr;
  HWND cancel_ = nullptr;
};

}  // namespace quillane
