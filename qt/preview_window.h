// The Qt preview window "预览": the preview's summary and its rows in a table
// on a model (so 100,000 rows cost no more than the few on the screen),
// sortable by each column; a double click shows the row's folder in the
// desktop's file manager.
#pragma once

#include <QAbstractTableModel>
#include <QDialog>

#include "commands/preview_commands.h"

class QTableView;

namespace quillane {

// The rows of a preview as a table, read straight from the result.
class PreviewTableModel final : public QAbstractTableModel {
 public:
  PreviewTableModel(std::vector<PreviewRow>& rows, QObject* parent)
      : QAbstractTableModel(parent), rows_(rows) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  // Section -1 (no column chosen) keeps the run's order.
  void sort(int column, Qt::SortOrder order) override;

  const PreviewRow& Row(int row) const { return rows_[static_cast<std::size_t>(row)]; }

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

// `files` as the preview and undo windows list files: named "Files", on
// `model`, whole rows selected one at a time, nothing edited, rows of one
// height.
void SetUpFileList(QTableView& files, QAbstractItemModel& model);

// A path from the engine as the window shows it: on Linux the file system's
// bytes as Qt decodes names, on Windows code page 936 text.
QString ShownPath(TextView path);

}  // namespace quillane
