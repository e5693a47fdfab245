// The Qt window's way of hosting a run (FormView::HostRun): the run's work on
// a thread of its own, the window's event loop going meanwhile with its input
// held back, the progress box once the run has lasted, and an exit of the
// application that waits for the run.
#pragma once

#include <QDialog>
#include <QEventLoop>
#include <atomic>
#include <functional>

#include "commands/hosted_run.h"

class QLabel;
class QPushButton;

namespace quillane {

// The modal box "正在替换" (or "正在撤销"): files done so far, the folder in
// hand, and "取消". The button, Escape and the box's close button cancel the run; the
// box stays until the run has ended. A close of the box that the program asks
// for (QCoreApplication::quit closes every window, this box first) is the
// window's close request.
class ProgressBox final : public QDialog {
 public:
  ProgressBox(QWidget* owner, HostedRun& run);
  // Shows the run's latest progress.
  void Refresh();

 protected:
  void reject() override;
  void closeEvent(QCloseEvent* event) override;

 private:
  HostedRun& run_;
  QLabel* files_done_;
  QLabel* folder_;
  QPushButton* cancel_;
};

// One run hosted by the Qt window: FormView::HostRun, and CallOnWindowThread
// for the run's thread while it is in hand.
class QtRunHost final {
 public:
  QtRunHost(QWidget& form, HostedRun& run) : form_(form), run_(run) {}
  QtRunHost(const QtRunHost&) = delete;
  QtRunHost& operator=(const QtRunHost&) = delete;

  // Runs `run.Work()` on a thread of its own and returns when it has ended.
  // Until then `form` takes no input (it still paints), and ProgressBox comes
  // up over it once the run is due one. When the application is told to exit
  // meanwhile (QCoreApplication::exit, which ends every event loop, as at the
  // end of a session), the run gets its quit request, and events keep flowing
  // until it has ended; the exit then takes its course.
  void Run();

  // From the run's thread: runs `call` on the window's thread and returns once
  // it has. A call that comes after the exit sees the run's quit request.
  void CallOnWindowThread(const std::function<void()>& call);

 private:
  // On the window's thread: turns an exit that has ended the run's event loop
  // into the run's quit request.
  void NoteExit();

  QWidget& form_;
  HostedRun& run_;
  QEventLoop loop_;
  std::atomic<bool> ended_ = false;
};

}  // namespace quillane
