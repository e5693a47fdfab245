// One run's context for tests that drive a scan or a rewrite directly, with
// what it left waiting committed as the run would commit it.
#pragma once

#include <memory>
#include <vector>

#include "platform/env.h"
#include "replace/file_rewrite.h"
#include "replace/folder_scan.h"
#include "replace/run_context.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane::testing {

class TestRun {
 public:
  explicit TestRun(RunSettings settings, Env& env = Env::Default())
      : settings_(std::move(settings)), context_(env, settings_, notices_) {}

  RunContext& context() { return context_; }
  const RunTallies& tallies() const { return context_.tallies(); }
  int missing_folders() const { return notices_.missing_folders; }

  // One scan, and its files put in place. Once per TestRun.
  bool Scan(TextView folder, TextView mask) {
    bool exists = false;
    try {
      exists = ScanFolder(context_, folder, mask);
    } catch (...) {
      context_.pipeline().Finish();
      throw;
    }
    context_.pipeline().Finish();
    return exists;
  }

  // One file rewritten and put in place, read in pieces of `sizes`.
  std::uint64_t Rewrite(TextView path, ReadSizes sizes = {}) {
    std::vector<char> buffer;
    RewrittenFile rewritten = RewriteFile(context_, path, buffer, sizes);
    ReplacementBatch batch(context_.env());
    for (auto& [replacement, waiting_path] : rewritten.Waiting) {
      batch.Add(std::move(replacement), waiting_path);
    }
    batch.CommitAll();
    return rewritten.Replaced;
  }

  std::vector<Text> ListSubfoldersOf(TextView folder) {
    std::vector<Text> list;
    ListSubfolders(context_, folder, list);
    return list;
  }

 private:
  RunSettings settings_;
  CountingNotices notices_;
  RunContext context_;
};

}  // namespace quillane::testing
