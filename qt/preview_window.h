// The Qt preview window "预览": the preview's summary, its files in a table on
// a model (so 100,000 rows cost no more than the few on the screen), sortable
// by each column, each with a check box; below them, the selected file's
// changes, each with its own. A double click shows the row's folder in the
// desktop's file manager. Space ticks and unticks the current row, Enter
// opens the current file's changes.
#pragma once

#include <QDialog>

#include "commands/preview_commands.h"
#include "qt/change_list_model.h"
#include "qt/file_table_model.h"

class QLabel;
class QListView;
class QTableView;

namespace quillane {

// The rows of a preview as a table, read straight from the result, each
// ticked or not in its first column.
class PreviewTableModel final
    : public FileTableModel<PreviewRow, PreviewColumn, kPreviewColumnCount, PreviewColumnTitle,
                            PreviewCellText> {
 public:
  PreviewTableModel(std::vector<PreviewRow>& rows, QObject* parent)
      : FileTableModel(rows, parent), rows_(rows) {}

  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Section -1 (no column chosen) keeps the run's order.
  void sort(int column, Qt::SortOrder order) override;

  PreviewRow& MutableRowAt(int row) { return rows_[static_cast<std::size_t>(row)]; }
  // The user's choice in `row` has changed: its tick and its count of
  // replacements are shown anew.
  void ChoiceChanged(int row);

 private:
  std::vector<PreviewRow>& rows_;
};

// The window itself, modal to the main window. Child names for tests:
// "Summary", "Files", "Changes", "ChangesNote" (why a file lists no
// changes), "ReplaceAll", "Close".
class PreviewDialog final : public QDialog {
 public:
  // An opened file's changes are found again through `env`.
  PreviewDialog(QWidget* owner, PreviewResult& result, Env& env);
  PreviewChoice Choice() const { return choice_; }

 protected:
  bool eventFilter(QObject* target, QEvent* event) override;

 private:
  void ShowFolderOf(const QModelIndex& index);
  // Lists the changes of the file in `index`'s row below the files, the rest
  // of them found first when the preview kept only a few.
  void ShowChangesOf(const QModelIndex& index);

  PreviewResult& result_;
  Env& env_;
  PreviewTableModel model_;
  ChangeListModel changes_model_;
  ChangeDelegate change_delegate_;
  QTableView* files_;
  QListView* changes_;
  QLabel* changes_note_;
  PreviewChoice choice_ = PreviewChoice::kClose;
};

// The commands' PreviewWindow: one modal PreviewDialog per preview.
class QtPreviewWindow final : public PreviewWindow {
 public:
  QtPreviewWindow(QWidget* owner, Env& env) : owner_(owner), env_(env) {}
  PreviewChoice ShowPreview(PreviewResult& result) override;

 private:
  QWidget* owner_;
  Env& env_;
};

}  // namespace quillane
