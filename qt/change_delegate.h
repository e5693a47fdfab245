// How the preview window draws one change of a file, as a diff viewer does:
// its check box and line number, then the old line with each match struck
// through on red, and below it the new line with each replacement on green.
// The delegate reads only the roles below, whatever model holds the changes.
#pragma once

#include <QList>
#include <QMetaType>
#include <QStyledItemDelegate>

namespace quillane {

// A run of characters in a shown line, in UTF-16 code units.
struct MarkedSpan {
  int Start = 0;
  int Length = 0;
  friend bool operator==(const MarkedSpan&, const MarkedSpan&) = default;
};

// What a change's index gives, besides Qt::CheckStateRole.
enum ChangeRole {
  kLineNumberRole = Qt::UserRole + 1,  // qulonglong, counted from 1
  kOldLineRole,                        // QString
  kNewLineRole,                        // QString
  kOldSpansRole,                       // QList<MarkedSpan>: the matches in the old line
  kNewSpansRole,                       // QList<MarkedSpan>: the replacements in the new line
};

class ChangeDelegate final : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  // Two lines of text, whatever the line's length: every row the same height.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  // Where the row's check box is drawn and clicked, in the view's viewport.
  QRect CheckBoxRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

}  // namespace quillane

Q_DECLARE_METATYPE(quillane::MarkedSpan)
