// A preview whose report prepares each file on the workers from its changes
// as they are found: every file is told once, in the run's order, either
// prepared or as a row with its kept changes; what the report declines comes
// as a row, its changes intact, and what does not fit in the run's bytes for
// changes is found again in its turn.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/mem_env.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "replace/run_preview.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {

// What a row says of its file: its path, its count and its changes.
std::string Heading(const PreviewedFile& file) {
  return file.Path + " " + std::to_string(file.Replaced) + ":";
}
std::string ChangeText(const LineChange& change) {
  return " " + std::to_string(change.LineNumber) + "=" + change.New.Bytes;
}
std::string Summary(const PreviewedFile& file) {
  std::string summary = Heading(file);
  for (const LineChange& change : file.KeptChanges) summary += ChangeText(change);
  return summary;
}

// A summary made as the changes come, each change taking `bytes` of the
// run's share.
class PreparedRow final : public PreparedFile {
 public:
  PreparedRow(std::atomic<std::size_t>* run_bytes_left, std::size_t bytes)
      : PreparedFile(run_bytes_left), bytes_(bytes) {}
  bool OnChange(const LineChange& change) override {
    if (!Take(bytes_)) {
      AllTold = false;
      return false;
    }
    Changes += ChangeText(change);
    return true;
  }
  void OnChangesCut() override { AllTold = false; }
  void Finish(PreviewedFile file) override { File = std::move(file); }

  PreviewedFile File;
  std::string Changes;
  bool AllTold = true;

 private:
  const std::size_t bytes_;
};

// Collects the changes found again.
class FoundChanges final : public ChangeSink {
 public:
  bool OnChange(const LineChange& change) override {
    Text += ChangeText(change);
    return true;
  }
  void OnChangesCut() override {}
  std::string Text;
};

class PreparingReport final : public PreviewReport {
 public:
  // Prepares every file, or with `declines` every other one, each change
  // taking `bytes`.
  PreparingReport(Env& env, const RunSettings& settings, std::size_t bytes, bool declines)
      : env_(env), settings_(settings), bytes_(bytes), declines_(declines) {}

  bool Prepares() const override { return true; }
  std::unique_ptr<PreparedFile> Prepare(std::atomic<std::size_t>* run_bytes_left) const override {
    if (declines_ && prepare_calls_++ % 2 == 1) return nullptr;
    return std::make_unique<PreparedRow>(run_bytes_left, bytes_);
  }
  void OnPrepared(PreparedFile& prepared) override {
    auto& row = static_cast<PreparedRow&>(prepared);
    if (row.AllTold) {
      Told.push_back(Heading(row.File) + row.Changes);
      ++PreparedTold;
      return;
    }
    // What did not fit is found again in the file's turn.
    FoundChanges again;
    std::vector<char> buffer;
    EXPECT_TRUE(FindChangesAgain(env_, RewriteOptionsFor(settings_), row.File.FolderPath,
                                 row.File.Path.substr(row.File.FolderPath.size() + 1),
                                 row.File.Stamp, again, ChangeBounds().LineBytes, buffer));
    Told.push_back(Heading(row.File) + again.Text);
  }
  void OnPreviewed(PreviewedFile file) override { Told.push_back(Summary(file)); }
  bool KeepsChanges() const override { return false; }

  std::vector<std::string> Told;
  std::size_t PreparedTold = 0;

 private:
  Env& env_;
  const RunSettings& settings_;
  const std::size_t bytes_;
  const bool declines_;
  mutable std::atomic<std::size_t> prepare_calls_{0};
};

TEST(PreparedPreviewTest, WhatAPreparedFileTakesOfTheRunIsGivenBackWhenItGoes) {
  std::atomic<std::size_t> left{100};
  {
    PreparedRow row(&left, 60);
    LineChange change;
    EXPECT_TRUE(row.OnChange(change));
    EXPECT_EQ(left.load(), 40u);
    EXPECT_FALSE(row.OnChange(change)) << "more than is left";
    EXPECT_EQ(left.load(), 40u);
    EXPECT_EQ(row.Bytes(), 60u);
  }
  EXPECT_EQ(left.load(), 100u);
}

TEST(PreparedPreviewTest, EveryFileIsToldOnceInTheRunsOrderPreparedOrAsARow) {
  struct Case {
    const char* Name;
    std::size_t BytesOfAChange;
    std::size_t RunBytes;
    bool Declines;
    bool AllPrepared;
    bool NonePrepared;
  };
  const Case cases[] = {
      {"every file prepared", 16, std::size_t{1} << 20, false, true, false},
      {"the declined ones as rows", 16, std::size_t{1} << 20, true, false, false},
      {"too large for the run's bytes: found again", std::size_t{1} << 30, std::size_t{1} << 20,
       false, false, true},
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
    PreparingReport report(env, settings, c.BytesOfAChange, c.Declines);
    testing::CountingNotices notices;
    RunContext run(
        env, settings, notices,
        RunParts{.Preview = &report, .KeptChanges = ChangeBounds{.RunBytes = c.RunBytes}});
    ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
    EXPECT_EQ(report.Told, expected);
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
