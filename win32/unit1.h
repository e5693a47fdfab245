// Unit1 for Windows: the main window Form1, of class TForm1, built from the
// layout resource TFORM1, with the handlers of its buttons. The handlers
// delegate to commands/form_commands.h, which the Qt window shares.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands/form_commands.h"
#include "platform/env.h"
#include "platform/text.h"
#include "replace/run_notices.h"
#include "win32/form_layout.h"
#include "win32/held_key_filter.h"
#include "win32/progress_box.h"
#include "win32/window_class.h"

class TForm1 final : public quillane::RunNotices, private quillane::FormView {
 public:
  // Creates the window and its controls from `layout` and runs FormCreate;
  // the window is centred on the screen but not shown yet. Its runs work on
  // `env`.
  TForm1(const quillane::FormLayout& layout, quillane::Env& env);
  ~TForm1() override;
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  HWND Handle() const { return window_; }
  // Shows the window with Button1 focused.
  void Show(int show_command);

  // The handlers, named control plus event.
  void FormCreate();
  void Button1Click();
  void Button3Click();
  void Button5Click();
  // 预览: what "全换" would do, with nothing written.
  void Button6Click();
  // 选项…: the pattern, case and file options of the next runs.
  void Button7Click();
  // 撤销: what an undo of the folder would do, and the undo at the user's word.
  void Button8Click();

  // A missing folder during a run: the "目录不存在!" box, owned by this window.
  void ReportMissingFolder() override;

 private:
  template <class Owner>
  friend LRESULT CALLBACK quillane::OwnedWindowProc(HWND window, UINT message, WPARAM wparam,
                                                    LPARAM lparam);
  // Each message, under the error guard; the guarded part.
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleGuarded(UINT message, WPARAM wparam, LPARAM lparam);
  HWND Control(const char* name) const;
  HWND Combo(quillane::FormComboBox box) const;
  // Folder's texts are paths in UTF-8; the others' Text in the ANSI code page.
  static std::wstring WideForBox(quillane::FormComboBox box, quillane::TextView text);
  void CreateControl(const quillane::ControlLayout& control, int id);
  // The handler of the button clicked, if it is one of Form1's.
  void ClickButton(HWND sender);
  // 撤销 is enabled while the folder in the box has a run to undo.
  void RefreshUndoButton();
  // Folder's own messages: a text set from outside the box's edit (by a
  // command, or by another program) changes it without a notification.
  static LRESULT CALLBACK FolderProc(HWND folder, UINT message, WPARAM wparam, LPARAM lparam,
                                     UINT_PTR id, DWORD_PTR self);
  void DrawListItem(const DRAWITEMSTRUCT& draw);

  // quillane::FormView; texts from the program are code page 936, texts of
  // the controls the ANSI code page.
  void ShowMessage(quillane::TextView text, quillane::TextView title,
                   quillane::MessageIcon icon) override;
  void SetCaption(quillane::TextView caption) override;
  void SetLabel5Caption(quillane::TextView caption) override;
  quillane::Text ComboText(quillane::FormComboBox box) const override;
  void SetComboText(quillane::FormComboBox box, quillane::TextView text) override;
  quillane::Text FolderPath() const override;
  std::optional<std::string> ComboUnicodeText(quillane::FormComboBox box) const override;
  void AppendToList(quillane::FormComboBox box, quillane::TextView item) override;
  bool IsChecked(quillane::FormCheckBox box) const override;
  quillane::FormOptions Options() const override { return options_; }
  std::optional<quillane::Text> PickFolder(quillane::TextView prompt) override;
  void SetBusy(bool busy) override;
  void HostRun(quillane::HostedRun& run) override;
  void CallOnWindowThread(const std::function<void()>& call) override;
  void CloseWindow() override;
  // Each refresh of a hosted run: the progress box when it is due, its texts.
  void RefreshProgress();
  // Takes and dispatches the thread's messages until the hosted run has
  // ended; a WM_QUIT meanwhile is the run's quit request, and is noted for
  // HostRun to post again.
  void PumpUntilRunEnded();

  quillane::Env& env_;
  quillane::HeldKeyFilter held_key_filter_;  // on the window's thread, as long as the window
  HWND window_ = nullptr;
  HFONT font_ = nullptr;
  HCURSOR cursor_before_busy_ = nullptr;
  std::vector<std::pair<std::string, HWND>> controls_;
  HWND blue_label_ = nullptr;
  HWND focus_before_deactivation_ = nullptr;
  quillane::Text start_folder_;
  DWORD window_thread_ = GetCurrentThreadId();
  quillane::HostedRun* hosting_ = nullptr;  // the run in hand, if any
  bool run_ended_ = false;
  bool quit_during_run_ = false;
  int quit_code_during_run_ = 0;
  std::unique_ptr<quillane::ProgressBox> progress_box_;
  bool close_after_command_ = false;
  quillane::FormOptions options_;
  int dispatch_depth_ = 0;  // HandleMessage calls in hand, nested ones included
};
