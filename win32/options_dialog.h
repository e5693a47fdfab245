// The Windows form of the dialog behind "选项…": 正则表达式, 保留大小写, the
// masks (文件类型) and the exclusions (排除). Modal to the main window.
#pragma once

#include <windows.h>

#include <optional>

#include "commands/form_commands.h"
#include "win32/window_class.h"

namespace quillane {

class Win32OptionsDialog {
 public:
  // Its controls, by id, for whoever drives the dialog from outside.
  static constexpr int kRegexId = 400;
  static constexpr int kPreserveCaseId = 401;
  static constexpr int kMasksId = 402;
  static constexpr int kExclusionsId = 403;
  static constexpr int kConfirmId = IDOK;
  static constexpr int kCancelId = IDCANCEL;  // so that Escape cancels

  Win32OptionsDialog(HWND owner, HFONT font) : owner_(owner), font_(font) {}

  // Shows the dialog on `options` and returns once it is closed: the options
  // confirmed with "确定", or nullopt. The owner takes no input meanwhile.
  std::optional<FormOptions> Ask(const FormOptions& options);

 private:
  template <class Owner>
  friend LRESULT CALLBACK OwnedWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void CreateControls(const FormOptions& options);
  FormOptions Read() const;

  HWND owner_;
  HFONT font_;
  HWND window_ = nullptr;
  std::optional<FormOptions> confirmed_;
};

}  // namespace quillane
