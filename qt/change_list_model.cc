#include "qt/change_list_model.h"

#include <QString>
#include <algorithm>

namespace quillane {
namespace {

int Utf16Length(const std::string& utf8, std::size_t bytes) {
  return static_cast<int>(
      QString::fromUtf8(utf8.data(), static_cast<qsizetype>(std::min(bytes, utf8.size()))).size());
}

}  // namespace

QList<MarkedSpan> MarkedSpansOf(const ShownLine& line) {
  QList<MarkedSpan> spans;
  spans.reserve(static_cast<qsizetype>(line.Marks.size()));
  for (const ShownMark& mark : line.Marks) {
    const int start = Utf16Length(line.Utf8, mark.Begin);
    spans.append({start, Utf16Length(line.Utf8, mark.End) - start});
  }
  return spans;
}

void ChangeListModel::Show(const std::vector<ShownChange>* changes, std::vector<bool>* unticked) {
  beginResetModel();
  changes_ = changes;
  unticked_ = unticked;
  endResetModel();
}

int ChangeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() || changes_ == nullptr ? 0 : static_cast<int>(changes_->size());
}

bool ChangeListModel::IsTicked(std::size_t row) const {
  return unticked_ == nullptr || row >= unticked_->size() || !(*unticked_)[row];
}

QVariant ChangeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  const auto row = static_cast<std::size_t>(index.row());
  const ShownChange& change = (*changes_)[row];
  switch (role) {
    case Qt::DisplayRole:
      // What a screen reader says, and what a copy takes.
      return QStringLiteral("%1: %2 \u2192 %3")
          .arg(change.LineNumber)
          .arg(QString::fromStdString(change.Old.Utf8), QString::fromStdString(change.New.Utf8));
    case Qt::CheckStateRole:
      return IsTicked(row) ? Qt::Checked : Qt::Unchecked;
    case kLineNumberRole:
      return QVariant::fromValue<qulonglong>(change.LineNumber);
    case kOldLineRole:
      return QString::fromStdString(change.Old.Utf8);
    case kNewLineRole:
      return QString::fromStdString(change.New.Utf8);
    case kOldSpansRole:
      return QVariant::fromValue(MarkedSpansOf(change.Old));
    case kNewSpansRole:
      return QVariant::fromValue(MarkedSpansOf(change.New));
  }
  return {};
}

bool ChangeListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || unticked_ == nullptr) return false;
  const auto row = static_cast<std::size_t>(index.row());
  const bool ticked = value.toInt() == Qt::Checked;
  if (ticked == IsTicked(row)) return true;
  if (unticked_->size() <= row) unticked_->resize(changes_->size(), false);
  (*unticked_)[row] = !ticked;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

Qt::ItemFlags ChangeListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

}  // namespace quillane
