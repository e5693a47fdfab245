#include "qt/undo_window.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include "qt/preview_window.h"
#include "qt/qt_text.h"

namespace quillane {

int UndoTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int UndoTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kUndoColumnCount;
}

QVariant UndoTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const UndoRow& row = Row(index.row());
  const auto column = static_cast<UndoColumn>(index.column());
  if (role == Qt::DisplayRole) {
    if (column == UndoColumn::kPath) return ShownPath(row.RelativePath);
    return QStringFromText(UndoCellText(row, column));
  }
  if (role == Qt::ToolTipRole && column == UndoColumn::kPath) return ShownPath(row.FilePath);
  return {};
}

QVariant UndoTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  if (section < 0 || section >= kUndoColumnCount) return {};
  return QStringFromText(UndoColumnTitle(static_cast<UndoColumn>(section)));
}

UndoDialog::UndoDialog(QWidget* owner, const UndoPreview& preview)
    : QDialog(owner), model_(preview.Rows, this), files_(new QTableView(this)) {
  setObjectName(QStringLiteral("UndoWindow"));
  setWindowTitle(QStringFromText(kUndoCaption));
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
    if (!index.isValid()) return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(ShownPath(model_.Row(index.row()).FolderPath)));
  });

  auto* undo = new QPushButton(QStringFromText(kUndoCaption), this);
  undo->setObjectName(QStringLiteral("Undo"));
  auto* close_button = new QPushButton(QStringFromText(kUndoCloseCaption), this);
  close_button->setObjectName(QStringLiteral("Close"));
  close_button->setDefault(true);
  for (QPushButton* button : {undo, close_button}) button->setFixedSize(89, 25);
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

UndoChoice QtUndoWindow::ShowUndo(UndoPreview& preview) {
  UndoDialog dialog(owner_, preview);
  dialog.exec();
  return dialog.Choice();
}

}  // namespace quillane
