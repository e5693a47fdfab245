#include "replace/rewrite_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "platform/path.h"

namespace quillane {
namespace {

// Counts the old versions open at once; each takes a while to close, as the
// last close of a replaced file does on a disk slow to free its storage.
struct OpenCount {
  std::atomic<int> now = 0;
  std::atomic<int> peak = 0;

  void Opened() {
    const int now_open = ++now;
    int peak_seen = peak;
    while (now_open > peak_seen && !peak.compare_exchange_weak(peak_seen, now_open)) {
    }
  }
  void Closed() { --now; }
};

class SlowToCloseSource final : public FileSource {
 public:
  explicit SlowToCloseSource(OpenCount& count) : count_(count) { count_.Opened(); }
  ~SlowToCloseSource() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    count_.Closed();
  }
  const FileStamp& Stamp() const override { return stamp_; }
  std::size_t Read(char*, std::size_t) override { return 0; }
  void Rewind() override {}
  bool MayStayOpenDuringReplacement() const override { return true; }

 private:
  OpenCount& count_;
  FileStamp stamp_;
};

class InstantReplacement final : public FileReplacement {
 public:
  void Append(TextView) override {}
  void Commit() override {}
};

TEST(RewritePipelineTest, OldVersionsOpenAtOnceStayBoundedWhenClosingIsSlow) {
  MemEnv env;
  OpenCount open;
  RewritePipeline pipeline(
      env,
      [&open](Folder&, const FolderListing*, TextView, std::vector<char>&) {
        RewrittenFile rewritten;
        rewritten.Waiting.push_back(std::make_unique<InstantReplacement>());
        rewritten.OldVersion = std::make_unique<SlowToCloseSource>(open);
        return rewritten;
      },
      nullptr);
  // Far more files than the closers can close while the commits go on.
  constexpr int kFiles = 1500;
  env.AddFolder("/m");
  std::shared_ptr<Folder> folder = env.OpenFolder("/m");
  for (int i = 0; i < kFiles; ++i) {
    pipeline.Submit(folder, "f" + std::to_string(i) + ".txt", FileKind::kTxt);
  }
  pipeline.Finish();

  EXPECT_EQ(open.now, 0);
  EXPECT_EQ(pipeline.Tallies().TxtCount, static_cast<std::uint64_t>(kFiles));
  // In the batch, on the way to it, waiting for the closers, being closed:
  // within what the Env allows.
  const OpenFileBudget& budget = pipeline.Budget();
  const std::size_t bound = budget.Waiting + budget.InFlight + budget.Closing +
                            RewritePipeline::kClosers + RewritePipeline::kWorkers + 1;
  EXPECT_LE(static_cast<std::size_t>(open.peak), bound);
}

// How a pipeline takes its files in order, and on how many workers.
struct PipelineShape {
  RewritePipeline::Takes Takes;
  bool MorePreviewWorkers;
};

// Files finish in any order, some much later than those after them, and
// both ways of taking them in order (a commit thread, or a preview's
// workers, two or more) give every count and call in the order the files
// were handed over; the first failing file in that order stops the run there.
class TakingInOrderTest : public ::testing::TestWithParam<PipelineShape> {};

TEST_P(TakingInOrderTest, CallsAndCountsFollowTheOrderFilesWereHandedOver) {
  constexpr int kFiles = 3000;
  for (int failing : {-1, 7, 2900}) {
    SCOPED_TRACE(failing);
    MemEnv env;
    env.AddFolder("/m");
    std::shared_ptr<Folder> folder = env.OpenFolder("/m");
    std::vector<std::uint64_t> done;
    std::vector<Text> reported;
    RewritePipeline pipeline(
        env,
        [failing](Folder&, const FolderListing*, TextView name, std::vector<char>&) {
          const int index = std::stoi(Text(name.substr(1)));
          // Every hundredth file holds the ones after it back for a while.
          if (index % 100 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
          if (index == failing) throw FileError(FileErrorKind::kReadFailed, name, "", name);
          RewrittenFile rewritten;
          rewritten.Replaced = static_cast<std::uint64_t>(index % 3);
          rewritten.Preview.Changes = index % 2 == 0;
          return rewritten;
        },
        [&done](std::uint64_t files_done, TextView) { done.push_back(files_done); },
        [&reported](const Folder&, TextView name, const RewrittenFile&) {
          reported.emplace_back(name);
        },
        GetParam().Takes, GetParam().MorePreviewWorkers);
    bool failed = false;
    try {
      for (int i = 0; i < kFiles; ++i) {
        pipeline.Submit(folder, "f" + std::to_string(i), FileKind::kTxt);
        if (i == 1000) {
          pipeline.Drain();
          EXPECT_EQ(done.size(), 1001u) << "Drain returns once every file before is taken";
        }
      }
      pipeline.Finish();
    } catch (const FileError& error) {
      failed = true;
      EXPECT_EQ(error.kind(), FileErrorKind::kReadFailed);
    }
    EXPECT_EQ(failed, failing >= 0);
    const int taken = failing >= 0 ? failing : kFiles;
    ASSERT_EQ(done.size(), static_cast<std::size_t>(taken));
    for (std::size_t i = 0; i < done.size(); ++i) ASSERT_EQ(done[i], i + 1);
    std::vector<Text> expected_reports;
    std::uint64_t expected_replaced = 0;
    for (int i = 0; i < taken; ++i) {
      if (i % 2 == 0) expected_reports.push_back("f" + std::to_string(i));
      expected_replaced += static_cast<std::uint64_t>(i % 3);
    }
    EXPECT_EQ(reported, expected_reports);
    if (failing < 0) {
      EXPECT_EQ(pipeline.Tallies().TxtCount, static_cast<std::uint64_t>(kFiles));
      EXPECT_EQ(pipeline.Tallies().ReplaceCount, expected_replaced);
    }
  }
}

// A cancel starts no file after it: each worker finishes at most the one in
// its hands (the cancel may come between its look and its start), whatever
// it had picked; the files taken in order after it are only those started.
TEST_P(TakingInOrderTest, ACancelStartsNoFileAfterIt) {
  constexpr int kFiles = 2000;
  MemEnv env;
  env.AddFolder("/m");
  std::shared_ptr<Folder> folder = env.OpenFolder("/m");
  std::atomic<bool> cancelled = false;
  std::atomic<int> started = 0;
  std::atomic<int> started_after_cancel = 0;
  std::uint64_t taken = 0;
  RewritePipeline* cancel_target = nullptr;
  RewritePipeline pipeline(
      env,
      [&](Folder&, const FolderListing*, TextView, std::vector<char>&) {
        ++started;
        if (cancelled) ++started_after_cancel;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        return RewrittenFile{};
      },
      [&](std::uint64_t files_done, TextView) {
        taken = files_done;
        if (files_done == 100) {
          // Only once the cancel is in: a worker may start many files between
          // a mark set before it and the cancel itself.
          cancel_target->Cancel();
          cancelled = true;
        }
      },
      nullptr, GetParam().Takes, GetParam().MorePreviewWorkers);
  cancel_target = &pipeline;
  std::vector<RewritePipeline::HandedOver> entries;
  for (int i = 0; i < kFiles; ++i) entries.push_back({"f" + std::to_string(i), FileKind::kTxt});
  pipeline.Submit(folder, std::move(entries));
  pipeline.Finish();
  EXPECT_LE(started_after_cancel, static_cast<int>(pipeline.Workers()));
  EXPECT_LT(started, kFiles);
  EXPECT_LE(taken, static_cast<std::uint64_t>(started));
  EXPECT_EQ(pipeline.Tallies().TxtCount, taken);
}

INSTANTIATE_TEST_SUITE_P(
    Takes, TakingInOrderTest,
    ::testing::Values(PipelineShape{RewritePipeline::Takes::kNewVersions, false},
                      PipelineShape{RewritePipeline::Takes::kFindingsOnly, false},
                      PipelineShape{RewritePipeline::Takes::kFindingsOnly, true}),
    [](const auto& param_info) {
      if (param_info.param.Takes == RewritePipeline::Takes::kNewVersions) {
        return std::string("OnACommitThread");
      }
      return std::string(param_info.param.MorePreviewWorkers ? "OnMoreWorkers" : "OnTheWorkers");
    });

// A real run and a window's preview keep two workers; a preview that asks
// for more gets one per hardware thread within its bounds, and a real run
// never does, even when asked.
TEST(RewritePipelineWorkersTest, OnlyAPreviewThatAsksRunsOnMoreWorkers) {
  MemEnv env;
  auto workers = [&env](RewritePipeline::Takes takes, bool more) {
    RewritePipeline pipeline(
        env,
        [](Folder&, const FolderListing*, TextView, std::vector<char>&) { return RewrittenFile{}; },
        [](std::uint64_t, TextView) {}, nullptr, takes, more);
    pipeline.Finish();
    return pipeline.Workers();
  };
  const std::size_t hardware = std::thread::hardware_concurrency();
  const std::size_t expected_more = std::clamp<std::size_t>(hardware, RewritePipeline::kWorkers,
                                                            RewritePipeline::kMostPreviewWorkers);
  EXPECT_EQ(workers(RewritePipeline::Takes::kNewVersions, false), RewritePipeline::kWorkers);
  EXPECT_EQ(workers(RewritePipeline::Takes::kNewVersions, true), RewritePipeline::kWorkers);
  EXPECT_EQ(workers(RewritePipeline::Takes::kFindingsOnly, false), RewritePipeline::kWorkers);
  EXPECT_EQ(workers(RewritePipeline::Takes::kFindingsOnly, true), expected_more);
}

// Files previewed so far, for a file that waits for them as a large one read
// meanwhile would: it holds the front of the run's order until they are.
class PreviewedCount {
 public:
  void Add() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  // Whether `target` files were previewed; false only once the hang guard
  // gives up.
  bool WaitUntil(int target) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return count_ >= target; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// A preview's file waiting for its turn holds no file open, only its folder:
// under a low open-file limit, every file behind a slow first one is still
// previewed while it runs.
TEST(PreviewInFlightTest, FilesBehindASlowOneGoOnUnderALowOpenFileLimit) {
  constexpr int kFiles = 2000;
  constexpr int kPickedWithIt = static_cast<int>(RewritePipeline::kPickedAtOnce);
  MemEnv env;
  env.SetOpenFileLimit(64);
  env.AddFolder("/m");
  std::shared_ptr<Folder> folder = env.OpenFolder("/m");
  PreviewedCount others;
  std::atomic<bool> others_went_on = false;
  RewritePipeline pipeline(
      env,
      [&](Folder&, const FolderListing*, TextView name, std::vector<char>&) {
        if (name == "f0") {
          // Less those its worker picked with it.
          others_went_on = others.WaitUntil(kFiles - kPickedWithIt);
        } else {
          others.Add();
        }
        return RewrittenFile{};
      },
      nullptr, nullptr, RewritePipeline::Takes::kFindingsOnly, true);
  for (int i = 0; i < kFiles; ++i) {
    pipeline.Submit(folder, "f" + std::to_string(i), FileKind::kTxt);
  }
  pipeline.Finish();
  EXPECT_TRUE(others_went_on);
  EXPECT_EQ(pipeline.Tallies().TxtCount, static_cast<std::uint64_t>(kFiles));
}

// Where every folder holds a few files, the preview's files in flight hold
// as many folders open as the budget lets them, and no more: with the files
// being read, within the open files it shares out, however many wait.
TEST(PreviewInFlightTest, FoldersHeldOpenStayWithinTheBudget) {
  constexpr int kFolders = 200;
  constexpr int kPerFolder = 3;
  constexpr int kPickedWithIt = static_cast<int>(RewritePipeline::kPickedAtOnce);
  MemEnv env;
  env.SetOpenFileLimit(128);
  auto folder_path = [](int f) { return Text(1, kPathSeparator) + "d" + std::to_string(f); };
  for (int f = 0; f < kFolders; ++f) {
    for (int i = 0; i < kPerFolder; ++i) {
      env.WriteFile(folder_path(f) + kPathSeparator + "f" + std::to_string(i), "x");
    }
  }
  OpenCount open;
  PreviewedCount others;
  std::atomic<bool> others_went_on = false;
  const FileQueue::Bounds* bounds = nullptr;
  RewritePipeline pipeline(
      env,
      [&](Folder& folder, const FolderListing*, TextView name, std::vector<char>&) {
        std::unique_ptr<FileSource> source = folder.OpenSource(name);
        EXPECT_NE(source, nullptr);
        open.Opened();
        // The first file is read until every other the bounds let in flight
        // is done, less those its worker picked with it.
        if (folder.Path() == folder_path(0) && name == "f0") {
          others_went_on =
              others.WaitUntil(kPerFolder * static_cast<int>(bounds->Folders) - kPickedWithIt);
        } else {
          others.Add();
        }
        open.Closed();
        return RewrittenFile{};
      },
      nullptr, nullptr, RewritePipeline::Takes::kFindingsOnly, true);
  bounds = &pipeline.InFlight();
  ASSERT_LT(bounds->Folders, static_cast<std::size_t>(kFolders));
  for (int f = 0; f < kFolders; ++f) {
    // The folder counts as open for as long as anything holds it.
    std::shared_ptr<Folder> real = env.OpenFolder(folder_path(f));
    ASSERT_NE(real, nullptr);
    open.Opened();
    std::shared_ptr<Folder> counted(real.get(), [real, &open](Folder*) { open.Closed(); });
    real.reset();
    std::vector<RewritePipeline::HandedOver> entries;
    for (int i = 0; i < kPerFolder; ++i)
      entries.push_back({"f" + std::to_string(i), FileKind::kTxt});
    pipeline.Submit(std::move(counted), std::move(entries));
  }
  pipeline.Finish();
  EXPECT_TRUE(others_went_on);
  EXPECT_EQ(pipeline.Tallies().TxtCount, static_cast<std::uint64_t>(kFolders * kPerFolder));
  EXPECT_EQ(open.now, 0);
  // The one folder more is the scan's own, waiting to be handed over.
  EXPECT_LE(static_cast<std::size_t>(open.peak), pipeline.Budget().SharedOut() + 1);
}

// Whatever the limit, the files a run may hold at once, each counted at its
// worst, leave the process its share, and every part gets room to work.
TEST(OpenFileBudgetTest, KeepsEveryLimitAndLeavesTheProcessItsShare) {
  for (std::size_t limit : {64, 256, 1024, 4096, 1 << 20}) {
    const OpenFileBudget budget = OpenFileBudget::For(limit);
    const std::size_t held = budget.InFlight * OpenFileBudget::kPerFileInFlight +
                             budget.Waiting * OpenFileBudget::kPerFileWaiting + budget.Closing;
    EXPECT_LE(held + OpenFileBudget::KeptForTheProcess(limit), limit) << limit;
    EXPECT_GE(budget.InFlight, 1u) << limit;
    EXPECT_GE(budget.Waiting, 2u) << limit;
  }
  // A high limit is not all spent on the batch: it keeps its usual size.
  EXPECT_EQ(OpenFileBudget::For(1 << 20).Waiting, ReplacementBatch::kMaxWaiting);
  EXPECT_EQ(OpenFileBudget::For(1 << 20).InFlight, 64u);
}

}  // namespace
}  // namespace quillane

namespace quillane {
namespace {

// Large files whose pieces each wait for every piece before them to have
// begun (as pieces wait for the counts of those before them), beside small
// files: every piece runs once, the waits all end, and the files behind the
// large ones go on.
TEST(PieceSetTest, PiecesThatWaitForThoseBeforeThemAllEnd) {
  constexpr int kLargeFiles = 4;
  constexpr int kSmallFiles = 300;
  constexpr std::size_t kPieces = 40;
  MemEnv env;
  env.SetOpenFileLimit(64);
  env.AddFolder("/m");
  std::shared_ptr<Folder> folder = env.OpenFolder("/m");
  std::atomic<int> pieces_run = 0;
  std::atomic<int> small_done = 0;
  RewritePipeline* pipeline_of_run = nullptr;
  RewritePipeline pipeline(
      env,
      [&](Folder&, const FolderListing*, TextView name, std::vector<char>& buffer) {
        if (name.substr(0, 5) != "large") {
          ++small_done;
          return RewrittenFile{};
        }
        std::mutex mutex;
        std::condition_variable begun;
        std::vector<bool> has_begun(kPieces, false);
        auto pieces =
            std::make_shared<PieceSet>(kPieces, [&](std::size_t piece, std::vector<char>&) {
              std::unique_lock lock(mutex);
              has_begun[piece] = true;
              begun.notify_all();
              begun.wait(lock, [&] {
                return std::all_of(has_begun.begin(), has_begun.begin() + piece,
                                   [](bool b) { return b; });
              });
              ++pieces_run;
            });
        pipeline_of_run->Pieces().Offer(pieces);
        pieces->RunTheRestAndWait(buffer);
        RewrittenFile done;
        done.Replaced = 1;
        return done;
      },
      nullptr, nullptr, RewritePipeline::Takes::kFindingsOnly, true);
  pipeline_of_run = &pipeline;
  for (int i = 0; i < kSmallFiles; ++i) {
    if (i % (kSmallFiles / kLargeFiles) == 0) {
      pipeline.Submit(folder, "large" + std::to_string(i), FileKind::kTxt);
    }
    pipeline.Submit(folder, "small" + std::to_string(i), FileKind::kTxt);
  }
  pipeline.Finish();
  EXPECT_EQ(pieces_run, kLargeFiles * static_cast<int>(kPieces));
  EXPECT_EQ(small_done, kSmallFiles);
  EXPECT_EQ(pipeline.Tallies().ReplaceCount, static_cast<std::uint64_t>(kLargeFiles));
  EXPECT_EQ(pipeline.Tallies().TxtCount, static_cast<std::uint64_t>(kLargeFiles + kSmallFiles));
}

// A piece that fails fails its file with the error of the first failing
// piece in their order, whichever failed first in time; the run stops there.
TEST(PieceSetTest, TheFirstFailingPieceInOrderFailsItsFile) {
  MemEnv env;
  env.AddFolder("/m");
  std::shared_ptr<Folder> folder = env.OpenFolder("/m");
  RewritePipeline* pipeline_of_run = nullptr;
  RewritePipeline pipeline(
      env,
      [&](Folder&, const FolderListing*, TextView, std::vector<char>& buffer) {
        auto pieces = std::make_shared<PieceSet>(12, [](std::size_t piece, std::vector<char>&) {
          if (piece == 9) throw FileError(FileErrorKind::kReadFailed, "piece 9", "");
          if (piece == 4) throw FileError(FileErrorKind::kReadFailed, "piece 4", "");
        });
        pipeline_of_run->Pieces().Offer(pieces);
        pieces->RunTheRestAndWait(buffer);
        return RewrittenFile{};
      },
      nullptr, nullptr, RewritePipeline::Takes::kFindingsOnly, true);
  pipeline_of_run = &pipeline;
  pipeline.Submit(folder, "large", FileKind::kTxt);
  try {
    pipeline.Finish();
    ADD_FAILURE() << "the file's error did not pass on";
  } catch (const FileError& error) {
    EXPECT_EQ(error.path(), "piece 4");
  }
}

}  // namespace
}  // namespace quillane
