// A file system held in memory, for tests: folders, files and their
// attributes, set up in a line each, and faults injected at the operation and
// file of the test's choosing. Safe to use from several threads. A folder
// handle is bound to the folder it opened, as a directory descriptor is: it
// follows the folder when it is renamed, never reaches what is put at its old
// path (another folder, or one marked kAttrReparsePoint, a link), and reaches
// nothing once the folder is removed.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"

namespace quillane {

class MemEnv final : public Env {
 public:
  // The steps of a rewrite at which a fault can be injected, and the error
  // each raises: opening kCannotOpen, reading kReadFailed, creating and
  // committing kCannotCreate, writing and making durable kWriteFailed (for
  // kMakeDurable, `path` is the folder's path as opened).
  enum class Operation { kOpen, kRead, kCreate, kWrite, kMakeDurable, kCommit };

  // Adds a folder, and the folders above it that are missing. `attributes`
  // are added to kAttrDirectory (kAttrReadOnly, kAttrHidden, ...;
  // kAttrReparsePoint makes it a link to a folder, which is never entered).
  // A folder added where one was makes a new folder there.
  void AddFolder(TextView path, std::uint32_t attributes = 0);
  // Adds a file (and its folders), or gives an existing one new bytes as
  // another program writing it would. kAttrSystem makes it a FIFO-like entry
  // that OpenSource passes over; kAttrReadOnly one that may not be replaced.
  void WriteFile(TextView path, TextView bytes, std::uint32_t attributes = 0);
  // Removes the entry, and everything below it.
  void Remove(TextView path);
  // Moves the entry, and everything below it, to `to`, as rename would.
  void Rename(TextView from, TextView to);
  // Gives the file at `from` a second name `to`, as a hard link would.
  void Link(TextView from, TextView to);

  std::optional<Text> FileBytes(TextView path) const;
  bool Exists(TextView path) const;
  // Every path held, files and folders, temporaries included, sorted.
  std::vector<Text> AllPaths() const;
  // The paths of the new versions put in place so far, in commit order.
  std::vector<Text> CommittedPaths() const;
  // Whether a temporary (a new version not yet committed or dropped) exists,
  // anywhere (the undo folder itself is none).
  bool HasTemporaries() const;
  // Every folder and mask a listing of names was asked for ("/m/*.txt"), and
  // every folder whose subfolders were listed ("/m/"), in order.
  std::vector<Text> EnumeratedPatterns() const;
  void SetPermissionBits(TextView path, std::uint32_t bits);
  // When the file was last written, as another program could set it; a file
  // is written in 2023 (and a second later at each write) unless told so.
  void SetModifiedTime(TextView path, std::int64_t seconds_since_1970);
  std::uint32_t PermissionBits(TextView path) const;

  // Makes `operation` on the file at `path` fail from now on.
  void FailOn(Operation operation, TextView path);
  // Makes writing the new version of `path` fail once this many bytes have
  // been written to it, as a full disk would.
  void FailWritesAfter(TextView path, std::size_t bytes);
  // Called, without the lock, just before each commit checks its file.
  void SetBeforeCommit(std::function<void(TextView path)> hook);
  // Gives a backup that holds the file's bytes a second name of the file, as
  // a host with hard links does, instead of refusing (and so having it
  // copied). Its temporary is named ".quillane-link-...".
  void GiveSecondNames();
  // Refuses to give a file a name in another folder (Folder::LinkInto), as a
  // host without links, or a folder on another volume, would.
  void RefuseLinks();
  void SetOpenFileLimit(std::size_t limit);

  // Crashes of the machine. Once recording, every name made (a temporary
  // created or linked, renamed or removed), every write and every barrier
  // (MakeDurable: one file system, so everything written and named so far)
  // is recorded in order, and Crash gives the file system as a power cut
  // after any prefix of them may leave it:
  //  - kOrdered, a journaled file system: the names made since the last
  //    barrier survive in the order made, so a crash after `Operations`
  //    keeps all of them; data not made durable is lost (a file made since
  //    is empty, one written since keeps what was durable);
  //  - kUnordered, a file system without a journal: of the names made since
  //    the last barrier, those of `NamesKept` survive (in the order made,
  //    each where what it names survived), and data not made durable reads
  //    as zeros.
  // Everything there when recording starts counts as durable.
  enum class CrashModel { kOrdered, kUnordered };
  struct CrashPoint {
    std::size_t Operations = 0;  // a crash just after this many
    CrashModel Model = CrashModel::kOrdered;
    // For kUnordered: of the names made since the last barrier, in order,
    // which survive; missing ones do not.
    std::vector<bool> NamesKept;
  };
  void RecordForCrashes();
  std::size_t RecordedOperations() const;
  // How many names the first `operations` recorded made since their last
  // barrier: the names a crash just after them may keep or lose.
  std::size_t NamesSinceLastBarrier(std::size_t operations) const;
  // A new file system, as the crash at `point` left this one: no temporary
  // has a live writer, no fault is injected, nothing is recorded.
  std::unique_ptr<MemEnv> Crash(const CrashPoint& point) const;

  std::shared_ptr<Folder> OpenFolder(TextView path) override;
  void MakeDurable(const std::vector<const Folder*>& folders) override;
  std::size_t OpenFileLimit() const override;

 private:
  class Source;
  class Replacement;
  class MemFolder;

  static constexpr std::int64_t kWrittenAt = 1'700'000'000;
  struct Node {
    bool is_folder = false;
    std::uint32_t attributes = 0;  // beyond kAttrDirectory / kAttrArchive
    Text bytes;
    std::uint64_t inode = 0;
    std::uint64_t version = 0;
    std::int64_t written_at = kWrittenAt;  // the modification time at version 0
    std::uint32_t permission_bits = 0644;
    std::uint64_t status_changes = 0;  // its status time: how often its rights changed
  };

  // One recorded operation: a name made, changed or removed (`Node` is what
  // `Path` names afterwards; a rename's old name is `From`), a write (the
  // bytes of Node.inode so far) or a barrier.
  struct Recorded {
    enum class Kind { kName, kData, kBarrier } kind = Kind::kBarrier;
    Text path;
    Text from;
    bool removes = false;
    Node node;
  };
  static void ApplyName(const Recorded& name, std::map<Text, Node>& names);

  static Text Normalized(TextView path);
  void RecordLocked(Recorded operation);
  void RecordNameLocked(const Text& path, const Text& from, bool removes);
  // `but_second_names` leaves out the run's own second names of a file, as
  // a host that counted the file's names when it was opened would.
  std::size_t NamesOfInodeLocked(std::uint64_t inode, bool but_second_names = false) const;
  void RemoveAbandonedTemporaries(const Text& folder);
  std::unique_ptr<FileReplacement> BeginSecondName(const Text& path, const Text& source_path,
                                                   const FileStamp& source);
  void AddFolderLocked(const Text& path, std::uint32_t attributes);
  void ThrowIfFailing(Operation operation, TextView path) const;
  FileStamp StampOfLocked(const Node& node) const;
  void CheckReplaceableLocked(TextView path) const;
  std::optional<Text> PathOfFolderLocked(std::uint64_t inode) const;

  std::vector<Text> ListNames(const Text& folder, TextView mask);
  std::vector<DirEntry> ListSubfolders(const Text& folder);
  std::unique_ptr<FileSource> OpenSource(const Text& path);
  void CheckReplaceable(const Text& path);
  static void CheckReplaceableAsOpened(TextView path, const FileStamp& stamp);
  std::unique_ptr<FileReplacement> BeginReplacement(const Text& path, const FileStamp& original,
                                                    ReplacementRole role);

  // Recursive: a folder handle resolves where its folder is now and acts
  // there under one hold of the lock, as a descriptor's call is one step.
  mutable std::recursive_mutex mutex_;
  std::map<Text, Node> nodes_;
  std::uint64_t next_inode_ = 1;
  std::uint64_t next_temporary_ = 0;
  std::set<std::pair<Operation, Text>> failing_;
  std::map<Text, std::size_t> write_limits_;
  std::vector<Text> committed_;
  std::vector<Text> enumerated_;
  std::function<void(TextView)> before_commit_;
  bool second_names_ = false;
  bool links_refused_ = false;
  std::size_t open_file_limit_ = 1024;
  std::set<std::uint64_t> live_temporaries_;
  std::set<std::uint64_t> locked_folders_;  // inodes of folders whose lock is taken
  std::condition_variable_any lock_freed_;  // inodes held by a replacement not yet done
  bool recording_ = false;
  std::map<Text, Node> durable_base_;  // as recording started
  std::vector<Recorded> recorded_;
};

}  // namespace quillane
