// One run's context for tests that drive a scan or a rewrite directly, with
// what it left waiting committed as the run would commit it.
#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/env.h"
#include "platform/path.h"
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
      exists = ScanFolder(context_, context_.env().OpenFolder(folder), mask);
    } catch (...) {
      context_.pipeline().Finish();
      throw;
    }
    context_.pipeline().Finish();
    return exists;
  }

  // The file at `path` rewritten, and put in place, read in pieces of
  // `sizes`.
  std::uint64_t Rewrite(TextView path, ReadSizes sizes = {}) {
    const std::size_t separator = path.rfind(kPathSeparator);
    const TextView folder_path = separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
    std::shared_ptr<Folder> folder = context_.env().OpenFolder(folder_path);
    if (!folder) throw std::logic_error("no folder " + Text(folder_path));
    std::vector<char> buffer;
    RewrittenFile rewritten =
        RewriteFile(context_.options(), *folder, path.substr(separator + 1), buffer, sizes);
    ReplacementBatch batch(context_.env());
    for (auto& replacement : rewritten.Waiting) batch.Add(std::move(replacement), folder);
    batch.CommitAll();
    return rewritten.Replaced;
  }

  // The paths ListSubfolders gives for `folder`; none where it is no folder.
  std::vector<Text> ListSubfoldersOf(TextView folder) {
    std::vector<ListedFolder> list;
    if (std::shared_ptr<Folder> opened = context_.env().OpenFolder(folder)) {
      ListSubfolders(context_, *opened, list);
    }
    std::vector<Text> paths;
    for (const ListedFolder& listed : list) paths.push_back(listed.Path);
    return paths;
  }

 private:
  RunSettings settings_;
  CountingNotices notices_;
  RunContext context_;
};

}  // namespace quillane::testing
