#include "qt/qt_run_host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QEventLoop>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>
#include <thread>

#include "qt/qt_text.h"

namespace quillane {
namespace {

// Wide enough for a path of some depth; a longer one loses its middle.
constexpr int kFolderWidth = 320;

bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
    case QEvent::HoverLeave:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::TabletMove:
      return true;
    default:
      return false;
  }
}

// Drops the user's input to one window for as long as it lives, as Qt does
// for a window under a modal box, and unlike a disabled window, which would
// grey its controls. Other windows (the boxes over it) get theirs.
class InputBlocker final : public QObject {
 public:
  explicit InputBlocker(QWidget& form) : form_(form) { qApp->installEventFilter(this); }
  ~InputBlocker() override { qApp->removeEventFilter(this); }
  InputBlocker(const InputBlocker&) = delete;
  InputBlocker& operator=(const InputBlocker&) = delete;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override {
    if (!IsUserInput(event->type()) || !target->isWidgetType()) return false;
    return static_cast<QWidget*>(target)->window() == &form_;
  }

 private:
  QWidget& form_;
};

}  // namespace

ProgressBox::ProgressBox(QWidget* owner, HostedRun& run)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      run_(run),
      files_done_(new QLabel(this)),
      folder_(new QLabel(this)),
      cancel_(new QPushButton(QStringFromText(kCancelCaption), this)) {
  setObjectName(QStringLiteral("ProgressBox"));
  setWindowTitle(QStringFromText(run.ProgressTitle()));
  setWindowModality(Qt::ApplicationModal);
  if (owner != nullptr) setFont(owner->font());
  files_done_->setObjectName(QStringLiteral("FilesDone"));
  folder_->setObjectName(QStringLiteral("Folder"));
  folder_->setFixedWidth(kFolderWidth);
  folder_->setTextFormat(Qt::PlainText);
  cancel_->setObjectName(QStringLiteral("Cancel"));
  cancel_->setDefault(true);
  connect(cancel_, &QPushButton::clicked, this, &ProgressBox::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(cancel_);
  buttons->addStretch();
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(files_done_);
  layout->addWidget(folder_);
  layout->addSpacing(6);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  Refresh();
}

void ProgressBox::Refresh() {
  const RunProgress progress = run_.Progress();
  files_done_->setText(QStringFromText(FormatFilesDone(progress.FilesDone)));
  const QString folder = QStringFromText(progress.Folder);
  folder_->setText(folder_->fontMetrics().elidedText(folder, Qt::ElideMiddle, kFolderWidth));
  folder_->setToolTip(folder);
}

void ProgressBox::reject() {
  // The box stays up, its button spent, until the files in hand are done.
  run_.Cancel();
  cancel_->setEnabled(false);
}

void ProgressBox::closeEvent(QCloseEvent* event) {
  reject();
  // The user's close (the window system's, spontaneous) only cancels, as the
  // button does. The program's own asks that the program go: the window
  // closes after the summary, and with the last window the program ends.
  if (!event->spontaneous()) run_.RequestClose();
  event->ignore();
}

void QtRunHost::Run() {
  InputBlocker blocker(form_);
  std::unique_ptr<ProgressBox> box;
  QTimer refresh;
  refresh.setInterval(kProgressRefresh);
  QObject::connect(&refresh, &QTimer::timeout, &loop_, [&] {
    if (box == nullptr && run_.IsProgressBoxDue(HostedRun::Clock::now())) {
      box = std::make_unique<ProgressBox>(&form_, run_);
      box->show();
    }
    if (box != nullptr) box->Refresh();
  });
  refresh.start();
  std::thread worker([this] {
    run_.Work();
    ended_ = true;
    QMetaObject::invokeMethod(&loop_, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop_.exec();
  if (!ended_) {
    // Only QCoreApplication::exit ends the loop before the run, or keeps it
    // from starting when it came first. Its loops are over, but the run's
    // thread may still wait for this one (a notice), so events are processed
    // by hand until the run has ended.
    NoteExit();
    while (!ended_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  worker.join();
  refresh.stop();
}

void QtRunHost::CallOnWindowThread(const std::function<void()>& call) {
  QMetaObject::invokeMethod(
      &loop_,
      [this, &call] {
        NoteExit();
        call();
      },
      Qt::BlockingQueuedConnection);
}

void QtRunHost::NoteExit() {
  // The run's thread is running (it waits for this call, or it is being
  // waited for), so a loop that no longer runs was told to exit.
  if (!loop_.isRunning() && !run_.IsQuitRequested()) run_.RequestQuit();
}

}  // namespace quillane
