/*
 * Builds a log of file-system changes by comparing the MemEnv's tree before and after each step,
 * and replays a prefix of that log to make the tree a power cut would leave. The folder and
 * replacement wrappers run their target's changing calls inside Record, which logs writes and
 * names, while MakeDurable adds a barrier. The lock covers snapshot, step and comparison together,
 * so steps from several threads do not mix in the log. Crash works on copies and leaves both the
 * log and the recorded file system as they were.
 */
#include "platform/crash_recorder.h"

#include <map>

namespace quillane {

class CrashRecorder::RecordingReplacement final : public FileReplacement {
 public:
  RecordingReplacement(CrashRecorder& recorder, std::unique_ptr<FileReplacement> target)
      : recorder_(recorder), target_(std::move(target)) {}
  // Dropping an uncommitted replacement removes its temporary.
  ~RecordingReplacement() override {
    // Reset here rather than left to the member's own destruction, which would run outside Record
    // and leave the temporary's removal out of the log.
    recorder_.Record([&] { target_.reset(); });
  }

  void Append(TextView bytes) override {
    recorder_.Record([&] { target_->Append(bytes); });
  }
  bool ShareBytesOf(const FileSource& source) override {
    // Record takes a step without a result, so the answer comes out through a captured local.
    bool shared = false;
    recorder_.Record([&] { shared = target_->ShareBytesOf(source); });
    return shared;
  }
  // Only noted here: the time is put on by Close or Commit, which record it.
  bool TakeModifiedTime(const FileStamp& stamp) override {
    return target_->TakeModifiedTime(stamp);
  }
  void Close() override {
    recorder_.Record([&] { target_->Close(); });
  }
  ReplacementRole Role() const override { return target_->Role(); }
  std::optional<FileStamp> WrittenStamp() const override { return target_->WrittenStamp(); }
  std::optional<SecondName> AsSecondName() const override { return target_->AsSecondName(); }
  void Commit() override {
    recorder_.Record([&] { target_->Commit(); });
  }

 private:
  // Used by the destructor too, so the recorder must outlive every replacement begun through it.
  CrashRecorder& recorder_;
  std::unique_ptr<FileReplacement> target_;
};

// Overrides the calls that can change the tree; listing, opening and stamp queries keep
// FolderWrapper's plain forwarding.
class CrashRecorder::RecordingFolder final : public FolderWrapper {
 public:
  RecordingFolder(CrashRecorder& recorder, std::shared_ptr<Folder> target)
      : FolderWrapper(recorder, std::move(target)), recorder_(recorder) {}

  std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                    ReplacementRole role) override {
    return Recorded([&] { return target().BeginReplacement(name, original, role); });
  }
  std::unique_ptr<FileReplacement> BeginSecondName(TextView name, TextView source_name,
                                                   const FileSource& source) override {
    return Recorded([&] { return target().BeginSecondName(name, source_name, source); });
  }
  void SplitSecondName(TextView name, TextView backup_name) override {
    // Called outside Record, because the mutex is not recursive: a call that comes back through
    // this folder and records takes the lock itself.
    SplitSecondNameByCopy(*this, recorder_, name, backup_name);
  }
  void RemoveAbandonedTemporaries() override {
    recorder_.Record([&] { target().RemoveAbandonedTemporaries(); });
  }
  std::shared_ptr<Folder> OpenPrivateSubfolder(TextView name, bool create) override {
    std::shared_ptr<Folder> subfolder;
    recorder_.Record([&] { subfolder = target().OpenPrivateSubfolder(name, create); });
    // A null result stays null, so the caller still sees that there is no such folder.
    return subfolder ? recorder_.Wrap(std::move(subfolder)) : nullptr;
  }
  bool LinkInto(TextView source_name, const FileSource& source, Folder& into, TextView new_name,
                bool only_name) override {
    bool linked = false;
    recorder_.Record([&] {
      // The target must be handed its own folder, not the wrapper. TargetOf casts without a check,
      // so `into` has to come from this same recorder.
      linked = target().LinkInto(source_name, source, TargetOf(into), new_name, only_name);
    });
    return linked;
  }
  void MoveInto(TextView name, Folder& into, TextView new_name) override {
    recorder_.Record([&] { target().MoveInto(name, TargetOf(into), new_name); });
  }
  void RemoveEntry(TextView name) override {
    recorder_.Record([&] { target().RemoveEntry(name); });
  }
  std::unique_ptr<FileReplacement> BeginPrivateFile(TextView name) override {
    return Recorded([&] { return target().BeginPrivateFile(name); });
  }

 private:
  // Runs `begin` as one recorded step, so the making of a temporary is logged, then wraps the
  // result so that its later steps are too. Inside this class the name hides the struct
  // CrashRecorder::Recorded.
  std::unique_ptr<FileReplacement> Recorded(
      const std::function<std::unique_ptr<FileReplacement>()>& begin) {
    std::unique_ptr<FileReplacement> replacement;
    recorder_.Record([&] { replacement = begin(); });
    // Null is an answer, not an error: BeginSecondName gives it where the caller should write a
    // copy instead.
    if (!replacement) return nullptr;
    return std::make_unique<RecordingReplacement>(recorder_, std::move(replacement));
  }

  CrashRecorder& recorder_;
};

// The tree is copied at construction, so whatever a test needs as already durable must be in
// `memory` before this.
CrashRecorder::CrashRecorder(MemEnv& memory)
    : EnvWrapper(memory), memory_(memory), durable_base_(memory.Nodes()) {}

// OpenFolder, OpenStateFolder and the inherited OpenSubfolder all come through here, which is how
// folders at any depth get recorded.
std::shared_ptr<Folder> CrashRecorder::Wrap(std::shared_ptr<Folder> folder) {
  return std::make_shared<RecordingFolder>(*this, std::move(folder));
}

// The barrier is logged only after the target has returned, so a flush that throws leaves none. A
// default Recorded is a barrier.
void CrashRecorder::MakeDurable(const std::vector<const Folder*>& folders) {
  EnvWrapper::MakeDurable(folders);
  std::lock_guard lock(mutex_);
  recorded_.push_back(Recorded());
}

// `step` must not call back into anything here that locks, such as Record or MakeDurable: the
// mutex is held throughout and would deadlock.
void CrashRecorder::Record(const std::function<void()>& step) {
  std::lock_guard lock(mutex_);
  // A copy, since the step changes the tree it is compared with. A change made to the MemEnv
  // directly, between steps, is already in this copy and so is never logged.
  const MemEnv::Tree before = memory_.Nodes();
  try {
    step();
  } catch (...) {
    // A step that fails may have changed something first; that part is logged before the error
    // goes on.
    RecordChangesLocked(before, memory_.Nodes());
    throw;
  }
  RecordChangesLocked(before, memory_.Nodes());
}

// One step's changes, as the file system would have made them: its writes,
// then each name it made (a name whose file lost another name in the same
// step was renamed from there), then each name it removed.
void CrashRecorder::RecordChangesLocked(const MemEnv::Tree& before, const MemEnv::Tree& after) {
  // Keyed by inode, not path, so a file renamed and written in one step still finds its old bytes.
  // The pointers reach into `before`, which outlives this call.
  std::map<std::uint64_t, const Text*> bytes_before;
  for (const auto& [path, node] : before) {
    if (!node.is_folder) bytes_before[node.inode] = &node.bytes;
  }
  // A file with two names appears twice in `after`, but its write is logged once.
  std::map<std::uint64_t, bool> written;
  for (const auto& [path, node] : after) {
    auto old = bytes_before.find(node.inode);
    if (node.is_folder || old == bytes_before.end() || *old->second == node.bytes ||
        written[node.inode]) {
      continue;
    }
    written[node.inode] = true;
    Recorded write;
    write.kind = Recorded::Kind::kData;
    write.node = node;
    recorded_.push_back(std::move(write));
  }
  std::map<std::uint64_t, Text> vanished;  // inode -> a name it lost
  for (const auto& [path, node] : before) {
    if (after.count(path) == 0) vanished.emplace(node.inode, path);
  }
  // Example: a commit renames temporary T (inode 9) over A (inode 5). T is gone from `after`, so
  // `vanished` holds 9 -> T. A now has inode 9 instead of 5, so a name entry is logged with path A
  // and from T, and 9 leaves `vanished`. The last loop then logs no removal for T.
  for (const auto& [path, node] : after) {
    auto old = before.find(path);
    if (old != before.end() && old->second.inode == node.inode &&
        old->second.is_folder == node.is_folder) {
      continue;
    }
    Recorded name;
    name.kind = Recorded::Kind::kName;
    name.path = path;
    name.node = node;
    if (auto from = vanished.find(node.inode); from != vanished.end()) {
      name.from = from->second;
      vanished.erase(from);
    }
    recorded_.push_back(std::move(name));
  }
  for (const auto& [path, node] : before) {
    if (after.count(path) != 0) continue;
    auto still = vanished.find(node.inode);
    if (still == vanished.end() || still->second != path) continue;  // renamed
    Recorded removal;
    removal.kind = Recorded::Kind::kName;
    removal.path = path;
    removal.removes = true;
    removal.node = node;
    recorded_.push_back(std::move(removal));
  }
}

std::size_t CrashRecorder::RecordedOperations() const {
  std::lock_guard lock(mutex_);
  return recorded_.size();
}

// A log of name, barrier, name, data, name gives 2 for `operations` 5, and 0 for 2. A count past
// the end of the log means the whole log.
std::size_t CrashRecorder::NamesSinceLastBarrier(std::size_t operations) const {
  std::lock_guard lock(mutex_);
  std::size_t names = 0;
  for (std::size_t i = 0; i < operations && i < recorded_.size(); ++i) {
    if (recorded_[i].kind == Recorded::Kind::kBarrier) names = 0;
    if (recorded_[i].kind == Recorded::Kind::kName) ++names;
  }
  return names;
}

// Inodes are compared because, in an unordered crash, an earlier name may have been dropped and
// the path may still hold another file. If the making of T was lost, a surviving rename of T to A
// leaves the old A in place.
void CrashRecorder::ApplyName(const Recorded& name, MemEnv::Tree& names) {
  if (name.removes) {
    auto removed = names.find(name.path);
    if (removed != names.end() && removed->second.inode == name.node.inode) names.erase(removed);
    return;
  }
  if (!name.from.empty()) {
    // A rename of a name that never reached the disk moves nothing.
    auto moved = names.find(name.from);
    if (moved == names.end() || moved->second.inode != name.node.inode) return;
    names.erase(moved);
  }
  names[name.path] = name.node;
}

std::unique_ptr<MemEnv> CrashRecorder::Crash(const CrashPoint& point) const {
  std::lock_guard lock(mutex_);
  MemEnv::Tree durable_names = durable_base_;
  MemEnv::Tree names = durable_base_;  // as the running system saw them
  // Bytes are kept per inode, apart from the names, so that renames and second names need no
  // copying and a write reaches the file under all its names.
  std::map<std::uint64_t, Text> bytes_now;
  for (const auto& [path, node] : durable_base_) {
    if (!node.is_folder) bytes_now[node.inode] = node.bytes;
  }
  std::map<std::uint64_t, Text> bytes_durable = bytes_now;
  std::vector<const Recorded*> pending;  // names since the last barrier
  for (std::size_t i = 0; i < point.Operations && i < recorded_.size(); ++i) {
    const Recorded& operation = recorded_[i];
    switch (operation.kind) {
      case Recorded::Kind::kName:
        ApplyName(operation, names);
        // The pointers into `recorded_` stay valid because the lock is held until the end.
        pending.push_back(&operation);
        break;
      case Recorded::Kind::kData:
        bytes_now[operation.node.inode] = operation.node.bytes;
        break;
      case Recorded::Kind::kBarrier:
        durable_names = names;
        bytes_durable = bytes_now;
        pending.clear();
        break;
    }
  }
  for (std::size_t i = 0; i < pending.size(); ++i) {
    // Entry i of NamesKept answers for the i-th name since the last barrier; a list that is too
    // short drops the rest.
    const bool kept =
        point.Model == CrashModel::kOrdered || (i < point.NamesKept.size() && point.NamesKept[i]);
    if (kept) ApplyName(*pending[i], durable_names);
  }
  for (auto& [path, node] : durable_names) {
    if (node.is_folder) continue;
    // An inode with no bytes on record gets an empty text here, as for a file made but not yet
    // written.
    const Text& now = bytes_now[node.inode];
    const Text& durable = bytes_durable[node.inode];
    if (now == durable || point.Model == CrashModel::kOrdered) {
      node.bytes = durable;
    } else {
      // The new length survives but not the contents: "ab" durable and "abcd" written since gives
      // four zero bytes, where kOrdered gives "ab".
      node.bytes = Text(now.size(), '\0');
    }
  }
  return memory_.WithNodes(std::move(durable_names));
}

}  // namespace quillane
