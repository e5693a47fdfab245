// The Qt window Form1 as a user meets it: its initial state, and its buttons
// clicked with every box they open found and answered by the test.

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpontaneKeyEvent>
#include <QStandardPaths>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>

#include "commands/hosted_run.h"
#include "qt/preview_window.h"
#include "qt/start_up.h"
#include "qt/unit1.h"
#include "tests/qt/item_clicks.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/slow_env.h"

namespace {

// A message box as the user saw it.
struct SeenBox {
  QString title;
  QString text;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  QWidget* owner;
  bool busy_cursor;  // whether the wait cursor was up while the box was open
  int listed;        // items in the answerer's `watched` list while the box was open
  bool owner_shown;  // whether the box's owner was still on the screen
};

// The progress box as the user saw it when it was first found.
struct SeenProgressBox {
  QString title;
  QString files_done;
  QString folder;
  QString button;
  QWidget* owner;
  bool modal;
  bool busy_cursor;
  qint64 after_ms;  // since the answerer was created
};

// Watches for modal windows while a click runs: records each message box and
// presses its OK button, hands a folder chooser to `on_folder_dialog`
// (cancelled when that is not set), and the progress box, once, to
// `on_progress_box` (left alone when that is not set). Every showing of a
// progress box is counted, however briefly it was up.
class ModalAnswerer : public QObject {
 public:
  ModalAnswerer() {
    connect(&timer_, &QTimer::timeout, this, &ModalAnswerer::Poll);
    timer_.start(5);
    qApp->installEventFilter(this);
    clock_.start();
  }
  ~ModalAnswerer() override { qApp->removeEventFilter(this); }

  QList<SeenBox> boxes;
  QList<SeenProgressBox> progress_boxes;
  int progress_box_shows = 0;
  int folder_dialogs = 0;
  const QComboBox* watched = nullptr;
  std::function<void(QFileDialog&)> on_folder_dialog;
  std::function<void(QDialog&)> on_progress_box;
  // Given the preview window, once; closed with its "关闭" when not set.
  std::function<void(QDialog&)> on_preview_window;
  int preview_windows = 0;
  // Given the undo window, once; closed with its "关闭" when not set.
  std::function<void(QDialog&)> on_undo_window;
  int undo_windows = 0;
  std::function<void(QMessageBox&)> on_message_box;  // once per box, when it is first seen
  // Given the options dialog, once; cancelled when not set.
  std::function<void(QDialog&)> on_options_dialog;
  int options_dialogs = 0;
  int answer_after_ms = 0;  // how long each message box is left open

  // The run's own time when its progress box first showed, at most: the time
  // since the answerer was made (before the click), less the time each
  // message box answered by then was seen open (within the time the run
  // counts as its notices'). -1 while no box has shown.
  qint64 run_time_at_first_progress_box_ms = -1;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (event->type() == QEvent::Show && target->objectName() == QLatin1String("ProgressBox")) {
      if (progress_box_shows++ == 0) {
        run_time_at_first_progress_box_ms = clock_.elapsed() - boxes_open_ms_;
      }
    }
    return false;
  }

 private:
  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (modal->objectName() == QLatin1String("PreviewWindow")) {
      if (modal == seen_preview_) return;
      seen_preview_ = modal;
      ++preview_windows;
      auto* window = static_cast<QDialog*>(modal);
      if (on_preview_window) {
        on_preview_window(*window);
      } else {
        window->findChild<QPushButton*>("Close")->click();
      }
    } else if (modal->objectName() == QLatin1String("UndoWindow")) {
      if (modal == seen_undo_) return;
      seen_undo_ = modal;
      ++undo_windows;
      auto* window = static_cast<QDialog*>(modal);
      if (on_undo_window) {
        on_undo_window(*window);
      } else {
        window->findChild<QPushButton*>("Close")->click();
      }
    } else if (modal->objectName() == QLatin1String("ProgressBox")) {
      if (!progress_boxes.isEmpty()) return;
      auto* box = static_cast<QDialog*>(modal);
      progress_boxes.append({box->windowTitle(), box->findChild<QLabel*>("FilesDone")->text(),
                             box->findChild<QLabel*>("Folder")->text(),
                             box->findChild<QPushButton*>("Cancel")->text(), box->parentWidget(),
                             box->isModal(), QApplication::overrideCursor() != nullptr,
                             clock_.elapsed()});
      if (on_progress_box) on_progress_box(*box);
    } else if (modal->objectName() == QLatin1String("OptionsDialog")) {
      ++options_dialogs;
      auto* dialog = static_cast<QDialog*>(modal);
      if (on_options_dialog) {
        on_options_dialog(*dialog);
      } else {
        dialog->reject();
      }
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      if (box != open_box_) {
        open_box_ = box;
        open_clock_.start();
        boxes.append({box->windowTitle(), box->text(), box->icon(), box->standardButtons(),
                      box->parentWidget(), QApplication::overrideCursor() != nullptr,
                      watched ? watched->count() : -1,
                      box->parentWidget() != nullptr && box->parentWidget()->isVisible()});
        if (on_message_box) on_message_box(*box);
        if (!box->isVisible()) return;  // answered by the hook
      }
      if (open_clock_.elapsed() < answer_after_ms) return;
      open_box_ = nullptr;
      boxes_open_ms_ += open_clock_.elapsed();
      box->button(QMessageBox::Ok)->click();
    } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
      ++folder_dialogs;
      if (on_folder_dialog) {
        on_folder_dialog(*dialog);
      } else {
        dialog->reject();
      }
    }
  }

  QTimer timer_;
  QElapsedTimer clock_;
  QMessageBox* open_box_ = nullptr;  // recorded, not yet answered
  QWidget* seen_preview_ = nullptr;
  QWidget* seen_undo_ = nullptr;
  QElapsedTimer open_clock_;
  qint64 boxes_open_ms_ = 0;  // of the message boxes answered by a click here
};

// Whatever the machine's load, a progress box shows only once the run's own
// time has reached the delay.
bool ProgressBoxOnlyAfterItsDelay(const ModalAnswerer& answerer) {
  return answerer.progress_box_shows == 0 ||
         answerer.run_time_at_first_progress_box_ms >= quillane::kProgressBoxDelay.count();
}

// What every progress box shows: its title, how many files are done so far,
// the folder, its one button, over the window that ran it. The caller
// returns when QTest::currentTestFailed().
void ExpectProgressBox(const SeenProgressBox& seen, const QString& title, const QString& folder,
                       const QWidget* owner) {
  QCOMPARE(seen.title, title);
  QVERIFY2(QRegularExpression(QStringLiteral("^已处理 [1-9][0-9]* 个文件$"))
               .match(seen.files_done)
               .hasMatch(),
           qPrintable(seen.files_done));
  QCOMPARE(seen.folder, folder);
  QCOMPARE(seen.button, QStringLiteral("取消"));
  QCOMPARE(seen.owner, owner);
}

// Runs the application's event loop until something ends it; the test's own
// watchdog ends it with 1 after `limit`, a hang guard that is gone with the
// call, so that it cannot end a later test's loops.
struct LoopEnd {
  int status = 0;
  bool by_watchdog = false;
};
LoopEnd RunTheLoop(std::chrono::milliseconds limit) {
  LoopEnd end;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&end] {
    end.by_watchdog = true;
    QCoreApplication::exit(1);
  });
  watchdog.start(limit);
  end.status = QApplication::exec();
  return end;
}

const QString kNotice = QStringLiteral("目录不存在!");
const QString kNoticeTitle = QStringLiteral("系统提示");

QString Summary(int txt, int ini, int bat, int replaced) {
  return QStringLiteral(
             "共找到txt文件 %1 个\n共找到ini文件 %2 个\n共找到bat文件 %3 个\n共替换 %4 处")
      .arg(txt)
      .arg(ini)
      .arg(bat)
      .arg(replaced);
}

QStringList Items(const QComboBox* combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items.append(combo->itemText(i));
  return items;
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return "<unreadable>";
  return file.readAll();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

// What a cancelled run left in a folder of files that held "foo\n".
struct LeftAfterRun {
  int rewritten = 0;   // "bar\r\n" now, with a backup of "foo\n"
  int untouched = 0;   // "foo\n" still, without a backup
  QStringList strays;  // anything else: temporaries, half-done files
};

LeftAfterRun Inspect(const QString& folder, int files) {
  LeftAfterRun left;
  for (int i = 0; i < files; ++i) {
    const QString path = folder + QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
    const QByteArray bytes = ReadFile(path);
    const bool backed_up = QFile::exists(path + QStringLiteral("备份"));
    if (bytes == "bar\r\n" && backed_up && ReadFile(path + QStringLiteral("备份")) == "foo\r\n") {
      ++left.rewritten;
    } else if (bytes == "foo\n" && !backed_up) {
      ++left.untouched;
    } else {
      left.strays.append(path);
    }
  }
  int expected_entries = files + left.rewritten;
  // The old version of every file rewritten is kept for an undo, and
  // nothing else is left there.
  const QString undo_folder = folder + QStringLiteral("/.quillane-undo");
  if (left.rewritten > 0 || QFileInfo::exists(undo_folder)) {
    ++expected_entries;
    const QDir undo(undo_folder);
    const QStringList kept = undo.entryList({QStringLiteral("kept-*")}, QDir::Files);
    if (kept.size() != left.rewritten) {
      left.strays.append(QStringLiteral("%1 versions kept").arg(kept.size()));
    }
    left.strays.append(undo.entryList({QStringLiteral(".quillane-*")}, QDir::Files | QDir::Hidden));
  }
  QDirIterator entries(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  QStringList names;
  while (entries.hasNext()) names.append(entries.next());
  if (names.size() != expected_entries) {
    for (const QString& name : names.filter(QStringLiteral(".quillane-"))) {
      if (!name.endsWith(QStringLiteral("/.quillane-undo"))) left.strays.append(name);
    }
  }
  if (names.size() != expected_entries && left.strays.isEmpty()) {
    left.strays.append(QStringLiteral("%1 entries").arg(names.size()));
  }
  return left;
}

// When the exit comes during a run (QCoreApplication::exit, which ends every
// event loop, as when the session ends).
enum class ExitWhen { kBeforeTheProgressBox, kWithTheProgressBoxUp, kDuringANotice };

// Where the window system sends a key meant for `window`: its focus widget,
// or the window itself.
QWidget* KeyTarget(QWidget& window) {
  QWidget* focus = window.focusWidget();
  return focus != nullptr ? focus : &window;
}

// A key held down, as the window system hands it on: one press, then repeats,
// each of them a release and a press at one and the same time (as X11 sends
// them), which Qt marks as repeats only when it sees the pair come together;
// `marked` says whether it does here. Time stamps are the window system's, in
// milliseconds.
class HeldKey {
 public:
  HeldKey(Qt::Key key, QString text, bool marked)
      : key_(key), text_(std::move(text)), marked_(marked) {}

  // A fresh press: the key goes down.
  void Press(QWidget* target) {
    time_ += 500;
    Send(target, QEvent::KeyPress, false);
  }
  void Repeat(QWidget* target, int times) {
    for (int i = 0; i < times; ++i) {
      time_ += 40;
      Send(target, QEvent::KeyRelease, marked_);
      Send(target, QEvent::KeyPress, marked_);
    }
  }
  // The key comes up.
  void Release(QWidget* target) {
    time_ += 30;
    Send(target, QEvent::KeyRelease, false);
  }

 private:
  void Send(QWidget* target, QEvent::Type type, bool repeat) {
    QKeyEvent event(type, key_, Qt::NoModifier, text_, repeat);
    event.setTimestamp(time_);
    QSpontaneKeyEvent::setSpontaneous(&event);
    qApp->notify(target, &event);
  }

  Qt::Key key_;
  QString text_;
  bool marked_;
  ulong time_ = 100000;
};

}  // namespace

// Stands in for the desktop's file manager: what the window asked it to show.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  UrlCatcher() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
  ~UrlCatcher() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QList<QUrl> opened;

 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

// The preview window's rows as shown, one "path|replacements|notes" each.
QStringList ShownRows(QTableView& view) {
  QStringList rows;
  QAbstractItemModel* model = view.model();
  for (int row = 0; row < model->rowCount(); ++row) {
    QStringList cells;
    for (int column = 0; column < model->columnCount(); ++column) {
      cells.append(model->index(row, column).data().toString());
    }
    rows.append(cells.join(u'|'));
  }
  return rows;
}

class Unit1Test : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void startUpSetsTitleVersionAndIcon();
  void initialTexts();
  void initialStates();
  void initialGeometry_data();
  void initialGeometry();
  void noControlCoversAnother();
  void fixedSizeWithOnlyACloseButton();
  void centredOnTheScreen();
  void fontAndColours();
  void button1HasFocusAndTabOrder();

  void replaceAllRunsOnTheFolder();
  void aFolderNamedInHangulIsReached();
  void browseToAFolderNamedInHangulKeepsItsName();
  void emptyFolderGivesThreeNoticesThenZeros();
  void twoRunsListTheSearchTextTwice();
  void readOnlyFileShowsTheErrorBox();
  void wholeWords_data();
  void wholeWords();
  void optionsSetPatternMasksAndTheBlueLabel();
  void optionsCancelledChangeNothing();
  void aBadPatternShowsTheErrorBoxAndTouchesNothing();
  void browseCancelledChangesNothing();
  void browseTwiceListsTheFolderTwice();

  void button5ClosesTheWindowAndEndsTheProgram();

  void shortRunShowsNoProgressBox();
  void longRunShowsTheProgressBoxAndCancels_data();
  void longRunShowsTheProgressBoxAndCancels();
  void duringARunTheWindowPaintsButTakesNoInput();
  void closeRequestDuringARunClosesAfterTheSummary_data();
  void closeRequestDuringARunClosesAfterTheSummary();
  void exitDuringARunCancelsItAndTheProgramEnds_data();
  void exitDuringARunCancelsItAndTheProgramEnds();
  void quitDuringARunClosesAfterTheCancelledSummary_data();
  void quitDuringARunClosesAfterTheCancelledSummary();
  void aHeldKeyActsOnce_data();
  void aHeldKeyActsOnce();

  void previewListsTheFilesAndWritesNothing();
  void previewReplaceAllRunsWithTheSameSettings();
  void previewListsAReadOnlyFile();
  void previewWindowTakes100000RowsOnAModel();
  void previewAppliesExactlyTheTickedChanges();
  void previewWithNothingUntickedIsThePlainRun();
  void previewListsAllOfAFilesManyChangesWhenOpened();
  void previewListsNoKeptChangesOfAFileEditedSince();

  void undoButtonIsEnabledWhileTheFolderHasARunToUndo();
  void undoWindowShowsTheUndoAndUndoPutsTheFilesBack();
  void undoWindowClosedTouchesNothing();
  void undoLeavesAFileEditedSinceTheRun();
  void longUndoShowsItsProgressBoxAndCancels();

 private:
  template <class Control>
  Control* Find(const char* name) {
    auto* control = form_->findChild<Control*>(QString::fromLatin1(name));
    if (control == nullptr) qFatal("no control %s", name);
    return control;
  }
  QComboBox* Combo(const char* name) { return Find<QComboBox>(name); }
  // Types as a user does, into the box's line edit.
  void Type(const char* name, const QString& text) {
    QComboBox* combo = Combo(name);
    combo->lineEdit()->clear();
    QTest::keyClicks(combo->lineEdit(), text);
  }
  void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }

  // Runs `action` on the window's thread when the run (of StartLongRun) opens
  // its first file, and holds the run there until it has: early in the run,
  // before its progress box can be due, however busy the machine.
  void AtTheRunsFirstFile(std::function<void()> action) {
    auto first = std::make_shared<std::atomic<bool>>(true);
    slow_env_->SetBeforeOpen([this, action, first](quillane::TextView) {
      if (!first->exchange(false)) return;
      auto done = std::make_shared<std::promise<void>>();
      std::future<void> taken = done->get_future();
      QMetaObject::invokeMethod(
          form_.get(),
          [action, done] {
            action();
            done->set_value();
          },
          Qt::QueuedConnection);
      // A hang guard only: the window's thread takes it at once.
      taken.wait_for(std::chrono::seconds(60));
    });
  }

  // A new window whose runs wait `pause` before each file they open, with
  // `files` files of "foo\n" in the scratch folder and the texts typed in to
  // replace "foo" by "bar" there.
  void StartLongRun(int files, std::chrono::milliseconds pause) {
    form_.reset();
    slow_env_ = std::make_unique<quillane::testing::SlowEnv>(quillane::Env::Default(), pause);
    form_ = std::make_unique<TForm1>(*slow_env_);
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    for (int i = 0; i < files; ++i) {
      WriteFile(FilePath(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0'))), "foo\n");
    }
    Type("richedit1", QStringLiteral("foo"));
    Type("richedit2", QStringLiteral("bar"));
    Type("Folder", FolderPath());
  }

  // The scratch folder of the test in hand, and a file in it.
  QString FolderPath() const { return QString::fromStdString(folder_->path().string()); }
  QString FilePath(const QString& name) const { return FolderPath() + u'/' + name; }

  std::unique_ptr<quillane::testing::SlowEnv> slow_env_;
  std::unique_ptr<TForm1> form_;
  std::unique_ptr<quillane::testing::ScratchFolder> folder_;
};

void Unit1Test::initTestCase() { quillane::SetUpApplication(*qApp); }

void Unit1Test::init() {
  folder_ = std::make_unique<quillane::testing::ScratchFolder>("window");
  form_ = std::make_unique<TForm1>(quillane::Env::Default());
  form_->show();
  QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
}

void Unit1Test::cleanup() {
  form_.reset();
  slow_env_.reset();
  folder_.reset();
}

void Unit1Test::startUpSetsTitleVersionAndIcon() {
  QCOMPARE(QApplication::applicationName(), QStringLiteral("Quillane"));
  QCOMPARE(QApplication::applicationVersion(), QStringLiteral("1.0.0.0"));
  const QIcon icon = QApplication::windowIcon();
  QVERIFY(!icon.isNull());
  for (int size : {16, 32, 48, 256}) {
    QCOMPARE(icon.pixmap(QSize(size, size)).size(), QSize(size, size));
  }
}

void Unit1Test::initialTexts() {
  QCOMPARE(form_->windowTitle(), QStringLiteral("Quillane工具"));
  QCOMPARE(form_->objectName(), QStringLiteral("Form1"));
  QCOMPARE(Find<QLabel>("Label1")->text(), QStringLiteral("查找："));
  QCOMPARE(Find<QLabel>("Label2")->text(), QStringLiteral("替换为："));
  QCOMPARE(Find<QLabel>("Label3")->text(), QStringLiteral("所在文件夹："));
  QCOMPARE(Find<QLabel>("Label5")->text(),
           QStringLiteral("一键盘同时替换(.txt .ini .bat三种格式的文件)"));
  QCOMPARE(Find<QPushButton>("Button1")->text(), QStringLiteral("全换"));
  QCOMPARE(Find<QPushButton>("Button3")->text(), QStringLiteral("浏览"));
  QCOMPARE(Find<QPushButton>("Button5")->text(), QStringLiteral("关闭"));
  QCOMPARE(Find<QPushButton>("Button6")->text(), QStringLiteral("预览"));
  QCOMPARE(Find<QPushButton>("Button8")->text(), QStringLiteral("撤销"));
  QCOMPARE(Find<QCheckBox>("CheckBox1")->text(), QStringLiteral("区分大小写"));
  QCOMPARE(Find<QCheckBox>("CheckBox2")->text(), QStringLiteral("保存备份"));
  QCOMPARE(Find<QCheckBox>("CheckBox3")->text(), QStringLiteral("仅替换字词"));
  QCOMPARE(Find<QCheckBox>("CheckBox4")->text(), QStringLiteral("包括子文件夹"));
  QCOMPARE(Combo("richedit1")->currentText(), QString());
  QCOMPARE(Combo("richedit2")->currentText(), QString());
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  QVERIFY(!downloads.isEmpty());
  QCOMPARE(Combo("Folder")->currentText(), QDir::toNativeSeparators(downloads));
}

void Unit1Test::initialStates() {
  QVERIFY(Find<QCheckBox>("CheckBox1")->isChecked());
  QVERIFY(Find<QCheckBox>("CheckBox2")->isChecked());
  QVERIFY(!Find<QCheckBox>("CheckBox3")->isChecked());
  QVERIFY(!Find<QCheckBox>("CheckBox4")->isChecked());
  for (const char* name : {"richedit1", "richedit2", "Folder"}) {
    QComboBox* combo = Combo(name);
    QVERIFY2(combo->isEditable(), name);
    QCOMPARE(combo->count(), 0);
    QVERIFY2(combo->completer() == nullptr, name);
    QCOMPARE(combo->insertPolicy(), QComboBox::NoInsert);
    combo->addItem(QStringLiteral("一项"));
    QCOMPARE(combo->view()->sizeHintForRow(0), 12);
    combo->clear();
  }
  // Enter in a box must not add to its list: only the commands fill them.
  Type("richedit1", QStringLiteral("typed"));
  QTest::keyClick(Combo("richedit1")->lineEdit(), Qt::Key_Return);
  QCOMPARE(Combo("richedit1")->count(), 0);
  // The whole-words box can be ticked like the others.
  Find<QCheckBox>("CheckBox3")->click();
  QVERIFY(Find<QCheckBox>("CheckBox3")->isChecked());
}

void Unit1Test::initialGeometry_data() {
  QTest::addColumn<QRect>("geometry");
  QTest::newRow("Label1") << QRect(16, 8, 36, 12);
  QTest::newRow("Label2") << QRect(16, 53, 48, 12);
  QTest::newRow("Label3") << QRect(16, 104, 72, 12);
  QTest::newRow("Label5") << QRect(120, 236, 265, 12);
  QTest::newRow("Button1") << QRect(288, 22, 89, 25);
  QTest::newRow("richedit1") << QRect(16, 24, 257, 20);
  QTest::newRow("richedit2") << QRect(16, 69, 257, 20);
  QTest::newRow("Folder") << QRect(16, 120, 257, 20);
  QTest::newRow("CheckBox1") << QRect(16, 160, 97, 17);
  QTest::newRow("CheckBox2") << QRect(16, 184, 97, 17);
  QTest::newRow("CheckBox3") << QRect(16, 208, 97, 17);
  QTest::newRow("CheckBox4") << QRect(16, 232, 97, 17);
  QTest::newRow("Button3") << QRect(288, 118, 89, 25);
  QTest::newRow("Button5") << QRect(288, 64, 89, 25);
  QTest::newRow("Button6") << QRect(288, 160, 89, 25);
  QTest::newRow("Button7") << QRect(288, 196, 89, 25);
  QTest::newRow("Button8") << QRect(288, 91, 89, 25);
}

void Unit1Test::initialGeometry() {
  QFETCH(QRect, geometry);
  QWidget* control = form_->findChild<QWidget*>(QString::fromLatin1(QTest::currentDataTag()));
  QVERIFY(control != nullptr);
  QCOMPARE(control->parentWidget(), form_.get());
  QCOMPARE(control->geometry(), geometry);
}

void Unit1Test::noControlCoversAnother() {
  const QList<QWidget*> controls = form_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
  QVERIFY(controls.size() > 1);
  for (QWidget* one : controls) {
    QVERIFY2(form_->rect().contains(one->geometry()), qPrintable(one->objectName()));
    for (QWidget* other : controls) {
      if (one == other) continue;
      QVERIFY2(!one->geometry().intersects(other->geometry()),
               qPrintable(one->objectName() + QStringLiteral(" covers ") + other->objectName()));
    }
  }
}

void Unit1Test::fixedSizeWithOnlyACloseButton() {
  QCOMPARE(form_->size(), QSize(392, 267));
  QCOMPARE(form_->minimumSize(), QSize(392, 267));
  QCOMPARE(form_->maximumSize(), QSize(392, 267));
  form_->resize(500, 400);
  QCOMPARE(form_->size(), QSize(392, 267));
  const Qt::WindowFlags flags = form_->windowFlags();
  QVERIFY(flags.testFlag(Qt::Window));
  QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
  QVERIFY(flags.testFlag(Qt::WindowTitleHint));
  QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
  QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
}

void Unit1Test::centredOnTheScreen() {
  // The client area is centred: a window manager's frame is not known before
  // the window is shown.
  const QPoint screen_centre = form_->screen()->availableGeometry().center();
  const QPoint form_centre = form_->geometry().center();
  QVERIFY2((screen_centre - form_centre).manhattanLength() <= 2,
           qPrintable(QStringLiteral("form centre %1,%2, screen centre %3,%4")
                          .arg(form_centre.x())
                          .arg(form_centre.y())
                          .arg(screen_centre.x())
                          .arg(screen_centre.y())));
}

void Unit1Test::fontAndColours() {
  const QFont font = Find<QLabel>("Label1")->font();
  QCOMPARE(font.pixelSize(), 12);
  QCOMPARE(font.families().value(0), QStringLiteral("宋体"));
  // Where 宋体 is absent the font falls back to an installed Chinese family.
  const QString drawn_with = QFontInfo(font).family();
  QVERIFY2(QFontDatabase::writingSystems(drawn_with).contains(QFontDatabase::SimplifiedChinese),
           qPrintable(drawn_with));
  QCOMPARE(Find<QPushButton>("Button1")->font().pixelSize(), 12);
  QCOMPARE(Find<QLabel>("Label5")->palette().color(QPalette::Active, QPalette::WindowText),
           QColor(Qt::blue));
  QVERIFY(Find<QLabel>("Label1")->palette().color(QPalette::WindowText) != QColor(Qt::blue));
  QCOMPARE(form_->palette().color(QPalette::Window), form_->palette().color(QPalette::Button));
}

void Unit1Test::button1HasFocusAndTabOrder() {
  QApplication::setActiveWindow(form_.get());
  QVERIFY(QTest::qWaitForWindowActive(form_.get()));
  QCOMPARE(QApplication::focusWidget(), Find<QPushButton>("Button1"));

  const QStringList expected = {"Button1",   "richedit1", "richedit2", "Folder",
                                "CheckBox1", "CheckBox2", "CheckBox3", "CheckBox4",
                                "Button3",   "Button5",   "Button6"};
  QStringList order;
  for (int i = 0; i < expected.size(); ++i) {
    QWidget* focused = QApplication::focusWidget();
    // An editable combo box hands its focus to its line edit.
    while (focused != nullptr && focused->parentWidget() != form_.get()) {
      focused = focused->parentWidget();
    }
    order.append(focused ? focused->objectName() : QStringLiteral("<none>"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  QCOMPARE(order, expected);
}

void Unit1Test::replaceAllRunsOnTheFolder() {
  WriteFile(FilePath("a.txt"), "foo\nFOO foo");
  WriteFile(FilePath("b.bat"), "echo foo\r\n");
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());

  ModalAnswerer answerer;
  answerer.watched = Combo("richedit1");
  Click("Button1");

  QCOMPARE(answerer.boxes.size(), 1);
  const SeenBox& summary = answerer.boxes.first();
  QCOMPARE(summary.listed, 0);  // the texts are appended once the box is dismissed
  QCOMPARE(summary.title, QStringLiteral("提示"));
  QCOMPARE(summary.text, Summary(1, 0, 1, 3));
  QCOMPARE(summary.icon, QMessageBox::NoIcon);
  QCOMPARE(summary.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QCOMPARE(summary.owner, form_.get());
  QVERIFY(!summary.busy_cursor);
  QVERIFY(QApplication::overrideCursor() == nullptr);

  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("bar\r\nFOO bar\r\n"));
  QCOMPARE(ReadFile(FilePath("b.bat")), QByteArray("echo bar\r\n"));
  QCOMPARE(ReadFile(FilePath(QStringLiteral("a.txt备份"))), QByteArray("foo\r\nFOO foo\r\n"));

  QCOMPARE(Items(Combo("richedit1")), QStringList{"foo"});
  QCOMPARE(Items(Combo("richedit2")), QStringList{"bar"});
  QCOMPARE(Combo("Folder")->count(), 0);
  QCOMPARE(Combo("richedit1")->currentText(), QStringLiteral("foo"));
  QCOMPARE(Combo("Folder")->currentText(), FolderPath());
}

// Code page 936 has no 한: the folder reaches the run in the file system's
// encoding, not through the code page.
void Unit1Test::aFolderNamedInHangulIsReached() {
  const QString folder = FolderPath() + QStringLiteral("/한");
  QVERIFY(QDir().mkpath(folder));
  WriteFile(folder + QStringLiteral("/😀.txt"), "foo\n");
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Combo("Folder")->setEditText(folder);

  ModalAnswerer answerer;
  Click("Button1");

  QCOMPARE(answerer.boxes.size(), 1);
  QCOMPARE(answerer.boxes.first().text, Summary(1, 0, 0, 1));
  QCOMPARE(ReadFile(folder + QStringLiteral("/😀.txt")), QByteArray("bar\r\n"));
  QCOMPARE(ReadFile(folder + QStringLiteral("/😀.txt备份")), QByteArray("foo\r\n"));
}

void Unit1Test::emptyFolderGivesThreeNoticesThenZeros() {
  Type("richedit1", QStringLiteral("foo"));
  Combo("Folder")->lineEdit()->clear();

  ModalAnswerer answerer;
  Click("Button1");

  QCOMPARE(answerer.boxes.size(), 4);
  for (int i = 0; i < 3; ++i) {
    const SeenBox& notice = answerer.boxes[i];
    QCOMPARE(notice.title, kNoticeTitle);
    QCOMPARE(notice.text, kNotice);
    QCOMPARE(notice.icon, QMessageBox::Critical);
    QCOMPARE(notice.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(notice.owner, form_.get());
    QVERIFY(!notice.busy_cursor);
  }
  QCOMPARE(answerer.boxes[3].title, QStringLiteral("提示"));
  QCOMPARE(answerer.boxes[3].text, Summary(0, 0, 0, 0));
  QCOMPARE(Items(Combo("richedit1")), QStringList{"foo"});
  QCOMPARE(Items(Combo("richedit2")), QStringList{QString()});
  QCOMPARE(Combo("Folder")->count(), 0);
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

void Unit1Test::twoRunsListTheSearchTextTwice() {
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  ModalAnswerer answerer;
  Click("Button1");
  Type("richedit2", QStringLiteral("baz"));
  Click("Button1");
  QCOMPARE(answerer.boxes.size(), 2);
  QCOMPARE(Items(Combo("richedit1")), (QStringList{"foo", "foo"}));
  QCOMPARE(Items(Combo("richedit2")), (QStringList{"bar", "baz"}));
  QCOMPARE(Combo("richedit2")->currentText(), QStringLiteral("baz"));
}

void Unit1Test::readOnlyFileShowsTheErrorBox() {
  const QString path = FilePath("a.txt");
  WriteFile(path, "foo\n");
  // The owner's write bit decides, so the case holds when the tests run as root.
  QVERIFY(QFile(path).setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());

  ModalAnswerer answerer;
  Click("Button1");

  QCOMPARE(answerer.boxes.size(), 1);
  const SeenBox& error = answerer.boxes.first();
  QCOMPARE(error.title, QStringLiteral("Quillane"));
  QCOMPARE(error.icon, QMessageBox::Critical);
  QCOMPARE(error.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
  QVERIFY2(error.text.contains(path), qPrintable(error.text));
  QVERIFY2(error.text.endsWith(QLatin1Char('.')), qPrintable(error.text));
  QCOMPARE(ReadFile(path), QByteArray("foo\n"));
  QCOMPARE(Combo("richedit1")->count(), 0);
  QCOMPARE(Combo("richedit2")->count(), 0);
  QVERIFY(QApplication::overrideCursor() == nullptr);

  // The window stays usable: once the file can be written, the same click
  // runs to its summary.
  QVERIFY(QFile(path).setPermissions(QFile::ReadOwner | QFile::WriteOwner));
  Click("Button1");
  QCOMPARE(answerer.boxes.size(), 2);
  QCOMPARE(answerer.boxes[1].text, Summary(1, 0, 0, 1));
  QCOMPARE(Items(Combo("richedit1")), QStringList{"foo"});
}

void Unit1Test::wholeWords_data() {
  QTest::addColumn<bool>("ticked");
  QTest::addColumn<QByteArray>("after");
  QTest::addColumn<int>("replaced");
  QTest::newRow("ticked") << true << QByteArray("dog concatenate dog.\r\n") << 2;
  QTest::newRow("unticked") << false << QByteArray("dog condogenate dog.\r\n") << 3;
}

void Unit1Test::wholeWords() {
  QFETCH(bool, ticked);
  QFETCH(QByteArray, after);
  QFETCH(int, replaced);
  WriteFile(FilePath("a.txt"), "cat concatenate cat.");
  Type("richedit1", QStringLiteral("cat"));
  Type("richedit2", QStringLiteral("dog"));
  Type("Folder", FolderPath());
  if (ticked) QTest::mouseClick(Find<QCheckBox>("CheckBox3"), Qt::LeftButton);
  QCOMPARE(Find<QCheckBox>("CheckBox3")->isChecked(), ticked);

  ModalAnswerer answerer;
  Click("Button1");
  QCOMPARE(answerer.boxes.size(), 1);
  QCOMPARE(answerer.boxes.first().text, Summary(1, 0, 0, replaced));
  QCOMPARE(ReadFile(FilePath("a.txt")), after);
}

// Fills the options dialog and confirms it with "确定".
std::function<void(QDialog&)> ConfirmOptions(bool regex, const QString& masks,
                                             const QString& exclusions) {
  return [=](QDialog& dialog) {
    dialog.findChild<QCheckBox*>("Regex")->setChecked(regex);
    dialog.findChild<QLineEdit*>("Masks")->setText(masks);
    dialog.findChild<QLineEdit*>("Exclusions")->setText(exclusions);
    dialog.accept();
  };
}

void Unit1Test::optionsSetPatternMasksAndTheBlueLabel() {
  QVERIFY(QDir(FolderPath()).mkpath(QStringLiteral("skip")));
  WriteFile(FilePath("a.cfg"), "port=8\n");
  WriteFile(FilePath("skip/b.cfg"), "port=9\n");
  WriteFile(FilePath("c.txt"), "port=7\n");
  {
    ModalAnswerer answerer;
    answerer.on_options_dialog =
        ConfirmOptions(true, QStringLiteral("*.cfg"), QStringLiteral("skip"));
    Click("Button7");
    QCOMPARE(answerer.options_dialogs, 1);
  }
  QCOMPARE(Find<QLabel>("Label5")->text(), QStringLiteral("一键盘同时替换(*.cfg的文件)"));
  Type("richedit1", QStringLiteral("port=(\\d)"));
  Type("richedit2", QStringLiteral("port=${1}0"));
  Type("Folder", FolderPath());
  QTest::mouseClick(Find<QCheckBox>("CheckBox4"), Qt::LeftButton);
  {
    ModalAnswerer answerer;
    Click("Button1");
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().text, QStringLiteral("共找到cfg文件 1 个\n共替换 1 处"));
  }
  QCOMPARE(ReadFile(FilePath("a.cfg")), QByteArray("port=80\r\n"));
  QCOMPARE(ReadFile(FilePath("skip/b.cfg")), QByteArray("port=9\n"));
  QCOMPARE(ReadFile(FilePath("c.txt")), QByteArray("port=7\n"));

  // The dialog opens on the options in force; the default masks bring the
  // label back.
  bool regex_shown = false;
  QString masks_shown;
  ModalAnswerer again;
  again.on_options_dialog = [&](QDialog& dialog) {
    regex_shown = dialog.findChild<QCheckBox*>("Regex")->isChecked();
    masks_shown = dialog.findChild<QLineEdit*>("Masks")->text();
    ConfirmOptions(false, QStringLiteral("*.txt;*.ini;*.bat"), QString())(dialog);
  };
  Click("Button7");
  QVERIFY(regex_shown);
  QCOMPARE(masks_shown, QStringLiteral("*.cfg"));
  QCOMPARE(Find<QLabel>("Label5")->text(),
           QStringLiteral("一键盘同时替换(.txt .ini .bat三种格式的文件)"));
}

void Unit1Test::optionsCancelledChangeNothing() {
  {
    // Gone before the run: two answerers would race for its summary.
    ModalAnswerer answerer;
    answerer.on_options_dialog = [](QDialog& dialog) {
      dialog.findChild<QLineEdit*>("Masks")->setText(QStringLiteral("*.xml"));
      dialog.reject();
    };
    Click("Button7");
    QCOMPARE(answerer.options_dialogs, 1);
  }
  QCOMPARE(Find<QLabel>("Label5")->text(),
           QStringLiteral("一键盘同时替换(.txt .ini .bat三种格式的文件)"));
  WriteFile(FilePath("a.txt"), "foo\n");
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  ModalAnswerer run;
  Click("Button1");
  QCOMPARE(run.boxes.size(), 1);
  QCOMPARE(run.boxes.first().text, Summary(1, 0, 0, 1));
}

void Unit1Test::aBadPatternShowsTheErrorBoxAndTouchesNothing() {
  WriteFile(FilePath("a.txt"), "foo\n");
  {
    ModalAnswerer answerer;
    answerer.on_options_dialog = ConfirmOptions(true, QStringLiteral("*.txt"), QString());
    Click("Button7");
  }
  Type("richedit1", QStringLiteral("fo(o"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  ModalAnswerer answerer;
  Click("Button1");
  QCOMPARE(answerer.boxes.size(), 1);
  QCOMPARE(answerer.boxes.first().icon, QMessageBox::Critical);
  QVERIFY2(answerer.boxes.first().text.startsWith(
               QStringLiteral("正则表达式有误：missing closing parenthesis")),
           qPrintable(answerer.boxes.first().text));
  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("foo\n"));
  QVERIFY(!QFile::exists(FilePath("a.txt备份")));
}

void Unit1Test::browseCancelledChangesNothing() {
  Type("Folder", FolderPath());
  QString title;
  bool folders_only = false;
  bool modal = false;
  QString opened_in;
  ModalAnswerer answerer;
  answerer.on_folder_dialog = [&](QFileDialog& dialog) {
    title = dialog.windowTitle();
    folders_only =
        dialog.fileMode() == QFileDialog::Directory && dialog.testOption(QFileDialog::ShowDirsOnly);
    modal = dialog.isModal() && dialog.parentWidget() == form_.get();
    opened_in = dialog.directory().absolutePath();
    dialog.reject();
  };
  Click("Button3");
  QCOMPARE(answerer.folder_dialogs, 1);
  QCOMPARE(title, QStringLiteral("选择文件夹..."));
  QVERIFY(folders_only);
  QVERIFY(modal);
  // The folder box's text is not handed to the chooser.
  QVERIFY(opened_in != QDir(FolderPath()).absolutePath());
  QCOMPARE(Combo("Folder")->currentText(), FolderPath());
  QCOMPARE(Combo("Folder")->count(), 0);
}

void Unit1Test::browseTwiceListsTheFolderTwice() {
  const QString chosen = QDir(FolderPath()).absolutePath();
  ModalAnswerer answerer;
  answerer.on_folder_dialog = [&](QFileDialog& dialog) {
    dialog.setDirectory(chosen);
    static_cast<QDialog&>(dialog).accept();  // QFileDialog::accept, the OK button
  };
  Click("Button3");
  QCOMPARE(Combo("Folder")->currentText(), QDir::toNativeSeparators(chosen));
  Type("Folder", QStringLiteral("elsewhere"));
  Click("Button3");
  QCOMPARE(answerer.folder_dialogs, 2);
  QCOMPARE(Combo("Folder")->currentText(), QDir::toNativeSeparators(chosen));
  QCOMPARE(Items(Combo("Folder")),
           (QStringList{QDir::toNativeSeparators(chosen), QDir::toNativeSeparators(chosen)}));
  QCOMPARE(Combo("richedit1")->count(), 0);
}

// A folder chosen with the chooser keeps every character of its name, and a
// run over it reaches its files.
void Unit1Test::browseToAFolderNamedInHangulKeepsItsName() {
  const QString chosen = QDir(FolderPath() + QStringLiteral("/한글")).absolutePath();
  QVERIFY(QDir().mkpath(chosen));
  WriteFile(chosen + QStringLiteral("/a.txt"), "foo\n");
  ModalAnswerer answerer;
  answerer.on_folder_dialog = [&](QFileDialog& dialog) {
    dialog.setDirectory(chosen);
    static_cast<QDialog&>(dialog).accept();
  };
  Click("Button3");
  QCOMPARE(Combo("Folder")->currentText(), QDir::toNativeSeparators(chosen));
  QCOMPARE(Items(Combo("Folder")), QStringList{QDir::toNativeSeparators(chosen)});
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Click("Button1");
  QCOMPARE(ReadFile(chosen + QStringLiteral("/a.txt")), QByteArray("bar\r\n"));
}

void Unit1Test::button5ClosesTheWindowAndEndsTheProgram() {
  // As at start-up: the click comes from within the application's event
  // loop, which must then return by itself.
  QTimer::singleShot(0, form_.get(), [this] { Click("Button5"); });
  const LoopEnd end = RunTheLoop(std::chrono::seconds(10));
  QVERIFY(!end.by_watchdog);
  QCOMPARE(end.status, 0);
  QVERIFY(!form_->isVisible());
}

// A run of one file, and one of a missing folder whose three notices are each
// left open for 250 ms (more than the delay in all): the run waits for them,
// but they do not count as its time. A short run ends before its box is due,
// but how short it is depends on the machine: what holds on any machine is
// that no box shows before the run's own time has reached the delay.
void Unit1Test::shortRunShowsNoProgressBox() {
  WriteFile(FilePath("a.txt"), "foo\n");
  Type("richedit1", QStringLiteral("foo"));
  Type("Folder", FolderPath());
  {
    ModalAnswerer answerer;
    Click("Button1");
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().text, Summary(1, 0, 0, 1));
    QVERIFY2(ProgressBoxOnlyAfterItsDelay(answerer),
             qPrintable(QString::number(answerer.run_time_at_first_progress_box_ms)));
  }
  Type("Folder", FilePath("missing"));
  ModalAnswerer answerer;
  answerer.answer_after_ms = 250;
  Click("Button1");
  QCOMPARE(answerer.boxes.size(), 4);
  for (int i = 0; i < 3; ++i) QCOMPARE(answerer.boxes[i].text, kNotice);
  QCOMPARE(answerer.boxes[3].text, Summary(0, 0, 0, 0));
  QVERIFY2(ProgressBoxOnlyAfterItsDelay(answerer),
           qPrintable(QString::number(answerer.run_time_at_first_progress_box_ms)));
}

// How the progress box is told to cancel.
enum class CancelBy { kButton, kEscape, kCloseButton };

void Unit1Test::longRunShowsTheProgressBoxAndCancels_data() {
  QTest::addColumn<CancelBy>("by");
  QTest::newRow("button") << CancelBy::kButton;
  QTest::newRow("escape") << CancelBy::kEscape;
  // The box's own close button, as the window system reports it: a cancel,
  // not the program's close of the window.
  QTest::newRow("close button") << CancelBy::kCloseButton;
}

void Unit1Test::longRunShowsTheProgressBoxAndCancels() {
  QFETCH(CancelBy, by);
  constexpr int kFiles = 300;
  StartLongRun(kFiles, std::chrono::milliseconds(10));
  ModalAnswerer answerer;
  answerer.watched = Combo("richedit1");
  answerer.on_progress_box = [&](QDialog& box) {
    switch (by) {
      case CancelBy::kButton:
        QTest::mouseClick(box.findChild<QPushButton*>("Cancel"), Qt::LeftButton);
        break;
      case CancelBy::kEscape:
        QTest::keyClick(&box, Qt::Key_Escape);
        break;
      case CancelBy::kCloseButton: {
        // As QTest delivers its events: sendEvent would drop the mark.
        QCloseEvent close;
        QSpontaneKeyEvent::setSpontaneous(&close);
        qApp->notify(&box, &close);
        break;
      }
    }
    // The box stays until the files in hand are done.
    QVERIFY(box.isVisible() || !QApplication::activeModalWidget());
  };
  Click("Button1");

  QCOMPARE(answerer.progress_boxes.size(), 1);
  const SeenProgressBox& progress = answerer.progress_boxes.first();
  QVERIFY2(progress.after_ms >= 500, qPrintable(QString::number(progress.after_ms)));
  ExpectProgressBox(progress, QStringLiteral("正在替换"), FolderPath(), form_.get());
  if (QTest::currentTestFailed()) return;
  QVERIFY(progress.modal);
  QVERIFY(progress.busy_cursor);
  QCOMPARE(answerer.progress_box_shows, 1);

  const LeftAfterRun left = Inspect(FolderPath(), kFiles);
  QVERIFY2(left.strays.isEmpty(), qPrintable(left.strays.join(u' ')));
  QVERIFY(left.rewritten > 0);
  QVERIFY(left.untouched > 0);
  QCOMPARE(answerer.boxes.size(), 1);
  const SeenBox& summary = answerer.boxes.first();
  QCOMPARE(summary.title, QStringLiteral("提示"));
  QCOMPARE(summary.text,
           QStringLiteral("替换已取消\n") + Summary(left.rewritten, 0, 0, left.rewritten));
  QCOMPARE(summary.listed, 0);
  QCOMPARE(Items(Combo("richedit1")), QStringList{"foo"});
  QCOMPARE(Items(Combo("richedit2")), QStringList{"bar"});
  QVERIFY(QApplication::overrideCursor() == nullptr);
  QVERIFY(form_->isVisible());
}

void Unit1Test::duringARunTheWindowPaintsButTakesNoInput() {
  StartLongRun(100, std::chrono::milliseconds(10));
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  } counter;
  QLabel* label = Find<QLabel>("Label1");
  label->installEventFilter(&counter);
  int paints_before = -1;
  int paints_during = -1;
  QString typed_during;
  bool shown_after_close_click = false;
  QTimer::singleShot(100, form_.get(), [&] {
    paints_before = counter.paints;
    label->update();
    QTest::keyClicks(Combo("richedit2")->lineEdit(), QStringLiteral("typed during the run"));
    Click("Button5");
    Click("Button1");
    QTimer::singleShot(100, form_.get(), [&] {
      paints_during = counter.paints;
      typed_during = Combo("richedit2")->currentText();
      shown_after_close_click = form_->isVisible();
    });
  });
  ModalAnswerer answerer;
  answerer.on_progress_box = [](QDialog& box) {
    QTest::mouseClick(box.findChild<QPushButton*>("Cancel"), Qt::LeftButton);
  };
  Click("Button1");
  QVERIFY(paints_before >= 0);
  QVERIFY2(paints_during > paints_before,
           qPrintable(QStringLiteral("%1 -> %2").arg(paints_before).arg(paints_during)));
  QCOMPARE(typed_during, QStringLiteral("bar"));
  QVERIFY(shown_after_close_click);
  // One run, one summary: the second click was dropped, not queued.
  QCOMPARE(answerer.boxes.size(), 1);
  QVERIFY(form_->isVisible());
  QCOMPARE(Items(Combo("richedit2")), QStringList{"bar"});
}

void Unit1Test::closeRequestDuringARunClosesAfterTheSummary_data() {
  QTest::addColumn<bool>("box_up");
  QTest::newRow("before the progress box") << false;
  QTest::newRow("with the progress box up") << true;
}

void Unit1Test::closeRequestDuringARunClosesAfterTheSummary() {
  QFETCH(bool, box_up);
  constexpr int kFiles = 300;
  StartLongRun(kFiles, std::chrono::milliseconds(10));
  ModalAnswerer answerer;
  if (box_up) {
    answerer.on_progress_box = [this](QDialog&) { form_->close(); };
  } else {
    AtTheRunsFirstFile([this] { form_->close(); });
  }
  Click("Button1");
  QCOMPARE(answerer.progress_boxes.size(), box_up ? 1 : 0);
  QCOMPARE(answerer.boxes.size(), 1);
  const SeenBox& summary = answerer.boxes.first();
  QVERIFY2(summary.text.startsWith(QStringLiteral("替换已取消\n")), qPrintable(summary.text));
  QVERIFY(summary.owner_shown);
  QVERIFY(!form_->isVisible());
  QCOMPARE(Items(Combo("richedit1")), QStringList{"foo"});
  QCOMPARE(Items(Combo("richedit2")), QStringList{"bar"});
  const LeftAfterRun left = Inspect(FolderPath(), kFiles);
  QVERIFY2(left.strays.isEmpty(), qPrintable(left.strays.join(u' ')));
  QVERIFY(left.untouched > 0);
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

void Unit1Test::previewListsTheFilesAndWritesNothing() {
  QDir().mkpath(FilePath(QStringLiteral("sub")));
  WriteFile(FilePath("a.txt"), "foo\nFOO foo");
  WriteFile(FilePath("b.bat"), "echo foo foo foo\r\n");
  WriteFile(FilePath("c.ini"), "nothing\n");
  WriteFile(FilePath("d.txt"), "nothing\r\n");
  WriteFile(FilePath("sub/e.txt"), "foo\r\n");
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  Find<QCheckBox>("CheckBox4")->click();
  const QSize form_size = form_->size();

  UrlCatcher file_manager;
  ModalAnswerer answerer;
  QString title, summary;
  QStringList in_run_order, by_replacements_down, by_path;
  bool modal = false;
  answerer.on_preview_window = [&](QDialog& window) {
    title = window.windowTitle();
    modal = window.isModal();
    summary = window.findChild<QLabel*>("Summary")->text();
    auto* files = window.findChild<QTableView*>("Files");
    in_run_order = ShownRows(*files);
    QTest::mouseClick(files->horizontalHeader()->viewport(), Qt::LeftButton, {},
                      QPoint(files->horizontalHeader()->sectionViewportPosition(1) + 5, 5));
    files->sortByColumn(1, Qt::DescendingOrder);
    by_replacements_down = ShownRows(*files);
    files->sortByColumn(0, Qt::AscendingOrder);
    by_path = ShownRows(*files);
    const QModelIndex sub_row = files->model()->index(3, 0);  // sub/e.txt, sorted last
    // As a user does it: a press, then the second press that makes it double.
    const QPoint on_row = files->visualRect(sub_row).center();
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {}, on_row);
    QTest::mouseDClick(files->viewport(), Qt::LeftButton, {}, on_row);
    window.findChild<QPushButton*>("Close")->click();
  };
  Click("Button6");

  QCOMPARE(answerer.preview_windows, 1);
  QCOMPARE(title, QStringLiteral("预览"));
  QVERIFY(modal);
  QCOMPARE(summary, QStringLiteral("预览：未改动任何文件\n") + Summary(3, 1, 1, 6));
  // In the file system's order; what it holds is the same whatever that order.
  in_run_order.sort();
  QCOMPARE(in_run_order, (QStringList{"a.txt|替换 2 处|", "b.bat|替换 3 处|",
                                      "c.ini|替换 0 处|仅换行", "sub/e.txt|替换 1 处|"}));
  QCOMPARE(by_replacements_down.first(), QStringLiteral("b.bat|替换 3 处|"));
  QCOMPARE(by_replacements_down.last(), QStringLiteral("c.ini|替换 0 处|仅换行"));
  QCOMPARE(by_path, (QStringList{"a.txt|替换 2 处|", "b.bat|替换 3 处|", "c.ini|替换 0 处|仅换行",
                                 "sub/e.txt|替换 1 处|"}));
  QCOMPARE(file_manager.opened, (QList<QUrl>{QUrl::fromLocalFile(FilePath("sub"))}));
  QVERIFY(answerer.boxes.isEmpty());
  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("foo\nFOO foo"));
  QCOMPARE(ReadFile(FilePath("b.bat")), QByteArray("echo foo foo foo\r\n"));
  QCOMPARE(ReadFile(FilePath("c.ini")), QByteArray("nothing\n"));
  QVERIFY(!QFile::exists(FilePath(QStringLiteral("a.txt备份"))));
  QCOMPARE(QDir(FolderPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           (QStringList{"a.txt", "b.bat", "c.ini", "d.txt", "sub"}));
  QCOMPARE(Combo("richedit1")->count(), 0);
  QCOMPARE(form_->size(), form_size);
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

void Unit1Test::previewReplaceAllRunsWithTheSameSettings() {
  WriteFile(FilePath("a.txt"), "foo\r\n");
  WriteFile(FilePath("b.txt"), "bar\r\n");
  WriteFile(FilePath("c.ini"), "x\n");
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  ModalAnswerer answerer;
  answerer.watched = Combo("richedit1");
  QStringList rows;
  answerer.on_preview_window = [&](QDialog& window) {
    rows = ShownRows(*window.findChild<QTableView*>("Files"));
    window.findChild<QPushButton*>("ReplaceAll")->click();
  };
  Click("Button6");
  rows.sort();
  QCOMPARE(rows, (QStringList{"a.txt|替换 1 处|", "c.ini|替换 0 处|仅换行"}));
  QCOMPARE(answerer.boxes.size(), 1);
  QCOMPARE(answerer.boxes.first().title, QStringLiteral("提示"));
  QCOMPARE(answerer.boxes.first().text, Summary(2, 1, 0, 1));
  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("bar\r\n"));
  QCOMPARE(ReadFile(FilePath("b.txt")), QByteArray("bar\r\n"));
  QCOMPARE(ReadFile(FilePath("c.ini")), QByteArray("x\r\n"));
  QCOMPARE(Items(Combo("richedit1")), QStringList{"foo"});
}

void Unit1Test::previewListsAReadOnlyFile() {
  WriteFile(FilePath("a.txt"), "foo\r\n");
  WriteFile(FilePath("b.txt"), "foo\r\n");
  QVERIFY(
      QFile::setPermissions(FilePath("a.txt"), QFileDevice::ReadOwner | QFileDevice::ReadGroup));
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  ModalAnswerer answerer;
  QStringList rows;
  answerer.on_preview_window = [&](QDialog& window) {
    rows = ShownRows(*window.findChild<QTableView*>("Files"));
    window.findChild<QPushButton*>("Close")->click();
  };
  Click("Button6");
  rows.sort();
  QCOMPARE(rows, (QStringList{"a.txt|替换 1 处|只读", "b.txt|替换 1 处|"}));
  QVERIFY(answerer.boxes.isEmpty());
  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("foo\r\n"));
  QFile::setPermissions(FilePath("a.txt"), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void Unit1Test::previewWindowTakes100000RowsOnAModel() {
  constexpr int kRows = 100000;
  quillane::PreviewResult result;
  result.Tallies.TxtCount = kRows;
  result.Rows.resize(kRows);
  for (int i = 0; i < kRows; ++i) {
    quillane::PreviewRow& row = result.Rows[static_cast<std::size_t>(i)];
    row.SetPaths("f" + std::to_string(kRows - i) + ".txt", "", "");
    row.Replaced = static_cast<std::uint64_t>(i % 7);
    row.OnlyLineBreaks = row.Replaced == 0;
    row.AllChangesKept = true;  // none to find again
  }
  quillane::PreviewDialog window(form_.get(), result, quillane::Env::Default());
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  auto* files = window.findChild<QTableView*>("Files");
  QCOMPARE(files->model()->rowCount(), kRows);
  files->sortByColumn(1, Qt::DescendingOrder);
  QCOMPARE(files->model()->index(0, 1).data().toString(), QStringLiteral("替换 6 处"));
  QCOMPARE(files->model()->index(kRows - 1, 1).data().toString(), QStringLiteral("替换 0 处"));
  files->sortByColumn(0, Qt::AscendingOrder);
  QCOMPARE(files->model()->index(0, 0).data().toString(), QStringLiteral("f1.txt"));
  files->scrollToBottom();
  QCoreApplication::processEvents();
  // A view on a model: no widget per row.
  QVERIFY(window.findChildren<QWidget*>().size() < 40);
  window.findChild<QPushButton*>("Close")->click();
  QCOMPARE(window.result(), int(QDialog::Rejected));
  QCOMPARE(window.Choice(), quillane::PreviewChoice::kClose);
}

// Files and changes ticked and unticked by mouse and keyboard, then "全换":
// exactly the ticked changes of the ticked files are made, every other byte
// is as it was; a file edited after the preview is left with its edit and
// named in the summary; a file added meanwhile is not touched.
void Unit1Test::previewAppliesExactlyTheTickedChanges() {
  using quillane::testing::CheckBoxCentre;
  using quillane::testing::IsTicked;
  WriteFile(FilePath("a.txt"), "foo 1\r\nfoo 2\r\nfoo 3\r\n");
  WriteFile(FilePath("b.txt"), "foo\r\n");
  WriteFile(FilePath("c.txt"), "x foo\nfoo y\n");
  WriteFile(FilePath("d.txt"), "foo\r\n");
  WriteFile(FilePath("e.txt"), "foo\r\n");
  Find<QCheckBox>("CheckBox2")->setChecked(false);  // no backups to look past
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  ModalAnswerer answerer;
  QStringList a_changes;
  bool enter_opened = false;
  bool ticks_kept = false;
  answerer.on_preview_window = [&](QDialog& window) {
    auto* files = window.findChild<QTableView*>("Files");
    auto* changes = window.findChild<QListView*>("Changes");
    QAbstractItemModel& rows = *files->model();
    files->sortByColumn(0, Qt::AscendingOrder);
    const auto row_of = [&](const char* name) {
      for (int row = 0; row < rows.rowCount(); ++row) {
        if (rows.index(row, 0).data().toString() == QLatin1String(name)) return row;
      }
      return -1;
    };
    // a.txt: its second change unticked by mouse, its third by keyboard.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                      files->visualRect(rows.index(row_of("a.txt"), 1)).center());
    QAbstractItemModel& shown = *changes->model();
    for (int row = 0; row < shown.rowCount(); ++row) {
      a_changes.append(shown.index(row, 0).data().toString());
    }
    QTest::mouseClick(changes->viewport(), Qt::LeftButton, {},
                      CheckBoxCentre(*changes, shown.index(1, 0)));
    changes->setFocus();
    changes->setCurrentIndex(shown.index(2, 0));
    QTest::keyClick(changes, Qt::Key_Space);
    // b.txt unticked by mouse; c.txt by keyboard, then ticked again.
    QTest::mouseClick(files->viewport(), Qt::LeftButton, {},
                      CheckBoxCentre(*files, rows.index(row_of("b.txt"), 0)));
    files->setFocus();
    files->setCurrentIndex(rows.index(row_of("c.txt"), 2));
    QTest::keyClick(files, Qt::Key_Space);
    QTest::keyClick(files, Qt::Key_Space);
    QTest::keyClick(files, Qt::Key_Return);
    enter_opened = window.focusWidget() == changes && changes->currentIndex().row() == 0 &&
                   shown.rowCount() == 2 && window.isVisible();
    // Back on a.txt, its ticks are as they were left.
    files->setCurrentIndex(rows.index(row_of("a.txt"), 0));
    ticks_kept = IsTicked(shown.index(0, 0)) && !IsTicked(shown.index(1, 0)) &&
                 !IsTicked(shown.index(2, 0)) && IsTicked(rows.index(row_of("a.txt"), 0)) &&
                 !IsTicked(rows.index(row_of("b.txt"), 0)) &&
                 IsTicked(rows.index(row_of("c.txt"), 0));
    // Meanwhile d.txt is edited and f.txt appears.
    WriteFile(FilePath("d.txt"), "foo edited\r\n");
    WriteFile(FilePath("f.txt"), "foo\r\n");
    window.findChild<QPushButton*>("ReplaceAll")->click();
  };
  Click("Button6");
  QCOMPARE(answerer.preview_windows, 1);
  QCOMPARE(a_changes, (QStringList{QStringLiteral("1: foo 1 \u2192 bar 1"),
                                   QStringLiteral("2: foo 2 \u2192 bar 2"),
                                   QStringLiteral("3: foo 3 \u2192 bar 3")}));
  QVERIFY(enter_opened);
  QVERIFY(ticks_kept);
  QCOMPARE(answerer.boxes.size(), 1);
  QCOMPARE(answerer.boxes.first().title, QStringLiteral("提示"));
  QCOMPARE(answerer.boxes.first().text,
           Summary(6, 0, 0, 4) + QStringLiteral("\nd.txt：预览后已改动，未替换"));
  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("bar 1\r\nfoo 2\r\nfoo 3\r\n"));
  QCOMPARE(ReadFile(FilePath("b.txt")), QByteArray("foo\r\n"));
  QCOMPARE(ReadFile(FilePath("c.txt")), QByteArray("x bar\r\nbar y\r\n"));
  QCOMPARE(ReadFile(FilePath("d.txt")), QByteArray("foo edited\r\n"));
  QCOMPARE(ReadFile(FilePath("e.txt")), QByteArray("bar\r\n"));
  QCOMPARE(ReadFile(FilePath("f.txt")), QByteArray("foo\r\n"));
  QCOMPARE(Items(Combo("richedit1")), QStringList{"foo"});
}

// "全换" from a preview with nothing unticked does what the plain "全换"
// does: the same summary, the same bytes, the same backups.
void Unit1Test::previewWithNothingUntickedIsThePlainRun() {
  const QList<QPair<QString, QByteArray>> tree = {
      {"a.txt", "foo\nFOO foo"},
      {"b.bat", "echo foo foo foo\r\n"},
      {"c.ini", "nothing\n"},
      {"d.txt", "nothing\r\n"},
      {"sub/e.txt", "foo\r\nfoofoo\r\n"},
      {"u.txt", QByteArray("\xFF\xFE"
                           "f\0o\0o\0\r\0\n\0",
                           12)},
  };
  QStringList summaries;
  QList<QMap<QString, QByteArray>> results;
  for (const bool through_preview : {false, true}) {
    const QString root = FilePath(through_preview ? "previewed" : "plain");
    QDir().mkpath(root + "/sub");
    for (const auto& [name, bytes] : tree) WriteFile(root + u'/' + name, bytes);
    Type("richedit1", QStringLiteral("foo"));
    Type("richedit2", QStringLiteral("bar"));
    Type("Folder", root);
    Find<QCheckBox>("CheckBox4")->setChecked(true);
    ModalAnswerer answerer;
    answerer.on_preview_window = [](QDialog& window) {
      window.findChild<QPushButton*>("ReplaceAll")->click();
    };
    Click(through_preview ? "Button6" : "Button1");
    QCOMPARE(answerer.boxes.size(), 1);
    summaries.append(answerer.boxes.first().text);
    QMap<QString, QByteArray> files;
    QDirIterator entries(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (entries.hasNext()) {
      const QString path = entries.next();
      // The versions kept for an undo are named by their run.
      if (path.contains(QStringLiteral("/.quillane-undo/"))) continue;
      files.insert(path.mid(root.size()), ReadFile(path));
    }
    results.append(files);
  }
  QCOMPARE(summaries[1], summaries[0]);
  QCOMPARE(summaries[0], Summary(4, 1, 1, 9));
  QCOMPARE(results[1], results[0]);
  QVERIFY(results[0].contains(QStringLiteral("/a.txt备份")));
}

// A file with more changes than the preview keeps for it lists every one of
// them once it is opened; one edited since the preview lists none, and says
// why.
void Unit1Test::previewListsAllOfAFilesManyChangesWhenOpened() {
  constexpr int kLines = 300;
  QByteArray many;
  for (int line = 1; line <= kLines; ++line) many += "line " + QByteArray::number(line) + " foo\n";
  WriteFile(FilePath("a-many.txt"), many);
  WriteFile(FilePath("b-edited.txt"), many);
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  ModalAnswerer answerer;
  int listed = 0;
  QString last;
  int listed_after_edit = -1;
  bool note_before = true;
  QString note_after;
  answerer.on_preview_window = [&](QDialog& window) {
    auto* files = window.findChild<QTableView*>("Files");
    auto* changes = window.findChild<QListView*>("Changes");
    auto* note = window.findChild<QLabel*>("ChangesNote");
    files->sortByColumn(0, Qt::AscendingOrder);
    files->setCurrentIndex(files->model()->index(0, 0));
    listed = changes->model()->rowCount();
    last = changes->model()->index(listed - 1, 0).data().toString();
    note_before = note->isVisible();
    WriteFile(FilePath("b-edited.txt"), "foo edited\n");
    files->setCurrentIndex(files->model()->index(1, 0));
    listed_after_edit = changes->model()->rowCount();
    if (note->isVisible()) note_after = note->text();
    window.findChild<QPushButton*>("Close")->click();
  };
  Click("Button6");
  QCOMPARE(listed, kLines);
  QCOMPARE(last, QStringLiteral("300: line 300 foo \u2192 line 300 bar"));
  QVERIFY(!note_before);
  QCOMPARE(listed_after_edit, 0);
  QCOMPARE(note_after, QStringLiteral("预览后已改动，未替换"));
  QCOMPARE(ReadFile(FilePath("a-many.txt")), many);
}

// A file whose changes the preview kept whole is checked too when it is
// opened: edited since, it lists none of them and says why.
void Unit1Test::previewListsNoKeptChangesOfAFileEditedSince() {
  const QByteArray few = "foo 1\nfoo 2\n";
  WriteFile(FilePath("a-kept.txt"), few);
  WriteFile(FilePath("b-edited.txt"), few);
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  ModalAnswerer answerer;
  int listed = -1;
  bool note_before = true;
  int listed_after_edit = -1;
  QString note_after;
  answerer.on_preview_window = [&](QDialog& window) {
    auto* files = window.findChild<QTableView*>("Files");
    auto* changes = window.findChild<QListView*>("Changes");
    auto* note = window.findChild<QLabel*>("ChangesNote");
    files->sortByColumn(0, Qt::AscendingOrder);
    files->setCurrentIndex(files->model()->index(0, 0));
    listed = changes->model()->rowCount();
    note_before = note->isVisible();
    WriteFile(FilePath("b-edited.txt"), "foo edited\n");
    files->setCurrentIndex(files->model()->index(1, 0));
    listed_after_edit = changes->model()->rowCount();
    if (note->isVisible()) note_after = note->text();
    window.findChild<QPushButton*>("Close")->click();
  };
  Click("Button6");
  QCOMPARE(listed, 2);
  QVERIFY(!note_before);
  QCOMPARE(listed_after_edit, 0);
  QCOMPARE(note_after, QStringLiteral("预览后已改动，未替换"));
  QCOMPARE(ReadFile(FilePath("b-edited.txt")), QByteArray("foo edited\n"));
}

void Unit1Test::exitDuringARunCancelsItAndTheProgramEnds_data() {
  QTest::addColumn<ExitWhen>("when");
  QTest::newRow("before the progress box") << ExitWhen::kBeforeTheProgressBox;
  QTest::newRow("with the progress box up") << ExitWhen::kWithTheProgressBoxUp;
  QTest::newRow("during a notice") << ExitWhen::kDuringANotice;
}

// The run is cancelled, events go on until it has ended (the run's thread may
// wait for a notice, which the window's thread must take), and then the
// program's loop ends with the exit's code: no summary, no further notice,
// nothing appended, every file whole.
void Unit1Test::exitDuringARunCancelsItAndTheProgramEnds() {
  QFETCH(ExitWhen, when);
  constexpr int kFiles = 300;
  constexpr int kExitCode = 7;
  StartLongRun(kFiles, std::chrono::milliseconds(10));
  if (when == ExitWhen::kDuringANotice) Type("Folder", FilePath("missing"));
  ModalAnswerer answerer;
  const auto exit_now = [] { QCoreApplication::exit(kExitCode); };
  switch (when) {
    case ExitWhen::kBeforeTheProgressBox:
      AtTheRunsFirstFile(exit_now);
      break;
    case ExitWhen::kWithTheProgressBoxUp:
      answerer.on_progress_box = [&](QDialog&) { exit_now(); };
      break;
    case ExitWhen::kDuringANotice:
      answerer.on_message_box = [&](QMessageBox&) { exit_now(); };
      break;
  }
  bool click_returned = false;
  QTimer::singleShot(0, form_.get(), [&] {
    Click("Button1");
    click_returned = true;
  });
  const LoopEnd end = RunTheLoop(std::chrono::seconds(60));

  QVERIFY(!end.by_watchdog);
  QVERIFY(click_returned);
  QCOMPARE(end.status, kExitCode);
  QCOMPARE(answerer.progress_boxes.size(), when == ExitWhen::kWithTheProgressBoxUp ? 1 : 0);
  if (when == ExitWhen::kDuringANotice) {
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().text, kNotice);
  } else {
    QCOMPARE(answerer.boxes.size(), 0);
    const LeftAfterRun left = Inspect(FolderPath(), kFiles);
    QVERIFY2(left.strays.isEmpty(), qPrintable(left.strays.join(u' ')));
    QVERIFY(left.untouched > 0);
  }
  QCOMPARE(Combo("richedit1")->count(), 0);
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

void Unit1Test::quitDuringARunClosesAfterTheCancelledSummary_data() {
  QTest::addColumn<bool>("box_up");
  QTest::newRow("before the progress box") << false;
  QTest::newRow("with the progress box up") << true;
}

// QCoreApplication::quit asks every window to close first (the progress box
// first, when it is up): during a run that is the close request, so the
// cancelled summary is shown, and once it is dismissed the window closes and
// the program ends.
void Unit1Test::quitDuringARunClosesAfterTheCancelledSummary() {
  QFETCH(bool, box_up);
  constexpr int kFiles = 300;
  StartLongRun(kFiles, std::chrono::milliseconds(10));
  ModalAnswerer answerer;
  if (box_up) {
    answerer.on_progress_box = [](QDialog&) { QCoreApplication::quit(); };
  } else {
    AtTheRunsFirstFile([] { QCoreApplication::quit(); });
  }
  QTimer::singleShot(0, form_.get(), [this] { Click("Button1"); });
  const LoopEnd end = RunTheLoop(std::chrono::seconds(60));

  QVERIFY(!end.by_watchdog);
  QCOMPARE(end.status, 0);
  QCOMPARE(answerer.progress_boxes.size(), box_up ? 1 : 0);
  QCOMPARE(answerer.boxes.size(), 1);
  const LeftAfterRun left = Inspect(FolderPath(), kFiles);
  QVERIFY2(left.strays.isEmpty(), qPrintable(left.strays.join(u' ')));
  QVERIFY(left.untouched > 0);
  QCOMPARE(answerer.boxes.first().text,
           QStringLiteral("替换已取消\n") + Summary(left.rewritten, 0, 0, left.rewritten));
  QVERIFY(answerer.boxes.first().owner_shown);
  QVERIFY(!form_->isVisible());
}

void Unit1Test::aHeldKeyActsOnce_data() {
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("text");
  QTest::addColumn<bool>("marked");
  QTest::newRow("Enter, repeats as X11 sends them") << int(Qt::Key_Return) << "\r" << false;
  QTest::newRow("Enter, repeats marked") << int(Qt::Key_Return) << "\r" << true;
  QTest::newRow("Escape, repeats as X11 sends them") << int(Qt::Key_Escape) << "\x1b" << false;
}

// A key that went down before a box came up (the Enter that dismissed the box
// before, or a key the window system thinks is still down) and is held: its
// repeats neither cancel the run in the progress box, nor dismiss the summary
// unseen, nor start the next run from the focused 全换. Only a fresh press
// does any of that.
void Unit1Test::aHeldKeyActsOnce() {
  QFETCH(int, key);
  QFETCH(QString, text);
  QFETCH(bool, marked);
  constexpr int kFiles = 200;
  StartLongRun(kFiles, std::chrono::milliseconds(10));
  HeldKey held(static_cast<Qt::Key>(key), text, marked);
  held.Press(Combo("Folder")->lineEdit());

  ModalAnswerer answerer;
  answerer.answer_after_ms = 3600 * 1000;  // the hook answers
  bool progress_box_kept = false;
  answerer.on_progress_box = [&](QDialog& box) {
    held.Repeat(KeyTarget(box), 5);
    progress_box_kept = box.isVisible() && box.findChild<QPushButton*>("Cancel")->isEnabled();
  };
  bool summary_kept = false;
  bool answered = false;
  answerer.on_message_box = [&](QMessageBox& box) {
    held.Repeat(KeyTarget(box), 5);
    summary_kept = box.isVisible();
    held.Release(KeyTarget(box));
    held.Press(KeyTarget(box));
    answered = !box.isVisible();
  };
  Click("Button1");

  QVERIFY(progress_box_kept);
  QCOMPARE(answerer.progress_boxes.size(), 1);
  QVERIFY(summary_kept);
  QVERIFY(answered);
  QCOMPARE(answerer.boxes.size(), 1);
  QCOMPARE(answerer.boxes.first().text, Summary(kFiles, 0, 0, kFiles));
  QCOMPARE(Inspect(FolderPath(), kFiles).rewritten, kFiles);

  // The key is held again since it answered the summary; 全换 has the focus.
  QPushButton* button1 = Find<QPushButton>("Button1");
  button1->setFocus();
  QCOMPARE(KeyTarget(*form_), button1);
  held.Repeat(button1, 5);
  held.Release(button1);
  QCOMPARE(answerer.boxes.size(), 1);
  QCOMPARE(Items(Combo("richedit1")), QStringList{"foo"});
  QCOMPARE(Items(Combo("richedit2")), QStringList{"bar"});
}

QTEST_MAIN(Unit1Test)
void Unit1Test::undoButtonIsEnabledWhileTheFolderHasARunToUndo() {
  WriteFile(FilePath("a.txt"), "foo\r\n");
  auto* undo = Find<QPushButton>("Button8");
  Type("Folder", FolderPath());
  QVERIFY(!undo->isEnabled());
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  {
    ModalAnswerer answerer;
    Click("Button1");
    QCOMPARE(answerer.boxes.size(), 1);
  }
  QVERIFY(undo->isEnabled());
  // Each change of the folder's text looks again.
  Type("Folder", FilePath("elsewhere"));
  QVERIFY(!undo->isEnabled());
  Type("Folder", FolderPath());
  QVERIFY(undo->isEnabled());
  {
    ModalAnswerer answerer;
    answerer.on_undo_window = [](QDialog& window) {
      window.findChild<QPushButton*>("Undo")->click();
    };
    Click("Button8");
    QCOMPARE(answerer.undo_windows, 1);
  }
  QVERIFY(!undo->isEnabled());
}

void Unit1Test::undoWindowShowsTheUndoAndUndoPutsTheFilesBack() {
  WriteFile(FilePath("a.txt"), "foo\nFOO foo");
  QVERIFY(QDir().mkpath(FilePath("sub")));
  WriteFile(FilePath("sub/b.ini"), "foo\r\n");
  WriteFile(FilePath(QStringLiteral("sub/b.ini备份")), "older\r\n");
  Find<QCheckBox>("CheckBox4")->click();
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  {
    ModalAnswerer answerer;
    Click("Button1");
  }
  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("bar\r\nFOO bar\r\n"));
  const QSize form_size = form_->size();

  ModalAnswerer answerer;
  QString title;
  QString run;
  QString summary;
  QStringList rows;
  bool modal = false;
  answerer.on_undo_window = [&](QDialog& window) {
    title = window.windowTitle();
    modal = window.isModal() && window.parentWidget() == form_.get();
    run = window.findChild<QLabel*>("Run")->text();
    summary = window.findChild<QLabel*>("Summary")->text();
    rows = ShownRows(*window.findChild<QTableView*>("Files"));
    // Nothing is put back before the user says so.
    QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("bar\r\nFOO bar\r\n"));
    window.findChild<QPushButton*>("Undo")->click();
  };
  Click("Button8");

  QCOMPARE(answerer.undo_windows, 1);
  QCOMPARE(title, QStringLiteral("撤销"));
  QVERIFY(modal);
  QCOMPARE(run, QStringLiteral("替换：foo → bar\n选项：区分大小写，保存备份，包括子文件夹"));
  const QString undone = QStringLiteral(
      "已撤销 2 个文件\n0 个文件在替换后已改动，未撤销\n删除备份 1 个，还原备份 1 个");
  QVERIFY2(summary.startsWith(QStringLiteral("预览：未改动任何文件\n") + undone + u'\n'),
           qPrintable(summary));
  QVERIFY2(summary.contains(QRegularExpression(QStringLiteral("\n旧版本共占 \\d+ 字节$"))),
           qPrintable(summary));
  rows.sort();
  QCOMPARE(rows, (QStringList{"a.txt|还原", "a.txt备份|删除备份", "sub/b.ini|还原",
                              "sub/b.ini备份|还原备份"}));
  QCOMPARE(answerer.boxes.size(), 1);
  QCOMPARE(answerer.boxes.first().title, QStringLiteral("提示"));
  QCOMPARE(answerer.boxes.first().text, undone);
  QCOMPARE(answerer.boxes.first().icon, QMessageBox::NoIcon);
  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("foo\nFOO foo"));
  QCOMPARE(ReadFile(FilePath("sub/b.ini")), QByteArray("foo\r\n"));
  QCOMPARE(ReadFile(FilePath(QStringLiteral("sub/b.ini备份"))), QByteArray("older\r\n"));
  QCOMPARE(QDir(FolderPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
           (QStringList{"a.txt", "sub"}));
  QCOMPARE(form_->size(), form_size);
  QVERIFY(QApplication::overrideCursor() == nullptr);
}

void Unit1Test::undoWindowClosedTouchesNothing() {
  WriteFile(FilePath("a.txt"), "foo\r\n");
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  {
    ModalAnswerer answerer;
    Click("Button1");
  }
  ModalAnswerer answerer;
  Click("Button8");  // the answerer closes the window with "关闭"
  QCOMPARE(answerer.undo_windows, 1);
  QVERIFY(answerer.boxes.isEmpty());
  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("bar\r\n"));
  QVERIFY(Find<QPushButton>("Button8")->isEnabled());
}

void Unit1Test::undoLeavesAFileEditedSinceTheRun() {
  WriteFile(FilePath("a.txt"), "foo\r\n");
  WriteFile(FilePath("b.txt"), "foo\r\n");
  Find<QCheckBox>("CheckBox2")->click();  // no backups
  Type("richedit1", QStringLiteral("foo"));
  Type("richedit2", QStringLiteral("bar"));
  Type("Folder", FolderPath());
  {
    ModalAnswerer answerer;
    Click("Button1");
  }
  WriteFile(FilePath("b.txt"), "edited\r\n");
  ModalAnswerer answerer;
  QStringList rows;
  answerer.on_undo_window = [&](QDialog& window) {
    rows = ShownRows(*window.findChild<QTableView*>("Files"));
    window.findChild<QPushButton*>("Undo")->click();
  };
  Click("Button8");
  rows.sort();
  QCOMPARE(rows, (QStringList{"a.txt|还原", "b.txt|已改动，未撤销"}));
  QCOMPARE(answerer.boxes.size(), 1);
  QCOMPARE(answerer.boxes.first().text,
           QStringLiteral(
               "已撤销 1 个文件\n1 个文件在替换后已改动，未撤销\n删除备份 0 个，还原备份 0 个"));
  QCOMPARE(ReadFile(FilePath("a.txt")), QByteArray("foo\r\n"));
  QCOMPARE(ReadFile(FilePath("b.txt")), QByteArray("edited\r\n"));
}

// A long undo has the run's progress box, titled for what it does, and its
// cancel stops the undo between two files: each file is either back or still
// as the run left it, and the next undo puts back the rest.
void Unit1Test::longUndoShowsItsProgressBoxAndCancels() {
  constexpr int kFiles = 300;
  StartLongRun(kFiles, std::chrono::milliseconds(0));
  Find<QCheckBox>("CheckBox2")->click();  // no backups: the files alone
  {
    ModalAnswerer answerer;
    Click("Button1");
    QCOMPARE(answerer.boxes.size(), 1);
  }
  // Only putting the files back is slow: the run and the look are not.
  slow_env_->SetPausePerMove(std::chrono::milliseconds(10));
  // The files the cancelled undo left; the answerer goes with its block, so
  // that the next undo's windows are answered by that undo's own.
  int left = 0;
  {
    ModalAnswerer answerer;
    bool undo_pressed = false;
    answerer.on_undo_window = [&](QDialog& window) {
      // A box the look may have had on a busy machine is not the undo's.
      answerer.progress_boxes.clear();
      undo_pressed = true;
      window.findChild<QPushButton*>("Undo")->click();
    };
    answerer.on_progress_box = [&](QDialog& box) {
      if (undo_pressed) QTest::mouseClick(box.findChild<QPushButton*>("Cancel"), Qt::LeftButton);
    };
    Click("Button8");

    QCOMPARE(answerer.undo_windows, 1);
    QCOMPARE(answerer.progress_boxes.size(), 1);
    const SeenProgressBox& progress = answerer.progress_boxes.first();
    ExpectProgressBox(progress, QStringLiteral("正在撤销"), FolderPath(), form_.get());
    if (QTest::currentTestFailed()) return;
    int back = 0;
    QStringList strays;
    for (int i = 0; i < kFiles; ++i) {
      const QString path = FilePath(QStringLiteral("f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
      const QByteArray bytes = ReadFile(path);
      if (bytes == "foo\n") {
        ++back;
      } else if (bytes == "bar\r\n") {
        ++left;
      } else {
        strays.append(path);
      }
    }
    QVERIFY2(strays.isEmpty(), qPrintable(strays.join(u' ')));
    QVERIFY(back > 0);
    QVERIFY2(left > 0, "the undo was not cancelled");
    QCOMPARE(answerer.boxes.size(), 1);
    QCOMPARE(answerer.boxes.first().text,
             QStringLiteral("撤销已取消\n已撤销 %1 个文件\n0 个文件在替换后已改动，未撤销\n"
                            "删除备份 0 个，还原备份 0 个")
                 .arg(back));
    QVERIFY(Find<QPushButton>("Button8")->isEnabled());
  }

  ModalAnswerer rest;
  rest.on_undo_window = [](QDialog& window) { window.findChild<QPushButton*>("Undo")->click(); };
  Click("Button8");
  QCOMPARE(rest.boxes.size(), 1);
  QCOMPARE(rest.boxes.first().text,
           QStringLiteral(
               "已撤销 %1 个文件\n0 个文件在替换后已改动，未撤销\n删除备份 0 个，还原备份 0 个")
               .arg(left));
  const LeftAfterRun after = Inspect(FolderPath(), kFiles);
  QCOMPARE(after.untouched, kFiles);
  QVERIFY2(after.strays.isEmpty(), qPrintable(after.strays.join(u' ')));
}

#include "unit1_test.moc"
