// Where a user clicks in an item view: the middle of a row's check box, as
// the view's delegate lays it out.
#pragma once

#include <QAbstractItemView>
#include <QStyle>
#include <QStyleOptionViewItem>

#include "qt/change_delegate.h"

namespace quillane::testing {

inline QPoint CheckBoxCentre(QAbstractItemView& view, const QModelIndex& index) {
  QStyleOptionViewItem option;
  option.initFrom(view.viewport());
  option.widget = &view;
  option.rect = view.visualRect(index);
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  if (auto* delegate = dynamic_cast<ChangeDelegate*>(view.itemDelegateForIndex(index))) {
    return delegate->CheckBoxRect(option, index).center();
  }
  return view.style()
      ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view)
      .center();
}

inline bool IsTicked(const QModelIndex& index) {
  return index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

}  // namespace quillane::testing
