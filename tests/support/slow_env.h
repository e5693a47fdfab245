// An Env that hands everything to another one, with a pause before each file
// is opened and a hook there, and one before each entry moved (an undo
// putting a file back): runs and undos long enough to be watched and
// cancelled.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

#include "platform/env.h"

namespace quillane::testing {

class SlowEnv final : public EnvWrapper {
 public:
  explicit SlowEnv(Env& inner, std::chrono::milliseconds pause_per_file = {})
      : EnvWrapper(inner), pause_per_file_(pause_per_file) {}

  // Called, on the thread that opens it, before each file is opened with the
  // file's path; set it before the run starts.
  void SetBeforeOpen(std::function<void(TextView path)> hook) { before_open_ = std::move(hook); }
  // The pause before each entry is moved; set it while no run is in hand.
  void SetPausePerMove(std::chrono::milliseconds pause) { pause_per_move_ = pause; }

  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<SlowFolder>(*this, std::move(folder));
  }

 private:
  class SlowFolder final : public FolderWrapper {
   public:
    SlowFolder(SlowEnv& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), env_(env) {}
    std::unique_ptr<FileSource> OpenSource(TextView name) override {
      if (env_.before_open_) env_.before_open_(PathOf(name));
      if (env_.pause_per_file_.count() > 0) std::this_thread::sleep_for(env_.pause_per_file_);
      return FolderWrapper::OpenSource(name);
    }
    void MoveInto(TextView name, Folder& into, TextView new_name) override {
      if (env_.pause_per_move_.count() > 0) std::this_thread::sleep_for(env_.pause_per_move_);
      FolderWrapper::MoveInto(name, into, new_name);
    }

   private:
    SlowEnv& env_;
  };

  std::chrono::milliseconds pause_per_file_;
  std::chrono::milliseconds pause_per_move_{};
  std::function<void(TextView)> before_open_;
};

}  // namespace quillane::testing
