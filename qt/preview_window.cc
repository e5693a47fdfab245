#include "qt/preview_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "qt/qt_text.h"

namespace quillane {

void PreviewTableModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kPreviewColumnCount) return;
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  SortPreviewRows(rows_, static_cast<PreviewColumn>(column), order == Qt::AscendingOrder);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

PreviewDialog::PreviewDialog(QWidget* owner, PreviewResult& result)
    : QDialog(owner), model_(result.Rows, this), files_(new QTableView(this)) {
  setObjectName(QStringLiteral("PreviewWindow"));
  setWindowTitle(QStringFromText(kPreviewCaption));
  if (owner != nullptr) {
    setFont(owner->font());
    setPalette(owner->palette());
  }
  setModal(true);

  auto* summary = new QLabel(
      QStringFromText(PreviewSummary(result)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
      this);
  summary->setObjectName(QStringLiteral("Summary"));
  summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

  SetUpFileList(*files_, model_);
  QHeaderView* columns = files_->horizontalHeader();
  columns->setSectionResizeMode(static_cast<int>(PreviewColumn::kPath), QHeaderView::Stretch);
  columns->resizeSection(static_cast<int>(PreviewColumn::kReplaced), 110);
  columns->resizeSection(static_cast<int>(PreviewColumn::kNote), 90);
  columns->setSortIndicator(-1, Qt::AscendingOrder);  // the run's order until a column is chosen
  columns->setSortIndicatorShown(true);
  files_->setSortingEnabled(true);
  connect(files_, &QTableView::doubleClicked, this, &PreviewDialog::ShowFolderOf);

  auto* replace_all = new QPushButton(QStringFromText(kPreviewReplaceAllCaption), this);
  replace_all->setObjectName(QStringLiteral("ReplaceAll"));
  auto* close_button = new QPushButton(QStringFromText(kPreviewCloseCaption), this);
  close_button->setObjectName(QStringLiteral("Close"));
  close_button->setDefault(true);
  for (QPushButton* button : {replace_all, close_button}) button->setFixedSize(89, 25);
  connect(replace_all, &QPushButton::clicked, this, [this] {
    choice_ = PreviewChoice::kReplaceAll;
    accept();
  });
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(replace_all);
  buttons->addWidget(close_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary);
  layout->addWidget(files_, 1);
  layout->addLayout(buttons);
  resize(600, 440);
}

void PreviewDialog::ShowFolderOf(const QModelIndex& index) {
  if (index.isValid()) ShowFolder(model_.RowAt(index.row()).FolderPath);
}

PreviewChoice QtPreviewWindow::ShowPreview(PreviewResult& result) {
  PreviewDialog dialog(owner_, result);
  dialog.exec();
  return dialog.Choice();
}

}  // namespace quillane
