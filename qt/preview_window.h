// The Qt preview window "预览": the preview's summary and its rows in a table
// on a model (so 100,000 rows cost no more than the few on the screen),
// sortable by each column; a double click shows the row's folder in the
// desktop's file manager.
#pragma once

#include <QDialog>

#include "commands/preview_commands.h"
#include "qt/file_table_model.h"

class QTableView;

namespace quillane {

// The rows of a preview as a table, read straight from the result.
class PreviewTableModel final
    : public FileTableModel<PreviewRow, PreviewColumn, kPreviewColumnCount, PreviewColumnTitle,
                            PreviewCellText> {
 public:
  PreviewTableModel(std::vector<PreviewRow>& rows, QObject* parent)
      : FileTableModel(rows, parent), rows_(rows) {}

  // Section -1 (no column chosen) keeps the run's order.
  void sort(int column, Qt::SortOrder order) override;

 private:
  std::vector<PreviewRow>& rows_;
};

// The window itself, modal to the main window. Child names for tests:
// "Summary", "Files", "ReplaceAll", "Close".
class PreviewDialog final : public QDialog {
 public:
  PreviewDialog(QWidget* owner, PreviewResult& result);
  PreviewChoice Choice() const { return choice_; }

 private:
  void ShowFolderOf(const QModelIndex& index);

  PreviewTableModel model_;
  QTableView* files_;
  PreviewChoice choice_ = PreviewChoice::kClose;
};

// The commands' PreviewWindow: one modal PreviewDialog per preview.
class QtPreviewWindow final : public PreviewWindow {
 public:
  explicit QtPreviewWindow(QWidget* owner) : owner_(owner) {}
  PreviewChoice ShowPreview(PreviewResult& result) override;

 private:
  QWidget* owner_;
};

}  // namespace quillane
