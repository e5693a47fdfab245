// A preview whose report prepares each file on the workers: every file is
// told once, in the run's order, either prepared or as a row with its kept
// changes; what does not fit in the run's bytes for changes, or what the
// report declines, comes as a row, its changes intact.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "replace/replace_run.h"
#include "replace/run_preview.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {

class PreparedRow final : public PreparedFile {
 public:
  PreparedRow(std::string text, std::size_t bytes) : Text(std::move(text)), bytes_(bytes) {}
  std::size_t Bytes() const override { return bytes_; }
  const std::string Text;

 private:
  const std::size_t bytes_;
};

// What a row says of its file: its path, its count and its kept changes.
std::string Summary(const PreviewedFile& file) {
  std::string summary = file.Path + " " + std::to_string(file.Replaced) + ":";
  for (const LineChange& change : file.KeptChanges) {
    summary += " " + std::to_string(change.LineNumber) + "=" + change.New.Bytes;
  }
  return summary;
}

class PreparingReport final : public PreviewReport {
 public:
  // Prepares every file but those whose path holds `declined`, each taking
  // `bytes`.
  PreparingReport(std::size_t bytes, std::string declined)
      : bytes_(bytes), declined_(std::move(declined)) {}

  bool Prepares() const override { return true; }
  std::unique_ptr<PreparedFile> Prepare(const PreviewedFile& file) const override {
    ++prepare_calls_;
    if (!declined_.empty() && file.Path.find(declined_) != Text::npos) return nullptr;
    return std::make_unique<PreparedRow>(Summary(file), bytes_);
  }
  void OnPrepared(PreparedFile& prepared) override {
    Told.push_back(static_cast<PreparedRow&>(prepared).Text);
    ++PreparedTold;
  }
  void OnPreviewed(PreviewedFile file) override { Told.push_back(Summary(file)); }
  bool KeepsChanges() const override { return false; }

  std::size_t PrepareCalls() const { return prepare_calls_; }
  std::vector<std::string> Told;
  std::size_t PreparedTold = 0;

 private:
  const std::size_t bytes_;
  const std::string declined_;
  mutable std::atomic<std::size_t> prepare_calls_{0};
};

TEST(PreparedPreviewTest, EveryFileIsToldOnceInTheRunsOrderPreparedOrAsARow) {
  struct Case {
    const char* Name;
    std::size_t PreparedBytes;
    std::size_t RunBytes;
    std::string Declined;
    bool AllPrepared;
    bool NonePrepared;
  };
  const Case cases[] = {
      {"every file prepared", 16, std::size_t{1} << 20, "", true, false},
      {"the declined ones as rows", 16, std::size_t{1} << 20, "/b", false, false},
      {"too large for the run's bytes: rows", std::size_t{1} << 30, std::size_t{1} << 20, "", false,
       true},
  };
  MemEnv env;
  for (int i = 0; i < 40; ++i) {
    const std::string name = (i % 3 == 0 ? "/m/b" : "/m/a") + std::to_string(100 + i) + ".txt";
    std::string bytes = "x\r\n";
    for (int line = 0; line <= i % 4; ++line) bytes += "foo " + std::to_string(line) + "\r\n";
    env.WriteFile(name, bytes);
  }
  env.WriteFile("/m/nothing.txt", "x\r\n");
  const RunSettings settings = testing::FooToBar("/m");
  // What a report that prepares nothing is told, in order.
  PreviewList rows;
  {
    testing::CountingNotices notices;
    RunContext run(env, settings, notices,
                   RunParts{.Preview = &rows, .KeptChanges = ChangeBounds{}});
    ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  }
  std::vector<std::string> expected;
  for (const PreviewedFile& file : rows.Files) expected.push_back(Summary(file));
  ASSERT_EQ(expected.size(), 40u);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PreparingReport report(c.PreparedBytes, c.Declined);
    testing::CountingNotices notices;
    RunContext run(
        env, settings, notices,
        RunParts{.Preview = &report, .KeptChanges = ChangeBounds{.RunBytes = c.RunBytes}});
    ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
    EXPECT_EQ(report.Told, expected);
    EXPECT_EQ(report.PrepareCalls(), expected.size());
    if (c.AllPrepared) {
      EXPECT_EQ(report.PreparedTold, expected.size());
    }
    if (c.NonePrepared) {
      EXPECT_EQ(report.PreparedTold, 0u);
    }
    if (!c.AllPrepared && !c.NonePrepared) {
      EXPECT_GT(report.PreparedTold, 0u);
      EXPECT_LT(report.PreparedTold, expected.size());
    }
  }
}

}  // namespace
}  // namespace quillane
