// An Env that hands everything to another one and counts the steps that
// change the file system (a file begun, written, closed or put in place, a
// name linked, moved or removed, a folder made, a barrier), calling a hook
// just before the step of the test's choosing: where a test ends its process
// to stand for a kill at that moment of a run or of an undo.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/env.h"

namespace quillane::testing {

class StepCountingEnv final : public EnvWrapper {
 public:
  explicit StepCountingEnv(Env& target) : EnvWrapper(target) {}

  // `hook` runs, on the thread that is about to take it, just before the
  // step of index `step` (the first is 0); set it before the run starts.
  void SetBeforeStep(std::size_t step, std::function<void()> hook) {
    hooked_step_ = step;
    before_step_ = std::move(hook);
  }
  // The steps taken so far.
  std::size_t Steps() const { return steps_.load(); }

  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<CountingFolder>(*this, std::move(folder));
  }
  void MakeDurable(const std::vector<const Folder*>& folders) override {
    Step();
    EnvWrapper::MakeDurable(folders);
  }

 private:
  void Step() {
    if (steps_.fetch_add(1) == hooked_step_ && before_step_) before_step_();
  }

  class CountingReplacement final : public FileReplacement {
   public:
    CountingReplacement(StepCountingEnv& env, std::unique_ptr<FileReplacement> target)
        : env_(env), target_(std::move(target)) {}
    void Append(TextView bytes) override {
      env_.Step();
      target_->Append(bytes);
    }
    bool ShareBytesOf(const FileSource& source) override { return target_->ShareBytesOf(source); }
    bool TakeModifiedTime(const FileStamp& stamp) override {
      return target_->TakeModifiedTime(stamp);
    }
    void Close() override {
      env_.Step();
      target_->Close();
    }
    ReplacementRole Role() const override { return target_->Role(); }
    std::optional<FileStamp> WrittenStamp() const override { return target_->WrittenStamp(); }
    std::optional<SecondName> AsSecondName() const override { return target_->AsSecondName(); }
    void Commit() override {
      env_.Step();
      target_->Commit();
    }

   private:
    StepCountingEnv& env_;
    std::unique_ptr<FileReplacement> target_;
  };

  class CountingFolder final : public FolderWrapper {
   public:
    CountingFolder(StepCountingEnv& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), env_(env) {}

    std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                      ReplacementRole role) override {
      env_.Step();
      return Counted(FolderWrapper::BeginReplacement(name, original, role));
    }
    std::unique_ptr<FileReplacement> BeginSecondName(TextView name, TextView source_name,
                                                     const FileSource& source) override {
      env_.Step();
      return Counted(FolderWrapper::BeginSecondName(name, source_name, source));
    }
    std::unique_ptr<FileReplacement> BeginPrivateFile(TextView name) override {
      env_.Step();
      return Counted(FolderWrapper::BeginPrivateFile(name));
    }
    void SplitSecondName(TextView name, TextView backup_name) override {
      env_.Step();
      FolderWrapper::SplitSecondName(name, backup_name);
    }
    std::shared_ptr<Folder> OpenPrivateSubfolder(TextView name, bool create) override {
      if (create) env_.Step();
      return FolderWrapper::OpenPrivateSubfolder(name, create);
    }
    bool LinkInto(TextView source_name, const FileSource& source, Folder& into, TextView new_name,
                  bool only_name) override {
      env_.Step();
      return FolderWrapper::LinkInto(source_name, source, into, new_name, only_name);
    }
    void MoveInto(TextView name, Folder& into, TextView new_name) override {
      env_.Step();
      FolderWrapper::MoveInto(name, into, new_name);
    }
    void RemoveEntry(TextView name) override {
      env_.Step();
      FolderWrapper::RemoveEntry(name);
    }

   private:
    std::unique_ptr<FileReplacement> Counted(std::unique_ptr<FileReplacement> replacement) {
      if (!replacement) return nullptr;
      return std::make_unique<CountingReplacement>(env_, std::move(replacement));
    }

    StepCountingEnv& env_;
  };

  std::atomic<std::size_t> steps_{0};
  std::size_t hooked_step_ = 0;
  std::function<void()> before_step_;
};

}  // namespace quillane::testing
