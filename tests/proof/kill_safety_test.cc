// run_folder killed with SIGKILL at many moments of a run over a real tree:
// whatever the moment, every file holds its old bytes or its new bytes, every
// backup that exists is whole, and what is left over is only the engine's
// recognisable temporary files, which no mask matches.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>
#include <set>
#include <tuple>

#include "platform/code_page.h"
#include "platform/wildcard.h"
#include "proof/proof_support.h"
#include "proof/sample_text.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "replace/run_records.h"

namespace quillane::proof {
namespace {

constexpr int kKills = 34;
constexpr int kFolders = 60;
constexpr int kFilesPerFolder = 40;
constexpr std::size_t kLargeFileBytes = 4 << 20;

// A tree of nested folders whose files hold the search word in every way
// that matters to the rewrite: replaced, found only in another case (backup
// but no change), absent but with breaks to normalise, already in written
// form (left alone), and files no mask matches.
void BuildTree(const fs::path& root) {
  std::mt19937 random(20261216);
  constexpr const char* kExtensions[] = {".txt", ".txt", ".txt", ".ini", ".ini", ".bat", ".log"};
  std::vector<fs::path> folders{root};
  for (int i = 1; i < kFolders; ++i) {
    fs::path parent =
        folders[std::uniform_int_distribution<std::size_t>(0, folders.size() - 1)(random)];
    folders.push_back(parent / ("d" + std::to_string(i)));
    fs::create_directory(folders.back());
  }
  std::uniform_int_distribution<std::size_t> size(100, 4000);
  std::uniform_int_distribution<int> kind(0, 9);
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (int i = 0; i < kFilesPerFolder; ++i) {
      SampleTextOptions options{.bytes = size(random)};
      switch (kind(random)) {
        case 0:
          options.word_per_line = 0;  // already in written form: not rewritten
          break;
        case 1:
          options.word_per_line = 0;
          options.breaks = LineBreaks::kMixed;
          break;
        case 2:
          options.word = "FOO";  // found, so backed up, but not replaced
          options.breaks = LineBreaks::kLf;
          break;
        default:
          options.breaks = LineBreaks::kMixed;
      }
      std::string name = "f" + std::to_string(i) + kExtensions[random() % std::size(kExtensions)];
      WriteBytes(folders[f] / name, SampleText(random, options));
    }
  }
  for (std::size_t f : {std::size_t{0}, folders.size() / 3, folders.size() * 2 / 3}) {
    SampleTextOptions options{
        .bytes = kLargeFileBytes, .word_per_line = 0.1, .breaks = LineBreaks::kLf};
    WriteBytes(folders[f] / "large.txt", SampleText(random, options));
  }
}

std::vector<std::string> RunArguments(const fs::path& folder) {
  return {RunFolderProgram(), "--no-undo", "--subfolders", "--search", "foo",
          "--replace",        "替换了",    folder.string()};
}

struct KillCheck {
  int files_new = 0;  // files already in their new form
  int backups = 0;    // backups present (all whole)
  int leftovers = 0;  // temporary files the killed process left
  std::vector<std::string> faults;
};

bool MatchesAnyMask(const std::string& name) {
  return std::any_of(std::begin(kFileMasks), std::end(kFileMasks),
                     [&](TextView mask) { return MatchesMask(mask, name); });
}

KillCheck CheckKilledTree(const TreeSnapshot& killed, const TreeSnapshot& before,
                          const TreeSnapshot& after) {
  KillCheck check;
  for (const auto& [path, bytes] : killed) {
    std::string name = fs::path(path).filename().string();
    if (IsReplacementTempName(name)) {
      ++check.leftovers;
      if (MatchesAnyMask(name)) check.faults.push_back("a mask matches the temporary file " + path);
      continue;
    }
    auto old_file = before.find(path);
    auto new_file = after.find(path);
    if (old_file == before.end()) {
      if (new_file == after.end()) {
        check.faults.push_back("unexpected file " + path);
      } else if (bytes != new_file->second) {
        check.faults.push_back("backup not whole: " + path);
      } else {
        ++check.backups;
      }
      continue;
    }
    if (bytes == new_file->second) {
      if (bytes != old_file->second) ++check.files_new;
    } else if (bytes != old_file->second) {
      check.faults.push_back("neither old nor new: " + path);
    }
  }
  for (const auto& [path, bytes] : before) {
    if (!killed.contains(path)) check.faults.push_back("file lost: " + path);
  }
  return check;
}

// The files of `tree` (as `snapshot` lists them) whose backup is the file
// itself under a second name.
std::vector<std::string> FilesJoinedToTheirBackups(const fs::path& tree,
                                                   const TreeSnapshot& snapshot) {
  std::vector<std::string> joined;
  for (const auto& [path, bytes] : snapshot) {
    const fs::path file = tree / path;
    struct stat own, backup;
    if (stat(file.c_str(), &own) == 0 &&
        stat((file.string() + std::string(kBackupSuffix)).c_str(), &backup) == 0 &&
        own.st_dev == backup.st_dev && own.st_ino == backup.st_ino) {
      joined.push_back(path);
    }
  }
  return joined;
}

// Counts the names a run makes anywhere in a tree, as the system reports
// them: each temporary it creates (a file in hand) and each name it puts in
// place (a new version or a backup renamed over its name). These steps are
// the run's own progress, by which the kills are spread.
class StepCounter {
 public:
  explicit StepCounter(const fs::path& root) : fd_(inotify_init1(IN_CLOEXEC)) {
    EXPECT_GE(fd_, 0) << std::strerror(errno);
    Watch(root);
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (entry.is_directory()) Watch(entry.path());
    }
  }
  ~StepCounter() { close(fd_); }
  StepCounter(const StepCounter&) = delete;
  StepCounter& operator=(const StepCounter&) = delete;

  // Waits until `count` steps were made; false if none came for a whole
  // minute (a hang guard).
  bool WaitFor(int count) {
    while (count_ < count) {
      if (!TakeReports(60000)) return false;
    }
    return true;
  }
  // Every step made, once the run has ended.
  int CountAfterTheRun() {
    while (TakeReports(0)) {
    }
    return count_;
  }
  int count() const { return count_; }
  // Whether the system dropped reports, so that the count fell short.
  bool overflowed() const { return overflowed_; }

 private:
  bool TakeReports(int timeout_ms) {
    pollfd ready{.fd = fd_, .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, timeout_ms) != 1) return false;
    alignas(inotify_event) char buffer[64 * 1024];
    const ssize_t got = read(fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    for (ssize_t at = 0; at < got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      overflowed_ = overflowed_ || (event->mask & IN_Q_OVERFLOW) != 0;
      if (event->len > 0) ++count_;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    return true;
  }

  void Watch(const fs::path& folder) {
    EXPECT_GE(inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0) << folder;
  }

  int fd_;
  int count_ = 0;
  bool overflowed_ = false;
};

TreeSnapshot WithoutTempFiles(TreeSnapshot snapshot) {
  std::erase_if(snapshot, [](const auto& entry) {
    return IsReplacementTempName(fs::path(entry.first).filename().string());
  });
  return snapshot;
}

TEST(KillSafety, EveryFileIsOldOrNewAndEveryBackupWholeAfterSigkill) {
  ScratchFolder scratch("kill", ScratchPlace::kMemory);
  fs::path pristine = scratch.path() / "pristine";
  fs::create_directory(pristine);
  BuildTree(pristine);
  TreeSnapshot before = Snapshot(pristine);

  // The finished run gives the new contents, and the steps a whole run
  // makes, over which the kills are spread.
  fs::path finished = scratch.path() / "finished";
  CopyTree(pristine, finished);
  int run_steps = 0;
  {
    StepCounter steps(finished);
    ProcessOutcome full = RunProcess(RunArguments(finished));
    ASSERT_TRUE(full.exited && full.exit_code == 0) << full.err;
    run_steps = steps.CountAfterTheRun();
    ASSERT_FALSE(steps.overflowed());
  }
  TreeSnapshot after = Snapshot(finished);
  int files_changed = 0;
  for (const auto& [path, bytes] : before) files_changed += after.at(path) != bytes;
  int backups_made = static_cast<int>(after.size() - before.size());
  ASSERT_GT(files_changed, 1000);
  ASSERT_GT(backups_made, 500);
  for (const auto& [path, bytes] : after)
    ASSERT_FALSE(IsReplacementTempName(fs::path(path).filename().string()));

  // What each kill left: files new, backups, temporary files. New versions
  // are put in place a batch at a time, so the first two move in steps and the
  // temporaries waiting for the next step tell the moments within one apart.
  std::set<std::tuple<int, int, int>> progress_seen;
  int mid_run = 0, leftovers = 0;
  for (int k = 0; k < kKills; ++k) {
    fs::path work = scratch.path() / "work";
    CopyTree(pristine, work);
    // Spread over the run's steps, the first kill right at its start.
    const int step = run_steps * k / kKills;
    const std::string where =
        "kill at step " + std::to_string(step) + " of " + std::to_string(run_steps);
    ProcessOutcome killed;
    {
      StepCounter steps(work);
      ChildProcess child(RunArguments(work));
      ASSERT_TRUE(steps.WaitFor(step)) << where << ": the run stopped at " << steps.count();
      killed = child.Kill();
    }

    KillCheck check = CheckKilledTree(Snapshot(work), before, after);
    for (const std::string& fault : check.faults) ADD_FAILURE() << where << ": " << fault;
    progress_seen.insert({check.files_new, check.backups, check.leftovers});
    if (std::getenv("QUILLANE_KILL_TRACE")) {
      std::printf("%s: %d files new, %d backups, %d temporary\n", where.c_str(), check.files_new,
                  check.backups, check.leftovers);
    }
    if (killed.signal == SIGKILL &&
        (check.files_new > 0 || check.backups > 0 || check.leftovers > 0)) {
      ++mid_run;
    }
    leftovers += check.leftovers;

    // A new run over what the killed one left finishes the job, and parts
    // every backup left as its file's second name (checked after every third
    // kill, and after each that left such a pair: it costs a whole run).
    const bool joined = !FilesJoinedToTheirBackups(work, before).empty();
    if (k % 3 == 0 || joined) {
      ProcessOutcome again = RunProcess(RunArguments(work));
      EXPECT_TRUE(again.exited && again.exit_code == 0) << where << ": " << again.err;
      EXPECT_TRUE(WithoutTempFiles(Snapshot(work)) == after) << where;
      for (const std::string& path : FilesJoinedToTheirBackups(work, before)) {
        ADD_FAILURE() << where << ": the next run left the backup of " << path << " its file";
      }
    }
    RemoveTree(work);
    if (HasFailure()) break;
  }
  std::printf(
      "run of %d steps, %d files changed, %d backups; %d of %d kills mid-run, %zu distinct "
      "states, %d temporary files left\n",
      run_steps, files_changed, backups_made, mid_run, kKills, progress_seen.size(), leftovers);
  // The kills must really have fallen at different moments of the run; a
  // busy machine lets the run go on a little past the step it was killed at,
  // so not every one lands apart.
  EXPECT_GE(mid_run, kKills / 3);
  EXPECT_GE(progress_seen.size(), static_cast<std::size_t>(kKills / 3));
}

// A run that keeps its old versions killed at many moments, then undone; and
// the undo of a whole run killed at many moments, then started again: each
// time the tree is as it was before the run, every name and byte.
TEST(KillSafety, ARunOrItsUndoKilledAnywhereIsUndoneToTheTreeBefore) {
  constexpr int kKillsEach = 10;
  ScratchFolder scratch("kill-undo", ScratchPlace::kMemory);
  fs::path pristine = scratch.path() / "pristine";
  fs::create_directory(pristine);
  BuildTree(pristine);
  const TreeSnapshot before = Snapshot(pristine);
  auto keeping = [](const fs::path& folder) {
    std::vector<std::string> arguments = RunArguments(folder);
    arguments.erase(std::find(arguments.begin(), arguments.end(), "--no-undo"));
    return arguments;
  };
  auto undo_everything = [](const fs::path& folder, const std::string& where) {
    for (int undo = 0;; ++undo) {
      ProcessOutcome outcome = RunProcess({RunFolderProgram(), "--undo", folder.string()});
      ASSERT_TRUE(outcome.exited) << where;
      if (outcome.exit_code == 4) return;
      ASSERT_EQ(outcome.exit_code, 0) << where << ": " << outcome.err;
      ASSERT_LT(undo, 2) << where << ": more runs to undo than were made";
    }
  };

  // The steps of a whole run and of a whole undo, over which kills are spread.
  fs::path finished = scratch.path() / "finished";
  CopyTree(pristine, finished);
  int run_steps = 0, undo_steps = 0;
  {
    StepCounter steps(finished);
    ASSERT_EQ(RunProcess(keeping(finished)).exit_code, 0);
    run_steps = steps.CountAfterTheRun();
  }
  {
    StepCounter steps(finished);
    ProcessOutcome undone = RunProcess({RunFolderProgram(), "--undo", finished.string()});
    ASSERT_EQ(undone.exit_code, 0) << undone.err;
    undo_steps = steps.CountAfterTheRun();
  }
  ASSERT_EQ(WithoutTempFiles(Snapshot(finished)), before);
  ASSERT_GT(undo_steps, 1000);

  for (const bool kill_the_undo : {false, true}) {
    for (int k = 0; k < kKillsEach; ++k) {
      fs::path work = scratch.path() / "work";
      CopyTree(pristine, work);
      if (kill_the_undo) {
        ASSERT_EQ(RunProcess(keeping(work)).exit_code, 0);
      }
      const int step = (kill_the_undo ? undo_steps : run_steps) * k / kKillsEach;
      const std::string where =
          std::string(kill_the_undo ? "undo" : "run") + " killed at step " + std::to_string(step);
      {
        StepCounter steps(work);
        ChildProcess child(
            kill_the_undo ? std::vector<std::string>{RunFolderProgram(), "--undo", work.string()}
                          : keeping(work));
        ASSERT_TRUE(steps.WaitFor(step)) << where << ": it stopped at " << steps.count();
        child.Kill();
      }
      undo_everything(work, where);
      if (HasFatalFailure()) return;
      EXPECT_TRUE(WithoutTempFiles(Snapshot(work)) == before) << where;
      RemoveTree(work);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
}  // namespace quillane::proof
