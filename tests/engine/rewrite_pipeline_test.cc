#include "replace/rewrite_pipeline.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/mem_env.h"

namespace quillane {
namespace {

// Counts the old versions open at once; each takes a while to close, as the
// last close of a replaced file does on a disk slow to free its storage.
struct OpenCount {
  std::atomic<int> now = 0;
  std::atomic<int> peak = 0;
};

class SlowToCloseSource final : public FileSource {
 public:
  explicit SlowToCloseSource(OpenCount& count) : count_(count) {
    const int now = ++count_.now;
    int peak = count_.peak;
    while (now > peak && !count_.peak.compare_exchange_weak(peak, now)) {
    }
  }
  ~SlowToCloseSource() override {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --count_.now;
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
      [&open](Folder&, TextView, std::vector<char>&) {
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
