#include "qt/unit1.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QScreen>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QThread>

#include "commands/preview_commands.h"
#include "commands/undo_commands.h"
#include "qt/command_guard.h"
#include "qt/options_dialog.h"
#include "qt/preview_window.h"
#include "qt/qt_boxes.h"
#include "qt/qt_run_host.h"
#include "qt/qt_text.h"
#include "qt/undo_window.h"

using quillane::FormCheckBox;
using quillane::FormComboBox;

namespace {

// A fixed dialog-like frame: title and close button, no minimize or maximize.
constexpr Qt::WindowFlags kFormFlags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                       Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                       Qt::MSWindowsFixedSizeDialogHint;

// The layout names the family; its pixel height, and a Chinese family for
// hosts without it, cannot be stated in a Designer file.
void ApplyFormFont(QWidget& form) {
  QFont font = form.font();
  font.setPixelSize(12);
  QStringList families{font.family(), QStringLiteral("SimSun")};
  const QStringList chinese = QFontDatabase::families(QFontDatabase::SimplifiedChinese);
  if (!chinese.isEmpty() && !families.contains(chinese.first())) families.append(chinese.first());
  font.setFamilies(families);
  form.setFont(font);
}

// The background is the button-face colour of the running style, whatever
// window colour that style uses.
void ApplyButtonFaceBackground(QWidget& form) {
  QPalette palette = form.palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, palette.color(group, QPalette::Button));
  }
  form.setPalette(palette);
}

// Drop-down list items 12 pixels high, one line of the form's font, whatever
// height the style would give a menu item.
class ListItemDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {QStyledItemDelegate::sizeHint(option, index).width(), kListItemHeight};
  }

 private:
  static constexpr int kListItemHeight = 12;
};

}  // namespace

TForm1::TForm1(quillane::Env& env, QWidget* parent) : QWidget(parent, kFormFlags), env_(env) {
  ui.setupUi(this);
  ApplyFormFont(*this);
  ApplyButtonFaceBackground(*this);
  setFixedSize(size());
  for (QComboBox* combo : {ui.richedit1, ui.richedit2, ui.Folder}) {
    combo->setCompleter(nullptr);
    combo->setItemDelegate(new ListItemDelegate(combo));
  }

  ConnectButton(ui.Button1, &TForm1::Button1Click);
  ConnectButton(ui.Button3, &TForm1::Button3Click);
  ConnectButton(ui.Button5, &TForm1::Button5Click);
  ConnectButton(ui.Button6, &TForm1::Button6Click);
  ConnectButton(ui.Button7, &TForm1::Button7Click);
  ConnectButton(ui.Button8, &TForm1::Button8Click);
  connect(ui.Folder, &QComboBox::editTextChanged, this, &TForm1::RefreshUndoButton);

  ui.Button1->setFocus();
  FormCreate();
  // The client area goes to the centre: a window manager's frame is not known
  // before the window is shown.
  if (QScreen* shown_on = screen()) {
    QRect centred(QPoint(), size());
    centred.moveCenter(shown_on->availableGeometry().center());
    setGeometry(centred);
  }
}

void TForm1::FormCreate() {
  // The folder most files to be worked on arrive in, as the desktop reports
  // it; on Windows that is "C:\Downloads".
  const QString downloads =
      QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
  quillane::InitFormTexts(*this, FolderText(downloads));
  RefreshUndoButton();
}

void TForm1::ConnectButton(QPushButton* button, void (TForm1::*handler)()) {
  connect(button, &QPushButton::clicked, this, [this, handler] {
    quillane::RunGuarded([this, handler] { (this->*handler)(); });
    // Any command may have run or undone a run of the folder.
    RefreshUndoButton();
    if (close_after_command_) {
      close_after_command_ = false;
      close();
    }
  });
}

void TForm1::Button1Click() { quillane::ReplaceAllFromForm(*this, env_, *this); }

void TForm1::Button3Click() { quillane::BrowseForFolder(*this); }

void TForm1::Button5Click() { close(); }

void TForm1::Button6Click() {
  quillane::QtPreviewWindow window(this, env_);
  quillane::PreviewFromForm(*this, window, env_, *this);
}

void TForm1::Button7Click() {
  if (std::optional<quillane::FormOptions> options = OptionsDialog::Ask(options_, this)) {
    options_ = *options;
    SetLabel5Caption(quillane::Label5CaptionFor(options_));
  }
}

void TForm1::Button8Click() {
  quillane::QtUndoWindow window(this);
  quillane::UndoFromForm(*this, window, env_, *this);
}

void TForm1::RefreshUndoButton() {
  ui.Button8->setEnabled(quillane::HasRunToUndo(env_, FolderPath()));
}

void TForm1::ReportMissingFolder() { quillane::ShowMissingFolderBox(*this); }

void TForm1::closeEvent(QCloseEvent* event) {
  if (hosting_ != nullptr) {
    hosting_->RequestClose();
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TForm1::HostRun(quillane::HostedRun& run) {
  quillane::QtRunHost host(*this, run);
  hosting_ = &run;
  run_host_ = &host;
  host.Run();
  run_host_ = nullptr;
  hosting_ = nullptr;
}

void TForm1::CallOnWindowThread(const std::function<void()>& call) {
  if (QThread::currentThread() == thread()) {
    call();
  } else if (run_host_ != nullptr) {
    // Only the hosted run's thread calls from elsewhere, and run_host_ is set
    // before that thread starts and cleared after it has ended.
    run_host_->CallOnWindowThread(call);
  } else {
    QMetaObject::invokeMethod(
        this, [&call] { call(); }, Qt::BlockingQueuedConnection);
  }
}

void TForm1::CloseWindow() { close_after_command_ = true; }

void TForm1::ShowMessage(quillane::TextView text, quillane::TextView title,
                         quillane::MessageIcon icon) {
  quillane::ShowQtMessageBox(this, text, title, icon);
}

void TForm1::SetCaption(quillane::TextView caption) {
  setWindowTitle(quillane::QStringFromText(caption));
}

void TForm1::SetLabel5Caption(quillane::TextView caption) {
  ui.Label5->setText(quillane::QStringFromText(caption));
}

quillane::Text TForm1::ComboText(FormComboBox box) const {
  return quillane::TextFromQString(Combo(box)->currentText());
}

std::optional<std::string> TForm1::ComboUnicodeText(FormComboBox box) const {
  const QByteArray utf8 = Combo(box)->currentText().toUtf8();
  return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}

// Folder's texts as the commands see them are paths: on Linux the file
// system's bytes, which Qt knows how to show; on Windows code page text like
// every other box's.
quillane::Text TForm1::FolderText(const QString& folder) {
#ifdef _WIN32
  return quillane::TextFromQString(folder);
#else
  const QByteArray name = QFile::encodeName(folder);
  return quillane::Text(name.constData(), static_cast<std::size_t>(name.size()));
#endif
}

QString TForm1::ShownText(quillane::FormComboBox box, quillane::TextView text) {
#ifndef _WIN32
  if (box == FormComboBox::kFolder) {
    return QFile::decodeName(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
  }
#endif
  (void)box;
  return quillane::QStringFromText(text);
}

quillane::Text TForm1::FolderPath() const {
  return FolderText(Combo(FormComboBox::kFolder)->currentText());
}

void TForm1::SetComboText(FormComboBox box, quillane::TextView text) {
  Combo(box)->setCurrentText(ShownText(box, text));
}

void TForm1::AppendToList(FormComboBox box, quillane::TextView item) {
  QComboBox* combo = Combo(box);
  // The first item added to an empty list becomes current and would replace
  // the typed text.
  const QString typed = combo->currentText();
  combo->addItem(ShownText(box, item));
  combo->setEditText(typed);
}

bool TForm1::IsChecked(FormCheckBox box) const {
  switch (box) {
    case FormCheckBox::kCaseSensitive:
      return ui.CheckBox1->isChecked();
    case FormCheckBox::kKeepBackup:
      return ui.CheckBox2->isChecked();
    case FormCheckBox::kWholeWords:
      return ui.CheckBox3->isChecked();
    case FormCheckBox::kIncludeSubfolders:
      return ui.CheckBox4->isChecked();
  }
  return false;
}

std::optional<quillane::Text> TForm1::PickFolder(quillane::TextView prompt) {
  // Qt's own dialog rather than the desktop's: the same on every host, and
  // one that a test can find and answer.
  QFileDialog dialog(this, quillane::QStringFromText(prompt));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::nullopt;
  return FolderText(QDir::toNativeSeparators(chosen.first()));
}

void TForm1::SetBusy(bool busy) { quillane::SetQtBusyCursor(busy); }

QComboBox* TForm1::Combo(FormComboBox box) const {
  switch (box) {
    case FormComboBox::kSearch:
      return ui.richedit1;
    case FormComboBox::kReplace:
      return ui.richedit2;
    case FormComboBox::kFolder:
      return ui.Folder;
  }
  return ui.Folder;
}
