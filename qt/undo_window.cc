/*
 * Shows what an undo would do and brings back the user's answer; nothing here undoes anything
 * itself. The dialog builds its labels from the preview's outcome, and its table reads the
 * preview's rows through the model. A button ends the modal loop, and the recorded choice goes
 * back to the caller.
 */
#include "qt/undo_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "qt/qt_text.h"

namespace quillane {

// The model reads the rows in place, so `preview` must outlive the dialog.
UndoDialog::UndoDialog(QWidget* owner, const UndoPreview& preview)
    : QDialog(owner), model_(preview.Rows, this), files_(new QTableView(this)) {
  setObjectName(QStringLiteral("UndoWindow"));
  setWindowTitle(QStringFromText(kUndoCaption));
  // Qt does not hand a parent's font and palette down to a child that is a window, so they are
  // copied here.
  if (owner != nullptr) {
    setFont(owner->font());
    setPalette(owner->palette());
  }
  setModal(true);

  const auto label = [this](TextView text, const QString& name) {
    auto* shown = new QLabel(
        QStringFromText(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n")), this);
    shown->setObjectName(name);
    shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return shown;
  };
  QLabel* run = label(UndoRunDescription(preview.Outcome.Settings), QStringLiteral("Run"));
  QLabel* summary = label(UndoPreviewSummary(preview.Outcome), QStringLiteral("Summary"));

  SetUpFileList(*files_, model_);
  QHeaderView* columns = files_->horizontalHeader();
  columns->setSectionResizeMode(static_cast<int>(UndoColumn::kPath), QHeaderView::Stretch);
  columns->resizeSection(static_cast<int>(UndoColumn::kAction), 150);
  connect(files_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) ShowFolder(model_.RowAt(index.row()).FolderPath);
  });

  auto* undo = new QPushButton(QStringFromText(kUndoCaption), this);
  undo->setObjectName(QStringLiteral("Undo"));
  auto* close_button = new QPushButton(QStringFromText(kUndoCloseCaption), this);
  close_button->setObjectName(QStringLiteral("Close"));
  // Enter closes by default, so the undo takes a deliberate press.
  close_button->setDefault(true);
  for (QPushButton* button : {undo, close_button}) button->setFixedSize(89, 25);
  // The choice is set before the dialog ends; Close and Escape leave it at kClose.
  connect(undo, &QPushButton::clicked, this, [this] {
    choice_ = UndoChoice::kUndo;
    accept();
  });
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(undo);
  buttons->addWidget(close_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(run);
  layout->addWidget(summary);
  layout->addWidget(files_, 1);
  layout->addLayout(buttons);
  resize(600, 440);
}

// Blocks until the dialog is dismissed.
UndoChoice QtUndoWindow::ShowUndo(UndoPreview& preview) {
  UndoDialog dialog(owner_, preview);
  dialog.exec();
  return dialog.Choice();
}

}  // namespace quillane
