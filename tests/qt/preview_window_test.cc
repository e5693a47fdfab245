// The preview window on a preview made by hand: files and changes ticked and
// unticked by mouse and keyboard, the selected file's changes below the list
// (their ticks kept across a switch and a sort), thousands of them on a
// model, and the changes drawn with their marks.

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QSignalSpy>
#include <QSplitter>
#include <QTableView>
#include <QTest>

#include "platform/mem_env.h"
#include "qt/change_delegate.h"
#include "qt/preview_window.h"
#include "qt/start_up.h"
#include "tests/qt/item_clicks.h"

namespace {

using quillane::LineChange;
using quillane::PreviewRow;

// A change of one line, each match as {old begin, old end, new begin, new
// end}; Row numbers its matches.
LineChange Change(std::uint64_t line, std::string old_line, std::string new_line,
                  std::vector<quillane::MatchPlace> matches) {
  LineChange change;
  change.LineNumber = line;
  change.Matches = std::move(matches);
  change.Old = {old_line, 0, old_line.size()};
  change.New = {new_line, 0, new_line.size()};
  return change;
}

// The row of file `path` in /folder of `env`, which it adds there: the window
// lists a row's kept changes only while the file is the version it stamps.
PreviewRow Row(quillane::MemEnv& env, std::string path, std::vector<LineChange> changes) {
  // The paths come first because FilePath() is used to write the file, and the file must exist
  // before StampOf is asked for it, since the answer is dereferenced unchecked.
  PreviewRow row;
  row.SetPaths("/folder/" + path, "/folder", "/folder");
  env.WriteFile(row.FilePath(), "");
  row.Stamp = quillane::VersionStamp::Of(*env.OpenFolder("/folder")->StampOf(path));
  // Matches are numbered from 0 through the whole file, not per line. For a.txt in ThreeFiles,
  // with 1, 2 and 1 matches, FirstMatch becomes 0, 1 and 3, and the final ordinal, 4, is the
  // file's Replaced count. This has to happen before the changes are moved into the row.
  std::uint64_t ordinal = 0;
  for (LineChange& change : changes) {
    change.FirstMatch = ordinal;
    ordinal += change.Matches.size();
  }
  row.Replaced = ordinal;
  row.KeepChanges(std::move(changes));
  row.AllChangesKept = true;
  return row;
}

// Three files: a.txt with three changes (the second with two matches),
// b.txt with one, c.txt with two.
quillane::PreviewResult ThreeFiles(quillane::MemEnv& env) {
  // The match places are half-open: {8, 11} is the second "foo" of "foo two foo". The tests below
  // depend on these exact counts and on the order of the rows, so a change here changes their
  // expected numbers.
  quillane::PreviewResult result;
  result.Tallies.TxtCount = 3;
  result.Rows.push_back(
      Row(env, "a.txt",
          {Change(1, "foo one", "bar one", {{0, 3, 0, 3}}),
           Change(4, "foo two foo", "bar two bar", {{0, 3, 0, 3}, {8, 11, 8, 11}}),
           Change(9, "foo", "bar", {{0, 3, 0, 3}})}));
  result.Rows.push_back(Row(env, "b.txt", {Change(2, "a foo b", "a bar b", {{2, 5, 2, 5}})}));
  result.Rows.push_back(
      Row(env, "c.txt",
          {Change(1, "foo", "bar", {{0, 3, 0, 3}}), Change(2, "xfoo", "xbar", {{1, 4, 1, 4}})}));
  return result;
}

using quillane::testing::CheckBoxCentre;
using quillane::testing::IsTicked;

// Whether `image` holds a pixel of exactly `colour` within columns [from, to).
bool HasColour(const QImage& image, QColor colour, int from = 0, int to = -1) {
  // The default of -1 stands for the right edge of the image. The comparison is exact, so a pixel
  // blended with text or a highlight does not count.
  if (to < 0) to = image.width();
  for (int y = 0; y < image.height(); ++y) {
    for (int x = from; x < to; ++x) {
      if (image.pixelColor(x, y) == colour) return true;
    }
  }
  return false;
}

// These must equal the colours painted for the old and the new match to the last bit, because
// HasColour allows no tolerance.
const QColor kOldMark(0xff, 0xb3, 0xad);
const QColor kNewMark(0x9c, 0xe8, 0xae);

}  // namespace

// Each test builds its own MemEnv, result and window, in that order, so the window is destroyed
// before the data it works on. The window writes ticks straight into the result it was given,
// which is why the tests check result.Rows after a click as well as what the models say. Qt Test
// runs the private slots as tests, except initTestCase, which it calls once before them.
class PreviewWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { quillane::SetUpApplication(*qApp); }

  void filesAreTickedAtFirstAndTickByMouseAndSpace();
  void theSelectedFilesChangesShowBelowAndTickByMouseAndSpace();
  void theCountFollowsTheTicks();
  void enterOpensTheFilesChangesAndLeavesTheWindowOpen();
  void sortingKeepsTicksAndTheShownChanges();
  void thousandsOfChangesOnAModel();
  void changesAreDrawnWithTheirMarks();
  void aMarkFarToTheRightIsBroughtIntoView();

 private:
  // Both views belong to the window and are valid only as long as it lives.
  struct Shown {
    QTableView* files;
    QListView* changes;
  };
  // Clicks and visualRect need a window that is really laid out, so this waits until it is
  // exposed. A failure ends the program through qFatal, because QVERIFY leaves its function with a
  // plain return and cannot be used where a value is returned. The views are found by object name,
  // so renaming them in the window breaks every test here.
  static Shown Open(quillane::PreviewDialog& window) {
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) qFatal("the preview window is not shown");
    return {window.findChild<QTableView*>("Files"), window.findChild<QListView*>("Changes")};
  }
};

void PreviewWindowTest::filesAreTickedAtFirstAndTickByMouseAndSpace() {
  quillane::MemEnv env;
  quillane::PreviewResult result = ThreeFiles(env);
  quillane::PreviewDialog window(nullptr, result, env);
  auto [files, changes] = Open(window);
  QAbstractItemModel& model = *files->model();
  for (int row = 0; row < 3; ++row) QVERIFY(IsTicked(model.index(row, 0)));

  // The event goes to the viewport, not the table, because an item view takes its mouse input
  // there and the box's position is in viewport coordinates. Row 1 is b.txt; the second click must
  // undo the first.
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
  // Column 1 holds the count, not the check box, so the key has to act on the row rather than on
  // the current cell.
  files->setCurrentIndex(model.index(2, 1));
  QTest::keyClick(files, Qt::Key_Space);
  QVERIFY(!result.Rows[2].Ticked);
  QTest::keyClick(files, Qt::Key_Space);
  QVERIFY(result.Rows[2].Ticked);
  // Column 0 carries the check box itself. If one key press were handled twice here, by the view
  // and again for the row, the two toggles would cancel out and the file would still be ticked.
  files->setCurrentIndex(model.index(0, 0));
  QTest::keyClick(files, Qt::Key_Space);
  QVERIFY(!result.Rows[0].Ticked);
  QVERIFY(window.isVisible());
}

void PreviewWindowTest::theSelectedFilesChangesShowBelowAndTickByMouseAndSpace() {
  quillane::MemEnv env;
  quillane::PreviewResult result = ThreeFiles(env);
  quillane::PreviewDialog window(nullptr, result, env);
  auto [files, changes] = Open(window);
  // Below the list, not over it.
  QVERIFY(changes->mapTo(&window, QPoint(0, 0)).y() >=
          files->mapTo(&window, QPoint(0, files->height())).y());
  // Sharing the splitter is checked apart from the position: two views could lie one above the
  // other without it.
  auto* lists = window.findChild<QSplitter*>("Lists");
  QVERIFY(lists != nullptr && lists->isAncestorOf(files) && lists->isAncestorOf(changes));

  // The first file is shown at first.
  QAbstractItemModel& shown = *changes->model();
  // There is one row per changed line, not per match: a.txt has four matches on three lines.
  QCOMPARE(shown.rowCount(), 3);
  QCOMPARE(shown.index(1, 0).data(quillane::kLineNumberRole).toULongLong(), 4u);
  QCOMPARE(shown.index(1, 0).data(quillane::kOldLineRole).toString(),
           QStringLiteral("foo two foo"));
  QCOMPARE(shown.index(1, 0).data(quillane::kNewLineRole).toString(),
           QStringLiteral("bar two bar"));
  // MarkedSpan is a start and a length, while a match place is a begin and an end, so {8, 11}
  // arrives here as {8, 3}.
  QCOMPARE(shown.index(1, 0).data(quillane::kOldSpansRole).value<QList<quillane::MarkedSpan>>(),
           (QList<quillane::MarkedSpan>{{0, 3}, {8, 3}}));
  for (int row = 0; row < 3; ++row) QVERIFY(IsTicked(shown.index(row, 0)));

  // The second line's matches have the ordinals 1 and 2, because the first line took 0. The third
  // line, unticked by the keyboard further down, adds ordinal 3.
  QTest::mouseClick(changes->viewport(), Qt::LeftButton, {},
                    CheckBoxCentre(*changes, shown.index(1, 0)));
  // A line's matches go together.
  QCOMPARE(result.Rows[0].UntickedMatches(), (std::vector<std::uint64_t>{1, 2}));
  QVERIFY(!IsTicked(shown.index(1, 0)));
  changes->setFocus();
  changes->setCurrentIndex(shown.index(2, 0));
  QTest::keyClick(changes, Qt::Key_Space);
  QCOMPARE(result.Rows[0].UntickedMatches(), (std::vector<std::uint64_t>{1, 2, 3}));
  QTest::keyClick(changes, Qt::Key_Space);
  QCOMPARE(result.Rows[0].UntickedMatches(), (std::vector<std::uint64_t>{1, 2}));
  // Unticking a change leaves the file ticked.
  QVERIFY(result.Rows[0].Ticked);

  // Another file by a click on its row, then back: the ticks stay.
  QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                    files->visualRect(files->model()->index(2, 1)).center());
  // The click above landed in column 1, away from the check box, so it selects c.txt without
  // unticking it. `shown` was taken before the switch and is still read here, so the list has to
  // keep one model and refill it rather than be given a new one.
  QCOMPARE(shown.rowCount(), 2);
  QCOMPARE(shown.index(1, 0).data(quillane::kOldLineRole).toString(), QStringLiteral("xfoo"));
  QVERIFY(IsTicked(shown.index(0, 0)) && IsTicked(shown.index(1, 0)));
  QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                    files->visualRect(files->model()->index(0, 1)).center());
  QCOMPARE(shown.rowCount(), 3);
  QVERIFY(IsTicked(shown.index(0, 0)));
  QVERIFY(!IsTicked(shown.index(1, 0)));
  QVERIFY(IsTicked(shown.index(2, 0)));
  // Ticks are kept per file: what was unticked in a.txt must not leak into c.txt, though both were
  // shown in the same list.
  QVERIFY(result.Rows[2].UntickedMatches().empty());
}

// Whether `spy` (on a model's dataChanged) saw a change that spans `cell`.
bool SawChangeOf(const QSignalSpy& spy, const QModelIndex& cell) {
  // dataChanged carries the top left and bottom right cells, both inclusive. A signal for a whole
  // row or block therefore counts for each cell inside it, and the model is free to report more
  // than the one cell.
  for (const QList<QVariant>& signal : spy) {
    const auto from = signal[0].value<QModelIndex>();
    const auto to = signal[1].value<QModelIndex>();
    if (from.row() <= cell.row() && cell.row() <= to.row() && from.column() <= cell.column() &&
        cell.column() <= to.column()) {
      return true;
    }
  }
  return false;
}

void PreviewWindowTest::theCountFollowsTheTicks() {
  quillane::MemEnv env;
  quillane::PreviewResult result = ThreeFiles(env);
  quillane::PreviewDialog window(nullptr, result, env);
  auto [files, changes] = Open(window);
  QAbstractItemModel& model = *files->model();
  QAbstractItemModel& shown = *changes->model();
  // This index is kept through the whole test and asks the model anew at each data() call. That
  // works because nothing here sorts or resets the files.
  const QModelIndex count = model.index(0, 1);
  QCOMPARE(count.data().toString(), QStringLiteral("替换 4 处"));
  QSignalSpy told(&model, &QAbstractItemModel::dataChanged);

  // The second change holds two of a.txt's four matches.
  QTest::mouseClick(changes->viewport(), Qt::LeftButton, {},
                    CheckBoxCentre(*changes, shown.index(1, 0)));
  QCOMPARE(count.data().toString(), QStringLiteral("替换 2 处"));
  QVERIFY(SawChangeOf(told, count));
  // Without clearing, the signal from the click above would satisfy the next check even if
  // unticking the file told the view nothing.
  told.clear();
  files->setFocus();
  files->setCurrentIndex(model.index(0, 0));
  QTest::keyClick(files, Qt::Key_Space);
  // An unticked file counts as 0 whatever its changes say. Ticking it again gives 2, not 4, so the
  // change unticked earlier must have stayed unticked.
  QCOMPARE(count.data().toString(), QStringLiteral("替换 0 处"));
  QVERIFY(SawChangeOf(told, count));
  QTest::keyClick(files, Qt::Key_Space);
  QCOMPARE(count.data().toString(), QStringLiteral("替换 2 处"));
  // The other files' counts are theirs.
  QCOMPARE(model.index(1, 1).data().toString(), QStringLiteral("替换 1 处"));
  QCOMPARE(model.index(2, 1).data().toString(), QStringLiteral("替换 2 处"));
}

void PreviewWindowTest::enterOpensTheFilesChangesAndLeavesTheWindowOpen() {
  quillane::MemEnv env;
  quillane::PreviewResult result = ThreeFiles(env);
  quillane::PreviewDialog window(nullptr, result, env);
  auto [files, changes] = Open(window);
  files->setFocus();
  // Return is the main key and Enter the one on the keypad; Qt reports them as different keys, so
  // both are tried. The current row carries over between the rounds: Down goes from row 0 to b.txt
  // with one change, then from row 1 to c.txt with two.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
    files->setFocus();
    QTest::keyClick(files, Qt::Key_Down);
    QCOMPARE(files->currentIndex().row(), key == Qt::Key_Return ? 1 : 2);
    QTest::keyClick(files, key);
    QVERIFY(changes->hasFocus());
    QCOMPARE(changes->currentIndex().row(), 0);
    QCOMPARE(changes->model()->rowCount(), key == Qt::Key_Return ? 1 : 2);
    // Enter in the changes is no "关闭" either.
    QTest::keyClick(changes, key);
    QVERIFY(window.isVisible());
  }
  // A QDialog's result is 0 before it is closed as well as after a rejection, so these two lines
  // only show that no other choice was recorded; the visibility checks in the loop show that the
  // window stayed open.
  QCOMPARE(window.Choice(), quillane::PreviewChoice::kClose);
  QCOMPARE(window.result(), 0);
}

void PreviewWindowTest::sortingKeepsTicksAndTheShownChanges() {
  quillane::MemEnv env;
  quillane::PreviewResult result = ThreeFiles(env);
  quillane::PreviewDialog window(nullptr, result, env);
  auto [files, changes] = Open(window);
  QAbstractItemModel& model = *files->model();
  model.setData(model.index(0, 0), Qt::Unchecked, Qt::CheckStateRole);  // a.txt
  files->setCurrentIndex(model.index(2, 0));                            // c.txt
  // Descending order turns a, b, c into c, b, a, so a.txt goes from row 0 to row 2 and its missing
  // tick must go with it. The current cell must likewise follow c.txt from row 2 to row 0, and the
  // list below must still show its two changes.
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
  quillane::MemEnv env;
  quillane::PreviewResult result;
  std::vector<LineChange> many;
  many.reserve(kChanges);
  for (int i = 0; i < kChanges; ++i) {
    many.push_back(Change(static_cast<std::uint64_t>(i + 1), "line foo " + std::to_string(i),
                          "line bar " + std::to_string(i), {{5, 8, 5, 8}}));
  }
  result.Rows.push_back(Row(env, "big.txt", std::move(many)));
  quillane::PreviewDialog window(nullptr, result, env);
  auto [files, changes] = Open(window);
  QCOMPARE(changes->model()->rowCount(), kChanges);
  // With uniform sizes the view measures one row and reuses the result; otherwise laying out the
  // list would ask the delegate for the size of all 50000.
  QVERIFY(changes->uniformItemSizes());
  changes->scrollToBottom();
  // Item views put off part of their layout and scrolling to the event loop, so pending events run
  // before the last row's place is read.
  QCoreApplication::processEvents();
  const QModelIndex last = changes->model()->index(kChanges - 1, 0);
  // A click outside the viewport would miss the row, so this separates a failed scroll from a
  // failed tick.
  QVERIFY(changes->viewport()->rect().intersects(changes->visualRect(last)));
  QTest::mouseClick(changes->viewport(), Qt::LeftButton, {}, CheckBoxCentre(*changes, last));
  // Each line has exactly one match, so the last of the 50000 changes is ordinal 49999.
  QCOMPARE(result.Rows[0].UntickedMatches(), std::vector<std::uint64_t>{kChanges - 1});
  // A view on a model: no widget per row.
  QVERIFY(window.findChildren<QWidget*>().size() < 40);
}

void PreviewWindowTest::changesAreDrawnWithTheirMarks() {
  quillane::MemEnv env;
  quillane::PreviewResult result;
  // Line 1 replaces a match; line 2 removes it (nothing new to mark).
  result.Rows.push_back(Row(env, "a.txt",
                            {Change(1, "say foo here", "say bar here", {{4, 7, 4, 7}}),
                             Change(2, "foo gone", " gone", {{0, 3, 0, 0}})}));
  quillane::PreviewDialog window(nullptr, result, env);
  auto [files, changes] = Open(window);
  // A selected or current row may be painted with a highlight, which could change the exact
  // colours looked for below.
  changes->clearSelection();
  changes->setCurrentIndex({});
  // The rows are cut out of one picture of the viewport, since visualRect gives their places in
  // its coordinates.
  const QImage image = changes->viewport()->grab().toImage();
  const QRect first = changes->visualRect(changes->model()->index(0, 0));
  const QRect second = changes->visualRect(changes->model()->index(1, 0));
  const QImage first_row = image.copy(first);
  const QImage second_row = image.copy(second);
  QVERIFY(HasColour(first_row, kOldMark));
  QVERIFY(HasColour(first_row, kNewMark));
  QVERIFY(HasColour(second_row, kOldMark));
  // The second change has the new place {0, 0}, an empty span, and that must not leave even a
  // sliver of the new colour.
  QVERIFY(!HasColour(second_row, kNewMark));
  // The two lines of a row are one above the other: the old mark in the top
  // half, the new one in the bottom half.
  const QImage top = first_row.copy(0, 0, first_row.width(), first_row.height() / 2);
  // The bottom half takes what is left over, so with an odd height, say 41, the split is 20 and 21
  // and no line of pixels goes unchecked.
  const QImage bottom = first_row.copy(0, first_row.height() / 2, first_row.width(),
                                       first_row.height() - first_row.height() / 2);
  QVERIFY(HasColour(top, kOldMark) && !HasColour(top, kNewMark));
  QVERIFY(HasColour(bottom, kNewMark) && !HasColour(bottom, kOldMark));
}

void PreviewWindowTest::aMarkFarToTheRightIsBroughtIntoView() {
  quillane::MemEnv env;
  quillane::PreviewResult result;
  // 3000 characters before the match make the line far wider than the window, so its start alone
  // would show neither mark. Old and new text share the padding, which puts both matches at 3000
  // to 3003.
  const std::string padding(3000, 'x');
  const std::uint64_t at = padding.size();
  result.Rows.push_back(
      Row(env, "a.txt", {Change(1, padding + "foo", padding + "bar", {{at, at + 3, at, at + 3}})}));
  quillane::PreviewDialog window(nullptr, result, env);
  auto [files, changes] = Open(window);
  changes->clearSelection();
  const QImage row = changes->viewport()->grab().toImage().copy(
      changes->visualRect(changes->model()->index(0, 0)));
  // The row is taken as first shown, with no scrolling by the test, so bringing the marks into
  // view has to happen in the drawing or the window itself.
  QVERIFY(HasColour(row, kOldMark));
  QVERIFY(HasColour(row, kNewMark));
}

// Creates the QApplication that initTestCase reaches through qApp, then runs the slots. The moc
// file is included below because a class with Q_OBJECT defined in a source file needs its
// meta-object code in the same translation unit.
QTEST_MAIN(PreviewWindowTest)
#include "preview_window_test.moc"
