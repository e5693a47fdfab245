// What every command that hosts a run holds for its length: the busy cursor,
// and the window's close once the command is done if it was asked for.
#pragma once

#include "commands/form_commands.h"
#include "commands/hosted_run.h"

namespace quillane {

// Keeps the busy cursor on for the life of the scope, errors included.
class BusyScope {
 public:
  explicit BusyScope(FormView& view) : view_(view) { view_.SetBusy(true); }
  ~BusyScope() { view_.SetBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  FormView& view_;
};

// Closes the window at the end of the scope, errors included, when it was
// asked to while the run worked.
class CloseWhenRequested {
 public:
  CloseWhenRequested(FormView& view, const HostedRun& run) : view_(view), run_(run) {}
  ~CloseWhenRequested() {
    if (run_.IsCloseRequested()) view_.CloseWindow();
  }
  CloseWhenRequested(const CloseWhenRequested&) = delete;
  CloseWhenRequested& operator=(const CloseWhenRequested&) = delete;

 private:
  FormView& view_;
  const HostedRun& run_;
};

}  // namespace quillane
