// Crashes of the machine for tests: records every change a run makes to a
// MemEnv through this wrapper, and gives the file system as a power cut
// after any prefix of them may leave it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "platform/text.h"

namespace quillane {

// Every name made (a temporary created or linked, renamed or removed), every
// write and every barrier (MakeDurable: one file system, so everything
// written and named so far) is recorded in order, and Crash gives the file
// system as a power cut after any prefix of them may leave it:
//  - kOrdered, a journaled file system: the names made since the last
//    barrier survive in the order made, so a crash after `Operations` keeps
//    all of them; data not made durable is lost (a file made since is
//    empty, one written since keeps what was durable);
//  - kUnordered, a file system without a journal: of the names made since
//    the last barrier, those of `NamesKept` survive (in the order made, each
//    where what it names survived), and data not made durable reads as
//    zeros.
// Everything there when recording starts counts as durable. The steps that
// change the file system run one at a time, so that each is recorded whole.
class CrashRecorder final : public EnvWrapper {
 public:
  enum class CrashModel { kOrdered, kUnordered };
  struct CrashPoint {
    std::size_t Operations = 0;  // a crash just after this many
    CrashModel Model = CrashModel::kOrdered;
    // For kUnordered: of the names made since the last barrier, in order,
    // which survive; missing ones do not.
    std::vector<bool> NamesKept;
  };

  // Records from now on what is done to `memory` through this wrapper.
  explicit CrashRecorder(MemEnv& memory);

  std::size_t RecordedOperations() const;
  // How many names the first `operations` recorded made since their last
  // barrier: the names a crash just after them may keep or lose.
  std::size_t NamesSinceLastBarrier(std::size_t operations) const;
  // A new file system, as the crash at `point` left the recorded one: no
  // temporary has a live writer, no lock is held, nothing is recorded.
  std::unique_ptr<MemEnv> Crash(const CrashPoint& point) const;

  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override;
  void MakeDurable(const std::vector<const Folder*>& folders) override;

  // Runs `step`, which changes the file system, and records what it changed.
  void Record(const std::function<void()>& step);

 private:
  class RecordingFolder;
  class RecordingReplacement;

  // One recorded operation: a name made, changed or removed (`Node` is what
  // `Path` names afterwards, or named before its removal; a rename's old
  // name is `From`), a write (the bytes of Node.inode so far) or a barrier.
  struct Recorded {
    enum class Kind { kName, kData, kBarrier } kind = Kind::kBarrier;
    Text path;
    Text from;
    bool removes = false;
    MemEnv::Node node;
  };
  static void ApplyName(const Recorded& name, MemEnv::Tree& names);
  void RecordChangesLocked(const MemEnv::Tree& before, const MemEnv::Tree& after);

  MemEnv& memory_;
  const MemEnv::Tree durable_base_;  // as recording started
  mutable std::mutex mutex_;
  std::vector<Recorded> recorded_;
};

}  // namespace quillane
