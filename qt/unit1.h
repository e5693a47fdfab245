// Unit1: the main window Form1, of class TForm1, built from resources/unit1.ui,
// with the handlers of its buttons. The handlers delegate to form_commands.h.
#pragma once

#include <QWidget>
#include <optional>

#include "commands/form_commands.h"
#include "platform/text.h"
#include "replace/run_notices.h"
#include "ui_unit1.h"

class QComboBox;

class TForm1 final : public QWidget, public quillane::RunNotices, private quillane::FormView {
  Q_OBJECT

 public:
  // Builds the window from the layout and runs FormCreate; the window is not
  // shown yet.
  explicit TForm1(QWidget* parent = nullptr);

  // The handlers, named control plus event.
  void FormCreate();
  void Button1Click();
  void Button3Click();
  void Button5Click();

  // A missing folder during a run: the "目录不存在!" box, owned by this window.
  void ReportMissingFolder() override;

 private:
  // quillane::FormView
  void ShowMessage(quillane::TextView text, quillane::TextView title,
                   quillane::MessageIcon icon) override;
  void SetCaption(quillane::TextView caption) override;
  void SetLabel5Caption(quillane::TextView caption) override;
  quillane::Text ComboText(quillane::FormComboBox box) const override;
  void SetComboText(quillane::FormComboBox box, quillane::TextView text) override;
  std::optional<std::string> ComboUnicodeText(quillane::FormComboBox box) const override;
  void AppendToList(quillane::FormComboBox box, quillane::TextView item) override;
  bool IsChecked(quillane::FormCheckBox box) const override;
  std::optional<quillane::Text> PickFolder(quillane::TextView prompt) override;
  void SetBusy(bool busy) override;

  QComboBox* Combo(quillane::FormComboBox box) const;

  Ui::TForm1 ui;
};

// The program's main window, created at start-up.
extern TForm1* Form1;
