#include "qt/change_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <tuple>

namespace quillane {
namespace {

// A diff viewer's colours, on light bands whatever the desktop's theme, with
// black text, so that they read the same everywhere.
struct LineColours {
  QColor Band;
  QColor Mark;
};
const LineColours kOldColours{QColor(0xff, 0xeb, 0xe9), QColor(0xff, 0xb3, 0xad)};
const LineColours kNewColours{QColor(0xe6, 0xff, 0xec), QColor(0x9c, 0xe8, 0xae)};
constexpr int kPadding = 2;  // around each line of text

QStyle* StyleOf(const QStyleOptionViewItem& option) {
  return option.widget != nullptr ? option.widget->style() : QApplication::style();
}

// How far to move `line` to the left so that its first mark is on the
// screen: a line cut around its match may still be wider than the band.
int ShiftToFirstMark(const QFontMetrics& metrics, const QString& line,
                     const QList<MarkedSpan>& marks, int width) {
  if (marks.isEmpty()) return 0;
  const MarkedSpan& first = marks.front();
  const int mark_end = metrics.horizontalAdvance(line.left(first.Start + first.Length));
  if (mark_end <= width) return 0;
  return metrics.horizontalAdvance(line.left(first.Start)) - width / 4;
}

// Draws `line` in `band` (filled with the band's colour already) with
// `marks` (in order, apart) on the stronger colour, struck through when
// `strike`.
void DrawMarkedLine(QPainter& painter, const QRect& band, QString line,
                    const QList<MarkedSpan>& marks, const LineColours& colours, bool strike) {
  // A tab would be drawn as nothing at all; one space keeps the offsets.
  line.replace(QLatin1Char('\t'), QLatin1Char(' '));
  const QFont plain = painter.font();
  QFont struck = plain;
  struck.setStrikeOut(strike);
  const QFontMetrics metrics(plain);
  const int shift = ShiftToFirstMark(metrics, line, marks, band.width());
  painter.save();
  painter.setClipRect(band);
  painter.setPen(Qt::black);
  int x = band.left();
  if (shift > 0) {
    const QString more = QStringLiteral("\u2026");
    painter.drawText(QRect(x, band.top(), band.width(), band.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, more);
    x += metrics.horizontalAdvance(more) - shift;
  }
  auto draw = [&](int from, int to, bool marked) {
    if (to <= from) return;
    const QString piece = line.mid(from, to - from);
    const int width = metrics.horizontalAdvance(piece);
    const QRect place(x, band.top(), width, band.height());
    x += width;
    if (place.right() < band.left() || place.left() > band.right()) return;
    if (marked) painter.fillRect(place, colours.Mark);
    painter.setFont(marked ? struck : plain);
    painter.drawText(place, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece);
  };
  int at = 0;
  for (const MarkedSpan& mark : marks) {
    const int start = std::clamp(mark.Start, at, static_cast<int>(line.size()));
    const int end = std::clamp(mark.Start + mark.Length, start, static_cast<int>(line.size()));
    draw(at, start, false);
    draw(start, end, true);
    at = end;
  }
  draw(at, static_cast<int>(line.size()), false);
  painter.restore();
}

}  // namespace

QRect ChangeDelegate::CheckBoxRect(const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  return StyleOf(item)->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &item, item.widget);
}

QSize ChangeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  const QFontMetrics metrics(option.font);
  return {option.rect.width(), 2 * (metrics.height() + 2 * kPadding) + 2 * kPadding};
}

void ChangeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
  QStyleOptionViewItem item = option;
  initStyleOption(&item, index);
  // The style draws the row's background, selection, focus and check box;
  // the lines are drawn here.
  item.text.clear();
  item.features &= ~QStyleOptionViewItem::HasDisplay;
  QStyle* style = StyleOf(item);
  style->drawControl(QStyle::CE_ItemViewItem, &item, painter, item.widget);

  const QRect check = CheckBoxRect(option, index);
  const QFontMetrics metrics(item.font);
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, item.widget) + 2;
  QRect area = item.rect.adjusted(check.right() - item.rect.left() + 1 + margin, kPadding, -margin,
                                  -kPadding);
  painter->save();
  painter->setFont(item.font);

  const QString number = QString::number(index.data(kLineNumberRole).toULongLong());
  const int number_width = std::max(metrics.horizontalAdvance(QStringLiteral("00000")),
                                    metrics.horizontalAdvance(number)) +
                           margin;
  const bool selected = (item.state & QStyle::State_Selected) != 0;
  painter->setPen(item.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
  const int line_height = area.height() / 2;
  painter->drawText(QRect(area.left(), area.top(), number_width - margin, line_height),
                    Qt::AlignRight | Qt::AlignVCenter, number);
  area.setLeft(area.left() + number_width);

  const int sign_width = metrics.horizontalAdvance(QStringLiteral("+ "));
  const QRect old_band(area.left(), area.top(), area.width(), line_height);
  const QRect new_band(area.left(), area.top() + line_height, area.width(),
                       area.height() - line_height);
  for (const auto& [band, sign, line_role, marks_role, colours, strike] :
       {std::tuple{old_band, QStringLiteral("-"), kOldLineRole, kOldSpansRole, kOldColours, true},
        std::tuple{new_band, QStringLiteral("+"), kNewLineRole, kNewSpansRole, kNewColours,
                   false}}) {
    painter->fillRect(band, colours.Band);
    painter->setPen(Qt::black);
    painter->drawText(QRect(band.left(), band.top(), sign_width, band.height()), Qt::AlignCenter,
                      sign);
    DrawMarkedLine(*painter, band.adjusted(sign_width, 0, 0, 0), index.data(line_role).toString(),
                   index.data(marks_role).value<QList<MarkedSpan>>(), colours, strike);
  }
  painter->restore();
}

}  // namespace quillane
