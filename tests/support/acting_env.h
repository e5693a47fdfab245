// An Env that hands everything to another one and acts, as another program
// would, on a file whose new version has begun, or just before that new
// version goes in place (after its batch's backups did).
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "platform/env.h"

namespace quillane::testing {

class ActingEnv final : public EnvWrapper {
 public:
  enum class When { kAtBegin, kBeforeCommit };
  // `act` is given the path of the file, as its folder shows it.
  ActingEnv(Env& target, When when, std::function<void(TextView path)> act)
      : EnvWrapper(target), when_(when), act_(std::move(act)) {}

 private:
  class ActingReplacement final : public FileReplacement {
   public:
    ActingReplacement(std::unique_ptr<FileReplacement> target, std::function<void()> act)
        : target_(std::move(target)), act_(std::move(act)) {}
    void Append(TextView bytes) override { target_->Append(bytes); }
    void Close() override { target_->Close(); }
    ReplacementRole Role() const override { return target_->Role(); }
    void Commit() override {
      act_();
      target_->Commit();
    }

   private:
    std::unique_ptr<FileReplacement> target_;
    std::function<void()> act_;
  };

  class ActingFolder final : public FolderWrapper {
   public:
    ActingFolder(ActingEnv& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), env_(env) {}
    std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                      ReplacementRole role) override {
      std::unique_ptr<FileReplacement> replacement =
          FolderWrapper::BeginReplacement(name, original, role);
      if (role != ReplacementRole::kNewVersion) return replacement;
      Text path = PathOf(name);
      if (env_.when_ == When::kAtBegin) {
        env_.act_(path);
        return replacement;
      }
      return std::make_unique<ActingReplacement>(
          std::move(replacement), [this, path = std::move(path)] { env_.act_(path); });
    }

   private:
    ActingEnv& env_;
  };

  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<ActingFolder>(*this, std::move(folder));
  }

  const When when_;
  std::function<void(TextView)> act_;
};

}  // namespace quillane::testing
