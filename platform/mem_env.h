// A file system held in memory, for tests: folders, files and their
// attributes, set up in a line each. Faults (FaultEnv) and crashes
// (CrashRecorder) are wrappers around it. Safe to use from several threads. A folder
// handle is bound to the folder it opened, as a directory descriptor is: it
// follows the folder when it is renamed, never reaches what is put at its old
// path (another folder, or one marked kAttrReparsePoint, a link), and reaches
// nothing once the folder is removed.
#pragma once

#include <condition_variable>
#include <cstdint>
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
  // Adds a folder, and the folders above it that are missing. `attributes`
  // are added to kAttrDirectory (kAttrReadOnly, kAttrHidden, ...;
  // kAttrReparsePoint makes it a link to a folder, which is never entered).
  // A folder added where one was makes a new folder there. A read-only
  // folder refuses the undo folder (Folder::OpenPrivateSubfolder), as a
  // folder the process may not write does.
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

  // Gives a backup that holds the file's bytes a second name of the file, as
  // a host with hard links does, instead of refusing (and so having it
  // copied). Its temporary is named ".quillane-link-...".
  void GiveSecondNames();
  // Refuses to give a file a name in another folder (Folder::LinkInto), as a
  // host without links, or a folder on another volume, would.
  void RefuseLinks();
  void SetOpenFileLimit(std::size_t limit);
  // Gives the user a state folder at `path` (see Env::OpenStateFolder),
  // made when it is first asked for with `create`; by default there is none.
  void SetStateFolder(TextView path);

  static constexpr std::int64_t kWrittenAt = 1'700'000'000;
  // What one path names: a folder or a file under one of its names.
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
  using Tree = std::map<Text, Node>;
  // Every path held and what it names, for a recorder of its changes.
  Tree Nodes() const;
  // A new file system holding `nodes`, set up as this one otherwise (second
  // names, links, the open-file limit, the state folder), with no live
  // writer or lock.
  std::unique_ptr<MemEnv> WithNodes(Tree nodes) const;

  std::shared_ptr<Folder> OpenFolder(TextView path) override;
  std::size_t OpenFileLimit() const override;
  std::shared_ptr<Folder> OpenStateFolder(bool create) override;

 private:
  class Source;
  class Replacement;
  class MemFolder;

  static Text Normalized(TextView path);
  // `but_second_names` leaves out the run's own second names of a file, as
  // a host that counted the file's names when it was opened would.
  std::size_t NamesOfInodeLocked(std::uint64_t inode, bool but_second_names = false) const;
  void RemoveAbandonedTemporariesLocked(const Text& folder);
  std::unique_ptr<FileReplacement> BeginSecondNameLocked(const Text& path, const Text& source_path,
                                                         const FileStamp& source);
  void AddFolderLocked(const Text& path, std::uint32_t attributes);
  FileStamp StampOfLocked(const Node& node) const;
  void CheckReplaceableLocked(TextView path) const;
  std::optional<Text> PathOfFolderLocked(std::uint64_t inode) const;

  std::vector<Text> ListNamesLocked(const Text& folder, TextView mask);
  std::vector<DirEntry> ListSubfoldersLocked(const Text& folder);
  std::unique_ptr<FileSource> OpenSourceLocked(const Text& path);
  static void CheckReplaceableAsOpened(TextView path, const FileStamp& stamp);
  std::unique_ptr<FileReplacement> BeginReplacementLocked(const Text& path,
                                                          const FileStamp& original,
                                                          ReplacementRole role);

  mutable std::mutex mutex_;
  Tree nodes_;
  std::uint64_t next_inode_ = 1;
  std::uint64_t next_temporary_ = 0;
  std::vector<Text> committed_;
  std::vector<Text> enumerated_;
  bool second_names_ = false;
  bool links_refused_ = false;
  std::size_t open_file_limit_ = 1024;
  Text state_folder_;  // empty: none
  std::set<std::uint64_t> live_temporaries_;
  std::set<std::uint64_t> locked_folders_;  // inodes of folders whose lock is taken
  std::condition_variable lock_freed_;
};

// Where entry `backup_name` of `folder` is entry `name` under a second name,
// makes it a copy of its own through the folder's own verbs and `env`'s
// barriers: written, made durable, put in place, made durable again. A
// wrapper's folder passes itself, so that its faults and records see every
// step.
void SplitSecondNameByCopy(Folder& folder, Env& env, TextView name, TextView backup_name);

}  // namespace quillane
