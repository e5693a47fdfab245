// The Qt window's way of hosting a run (FormView::HostRun): the run's work on
// a thread of its own, the window's event loop going meanwhile with its input
// held back, and the progress box once the run has lasted.
#pragma once

#include <QDialog>

#include "commands/hosted_run.h"

class QLabel;
class QPushButton;

namespace quillane {

// The modal box "正在替换": files done so far, the folder in hand, and
// "取消". The button, Escape and the box's close button cancel the run; the
// box stays until the run has ended.
class ProgressBox final : public QDialog {
 public:
  ProgressBox(QWidget* owner, HostedRun& run);
  // Shows the run's latest progress.
  void Refresh();

 protected:
  void reject() override;

 private:
  HostedRun& run_;
  QLabel* files_done_;
  QLabel* folder_;
  QPushButton* cancel_;
};

// Runs `run.Work()` on a thread of its own and returns when it has ended.
// Until then `form` takes no input (it still paints), and ProgressBox comes up
// over it once the run is due one.
void HostRunInQt(QWidget& form, HostedRun& run);

}  // namespace quillane
