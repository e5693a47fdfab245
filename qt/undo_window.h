// The Qt undo window "撤销": what an undo of the folder would do, its summary
// and its rows in a table on a model, as the preview window lists a run's
// files; a double click shows the row's folder in the desktop's file manager.
#pragma once

#include <QDialog>

#include "commands/undo_commands.h"
#include "qt/file_table_model.h"

class QTableView;

namespace quillane {

// The rows of an undo as a table, read straight from the preview.
using UndoTableModel =
    FileTableModel<UndoRow, UndoColumn, kUndoColumnCount, UndoColumnTitle, UndoCellText>;

// The window itself, modal to the main window. Child names for tests:
// "Summary", "Files", "Undo", "Close".
class UndoDialog final : public QDialog {
 public:
  UndoDialog(QWidget* owner, const UndoPreview& preview);
  UndoChoice Choice() const { return choice_; }

 private:
  UndoTableModel model_;
  QTableView* files_;
  UndoChoice choice_ = UndoChoice::kClose;
};

// The commands' UndoWindow: one modal UndoDialog per undo.
class QtUndoWindow final : public UndoWindow {
 public:
  explicit QtUndoWindow(QWidget* owner) : owner_(owner) {}
  UndoChoice ShowUndo(UndoPreview& preview) override;

 private:
  QWidget* owner_;
};

}  // namespace quillane
