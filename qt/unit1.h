// Unit1: the main window Form1, of class TForm1, built from resources/unit1.ui,
// with the handlers of its buttons. The handlers delegate to form_commands.h.
#pragma once

#include <QWidget>
#include <optional>

#include "commands/form_commands.h"
#include "platform/env.h"
#include "platform/text.h"
#include "replace/run_notices.h"
#include "ui_unit1.h"

class QCloseEvent;
class QComboBox;
class QPushButton;

namespace quillane {
class QtRunHost;
}

class TForm1 final : public QWidget, public quillane::RunNotices, private quillane::FormView {
  Q_OBJECT

 public:
  // Builds the window from the layout and runs FormCreate; the window is not
  // shown yet. Its runs work on `env`.
  explicit TForm1(quillane::Env& env, QWidget* parent = nullptr);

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

 protected:
  // During a run the close request cancels it; the window closes once the
  // run's summary is dismissed.
  void closeEvent(QCloseEvent* event) override;

 private:
  // quillane::FormView
  void ShowMessage(quillane::TextView text, quillane::TextView title,
                   quillane::MessageIcon icon) override;
  void SetCaption(quillane::TextView caption) override;
  void SetLabel5Caption(quillane::TextView caption) override;
  quillane::Text ComboText(quillane::FormComboBox box) const override;
  void SetComboText(quillane::FormComboBox box, quillane::TextView text) override;
  std::optional<std::string> ComboUnicodeText(quillane::FormComboBox box) const override;
  quillane::Text FolderPath() const override;
  static quillane::Text FolderText(const QString& folder);
  static QString ShownText(quillane::FormComboBox box, quillane::TextView text);
  void AppendToList(quillane::FormComboBox box, quillane::TextView item) override;
  bool IsChecked(quillane::FormCheckBox box) const override;
  quillane::FormOptions Options() const override { return options_; }
  std::optional<quillane::Text> PickFolder(quillane::TextView prompt) override;
  void SetBusy(bool busy) override;
  void HostRun(quillane::HostedRun& run) override;
  void CallOnWindowThread(const std::function<void()>& call) override;
  void CloseWindow() override;

  // Connects `handler` to the button through the command guard, closing the
  // window after it when the command asked for that.
  void ConnectButton(QPushButton* button, void (TForm1::*handler)());

  // 撤销 is enabled while the folder in the box has a run to undo.
  void RefreshUndoButton();

  QComboBox* Combo(quillane::FormComboBox box) const;

  Ui::TForm1 ui;
  quillane::Env& env_;
  quillane::HostedRun* hosting_ = nullptr;   // the run in hand, if any
  quillane::QtRunHost* run_host_ = nullptr;  // and its host
  bool close_after_command_ = false;
  quillane::FormOptions options_;
};
