// A key held down acts once: the repeats of Enter and Escape, which the dialog
// manager takes as a press of the default button or as a cancel, reach no
// dialog loop. So a key that went down before a box came up (the Enter that
// dismissed the box before it) can neither cancel a run from its progress box,
// nor dismiss the run's summary before it is seen, nor start the next run from
// the focused button.
#pragma once

#include <windows.h>

namespace quillane {

// Whether `message` is a repeat of Enter or Escape held down: a key press
// whose bit 30 says the key was down already. Other keys repeat as usual, so
// that holding one in a text box still types.
bool IsHeldEnterOrEscapeRepeat(const MSG& message);

// Drops those repeats from every dialog loop of the thread that creates it
// (the form's and the progress box's, which pass each message to
// IsDialogMessage, each message box's and the folder browser's) for as long
// as it lives.
class HeldKeyFilter {
 public:
  HeldKeyFilter();
  ~HeldKeyFilter();
  HeldKeyFilter(const HeldKeyFilter&) = delete;
  HeldKeyFilter& operator=(const HeldKeyFilter&) = delete;

 private:
  static LRESULT CALLBACK FilterProc(int code, WPARAM wparam, LPARAM lparam);

  HHOOK hook_ = nullptr;
};

}  // namespace quillane
