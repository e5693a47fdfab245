// The changes of the file open in the preview window, one row per changed
// line with its own check box, in the roles ChangeDelegate draws. The ticks
// are read from and written to the file's row, so that they outlast a switch
// to another file; a line is decoded for showing when it is asked for, so
// that only the rows on the screen cost anything.
#pragma once

#include <QAbstractListModel>
#include <array>
#include <cstddef>

#include "commands/preview_commands.h"
#include "qt/change_delegate.h"

namespace quillane {

class ChangeListModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // Lists `changes` of `row`, which must outlive the listing; null lists
  // nothing.
  void Show(PreviewRow* row, RowChanges changes);
  // The listed file's row has moved (the files were sorted): the same file,
  // the same changes.
  void Follow(PreviewRow* row) { row_ = row; }
  const RowChanges& Listed() const { return changes_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const ShownLine& Side(std::size_t change, LineSide side) const;

  PreviewRow* row_ = nullptr;
  RowChanges changes_;
  // The sides of the change asked for last: a row is drawn from several
  // roles in a row.
  mutable std::size_t shown_at_ = kNoneShown;
  mutable std::array<ShownLine, 2> shown_;
  static constexpr std::size_t kNoneShown = static_cast<std::size_t>(-1);
};

// A shown line's marks as spans of its QString.
QList<MarkedSpan> MarkedSpansOf(const ShownLine& line);

}  // namespace quillane
