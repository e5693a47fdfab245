// Faults for tests, injected at the step and file of the test's choosing
// around any Env (a MemEnv as a rule): a failing open, read, creation, write,
// commit or flush, a disk that fills up, and a hook run before each commit.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/env.h"
#include "platform/text.h"

namespace quillane {

class FaultEnv final : public EnvWrapper {
 public:
  // The steps of a rewrite at which a fault can be injected, and the error
  // each raises: opening kCannotOpen, reading kReadFailed, creating and
  // committing (a replacement's, a move's or a removal's) kCannotCreate,
  // writing and making durable kWriteFailed (for kMakeDurable, `path` is the
  // folder's path as opened).
  enum class Operation { kOpen, kRead, kCreate, kWrite, kMakeDurable, kCommit };

  explicit FaultEnv(Env& target) : EnvWrapper(target) {}

  // Makes `operation` on the entry at `path` (as shown: the folder's path,
  // then the name) fail from now on.
  void FailOn(Operation operation, TextView path);
  // Makes writing the new version of `path` fail once this many bytes have
  // been written to it, as a full disk would.
  void FailWritesAfter(TextView path, std::size_t bytes);
  // Called just before each commit of a replacement, with its path.
  void SetBeforeCommit(std::function<void(TextView path)> hook);

  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override;
  void MakeDurable(const std::vector<const Folder*>& folders) override;

 private:
  class FaultFolder;
  class FaultSource;
  class FaultReplacement;

  void ThrowIfFailing(Operation operation, TextView path) const;
  // Throws once `path`'s new version would grow past its limit.
  void ThrowIfFull(TextView path, std::size_t size) const;
  void BeforeCommit(TextView path) const;

  mutable std::mutex mutex_;
  std::set<std::pair<Operation, Text>> failing_;
  std::map<Text, std::size_t> write_limits_;
  std::function<void(TextView)> before_commit_;
};

}  // namespace quillane
