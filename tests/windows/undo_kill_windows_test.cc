// A Windows run that keeps its old versions, killed before each step it
// takes, then undone; and the undo of a whole run killed before each of its
// steps, then started again: each time every file, backup and name is as it was before the run
// (bytes, file index, attribute word, last-write time), nothing is left but
// the temporaries the next run removes, and ".quillane-undo" is gone.
//
// The run or undo to be killed is this test program started again as another
// process. It counts its Env's steps and ends itself with TerminateProcess
// just before the step it was given: the same end as a kill from outside
// (every thread stopped where it is, nothing unwound, its handles closed by
// the system), at a moment a count fixes rather than a race with a clock.

#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/env.h"
#include "platform/wide_path_windows.h"
#include "replace/replace_run.h"
#include "replace/undo_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/step_counting_env.h"
#include "tests/windows/undo_tree_windows.h"

namespace quillane {
namespace {

using testing::KeepingUndo;
using testing::RunThisProgramAgain;
using testing::ScratchFolder;
using testing::StepCountingEnv;
using testing::TreeOf;
using testing::WriteUndoTree;

constexpr wchar_t kKillVariable[] = L"QUILLANE_TEST_KILL_AT";
constexpr char kThisTest[] = "WindowsUndoKill.ARunOrItsUndoKilledAnywhereIsUndoneToTheTreeBefore";
// How the other process ends: killed at its step, or failed; a whole run or
// undo ends with the number of steps it took, far below both.
constexpr DWORD kKilled = 0x40000000;
constexpr DWORD kFailed = 0x40000001;

// What the other process is to do: a run over `folder` or its undo, killed
// just before step `kill_at`, or left to the end.
struct KilledWork {
  bool undo = false;
  std::optional<std::size_t> kill_at;
  Text folder;

  Text Encoded() const {
    return Text(undo ? "undo " : "run ") + (kill_at ? std::to_string(*kill_at) : "-") + " " +
           folder;
  }
  static std::optional<KilledWork> FromEnvironment() {
    wchar_t value[4096];
    const DWORD length = GetEnvironmentVariableW(kKillVariable, value, 4096);
    if (length == 0 || length >= 4096) return std::nullopt;
    std::istringstream words(Utf8FromWide(std::wstring_view(value, length)));
    std::string what, step;
    KilledWork work;
    words >> what >> step;
    work.undo = what == "undo";
    if (step != "-") work.kill_at = std::stoul(step);
    std::getline(words >> std::ws, work.folder);
    return work;
  }
};

// Whether the work went to its end, every file handled.
bool DoTheWork(Env& env, const KilledWork& work) {
  if (work.undo) {
    const UndoOutcome outcome = UndoNewestRun(env, work.folder, /*preview=*/false);
    return outcome.HadRun && outcome.FilesLeft == 0 && outcome.BackupsLeft == 0;
  }
  testing::CountingNotices notices;
  const RunSettings settings = KeepingUndo(work.folder, /*keep_backup=*/true);
  RunContext run(env, settings, notices);
  return RunReplaceAll(run) == RunEnd::kFinished;
}

// The other process's side: does the work, and ends the process with how it
// went.
[[noreturn]] void DoTheWorkAndEnd(const KilledWork& work) {
  StepCountingEnv env(Env::Default());
  if (work.kill_at) {
    env.SetBeforeStep(*work.kill_at, [] { TerminateProcess(GetCurrentProcess(), kKilled); });
  }
  bool whole = false;
  try {
    whole = DoTheWork(env, work);
  } catch (...) {  // NOLINT(bugprone-empty-catch): told as kFailed
  }
  ExitProcess(whole ? static_cast<DWORD>(env.Steps()) : kFailed);
}

DWORD InAnotherProcess(const KilledWork& work) {
  return RunThisProgramAgain(kKillVariable, work.Encoded(), kThisTest);
}

// Undoes every run kept for the folder, as a user starting the undo again
// would, and removes the temporaries a killed process left, as the next run
// does.
void UndoEverything(const ScratchFolder& root, const std::string& where) {
  for (int undo = 0;; ++undo) {
    const UndoOutcome outcome = UndoNewestRun(Env::Default(), root.text(), /*preview=*/false);
    if (!outcome.HadRun) break;
    EXPECT_EQ(outcome.FilesLeft, 0u) << where;
    ASSERT_LT(undo, 1) << where << ": more runs to undo than were made";
  }
  for (const Text& folder : {root.text(), root / "sub"}) {
    std::shared_ptr<Folder> opened = Env::Default().OpenFolder(folder);
    ASSERT_TRUE(opened) << where << ": " << folder;
    opened->RemoveAbandonedTemporaries();
  }
}

void RunToTheEnd(const ScratchFolder& root) {
  testing::CountingNotices notices;
  const RunSettings settings = KeepingUndo(root.text(), /*keep_backup=*/true);
  RunContext run(Env::Default(), settings, notices);
  ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
}

TEST(WindowsUndoKill, ARunOrItsUndoKilledAnywhereIsUndoneToTheTreeBefore) {
  if (const std::optional<KilledWork> work = KilledWork::FromEnvironment()) {
    DoTheWorkAndEnd(*work);
  }
  // The steps of a whole run and of a whole undo: each is a moment to kill
  // it at. A start of this program costs a fifth of a second under Wine, so
  // every one of them is tried.
  std::size_t run_steps = 0, undo_steps = 0;
  {
    ScratchFolder root("undo-kill-steps");
    WriteUndoTree(root);
    const auto before = TreeOf(root);
    run_steps = InAnotherProcess({.undo = false, .kill_at = std::nullopt, .folder = root.text()});
    undo_steps = InAnotherProcess({.undo = true, .kill_at = std::nullopt, .folder = root.text()});
    // A few dozen steps for a tree of a few files; far more is a status
    // that is no count (a failure, a hang).
    ASSERT_LT(run_steps, 1000u) << "the run failed";
    ASSERT_LT(undo_steps, 1000u) << "the undo failed";
    ASSERT_EQ(TreeOf(root), before);
  }
  ASSERT_GT(run_steps, 0u);
  ASSERT_GT(undo_steps, 0u);
  std::printf("a run of %zu steps, its undo of %zu\n", run_steps, undo_steps);

  for (const bool kill_the_undo : {false, true}) {
    const std::size_t steps = kill_the_undo ? undo_steps : run_steps;
    for (std::size_t step = 0; step < steps; ++step) {
      const std::string where = std::string(kill_the_undo ? "undo" : "run") + " killed at step " +
                                std::to_string(step) + " of " + std::to_string(steps);
      ScratchFolder root("undo-kill");
      WriteUndoTree(root);
      const auto before = TreeOf(root);
      if (kill_the_undo) RunToTheEnd(root);
      ASSERT_EQ(InAnotherProcess({.undo = kill_the_undo, .kill_at = step, .folder = root.text()}),
                kKilled)
          << where;
      UndoEverything(root, where);
      if (HasFatalFailure()) return;
      EXPECT_EQ(TreeOf(root), before) << where;
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quillane
