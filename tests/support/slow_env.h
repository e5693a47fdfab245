// An Env that hands everything to another one, with a pause before each file
// is opened and a hook there: runs long enough to be watched and cancelled.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "platform/env.h"

namespace quillane::testing {

class SlowEnv final : public Env {
 public:
  explicit SlowEnv(Env& inner, std::chrono::milliseconds pause_per_file = {})
      : inner_(inner), pause_per_file_(pause_per_file) {}

  // Called, on the thread that opens it, before each file is opened; set it
  // before the run starts.
  void SetBeforeOpen(std::function<void(TextView path)> hook) { before_open_ = std::move(hook); }

  std::optional<std::uint32_t> GetAttributes(TextView path) override {
    return inner_.GetAttributes(path);
  }
  std::vector<DirEntry> FindEntries(TextView pattern, std::uint32_t requested) override {
    return inner_.FindEntries(pattern, requested);
  }
  std::unique_ptr<FileSource> OpenSource(TextView path) override {
    if (before_open_) before_open_(path);
    if (pause_per_file_.count() > 0) std::this_thread::sleep_for(pause_per_file_);
    return inner_.OpenSource(path);
  }
  void CheckReplaceable(TextView path) override { inner_.CheckReplaceable(path); }
  void MakeDurable(const std::vector<Text>& paths) override { inner_.MakeDurable(paths); }
  std::unique_ptr<FileReplacement> BeginReplacement(TextView path, const FileStamp& original,
                                                    ReplacementRole role) override {
    return inner_.BeginReplacement(path, original, role);
  }
  std::unique_ptr<FileReplacement> BeginBackupAsSecondName(TextView path, TextView source_path,
                                                           const FileSource& source) override {
    return inner_.BeginBackupAsSecondName(path, source_path, source);
  }
  void RemoveAbandonedTemporaries(TextView folder) override {
    inner_.RemoveAbandonedTemporaries(folder);
  }

 private:
  Env& inner_;
  std::chrono::milliseconds pause_per_file_;
  std::function<void(TextView)> before_open_;
};

}  // namespace quillane::testing
