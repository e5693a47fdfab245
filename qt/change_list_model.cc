/*
 * Serves one file's changes to a list view and passes the ticks on. Show swaps the whole listing
 * under a model reset; data then answers each role for the change at the index's row, taking texts
 * and marks from Side. Tick states are not kept here: data asks the file's row for them and
 * setData writes them to it, so row_ has to point at the listed file.
 */
#include "qt/change_list_model.h"

#include <QString>

namespace quillane {
namespace {

QString QStringOf(const ShownLine& line) {
  return QString::fromUtf16(line.Text.data(), static_cast<qsizetype>(line.Text.size()));
}

}  // namespace

QList<MarkedSpan> MarkedSpansOf(const ShownLine& line) {
  QList<MarkedSpan> spans;
  spans.reserve(static_cast<qsizetype>(line.Marks.size()));
  // Marks hold begin and end offsets, spans a start and a length: the mark (3, 7) becomes {3, 4}.
  for (const auto& [begin, end] : line.Marks) {
    spans.append({static_cast<int>(begin), static_cast<int>(end - begin)});
  }
  return spans;
}

void ChangeListModel::Show(PreviewRow* row, RowChanges changes) {
  beginResetModel();
  row_ = row;
  changes_ = row != nullptr ? std::move(changes) : RowChanges{};
  // The decoded sides are known by position alone: without this, change 0 of the new file could
  // show the text of the old file's change 0.
  shown_at_ = kNoneShown;
  endResetModel();
}

int ChangeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(changes_.Changes.size());
}

const ShownLine& ChangeListModel::Side(std::size_t change, LineSide side) const {
  if (shown_at_ != change) {
    const LineChange& line = changes_.Changes[change];
    // Both sides are decoded at once, so the line and span roles of one change cost one decoding.
    // A reference returned earlier shows the new change's text from here on.
    shown_ = {ShowLine(row_->Encoding, line, LineSide::kOld),
              ShowLine(row_->Encoding, line, LineSide::kNew)};
    shown_at_ = change;
  }
  return shown_[side == LineSide::kOld ? 0 : 1];
}

QVariant ChangeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || row_ == nullptr) return {};
  const auto at = static_cast<std::size_t>(index.row());
  const LineChange& change = changes_.Changes[at];
  switch (role) {
    case Qt::DisplayRole:
      // What a screen reader says, and what a copy takes.
      return QStringLiteral("%1: %2 \u2192 %3")
          .arg(change.LineNumber)
          .arg(QStringOf(Side(at, LineSide::kOld)), QStringOf(Side(at, LineSide::kNew)));
    case Qt::CheckStateRole:
      return IsChangeTicked(*row_, change) ? Qt::Checked : Qt::Unchecked;
    case kLineNumberRole:
      return QVariant::fromValue<qulonglong>(change.LineNumber);
    case kOldLineRole:
      return QStringOf(Side(at, LineSide::kOld));
    case kNewLineRole:
      return QStringOf(Side(at, LineSide::kNew));
    case kOldSpansRole:
      return QVariant::fromValue(MarkedSpansOf(Side(at, LineSide::kOld)));
    case kNewSpansRole:
      return QVariant::fromValue(MarkedSpansOf(Side(at, LineSide::kNew)));
  }
  return {};
}

bool ChangeListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || row_ == nullptr) return false;
  SetChangeTicked(*row_, changes_.Changes[static_cast<std::size_t>(index.row())],
                  value.toInt() == Qt::Checked);
  // The preview window listens for this to refresh the file's count.
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags ChangeListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

}  // namespace quillane
