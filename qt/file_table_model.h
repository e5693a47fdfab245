// The list of files the preview and undo windows show: a table read straight
// from the commands' rows, with the column titles and cell texts the commands
// give, so that 100,000 rows cost no more than the few on the screen.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <cstddef>
#include <vector>

#include "platform/text.h"
#include "qt/qt_text.h"

class QTableView;

namespace quillane {

// A path from the engine as the window shows it: on Linux the file system's
// bytes as Qt decodes names, on Windows code page 936 text.
QString ShownPath(TextView path);

// `files` as the preview and undo windows list files: named "Files", on
// `model`, whole rows selected one at a time, nothing edited, rows of one
// height.
void SetUpFileList(QTableView& files, QAbstractItemModel& model);

// Shows `folder` in the desktop's file manager: what a double click on a row
// does.
void ShowFolder(TextView folder);

// A row's paths, whether it holds them as members or gives them by its own
// functions.
template <typename Row>
TextView RelativePathOfRow(const Row& row) {
  if constexpr (requires { row.RelativePath(); }) {
    return row.RelativePath();
  } else {
    return row.RelativePath;
  }
}
template <typename Row>
TextView FilePathOfRow(const Row& row) {
  if constexpr (requires { row.FilePath(); }) {
    return row.FilePath();
  } else {
    return row.FilePath;
  }
}

// `Row` has RelativePath and FilePath (see above); `Column` has kPath, shown as the
// relative path with the whole one as its tool tip. Every other cell is
// `CellText`'s.
template <typename Row, typename Column, int kColumnCount, Text (*ColumnTitle)(Column),
          Text (*CellText)(const Row&, Column)>
class FileTableModel : public QAbstractTableModel {
 public:
  FileTableModel(const std::vector<Row>& rows, QObject* parent)
      : QAbstractTableModel(parent), rows_(rows) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kColumnCount;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid()) return {};
    const Row& row = RowAt(index.row());
    const auto column = static_cast<Column>(index.column());
    if (role == Qt::DisplayRole) {
      if (column == Column::kPath) return ShownPath(RelativePathOfRow(row));
      return QStringFromText(CellText(row, column));
    }
    if (role == Qt::ToolTipRole && column == Column::kPath) return ShownPath(FilePathOfRow(row));
    return {};
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= kColumnCount) return {};
    return QStringFromText(ColumnTitle(static_cast<Column>(section)));
  }

  const Row& RowAt(int row) const { return rows_[static_cast<std::size_t>(row)]; }

 private:
  const std::vector<Row>& rows_;
};

}  // namespace quillane
