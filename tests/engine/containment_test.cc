// A run never leaves its folder: a subfolder renamed away and replaced by a
// link, or by another folder, at any step of the run is never entered, and
// what was put in its place is never read or written.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {

using testing::CountingNotices;

// Counts every call a run makes of its folders and of the new versions begun
// in them, and runs a hook just before the one numbered `act_at`.
class SteppingEnv final : public EnvWrapper {
 public:
  SteppingEnv(Env& target, int act_at, std::function<void()> act)
      : EnvWrapper(target), act_at_(act_at), act_(std::move(act)) {}

  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<SteppingFolder>(*this, std::move(folder));
  }
  int steps() const { return steps_; }

 private:
  void Step() {
    if (++steps_ == act_at_) act_();
  }

  class SteppingReplacement final : public FileReplacement {
   public:
    SteppingReplacement(SteppingEnv& env, std::unique_ptr<FileReplacement> target)
        : env_(env), target_(std::move(target)) {}
    void Append(TextView bytes) override { target_->Append(bytes); }
    void Close() override { target_->Close(); }
    void Commit() override {
      env_.Step();
      target_->Commit();
    }

   private:
    SteppingEnv& env_;
    std::unique_ptr<FileReplacement> target_;
  };

  class SteppingFolder final : public FolderWrapper {
   public:
    SteppingFolder(SteppingEnv& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), env_(env) {}
    std::vector<Text> ListNames(TextView mask) override {
      env_.Step();
      return FolderWrapper::ListNames(mask);
    }
    std::vector<DirEntry> ListSubfolders() override {
      env_.Step();
      return FolderWrapper::ListSubfolders();
    }
    std::shared_ptr<Folder> OpenSubfolder(const DirEntry& entry, TextView path) override {
      env_.Step();
      return FolderWrapper::OpenSubfolder(entry, path);
    }
    std::unique_ptr<FileSource> OpenSource(TextView name) override {
      env_.Step();
      return FolderWrapper::OpenSource(name);
    }
    std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                      ReplacementRole role) override {
      env_.Step();
      return std::make_unique<SteppingReplacement>(
          env_, FolderWrapper::BeginReplacement(name, original, role));
    }
    void RemoveAbandonedTemporaries() override {
      env_.Step();
      FolderWrapper::RemoveAbandonedTemporaries();
    }

   private:
    SteppingEnv& env_;
  };

  const int act_at_;
  const std::function<void()> act_;
  std::atomic<int> steps_ = 0;
};

// What the swap puts at the listed folder's name: a link to a folder
// elsewhere, or another folder; either way, its files stand for files outside
// the run's folder.
enum class SwappedIn { kLink, kOtherFolder };

struct SwapCase {
  const char* name;
  SwappedIn swapped_in;
  const char* folder;  // the listed folder that is swapped
  friend void PrintTo(const SwapCase& c, std::ostream* os) { *os << c.name; }
};

class ContainmentTest : public ::testing::TestWithParam<SwapCase> {
 protected:
  static void BuildTree(MemEnv& env) {
    env.WriteFile("/m/top/a.txt", "foo\n");
    env.WriteFile("/m/top/first/f1.txt", "foo\n");
    env.WriteFile("/m/top/first/f2.ini", "foo\n");
    env.WriteFile("/m/top/second/g.txt", "foo\n");
    env.WriteFile("/m/top/second/deep/h.bat", "foo\n");
    env.WriteFile("/m/top/third/i.txt", "foo\n");
  }

  static void Swap(MemEnv& env, const SwapCase& c) {
    committed_before_swap_ = env.CommittedPaths().size();
    const std::vector<Text> listings = env.EnumeratedPatterns();
    listed_before_swap_ = std::find(listings.begin(), listings.end(), "/m/top/") != listings.end();
    const Text listed = Text("/m/top/") + c.folder;
    env.Rename(listed, "/m/moved");
    env.AddFolder(listed, c.swapped_in == SwappedIn::kLink ? std::uint32_t{kAttrReparsePoint} : 0u);
    env.WriteFile(listed + "/g.txt", "outside\n");
    env.WriteFile(listed + "/deep/h.bat", "outside\n");
    env.WriteFile(listed + "/o.ini", "outside\n");
  }

  static RunSettings Settings() {
    RunSettings settings = testing::FooToBar("/m/top");
    settings.IncludeSubfolders = true;
    return settings;
  }

  // Runs over `env` with the swap before step `act_at` (never when 0), and
  // returns how many steps the run took. A file error is allowed (a file
  // that changed under the run); what it touched is what is checked.
  static int RunWithSwapAt(MemEnv& env, const SwapCase& c, int act_at) {
    committed_before_swap_ = std::numeric_limits<std::size_t>::max();
    SteppingEnv stepping(env, act_at, [&] { Swap(env, c); });
    CountingNotices notices;
    const RunSettings settings = Settings();
    RunContext run(stepping, settings, notices);
    try {
      RunReplaceAll(run);
    } catch (const FileError&) {  // NOLINT(bugprone-empty-catch): checked by its effects
    }
    return stepping.steps();
  }

  // How many new versions were in place when the swap came; max when it
  // never came.
  static inline std::size_t committed_before_swap_ = 0;
  // Whether the run's folder had been listed for subfolders: a folder put
  // there before is simply one of its subfolders.
  static inline bool listed_before_swap_ = false;
};

TEST_P(ContainmentTest, WhatIsSwappedInForAListedFolderIsNeverReadOrWritten) {
  const SwapCase& c = GetParam();
  int steps = 0;
  {
    MemEnv env;
    BuildTree(env);
    steps = RunWithSwapAt(env, c, 0);
  }
  ASSERT_GT(steps, 20);
  // The swap before each step in turn, and once more after the run's last.
  for (int act_at = 1; act_at <= steps + 1; ++act_at) {
    MemEnv env;
    BuildTree(env);
    RunWithSwapAt(env, c, act_at);
    const Text swapped = Text("/m/top/") + c.folder;
    const std::vector<Text> committed = env.CommittedPaths();
    const bool swapped_during_run = committed_before_swap_ <= committed.size() &&
                                    (c.swapped_in == SwappedIn::kLink || listed_before_swap_);
    for (const Text& path : env.AllPaths()) {
      if (!swapped_during_run || !path.starts_with(swapped + "/")) continue;
      // Only the swapped-in files are there: the run's own never were.
      EXPECT_FALSE(path.ends_with(Text(kBackupSuffix))) << path << " at step " << act_at;
      if (std::optional<Text> bytes = env.FileBytes(path)) {
        EXPECT_EQ(*bytes, "outside\n") << path << " at step " << act_at;
      }
    }
    // Put in place after the swap: never at the swapped-in folder.
    for (std::size_t i = std::min(committed_before_swap_, committed.size());
         swapped_during_run && i < committed.size(); ++i) {
      EXPECT_FALSE(committed[i].starts_with(swapped + "/"))
          << committed[i] << " at step " << act_at;
    }
    // Every file of the run's own, wherever it is now, is old or new (the
    // swapped-in ones are the checks above).
    for (const Text& path : env.AllPaths()) {
      std::optional<Text> bytes = env.FileBytes(path);
      if (!bytes || bytes->starts_with("outside")) continue;
      if (path.ends_with(Text(kBackupSuffix))) {
        EXPECT_EQ(*bytes, "foo\r\n") << path;
      } else {
        EXPECT_TRUE(*bytes == "foo\n" || *bytes == "bar\r\n") << path << ": " << *bytes;
      }
    }
    EXPECT_FALSE(env.HasTemporaries()) << "at step " << act_at;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, ContainmentTest,
    ::testing::Values(SwapCase{"LinkForAFolderWithASubfolder", SwappedIn::kLink, "second"},
                      SwapCase{"OtherFolderForAFolderWithASubfolder", SwappedIn::kOtherFolder,
                               "second"},
                      SwapCase{"LinkForTheFirstFolder", SwappedIn::kLink, "first"},
                      SwapCase{"LinkForTheLastFolder", SwappedIn::kLink, "third"}),
    [](const auto& test) { return std::string(test.param.name); });

// Swapped after the listing, just as the scan comes to open it: the folder is
// one that does not exist, with its three notices, and the rest of the run
// goes on.
TEST(ContainmentOrderTest, AFolderSwappedAfterTheListingGivesItsNoticesAndTheRunGoesOn) {
  MemEnv env;
  env.WriteFile("/m/top/first/f.txt", "foo\n");
  env.WriteFile("/m/top/second/g.txt", "foo\n");
  env.WriteFile("/m/top/third/i.txt", "foo\n");
  // The listing opens "second" once to list below it; the scan opens it again.
  class SwapWhenScanned final : public EnvWrapper {
   public:
    explicit SwapWhenScanned(MemEnv& env) : EnvWrapper(env), env_(env) {}
    std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
      return std::make_shared<Swapping>(*this, std::move(folder));
    }
    int opened = 0;

   private:
    class Swapping final : public FolderWrapper {
     public:
      Swapping(SwapWhenScanned& env, std::shared_ptr<Folder> target)
          : FolderWrapper(env, std::move(target)), env_(env) {}
      std::shared_ptr<Folder> OpenSubfolder(const DirEntry& entry, TextView path) override {
        if (entry.Name == "second" && ++env_.opened == 2) {
          env_.env_.Rename("/m/top/second", "/m/moved");
          env_.env_.AddFolder("/m/top/second", kAttrReparsePoint);
          env_.env_.WriteFile("/m/top/second/g.txt", "outside\n");
        }
        return FolderWrapper::OpenSubfolder(entry, path);
      }

     private:
      SwapWhenScanned& env_;
    };
    MemEnv& env_;
  } swapping(env);
  RunSettings settings = testing::FooToBar("/m/top");
  settings.IncludeSubfolders = true;
  CountingNotices notices;
  RunContext run(swapping, settings, notices);
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  EXPECT_EQ(swapping.opened, 2);
  EXPECT_EQ(notices.missing_folders, 3);
  EXPECT_EQ(env.FileBytes("/m/top/first/f.txt"), "bar\r\n");
  EXPECT_EQ(env.FileBytes("/m/top/second/g.txt"), "outside\n");
  EXPECT_EQ(env.FileBytes("/m/moved/g.txt"), "foo\n");
  EXPECT_EQ(env.FileBytes("/m/top/third/i.txt"), "bar\r\n");
  EXPECT_EQ(run.tallies().TxtCount, 2u);
}

}  // namespace
}  // namespace quillane
