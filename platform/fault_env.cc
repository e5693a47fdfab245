/*
 * Puts a layer around another Env in which chosen steps on chosen paths throw a FileError instead
 * of reaching the target. Wrap gives a folder its FaultFolder, which in turn wraps the sources and
 * replacements it hands out. These wrappers share one FaultEnv by reference, so it must outlive
 * them; its mutex guards the faults, the size limits and the hook. Wrapped sources and folders
 * passed as arguments are unwrapped before the call goes on, because the target works with its own
 * objects.
 */
#include "platform/fault_env.h"

#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "platform/path.h"

namespace quillane {
namespace {

constexpr TextView kInjected = "injected fault";

FileErrorKind KindOf(FaultEnv::Operation operation) {
  switch (operation) {
    case FaultEnv::Operation::kOpen:
      return FileErrorKind::kCannotOpen;
    case FaultEnv::Operation::kRead:
      return FileErrorKind::kReadFailed;
    case FaultEnv::Operation::kCreate:
    case FaultEnv::Operation::kCommit:
      return FileErrorKind::kCannotCreate;
    case FaultEnv::Operation::kWrite:
    case FaultEnv::Operation::kMakeDurable:
      return FileErrorKind::kWriteFailed;
  }
  // Reached only by a value outside the enumeration. With no default label above, a compiler can
  // warn when an operation is added without a kind.
  return FileErrorKind::kWriteFailed;
}

// A path as a test names it: without a trailing separator.
Text Normalized(TextView path) {
  // Paths are normalized both when a fault is set and when it is looked up, so the two spellings
  // meet: with '/' as separator, "/d//" becomes "/d". The size test leaves a lone "/" as it is and
  // keeps back() from being called on an empty path.
  Text normalized(path);
  while (normalized.size() > 1 && normalized.back() == kPathSeparator) normalized.pop_back();
  return normalized;
}

}  // namespace

class FaultEnv::FaultSource final : public FileSource {
 public:
  FaultSource(FaultEnv& env, Text path, std::unique_ptr<FileSource> target)
      : env_(env), path_(std::move(path)), target_(std::move(target)) {}

  // The target's source that `source` wraps, or `source` itself when it is
  // none of these (the target then refuses it as it refuses any stranger).
  static const FileSource& TargetOf(const FileSource& source) {
    // The pointer form of the cast gives null for a foreign source, where the reference form would
    // throw.
    const auto* wrapped = dynamic_cast<const FaultSource*>(&source);
    return wrapped != nullptr ? *wrapped->target_ : source;
  }

  const FileStamp& Stamp() const override { return target_->Stamp(); }
  std::size_t Read(char* into, std::size_t size) override {
    // Tested at each read, so a fault set after the file was opened strikes the next one, before
    // the target has moved on.
    env_.ThrowIfFailing(Operation::kRead, path_);
    return target_->Read(into, size);
  }
  void Rewind() override { target_->Rewind(); }
  bool ReadsAtOffsets() const override { return target_->ReadsAtOffsets(); }
  std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
    env_.ThrowIfFailing(Operation::kRead, path_);
    return target_->ReadAt(offset, into, size);
  }
  bool MayStayOpenDuringReplacement() const override {
    return target_->MayStayOpenDuringReplacement();
  }

 private:
  FaultEnv& env_;
  const Text path_;
  std::unique_ptr<FileSource> target_;
};

class FaultEnv::FaultReplacement final : public FileReplacement {
 public:
  FaultReplacement(FaultEnv& env, Text path, std::unique_ptr<FileReplacement> target)
      : env_(env), path_(std::move(path)), target_(std::move(target)) {}

  void Append(TextView bytes) override {
    // Both tests come before the target gets the bytes, so a refused append passes on none of
    // them. With a limit of 10 and 8 bytes written, appending 2 more succeeds, while appending 3
    // throws and leaves written_ at 8.
    env_.ThrowIfFailing(Operation::kWrite, path_);
    env_.ThrowIfFull(path_, written_ + bytes.size());
    target_->Append(bytes);
    // Counted only once the target has taken the bytes; if its Append throws, the count stays as
    // it was.
    written_ += bytes.size();
  }
  bool ShareBytesOf(const FileSource& source) override {
    return target_->ShareBytesOf(FaultSource::TargetOf(source));
  }
  bool TakeModifiedTime(const FileStamp& stamp) override {
    return target_->TakeModifiedTime(stamp);
  }
  void Close() override { target_->Close(); }
  ReplacementRole Role() const override { return target_->Role(); }
  std::optional<FileStamp> WrittenStamp() const override { return target_->WrittenStamp(); }
  std::optional<SecondName> AsSecondName() const override { return target_->AsSecondName(); }
  void Commit() override {
    // The hook goes first, so a commit fault that it sets for this path already stops this very
    // commit. If either call throws, the target is not committed.
    env_.BeforeCommit(path_);
    env_.ThrowIfFailing(Operation::kCommit, path_);
    target_->Commit();
  }

 private:
  FaultEnv& env_;
  const Text path_;
  std::unique_ptr<FileReplacement> target_;
  std::size_t written_ = 0;
};

// Each step is the target's, failing where the test says: before it when it
// would change nothing yet, after it (dropping what it began) when the
// target's own checks come first.
class FaultEnv::FaultFolder final : public FolderWrapper {
 public:
  FaultFolder(FaultEnv& env, std::shared_ptr<Folder> target)
      : FolderWrapper(env, std::move(target)), env_(env) {}

  std::unique_ptr<FileSource> OpenSource(TextView name) override {
    // The target opens first: where it returns null, so does this, even with an open fault set.
    // When the fault throws, `source` goes out of scope and releases what was opened.
    std::unique_ptr<FileSource> source = target().OpenSource(name);
    if (!source) return nullptr;
    env_.ThrowIfFailing(Operation::kOpen, PathOf(name));
    return std::make_unique<FaultSource>(env_, PathOf(name), std::move(source));
  }
  void CheckReplaceable(TextView name, const FileSource* as_opened = nullptr) override {
    // A null `as_opened` must stay null, as TargetOf takes a reference.
    target().CheckReplaceable(name,
                              as_opened != nullptr ? &FaultSource::TargetOf(*as_opened) : nullptr);
  }
  std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                    ReplacementRole role) override {
    return Created(name, target().BeginReplacement(name, FaultSource::TargetOf(original), role));
  }
  std::unique_ptr<FileReplacement> BeginSecondName(TextView name, TextView source_name,
                                                   const FileSource& source) override {
    return Created(name,
                   target().BeginSecondName(name, source_name, FaultSource::TargetOf(source)));
  }
  void SplitSecondName(TextView name, TextView backup_name) override {
    // Passes this wrapper rather than the target, so that the steps taken through the folder meet
    // the faults set here.
    SplitSecondNameByCopy(*this, env_, name, backup_name);
  }
  bool LinkInto(TextView source_name, const FileSource& source, Folder& into, TextView new_name,
                bool only_name) override {
    // Both the source and the other folder are unwrapped, so the target links between objects of
    // its own.
    return target().LinkInto(source_name, FaultSource::TargetOf(source), TargetOf(into), new_name,
                             only_name);
  }
  void MoveInto(TextView name, Folder& into, TextView new_name) override {
    // Looked up under the new path, not the old one: a fault meant for a move has to name its
    // destination.
    env_.ThrowIfFailing(Operation::kCommit, into.PathOf(new_name));
    target().MoveInto(name, TargetOf(into), new_name);
  }
  void RemoveEntry(TextView name) override {
    env_.ThrowIfFailing(Operation::kCommit, PathOf(name));
    target().RemoveEntry(name);
  }
  std::unique_ptr<FileReplacement> BeginPrivateFile(TextView name) override {
    return Created(name, target().BeginPrivateFile(name));
  }

 private:
  // The last step of the three Begin methods. The target has already begun the replacement when
  // the fault is tested, and a throw destroys it along with `replacement`. A null is handed on
  // without testing for a fault.
  std::unique_ptr<FileReplacement> Created(TextView name,
                                           std::unique_ptr<FileReplacement> replacement) {
    if (!replacement) return nullptr;
    env_.ThrowIfFailing(Operation::kCreate, PathOf(name));
    return std::make_unique<FaultReplacement>(env_, PathOf(name), std::move(replacement));
  }

  FaultEnv& env_;
};

void FaultEnv::FailOn(Operation operation, TextView path) {
  std::lock_guard lock(mutex_);
  // Setting the same fault twice leaves one entry, and none is ever taken out again.
  failing_.emplace(operation, Normalized(path));
}

void FaultEnv::FailWritesAfter(TextView path, std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Assigned, so a later call for the same path replaces the earlier limit. A limit of 0 lets only
  // empty appends through.
  write_limits_[Normalized(path)] = bytes;
}

void FaultEnv::SetBeforeCommit(std::function<void(TextView path)> hook) {
  std::lock_guard lock(mutex_);
  // An empty function takes the hook away again, since BeforeCommit tests it before calling.
  before_commit_ = std::move(hook);
}

std::shared_ptr<Folder> FaultEnv::Wrap(std::shared_ptr<Folder> folder) {
  return std::make_shared<FaultFolder>(*this, std::move(folder));
}

void FaultEnv::MakeDurable(const std::vector<const Folder*>& folders) {
  // The whole list is tested before the target is asked to flush, so one failing folder keeps this
  // call from making any of them durable.
  for (const Folder* folder : folders) ThrowIfFailing(Operation::kMakeDurable, folder->Path());
  EnvWrapper::MakeDurable(folders);
}

void FaultEnv::ThrowIfFailing(Operation operation, TextView path) const {
  std::lock_guard lock(mutex_);
  // Operation and path must both match. The error carries the path as the caller gave it, not the
  // normalized one.
  if (failing_.count({operation, Normalized(path)}) != 0) {
    throw FileError(KindOf(operation), path, kInjected);
  }
}

void FaultEnv::ThrowIfFull(TextView path, std::size_t size) const {
  std::lock_guard lock(mutex_);
  // find, not operator[], which would add a limit of 0 for a path that has none.
  auto limit = write_limits_.find(Normalized(path));
  if (limit != write_limits_.end() && size > limit->second) {
    throw FileError(FileErrorKind::kWriteFailed, path, "No space left on device");
  }
}

// The hook runs without the lock: it may inject the next fault.
void FaultEnv::BeforeCommit(TextView path) const {
  std::function<void(TextView)> hook;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock, so the hook may even replace itself while it runs. The mutex is not
    // recursive: a hook called under it would deadlock on its first FailOn.
    hook = before_commit_;
  }
  if (hook) hook(path);
}

}  // namespace quillane
