// The preview window on a preview made by hand: files and changes ticked and
// unticked by mouse and keyboard, the selected file's changes below the list,
// the rest of a file's changes asked for when it is opened, and the changes
// drawn with their marks.

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>

#include "qt/change_delegate.h"
#include "qt/preview_window.h"
#include "qt/start_up.h"

namespace {

using quillane::PreviewRow;
using quillane::ShownChange;

ShownChange Change(std::uint64_t line, std::string old_line, std::size_t begin, std::size_t end,
                   std::string new_line, std::size_t new_begin, std::size_t new_end) {
  return {
      line, {std::move(old_line), {{begin, end}}}, {std::move(new_line), {{new_begin, new_end}}}};
}

PreviewRow Row(std::string path, std::vector<ShownChange> changes) {
  PreviewRow row;
  row.RelativePath = path;
  row.FilePath = "/folder/" + path;
  row.FolderPath = "/folder";
  row.Replaced = changes.size();
  row.Changes = std::move(changes);
  return row;
}

// Three files: a.txt with three changes, b.txt with one, c.txt with two.
quillane::PreviewResult ThreeFiles() {
  quillane::PreviewResult result;
  result.Tallies.TxtCount = 3;
  result.Rows.push_back(Row(
      "a.txt", {Change(1, "foo one", 0, 3, "bar one", 0, 3),
                Change(4, "two foo", 4, 7, "two bar", 4, 7), Change(9, "foo", 0, 3, "bar", 0, 3)}));
  result.Rows.push_back(Row("b.txt", {Change(2, "a foo b", 2, 5, "a bar b", 2, 5)}));
  result.Rows.push_back(
      Row("c.txt", {Change(1, "foo", 0, 3, "bar", 0, 3), Change(2, "xfoo", 1, 4, "xbar", 1, 4)}));
  return result;
}

// Where a user clicks to tick `index`'s check box.
QPoint CheckBoxCentre(QAbstractItemView& view, const QModelIndex& index) {
  QStyleOptionViewItem option;
  option.initFrom(view.viewport());
  option.widget = &view;
  option.rect = view.visualRect(index);
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  if (auto* delegate = dynamic_cast<quillane::ChangeDelegate*>(view.itemDelegate())) {
    return delegate->CheckBoxRect(option, index).center();
  }
  return view.style()
      ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &view)
      .center();
}

bool IsTicked(const QModelIndex& index) {
  return index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
}

// Whether `image` holds a pixel of exactly `colour` within columns [from, to).
bool HasColour(const QImage& image, QColor colour, int from = 0, int to = -1) {
  if (to < 0) to = image.width();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = from; x < to; ++x) {
      if (image.pixelColor(x, y) == colour) return true;
    }
  }
  return false;
}

const QColor kOldMark(0xff, 0xb3, 0xad);
const QColor kNewMark(0x9c, 0xe8, 0xae);

}  // namespace

class PreviewWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { quillane::SetUpApplication(*qApp); }

  void filesAreTickedAtFirstAndTickByMouseAndSpace();
  void theSelectedFilesChangesShowBelowAndTickByMouseAndSpace();
  void enterOpensTheFilesChangesAndLeavesTheWindowOpen();
  void theRestOfAFilesChangesIsAskedForWhenItIsOpened();
  void sortingKeepsTicksAndTheShownChanges();
  void thousandsOfChangesOnAModel();
  void changesAreDrawnWithTheirMarks();
  void aMarkFarToTheRightIsBroughtIntoView();

 private:
  struct Shown {
    QTableView* files;
    QListView* changes;
  };
  static Shown Open(quillane::PreviewDialog& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) qFatal("the preview window is not shown");
    return {window.findChild<QTableView*>("Files"), window.findChild<QListView*>("Changes")};
  }
};

void PreviewWindowTest::filesAreTickedAtFirstAndTickByMouseAndSpace() {
  quillane::PreviewResult result = ThreeFiles();
  quillane::PreviewDialog window(nullptr, result);
  auto [files, changes] = Open(window);
  QAbstractItemModel& model = *files->model();
  for (int row = 0; row < 3; ++row) QVERIFY(IsTicked(model.index(row, 0)));

  QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                    CheckBoxCentre(*files, model.index(1, 0)));
  QVERIFY(!result.Rows[1].Ticked);
  QVERIFY(!IsTicked(model.index(1, 0)));
  QVERIFY(result.Rows[0].Ticked && result.Rows[2].Ticked);
  QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                    CheckBoxCentre(*files, model.index(1, 0)));
  QVERIFY(result.Rows[1].Ticked);

  // Space ticks the current row, whichever of its cells is current.
  files->setFocus();
  files->setCurrentIndex(model.index(2, 1));
  QTest::keyClick(files, Qt::Key_Space);
  QVERIFY(!result.Rows[2].Ticked);
  QTest::keyClick(files, Qt::Key_Space);
  QVERIFY(result.Rows[2].Ticked);
  files->setCurrentIndex(model.index(0, 0));
  QTest::keyClick(files, Qt::Key_Space);
  QVERIFY(!result.Rows[0].Ticked);
  QVERIFY(window.isVisible());
}

void PreviewWindowTest::theSelectedFilesChangesShowBelowAndTickByMouseAndSpace() {
  quillane::PreviewResult result = ThreeFiles();
  quillane::PreviewDialog window(nullptr, result);
  auto [files, changes] = Open(window);
  // Below the list, not over it.
  QVERIFY(changes->mapTo(&window, QPoint(0, 0)).y() >=
          files->mapTo(&window, QPoint(0, files->height())).y());
  QVERIFY(qobject_cast<QSplitter*>(changes->parentWidget()) != nullptr);

  // The first file is shown at first.
  QAbstractItemModel& shown = *changes->model();
  QCOMPARE(shown.rowCount(), 3);
  QCOMPARE(shown.index(1, 0).data(quillane::kLineNumberRole).toULongLong(), 4u);
  QCOMPARE(shown.index(1, 0).data(quillane::kOldLineRole).toString(), QStringLiteral("two foo"));
  QCOMPARE(shown.index(1, 0).data(quillane::kNewLineRole).toString(), QStringLiteral("two bar"));
  QCOMPARE(shown.index(1, 0).data(quillane::kOldSpansRole).value<QList<quillane::MarkedSpan>>(),
           (QList<quillane::MarkedSpan>{{4, 3}}));
  for (int row = 0; row < 3; ++row) QVERIFY(IsTicked(shown.index(row, 0)));

  QTest::mouseClick(changes->viewport(), Qt::LeftButton, {},
                    CheckBoxCentre(*changes, shown.index(1, 0)));
  QCOMPARE(result.Rows[0].UntickedChanges, (std::vector<bool>{false, true, false}));
  QVERIFY(!IsTicked(shown.index(1, 0)));
  changes->setFocus();
  changes->setCurrentIndex(shown.index(2, 0));
  QTest::keyClick(changes, Qt::Key_Space);
  QCOMPARE(result.Rows[0].UntickedChanges, (std::vector<bool>{false, true, true}));
  QTest::keyClick(changes, Qt::Key_Space);
  QCOMPARE(result.Rows[0].UntickedChanges, (std::vector<bool>{false, true, false}));
  // Unticking a change leaves the file ticked.
  QVERIFY(result.Rows[0].Ticked);

  // Another file by a click on its row, then back: the ticks stay.
  QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                    files->visualRect(files->model()->index(2, 1)).center());
  QCOMPARE(shown.rowCount(), 2);
  QCOMPARE(shown.index(1, 0).data(quillane::kOldLineRole).toString(), QStringLiteral("xfoo"));
  QVERIFY(IsTicked(shown.index(0, 0)) && IsTicked(shown.index(1, 0)));
  QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                    files->visualRect(files->model()->index(0, 1)).center());
  QCOMPARE(shown.rowCount(), 3);
  QVERIFY(IsTicked(shown.index(0, 0)));
  QVERIFY(!IsTicked(shown.index(1, 0)));
  QVERIFY(IsTicked(shown.index(2, 0)));
  QVERIFY(result.Rows[2].UntickedChanges.empty());
}

void PreviewWindowTest::enterOpensTheFilesChangesAndLeavesTheWindowOpen() {
  quillane::PreviewResult result = ThreeFiles();
  quillane::PreviewDialog window(nullptr, result);
  auto [files, changes] = Open(window);
  files->setFocus();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    files->setFocus();
    QTest::keyClick(files, Qt::Key_Down);
    QCOMPARE(files->currentIndex().row(), key == Qt::Key_Return ? 1 : 2);
    QTest::keyClick(files, key);
    QVERIFY(changes->hasFocus());
    QCOMPARE(changes->currentIndex().row(), 0);
    QCOMPARE(
        changes->model()->rowCount(),
        static_cast<int>(
            result.Rows[static_cast<std::size_t>(files->currentIndex().row())].Changes.size()));
    // Enter in the changes is no "关闭" either.
    QTest::keyClick(changes, key);
    QVERIFY(window.isVisible());
  }
  QCOMPARE(window.Choice(), quillane::PreviewChoice::kClose);
  QCOMPARE(window.result(), 0);
}

void PreviewWindowTest::theRestOfAFilesChangesIsAskedForWhenItIsOpened() {
  quillane::PreviewResult result = ThreeFiles();
  result.Rows[1].AllChangesShown = false;
  std::vector<std::string> asked;
  result.ShowAllChanges = [&asked](PreviewRow& row) {
    asked.push_back(row.RelativePath);
    row.Changes.push_back(Change(7, "foo again", 0, 3, "bar again", 0, 3));
    row.AllChangesShown = true;
  };
  quillane::PreviewDialog window(nullptr, result);
  auto [files, changes] = Open(window);
  QVERIFY(asked.empty());
  files->setCurrentIndex(files->model()->index(1, 0));
  QCOMPARE(asked, std::vector<std::string>{"b.txt"});
  QCOMPARE(changes->model()->rowCount(), 2);
  QCOMPARE(changes->model()->index(1, 0).data(quillane::kLineNumberRole).toULongLong(), 7u);
  files->setCurrentIndex(files->model()->index(0, 0));
  files->setCurrentIndex(files->model()->index(1, 0));
  QCOMPARE(asked.size(), 1u);
}

void PreviewWindowTest::sortingKeepsTicksAndTheShownChanges() {
  quillane::PreviewResult result = ThreeFiles();
  quillane::PreviewDialog window(nullptr, result);
  auto [files, changes] = Open(window);
  QAbstractItemModel& model = *files->model();
  model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole);  // a.txt
  files->setCurrentIndex(model.index(2, 0));                            // c.txt
  files->sortByColumn(0, Qt::DescendingOrder);
  QCOMPARE(model.index(2, 0).data().toString(), QStringLiteral("a.txt"));
  QVERIFY(!IsTicked(model.index(2, 0)));
  QVERIFY(IsTicked(model.index(0, 0)) && IsTicked(model.index(1, 0)));
  QCOMPARE(files->currentIndex().data().toString(), QStringLiteral("c.txt"));
  QCOMPARE(changes->model()->rowCount(), 2);
  QCOMPARE(changes->model()->index(1, 0).data(quillane::kOldLineRole).toString(),
           QStringLiteral("xfoo"));
}

void PreviewWindowTest::thousandsOfChangesOnAModel() {
  constexpr int kChanges = 50000;
  quillane::PreviewResult result;
  std::vector<ShownChange> many;
  many.reserve(kChanges);
  for (int i = 0; i < kChanges; ++i) {
    many.push_back(Change(static_cast<std::uint64_t>(i + 1), "line foo " + std::to_string(i), 5, 8,
                          "line bar " + std::to_string(i), 5, 8));
  }
  result.Rows.push_back(Row("big.txt", std::move(many)));
  quillane::PreviewDialog window(nullptr, result);
  auto [files, changes] = Open(window);
  QCOMPARE(changes->model()->rowCount(), kChanges);
  QVERIFY(changes->uniformItemSizes());
  changes->scrollToBottom();
  QCoreApplication::processEvents();
  const QModelIndex last = changes->model()->index(kChanges - 1, 0);
  QVERIFY(changes->viewport()->rect().intersects(changes->visualRect(last)));
  QTest::mouseClick(changes->viewport(), Qt::LeftButton, {}, CheckBoxCentre(*changes, last));
  QVERIFY(result.Rows[0].UntickedChanges.back());
  QCOMPARE(std::count(result.Rows[0].UntickedChanges.begin(), result.Rows[0].UntickedChanges.end(),
                      true),
           1);
  // A view on a model: no widget per row.
  QVERIFY(window.findChildren<QWidget*>().size() < 40);
}

void PreviewWindowTest::changesAreDrawnWithTheirMarks() {
  quillane::PreviewResult result;
  // Line 1 replaces a match; line 2 removes it (nothing new to mark).
  result.Rows.push_back(Row("a.txt", {Change(1, "say foo here", 4, 7, "say bar here", 4, 7),
                                      {2, {"foo gone", {{0, 3}}}, {" gone", {}}}}));
  quillane::PreviewDialog window(nullptr, result);
  auto [files, changes] = Open(window);
  changes->clearSelection();
  changes->setCurrentIndex({});
  const QImage image = changes->viewport()->grab().toImage();
  const QRect first = changes->visualRect(changes->model()->index(0, 0));
  const QRect second = changes->visualRect(changes->model()->index(1, 0));
  const QImage first_row = image.copy(first);
  const QImage second_row = image.copy(second);
  QVERIFY(HasColour(first_row, kOldMark));
  QVERIFY(HasColour(first_row, kNewMark));
  QVERIFY(HasColour(second_row, kOldMark));
  QVERIFY(!HasColour(second_row, kNewMark));
  // The two lines of a row are one above the other: the old mark in the top
  // half, the new one in the bottom half.
  const QImage top = first_row.copy(0, 0, first_row.width(), first_row.height() / 2);
  const QImage bottom = first_row.copy(0, first_row.height() / 2, first_row.width(),
                                       first_row.height() - first_row.height() / 2);
  QVERIFY(HasColour(top, kOldMark) && !HasColour(top, kNewMark));
  QVERIFY(HasColour(bottom, kNewMark) && !HasColour(bottom, kOldMark));
}

void PreviewWindowTest::aMarkFarToTheRightIsBroughtIntoView() {
  quillane::PreviewResult result;
  const std::string padding(3000, 'x');
  result.Rows.push_back(
      Row("a.txt", {Change(1, padding + "foo", padding.size(), padding.size() + 3, padding + "bar",
                           padding.size(), padding.size() + 3)}));
  quillane::PreviewDialog window(nullptr, result);
  auto [files, changes] = Open(window);
  changes->clearSelection();
  const QImage row = changes->viewport()->grab().toImage().copy(
      changes->visualRect(changes->model()->index(0, 0)));
  QVERIFY(HasColour(row, kOldMark));
  QVERIFY(HasColour(row, kNewMark));
}

QTEST_MAIN(PreviewWindowTest)
#include "preview_window_test.moc"
