// A key held down acts once: its repeats press no button and answer no box.
// So a key that went down before a box came up (the Enter that dismissed the
// box before it, or a key the window system still thinks is down) can neither
// cancel a run from its progress box, nor dismiss the run's summary before it
// is seen, nor start the next run from the focused button.
#pragma once

#include <QHash>
#include <QObject>

class QKeyEvent;

namespace quillane {

// Whether `press` is a repeat of a key held down, given when the same key was
// last let go (0 when never or unknown). Qt marks the repeats it recognises;
// X11 sends each repeat as a release and a press with one time stamp, and Qt
// does not always see the two together, so a press at the very time of the
// release before it is a repeat too. Events without a time stamp (0) are
// judged by the mark alone.
bool IsHeldKeyRepeat(const QKeyEvent& press, ulong last_release);

// Drops the repeats of held keys that reach a button or a dialog (directly, or
// passed on to the dialog by a control that did not take them), for as long
// as it lives; elsewhere (typing in a box) repeats work as usual. Installed on
// the application once, at start-up.
class HeldKeyFilter final : public QObject {
 public:
  explicit HeldKeyFilter(QObject* parent = nullptr);
  ~HeldKeyFilter() override;
  HeldKeyFilter(const HeldKeyFilter&) = delete;
  HeldKeyFilter& operator=(const HeldKeyFilter&) = delete;

 protected:
  bool eventFilter(QObject* target, QEvent* event) override;

 private:
  QHash<int, ulong> last_release_;  // by Qt::Key, the window system's time
};

}  // namespace quillane
