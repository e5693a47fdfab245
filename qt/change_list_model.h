// The changes of the file open in the preview window, one row per changed
// line with its own check box, in the roles ChangeDelegate draws, read
// straight from the file's row, ticks included, so that they outlast a
// switch to another file.
#pragma once

#include <QAbstractListModel>
#include <vector>

#include "commands/shown_change.h"
#include "qt/change_delegate.h"

namespace quillane {

class ChangeListModel final : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  // Shows `changes`, ticked as `unticked` says (indices past its end are
  // ticked), and writes `unticked` as the user ticks; both stay the caller's
  // and must outlive the showing. Null shows nothing.
  void Show(const std::vector<ShownChange>* changes, std::vector<bool>* unticked);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  bool IsTicked(std::size_t row) const;

  const std::vector<ShownChange>* changes_ = nullptr;
  std::vector<bool>* unticked_ = nullptr;
};

// A shown line's UTF-8 marks as places in its QString.
QList<MarkedSpan> MarkedSpansOf(const ShownLine& line);

}  // namespace quillane
