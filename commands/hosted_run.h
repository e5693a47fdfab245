// A replace run that a window hosts on a thread of its own: what the run tells
// the window while it works, how the window stops it, and what the progress
// box shows. Each toolkit adds only the thread, its timer and the box itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/env.h"
#include "platform/text.h"
#include "replace/replace_run.h"
#include "replace/run_context.h"
#include "replace/run_notices.h"
#include "replace/undo_run.h"

namespace quillane {

class FormView;

// The progress box appears once a run has lasted this long, not counting the
// time its notices were open; shorter runs show no box at all.
inline constexpr std::chrono::milliseconds kProgressBoxDelay{500};
// How often a window hosting a run looks at it: whether the box is due, and
// what it shows.
inline constexpr std::chrono::milliseconds kProgressRefresh{100};

// The progress box's texts, in code page 936: its title during a run (or its
// preview), and during an undo (or the look that comes before it).
inline constexpr TextView kProgressTitle = "\xD5\xFD\xD4\xDA\xCC\xE6\xBB\xBB";      // 正在替换
inline constexpr TextView kUndoProgressTitle = "\xD5\xFD\xD4\xDA\xB3\xB7\xCF\xFA";  // 正在撤销
inline constexpr TextView kCancelCaption = "\xC8\xA1\xCF\xFB";                      // 取消
// The summary's first line after a cancelled run.
inline constexpr TextView kCancelledLine =
    "\xCC\xE6\xBB\xBB\xD2\xD1\xC8\xA1\xCF\xFB";  // 替换已取消

// What a run has got through so far.
struct RunProgress {
  std::uint64_t FilesDone = 0;
  Text Folder;  // the folder of the last file done; empty before the first
};

// "已处理 N 个文件", the progress box's first line.
Text FormatFilesDone(std::uint64_t files_done);

// One press of "replace all" as the window hosts it, or of "undo" (Undo()).
// The commands create it and hand it to FormView::HostRun; the window calls
// Work() on its own thread and the rest from its event loop.
class HostedRun final : private RunObserver,
                        private RunNotices,
                        private RunHost,
                        private UndoObserver {
 public:
  using Clock = std::chrono::steady_clock;

  // Missing-folder notices go to `notices` on the window's thread, through
  // `view`.
  // With `preview`, the run is a preview that reports there (see RunContext).
  HostedRun(FormView& view, Env& env, const RunSettings& settings, RunNotices& notices,
            PreviewReport* preview = nullptr)
      : HostedRun(view, env, settings, notices, RunParts{.Preview = preview}) {}
  // With `parts` (their Observer is the hosted run itself): a preview that
  // keeps changes, or an applied preview.
  HostedRun(FormView& view, Env& env, const RunSettings& settings, RunNotices& notices,
            RunParts parts);
  HostedRun(const HostedRun&) = delete;
  HostedRun& operator=(const HostedRun&) = delete;

  // On the window's thread: the whole run, hosted by the view. Throws the
  // run's FileError.
  RunEnd Run();
  // Instead of Run(): the undo of the newest run kept in the settings'
  // folder (UndoNewestRun), hosted the same way, the progress box counting
  // the entries handled and its cancel stopping the undo between two of
  // them. Throws the undo's FileError.
  UndoOutcome Undo(bool preview);

  // On the thread the window runs the run on: the run's work, to its end.
  void Work();

  // The rest on the window's thread, while HostRun is in hand.
  // The progress box's title: kUndoProgressTitle while Undo() is in hand,
  // else kProgressTitle.
  TextView ProgressTitle() const { return undoing_ ? kUndoProgressTitle : kProgressTitle; }
  RunProgress Progress() const;
  // Whether the progress box should be up by `now`: the run has lasted
  // kProgressBoxDelay besides its notices, and no notice is open.
  bool IsProgressBoxDue(Clock::time_point now) const;
  // The progress box's button, or Escape: the run stops after the files in
  // hand.
  void Cancel() { context_.Cancel(); }
  bool IsCancelRequested() const { return context_.IsCancelRequested(); }
  // The window's close request: the run is cancelled, and the window closes
  // once the command has shown what it shows after a run.
  void RequestClose();
  bool IsCloseRequested() const { return close_requested_; }
  // The run's counts, final once Run() has returned.
  const RunTallies& Tallies() const { return context_.tallies(); }
  // The program is told to quit (the session ends, the toolkit's loops are
  // told to exit): the run is cancelled, and from then on the command shows
  // nothing, neither the notices the run still has nor what it shows after a
  // run, since no one is left to answer a box; the window keeps its event
  // loop going until the run has ended and then lets the quit go on.
  void RequestQuit();
  bool IsQuitRequested() const { return quit_requested_; }

 private:
  void OnFileDone(std::uint64_t files_done, TextView folder) override;
  void ReportMissingFolder() override;
  void Host(const std::function<void()>& work) override;
  void OnEntryDone(std::uint64_t entries_done, TextView folder) override;
  bool ShouldStop() const override { return IsCancelRequested(); }

  FormView& view_;
  RunNotices& notices_;
  RunContext context_;
  const std::function<void()>* work_ = nullptr;
  Clock::time_point started_{};
  bool undoing_ = false;          // the window thread's alone
  bool close_requested_ = false;  // the window thread's alone
  bool quit_requested_ = false;   // the window thread's alone

  mutable std::mutex mutex_;  // guards what follows
  RunProgress progress_;
  bool notice_open_ = false;
  Clock::duration time_in_notices_{};
};

}  // namespace quillane
