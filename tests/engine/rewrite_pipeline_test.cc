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
      [&open](TextView, std::vector<char>&) {
        RewrittenFile rewritten;
        rewritten.Waiting.emplace_back(std::make_unique<InstantReplacement>(), Text("f.txt"));
        rewritten.OldVersion = std::make_unique<SlowToCloseSource>(open);
        return rewritten;
      },
      nullptr);
  // Far more files than the closers can close while the commits go on.
  constexpr int kFiles = 1500;
  for (int i = 0; i < kFiles; ++i) {
    pipeline.Submit("/m/f" + std::to_string(i) + ".txt", FileKind::kTxt, "/m");
  }
  pipeline.Finish();

  EXPECT_EQ(open.now, 0);
  EXPECT_EQ(pipeline.Tallies().TxtCount, static_cast<std::uint64_t>(kFiles));
  // In the batch, on the way to it, waiting for the closers, being closed:
  // within what the Env allows.
  const std::size_t bound = ReplacementBatch::kMaxWaiting + RewritePipeline::kMaxInFlight +
                            pipeline.MaxClosing() + RewritePipeline::kClosers +
                            RewritePipeline::kWorkers + 1;
  EXPECT_LE(bound, env.OpenFileLimit());
  EXPECT_LE(static_cast<std::size_t>(open.peak), bound);
}

}  // namespace
}  // namespace quillane
