/*
 * Keeps a tree of files and folders in memory: nodes_ maps a full path to its Node, and the inode
 * in the Node, not the path, tells which file or folder it is. A MemFolder holds an inode and
 * looks up its present path when it is used, so it follows renames. New content goes through a
 * Replacement: a temporary node is added, filled by Append and moved onto the target name by
 * Commit, or erased by the destructor if that did not happen. One mutex guards the tree, and
 * methods ending in Locked expect the caller to hold it.
 */
#include "platform/mem_env.h"

#include <algorithm>

#include "platform/entry_rules.h"
#include "platform/file_error.h"
#include "platform/path.h"
#include "platform/wildcard.h"

namespace quillane {
namespace {

// The folder part of a path and its last name.
std::pair<Text, Text> SplitLast(TextView path) {
  // With / as the separator, "/a/b" gives "/a" and "b", "/a" gives "/" and "a", and "a" gives an
  // empty folder and "a". The root "/" is its own folder with an empty name, which is why callers
  // that walk up or list compare the path with its parent.
  std::size_t separator = path.rfind(kPathSeparator);
  if (separator == TextView::npos) return {Text(), Text(path)};
  return {Text(path.substr(0, separator == 0 ? 1 : separator)), Text(path.substr(separator + 1))};
}

}  // namespace

// A snapshot: it owns a copy of the bytes and the stamp taken at opening, so reads need no lock
// and later writes to the tree do not show through.
class MemEnv::Source final : public FileSource {
 public:
  Source(Text bytes, FileStamp stamp) : bytes_(std::move(bytes)), stamp_(stamp) {}

  const FileStamp& Stamp() const override { return stamp_; }

  std::size_t Read(char* into, std::size_t size) override {
    // The count is capped by what is left, so at_ cannot pass the end and the subtraction cannot
    // wrap; at the end the result is 0.
    std::size_t count = std::min(size, bytes_.size() - at_);
    std::copy_n(bytes_.data() + at_, count, into);
    at_ += count;
    return count;
  }

  void Rewind() override { at_ = 0; }

  bool ReadsAtOffsets() const override { return true; }
  std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
    // Tested before the subtraction below, which is unsigned and would wrap for an offset past the
    // end. With 10 bytes, offset 8 and size 4 the result is 2.
    if (offset >= bytes_.size()) return 0;
    const std::size_t count = std::min<std::size_t>(size, bytes_.size() - offset);
    std::copy_n(bytes_.data() + offset, count, into);
    return count;
  }

 private:
  Text bytes_;  // the file as it was opened
  FileStamp stamp_;
  std::size_t at_ = 0;
};

class MemEnv::Replacement final : public FileReplacement {
 public:
  // `path` and `temporary` lie in the folder at `folder` with `folder_inode`;
  // they follow it when it moves, as names in a held directory do. A second
  // name (`second_name_of` the file it names) has nothing to write: it is the
  // file, and must still be the version read when it is renamed. Made with
  // the lock held.
  Replacement(MemEnv& env, Text path, Text temporary, const FileStamp& original,
              ReplacementRole role, Text folder, std::uint64_t folder_inode,
              Text second_name_of = Text())
      : env_(env),
        path_(std::move(path)),
        temporary_(std::move(temporary)),
        original_(original),
        role_(role),
        folder_(std::move(folder)),
        folder_inode_(folder_inode),
        second_name_of_(std::move(second_name_of)),
        temporary_inode_(env.nodes_.at(temporary_).inode) {}

  ~Replacement() override {
    std::lock_guard lock(env_.mutex_);
    // Done after a commit too: from here on the inode no longer shields an entry from
    // RemoveAbandonedTemporariesLocked.
    env_.live_temporaries_.erase(temporary_inode_);
    if (committed_) return;
    // Without a commit the temporary goes; if its folder is gone there is no path to erase.
    if (std::optional<Text> temporary = NowLocked(temporary_)) env_.nodes_.erase(*temporary);
  }

  ReplacementRole Role() const override { return role_; }
  std::optional<SecondName> AsSecondName() const override {
    if (second_name_of_.empty()) return std::nullopt;
    return SecondName{SplitLast(path_).second, SplitLast(second_name_of_).second};
  }

  // As Commit leaves it: a second name is the file read; a new file has the
  // temporary's inode, the original's bits and the time of version 0, or the
  // one it took.
  std::optional<FileStamp> WrittenStamp() const override {
    if (!second_name_of_.empty()) return original_;
    return FileStamp{.Device = 1,
                     .Inode = temporary_inode_,
                     .Size = bytes_.size(),
                     .ModifiedSeconds = modified_at_,
                     .PermissionBits = original_.PermissionBits};
  }

  bool TakeModifiedTime(const FileStamp& stamp) override {
    // Held here and put into the node by Commit, together with version 0, so that the file's stamp
    // shows exactly this time.
    modified_at_ = stamp.ModifiedSeconds;
    return true;
  }

  void Append(TextView bytes) override {
    std::lock_guard lock(env_.mutex_);
    // bytes_ is what Commit writes; the node gets a full copy after each append, so the unfinished
    // temporary can be seen in the tree with its content so far.
    bytes_.append(bytes);
    if (std::optional<Text> temporary = NowLocked(temporary_))
      env_.nodes_[*temporary].bytes = bytes_;
  }

  void Commit() override {
    std::lock_guard lock(env_.mutex_);
    // Both names are worked out anew under the lock, since the folder may have moved since the
    // replacement began. The checks that follow come before the first change to the tree, so a
    // throw leaves the target as it was and the destructor clears the temporary.
    std::optional<Text> target_path = NowLocked(path_);
    std::optional<Text> temporary = NowLocked(temporary_);
    if (!target_path || !temporary) {
      throw FileError(FileErrorKind::kCannotCreate, path_, "No such file or directory");
    }
    auto target = env_.nodes_.find(*target_path);
    // A new version may replace only the version that was read: a missing target or a different
    // stamp is a change by someone else. A backup skips this test and takes the name whatever is
    // there now.
    if (role_ == ReplacementRole::kNewVersion &&
        (target == env_.nodes_.end() ||
         !env_.StampOfLocked(target->second).IsSameVersion(original_))) {
      throw ChangedError(path_, path_);
    }
    auto temporary_node = env_.nodes_.find(*temporary);
    if (temporary_node == env_.nodes_.end()) {
      throw FileError(FileErrorKind::kCannotCreate, path_, "No such file or directory");
    }
    // A second name shares its inode with the file, and WriteFile updates the nodes of one inode
    // together. A write since the file was read therefore shows in the temporary's own stamp.
    if (!second_name_of_.empty() &&
        !env_.StampOfLocked(temporary_node->second).IsSameVersion(original_)) {
      throw ChangedError(second_name_of_, second_name_of_);
    }
    // The temporary's file takes the name: a new file where the old was.
    Node moved = temporary_node->second;
    // A written copy drops the temporary's hidden attribute and starts at version 0, which makes
    // its stamp agree with WrittenStamp. A second name skips this and keeps the node unchanged, as
    // it is the file itself.
    if (second_name_of_.empty()) {
      moved.attributes = 0;
      moved.bytes = bytes_;
      moved.version = 0;
      moved.written_at = modified_at_;
      moved.permission_bits = original_.PermissionBits;
    }
    // moved is a copy because erasing destroys the node it came from. It keeps the temporary's
    // inode, so a written copy is a different file from the one that had the name.
    env_.nodes_.erase(temporary_node);
    env_.nodes_[*target_path] = moved;
    env_.committed_.push_back(*target_path);
    // Set last, once the tree has changed: it tells the destructor that there is no temporary left
    // to erase.
    committed_ = true;
  }

 private:
  // Where `path`, begun in the folder, is now; nullopt once the folder is gone.
  std::optional<Text> NowLocked(const Text& path) const {
    if (folder_inode_ == 0) return path;  // a folder the tree never held, such as "/"
    std::optional<Text> folder = env_.PathOfFolderLocked(folder_inode_);
    if (!folder) return std::nullopt;
    // Swaps the folder's old path for its present one: with folder_ "/a/b", path "/a/b/f" and the
    // folder now at "/c", the result is "/c" plus "/f".
    return *folder + path.substr(folder_.size());
  }

  MemEnv& env_;
  Text path_;
  Text temporary_;
  FileStamp original_;
  ReplacementRole role_;
  const Text folder_;
  const std::uint64_t folder_inode_;
  Text second_name_of_;
  std::uint64_t temporary_inode_;
  Text bytes_;
  std::int64_t modified_at_ = kWrittenAt;  // a new file's time, unless taken
  bool committed_ = false;
};

Text MemEnv::Normalized(TextView path) {
  // Drops trailing separators so that one entry has one key: "/a//" becomes "/a". The size test
  // keeps the root "/" from becoming empty.
  Text normalized(path);
  while (normalized.size() > 1 && normalized.back() == kPathSeparator) normalized.pop_back();
  return normalized;
}

void MemEnv::AddFolderLocked(const Text& path, std::uint32_t attributes) {
  auto [parent, name] = SplitLast(path);
  // Missing parents are made first, without attributes. The recursion ends at an empty parent, at
  // one already in the tree, or at the root, which is its own parent.
  if (!parent.empty() && parent != path && nodes_.find(parent) == nodes_.end()) {
    AddFolderLocked(parent, 0);
  }
  Node& node = nodes_[path];
  node.is_folder = true;
  node.attributes = attributes;
  node.inode = next_inode_++;
}

// Bound to its folder's inode, not its path: like a directory descriptor, it
// follows the folder where it is moved, and reaches nothing once the folder
// is gone.
class MemEnv::MemFolder final : public Folder {
 public:
  MemFolder(MemEnv& env, std::uint64_t inode, Text shown)
      : env_(env), inode_(inode), shown_(std::move(shown)) {}

  // The path given at opening, which a later move does not change; the calls below find the real
  // place by the inode.
  const Text& Path() const override { return shown_; }

  std::vector<Text> ListNames(TextView mask) override {
    std::lock_guard lock(env_.mutex_);
    std::optional<Text> here = WhereLocked();
    // A folder that is gone lists as empty. Methods that look things up answer with an empty
    // result in that case, while those that change entries go through ReachedLocked and throw.
    return here ? env_.ListNamesLocked(*here, mask) : std::vector<Text>{};
  }
  std::vector<DirEntry> ListSubfolders() override {
    std::lock_guard lock(env_.mutex_);
    std::optional<Text> here = WhereLocked();
    return here ? env_.ListSubfoldersLocked(*here) : std::vector<DirEntry>{};
  }
  std::shared_ptr<Folder> OpenSubfolder(const DirEntry& entry, TextView path) override {
    std::lock_guard lock(env_.mutex_);
    std::optional<Text> here = env_.PathOfFolderLocked(inode_);
    if (!here) return nullptr;
    // Opened by its name, as the host does: whatever folder is there now, and
    // never a link.
    auto node = env_.nodes_.find(Inside(*here, entry.Name));
    if (node == env_.nodes_.end() || !node->second.is_folder ||
        (node->second.attributes & kAttrReparsePoint) != 0) {
      return nullptr;
    }
    // Then it must be the folder that was listed.
    if (node->second.inode != entry.Id.Index) return nullptr;
    return std::make_shared<MemFolder>(env_, node->second.inode, Text(path));
  }
  std::unique_ptr<FileSource> OpenSource(TextView name) override {
    std::lock_guard lock(env_.mutex_);
    std::optional<Text> here = WhereLocked();
    return here ? env_.OpenSourceLocked(Inside(*here, name)) : nullptr;
  }
  void CheckReplaceable(TextView name, const FileSource* as_opened = nullptr) override {
    std::lock_guard lock(env_.mutex_);
    const Text path = Inside(ReachedLocked(name), name);
    // Without an opened source the entry now at the path is examined, and a missing one passes.
    // With a source the permission bits it had when opened decide, and the tree is not consulted
    // again.
    if (as_opened == nullptr) {
      env_.CheckReplaceableLocked(path);
    } else {
      CheckReplaceableAsOpened(path, as_opened->Stamp());
    }
  }
  // Folders here have no write right of their own: only an injected fault
  // refuses a creation.
  bool MayCreateEntries() override { return true; }
  bool AreOneFile(TextView name, TextView other) override {
    std::lock_guard lock(env_.mutex_);
    std::optional<Text> here = WhereLocked();
    if (!here) return false;
    auto first = env_.nodes_.find(Inside(*here, name));
    auto second = env_.nodes_.find(Inside(*here, other));
    // Two names are one file when their nodes share an inode. Testing one of them for being a
    // folder is enough, as files and folders draw inodes from the same counter.
    return first != env_.nodes_.end() && second != env_.nodes_.end() && !first->second.is_folder &&
           first->second.inode == second->second.inode;
  }
  void SplitSecondName(TextView name, TextView backup_name) override {
    // No lock is taken here: the helper calls back into this folder's AreOneFile, OpenSource and
    // BeginReplacement, which lock the mutex themselves.
    SplitSecondNameByCopy(*this, env_, name, backup_name);
  }
  std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                    ReplacementRole role) override {
    std::lock_guard lock(env_.mutex_);
    const Text path = Inside(ReachedLocked(name), name);
    const Source& source = SourceOfThisEnv<Source>(original, path);
    // A new version is judged by the stamp of the source that was read. The check for a backup is
    // made by path in BeginReplacementLocked.
    if (role == ReplacementRole::kNewVersion) CheckReplaceableAsOpened(path, source.Stamp());
    return env_.BeginReplacementLocked(path, source.Stamp(), role);
  }
  std::unique_ptr<FileReplacement> BeginSecondName(TextView name, TextView source_name,
                                                   const FileSource& source) override {
    std::lock_guard lock(env_.mutex_);
    std::optional<Text> here = WhereLocked();
    if (!here) return nullptr;
    return env_.BeginSecondNameLocked(Inside(*here, name), Inside(*here, source_name),
                                      source.Stamp());
  }
  void RemoveAbandonedTemporaries() override {
    std::lock_guard lock(env_.mutex_);
    if (std::optional<Text> here = WhereLocked()) env_.RemoveAbandonedTemporariesLocked(*here);
  }

  ~MemFolder() override {
    // Dropping the handle is how the lock is let go; there is no separate call for it.
    if (!holds_lock_) return;
    std::lock_guard lock(env_.mutex_);
    env_.locked_folders_.erase(inode_);
    // Waiters for different folders share this one condition variable, so waking a single one
    // could pick a waiter whose folder is still locked and leave the right one asleep.
    env_.lock_freed_.notify_all();
  }
  std::shared_ptr<Folder> OpenPrivateSubfolder(TextView name, bool create) override {
    std::lock_guard lock(env_.mutex_);
    std::optional<Text> here = WhereLocked();
    if (!here) return nullptr;
    const Text path = Inside(*here, name);
    auto node = env_.nodes_.find(path);
    // A read-only folder stands for one the process may not write, or
    // whose host refuses the entry.
    if (node == env_.nodes_.end() && create &&
        (env_.nodes_.at(*here).attributes & kAttrReadOnly) == 0) {
      // The new folder is hidden; one that was already there keeps its attributes. The lookup is
      // repeated afterwards because node still stands at the end of the map.
      env_.AddFolderLocked(path, kAttrHidden);
      node = env_.nodes_.find(path);
    }
    if (node == env_.nodes_.end() || !node->second.is_folder ||
        (node->second.attributes & kAttrReparsePoint) != 0) {
      return nullptr;
    }
    return std::make_shared<MemFolder>(env_, node->second.inode, PathOf(name));
  }
  bool TakeExclusiveLock(bool wait) override {
    std::unique_lock lock(env_.mutex_);
    // A handle that holds the lock gets it again at once; otherwise it would wait for itself to
    // let go.
    if (holds_lock_) return true;
    if (wait) {
      // The wait releases the mutex, so other calls go on meanwhile. The lock is kept by inode,
      // which makes two handles on one folder exclude each other even if they were opened under
      // different paths.
      env_.lock_freed_.wait(lock, [&] { return env_.locked_folders_.count(inode_) == 0; });
    } else if (env_.locked_folders_.count(inode_) != 0) {
      return false;
    }
    // Checked after the wait, during which the folder may have been removed; a folder that is gone
    // is not locked.
    if (!WhereLocked()) return false;
    env_.locked_folders_.insert(inode_);
    holds_lock_ = true;
    return true;
  }
  bool LinkInto(TextView source_name, const FileSource& source, Folder& into, TextView new_name,
                bool only_name) override {
    std::lock_guard lock(env_.mutex_);
    std::optional<Text> here = WhereLocked();
    // The cast requires `into` to be a MemFolder; another kind of Folder must not be passed here
    // or to MoveInto.
    std::optional<Text> there = static_cast<MemFolder&>(into).WhereLocked();
    if (!here || !there || env_.links_refused_) return false;
    auto file = env_.nodes_.find(Inside(*here, source_name));
    // The link is made only while the file is still the version the source read. With only_name
    // the file must have one name besides second names: "a" alone passes, "a" and "b" together
    // give 2 and are refused.
    if (file == env_.nodes_.end() || file->second.is_folder ||
        !env_.StampOfLocked(file->second).IsSameVersion(source.Stamp()) ||
        (only_name &&
         env_.NamesOfInodeLocked(file->second.inode, /*but_second_names=*/true) != 1)) {
      return false;
    }
    const Text linked = Inside(*there, new_name);
    // A hard link is a second node with the same inode and its own copy of the bytes. WriteFile
    // keeps such nodes in step by looking for the inode.
    env_.nodes_[linked] = file->second;
    return true;
  }
  std::optional<FileStamp> StampOf(TextView name) override {
    std::lock_guard lock(env_.mutex_);
    std::optional<Text> here = WhereLocked();
    if (!here) return std::nullopt;
    auto node = env_.nodes_.find(Inside(*here, name));
    if (node == env_.nodes_.end() || node->second.is_folder ||
        (node->second.attributes & (kAttrSystem | kAttrReparsePoint)) != 0) {
      return std::nullopt;
    }
    return env_.StampOfLocked(node->second);
  }
  void MoveInto(TextView name, Folder& into, TextView new_name) override {
    std::lock_guard lock(env_.mutex_);
    // Both folders are resolved before anything changes, so an error about either leaves the entry
    // where it was.
    const Text from = Inside(ReachedLocked(name), name);
    const Text to = Inside(static_cast<MemFolder&>(into).ReachedLocked(new_name), new_name);
    auto node = env_.nodes_.find(from);
    if (node == env_.nodes_.end()) {
      throw FileError(FileErrorKind::kCannotCreate, into.PathOf(new_name),
                      "No such file or directory");
    }
    // Copied out before the erase, which destroys the node. The inode goes along, so the entry
    // stays the same file under its new name.
    Node moved = node->second;
    env_.nodes_.erase(node);
    env_.nodes_[to] = moved;
  }
  void RemoveEntry(TextView name) override {
    std::lock_guard lock(env_.mutex_);
    const Text path = Inside(ReachedLocked(name), name);
    auto node = env_.nodes_.find(path);
    // An entry that is already gone is no error, unlike a folder that is gone, for which
    // ReachedLocked has thrown above.
    if (node == env_.nodes_.end()) return;
    if (node->second.is_folder) {
      // The separator at the end keeps siblings out: "/a/bc" does not count as content of "/a/b".
      const Text below = path + kPathSeparator;
      for (const auto& [other, ignored] : env_.nodes_) {
        if (other.starts_with(below)) {
          throw FileError(FileErrorKind::kCannotCreate, PathOf(name), "Directory not empty");
        }
      }
    }
    env_.nodes_.erase(path);
  }
  std::optional<FileId> Id() const override { return FileId{1, inode_}; }
  std::unique_ptr<FileReplacement> BeginPrivateFile(TextView name) override {
    std::lock_guard lock(env_.mutex_);
    // The stamp carries nothing but the mode 0600, which Commit gives to the finished file. The
    // backup role spares it the comparison with a version read, as there is none.
    return env_.BeginReplacementLocked(Inside(ReachedLocked(name), name),
                                       FileStamp{.PermissionBits = 0600}, ReplacementRole::kBackup);
  }

 private:
  std::optional<Text> WhereLocked() const { return env_.PathOfFolderLocked(inode_); }
  // Where the folder is now, or an error naming `name` once it is gone.
  Text ReachedLocked(TextView name) const {
    std::optional<Text> here = WhereLocked();
    if (!here) {
      throw FileError(FileErrorKind::kCannotCreate, PathOf(name), "No such file or directory");
    }
    return *here;
  }
  static Text Inside(Text folder, TextView name) {
    // The root already ends in a separator: "/" and "f" must give "/f", since "//f" would match no
    // key in the tree.
    if (folder.empty() || folder.back() != kPathSeparator) folder.push_back(kPathSeparator);
    folder.append(name);
    return folder;
  }

  MemEnv& env_;
  const std::uint64_t inode_;
  const Text shown_;
  bool holds_lock_ = false;  // under env_.mutex_
};

std::optional<Text> MemEnv::PathOfFolderLocked(std::uint64_t inode) const {
  // Searches the whole tree, as paths are the keys and inodes are not. This lookup is what lets
  // handles and replacements follow a renamed folder.
  for (const auto& [path, node] : nodes_) {
    if (node.inode == inode && node.is_folder) return path;
  }
  return std::nullopt;
}

void MemEnv::Rename(TextView from, TextView to) {
  std::lock_guard lock(mutex_);
  const Text old_path = Normalized(from);
  const Text new_path = Normalized(to);
  const Text below = old_path + kPathSeparator;
  // Entries are taken out first and put back after the walk. Inserting during it could meet moved
  // entries again, as when "/a" becomes "/a/b" and the new paths still start with "/a/".
  std::vector<std::pair<Text, Node>> moved;
  for (auto entry = nodes_.begin(); entry != nodes_.end();) {
    if (entry->first == old_path || entry->first.starts_with(below)) {
      // Keeps the part after the old path: with "/a" renamed to "/b", "/a/f" becomes "/b" plus
      // "/f". Inodes are unchanged, so open folders stay valid.
      moved.emplace_back(new_path + entry->first.substr(old_path.size()), std::move(entry->second));
      entry = nodes_.erase(entry);
    } else {
      ++entry;
    }
  }
  for (auto& [path, node] : moved) nodes_[path] = std::move(node);
}

void MemEnv::Link(TextView from, TextView to) {
  std::lock_guard lock(mutex_);
  auto file = nodes_.find(Normalized(from));
  if (file == nodes_.end() || file->second.is_folder) return;
  // The copied node keeps its inode, and that makes the two names one file.
  nodes_[Normalized(to)] = file->second;
}

std::shared_ptr<Folder> MemEnv::OpenFolder(TextView path) {
  std::lock_guard lock(mutex_);
  if (path.empty()) return nullptr;
  const Text folder = Normalized(path);
  auto node = nodes_.find(folder);
  // The run's own folder may be a link: that is the user's choice.
  if (node == nodes_.end() || !node->second.is_folder) return nullptr;
  return std::make_shared<MemFolder>(*this, node->second.inode, Text(path));
}

void MemEnv::SetStateFolder(TextView path) {
  std::lock_guard lock(mutex_);
  state_folder_ = Normalized(path);
}

std::shared_ptr<Folder> MemEnv::OpenStateFolder(bool create) {
  {
    // The inner block ends the lock before OpenFolder takes the same mutex.
    std::lock_guard lock(mutex_);
    if (state_folder_.empty()) return nullptr;
    if (create && nodes_.find(state_folder_) == nodes_.end()) AddFolderLocked(state_folder_, 0);
  }
  return OpenFolder(state_folder_);
}

void MemEnv::AddFolder(TextView path, std::uint32_t attributes) {
  std::lock_guard lock(mutex_);
  AddFolderLocked(Normalized(path), attributes);
}

void MemEnv::WriteFile(TextView path, TextView bytes, std::uint32_t attributes) {
  std::lock_guard lock(mutex_);
  Text file = Normalized(path);
  auto [parent, name] = SplitLast(file);
  if (!parent.empty() && nodes_.find(parent) == nodes_.end()) AddFolderLocked(parent, 0);
  Node& node = nodes_[file];
  node.is_folder = false;
  node.attributes = attributes;
  node.bytes = bytes;
  // An existing file keeps its inode, as a write in place does, whereas a committed replacement
  // brings a new one.
  if (node.inode == 0) node.inode = next_inode_++;
  // The version is part of the modified time in StampOfLocked, so a write shows as one second
  // later even when the size stays the same.
  ++node.version;
  // Every other name of the file is the same file.
  for (auto& [other_path, other] : nodes_) {
    if (other.inode == node.inode && other_path != file) {
      other.bytes = node.bytes;
      other.version = node.version;
    }
  }
}

void MemEnv::Remove(TextView path) {
  std::lock_guard lock(mutex_);
  const Text removed = Normalized(path);
  // With the separator added, removing "/a" takes "/a/f" along but leaves "/ab".
  const Text below = removed + kPathSeparator;
  std::erase_if(nodes_, [&](const auto& entry) {
    return entry.first == removed || entry.first.starts_with(below);
  });
}

std::optional<Text> MemEnv::FileBytes(TextView path) const {
  std::lock_guard lock(mutex_);
  auto node = nodes_.find(Normalized(path));
  if (node == nodes_.end() || node->second.is_folder) return std::nullopt;
  return node->second.bytes;
}

bool MemEnv::Exists(TextView path) const {
  std::lock_guard lock(mutex_);
  return nodes_.count(Normalized(path)) != 0;
}

std::vector<Text> MemEnv::AllPaths() const {
  std::lock_guard lock(mutex_);
  std::vector<Text> paths;
  for (const auto& [path, node] : nodes_) paths.push_back(path);
  return paths;
}

std::vector<Text> MemEnv::CommittedPaths() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

bool MemEnv::HasTemporaries() const {
  std::lock_guard lock(mutex_);
  // Goes by the names alone, so temporaries of replacements still under way count as well as
  // abandoned ones.
  return std::any_of(nodes_.begin(), nodes_.end(), [](const auto& entry) {
    const Text name = SplitLast(entry.first).second;
    return IsTemporaryName(name) || IsSecondName(name);
  });
}

std::vector<Text> MemEnv::EnumeratedPatterns() const {
  std::lock_guard lock(mutex_);
  return enumerated_;
}

void MemEnv::SetPermissionBits(TextView path, std::uint32_t bits) {
  std::lock_guard lock(mutex_);
  Node& node = nodes_[Normalized(path)];
  node.permission_bits = bits;
  // Counted apart from the version: a change of mode moves the changed time of the stamp and
  // leaves the modified time alone, as on Linux.
  ++node.status_changes;
}

std::uint32_t MemEnv::PermissionBits(TextView path) const {
  std::lock_guard lock(mutex_);
  auto node = nodes_.find(Normalized(path));
  return node == nodes_.end() ? 0 : node->second.permission_bits;
}

void MemEnv::SetModifiedTime(TextView path, std::int64_t seconds_since_1970) {
  std::lock_guard lock(mutex_);
  Node& node = nodes_[Normalized(path)];
  // StampOfLocked adds the version back. For time 1000 at version 3 this stores 997, which reads
  // as 1000 now and as 1001 after the next write.
  node.written_at = seconds_since_1970 - static_cast<std::int64_t>(node.version);
}

// The one rule of both checks, as the Linux host's: the owner's write bit,
// which a read-only entry lacks.
void MemEnv::CheckReplaceableAsOpened(TextView path, const FileStamp& stamp) {
  // A mode of 0444 is refused and 0644 passes. Entries with the read-only attribute arrive here
  // with their write bits already cleared by StampOfLocked.
  if ((stamp.PermissionBits & 0200) == 0) {
    throw FileError(FileErrorKind::kCannotCreate, path, "read-only");
  }
}

FileStamp MemEnv::StampOfLocked(const Node& node) const {
  // Times are made from counters, not from a clock, so the same steps give the same stamps. The
  // read-only attribute clears the three write bits: 0644 is reported as 0444.
  return {.Device = 1,
          .Inode = node.inode,
          .Size = node.bytes.size(),
          .ModifiedSeconds = node.written_at + static_cast<std::int64_t>(node.version),
          .ChangedSeconds = static_cast<std::int64_t>(node.status_changes),
          .PermissionBits = (node.attributes & kAttrReadOnly) != 0 ? node.permission_bits & ~0222u
                                                                   : node.permission_bits};
}

std::vector<Text> MemEnv::ListNamesLocked(const Text& folder, TextView mask) {
  enumerated_.push_back(folder + kPathSeparator + Text(mask));
  std::vector<Text> names;
  for (const auto& [path, node] : nodes_) {
    auto [parent, name] = SplitLast(path);
    // Takes direct children, folders among them. The root is its own parent and would list itself
    // without the second test.
    if (parent == folder && path != folder && MatchesMask(mask, name)) names.push_back(name);
  }
  return names;
}

std::vector<DirEntry> MemEnv::ListSubfoldersLocked(const Text& folder) {
  enumerated_.push_back(folder + kPathSeparator);
  std::vector<DirEntry> entries;
  for (const auto& [path, node] : nodes_) {
    auto [parent, name] = SplitLast(path);
    if (parent != folder || path == folder || !node.is_folder) continue;
    // The inode goes into the entry's Id, which OpenSubfolder compares to make sure it opens the
    // folder that was listed. Links keep their reparse attribute here and are turned away there.
    entries.push_back({name, node.attributes | kAttrDirectory, FileId{1, node.inode}});
  }
  return entries;
}

std::unique_ptr<FileSource> MemEnv::OpenSourceLocked(const Text& path) {
  auto node = nodes_.find(path);
  if (node == nodes_.end() || node->second.is_folder ||
      (node->second.attributes & kAttrSystem) != 0 ||
      !IsRewritableTime(StampOfLocked(node->second).ModifiedSeconds)) {
    return nullptr;
  }
  FileStamp stamp = StampOfLocked(node->second);
  // StampOfLocked leaves Names alone because counting them takes a walk over the tree; it is
  // filled in here, for an opened source.
  stamp.Names = static_cast<std::uint32_t>(NamesOfInodeLocked(node->second.inode));
  return std::make_unique<Source>(node->second.bytes, stamp);
}

void MemEnv::CheckReplaceableLocked(TextView path) const {
  auto node = nodes_.find(Normalized(path));
  // A name that is not there yet has nothing to protect, so it passes.
  if (node == nodes_.end()) return;
  if (node->second.is_folder) throw FileError(FileErrorKind::kCannotCreate, path, "a folder");
  CheckReplaceableAsOpened(path, StampOfLocked(node->second));
}

void MemEnv::GiveSecondNames() {
  std::lock_guard lock(mutex_);
  second_names_ = true;
}

void MemEnv::RefuseLinks() {
  std::lock_guard lock(mutex_);
  links_refused_ = true;
}

void MemEnv::SetOpenFileLimit(std::size_t limit) {
  std::lock_guard lock(mutex_);
  open_file_limit_ = limit;
}

std::size_t MemEnv::OpenFileLimit() const {
  std::lock_guard lock(mutex_);
  return open_file_limit_;
}

std::size_t MemEnv::NamesOfInodeLocked(std::uint64_t inode, bool but_second_names) const {
  return static_cast<std::size_t>(std::count_if(nodes_.begin(), nodes_.end(), [&](const auto& e) {
    // Leaves out names that start with kSecondNamePrefix when asked, so a link still waiting for
    // its final name does not count as another name of the file.
    if (but_second_names && SplitLast(e.first).second.starts_with(kSecondNamePrefix)) return false;
    return !e.second.is_folder && e.second.inode == inode;
  }));
}

MemEnv::Tree MemEnv::Nodes() const {
  std::lock_guard lock(mutex_);
  return nodes_;
}

std::unique_ptr<MemEnv> MemEnv::WithNodes(Tree nodes) const {
  std::lock_guard lock(mutex_);
  auto env = std::make_unique<MemEnv>();
  env->nodes_ = std::move(nodes);
  // The counters go along with the tree, so new inodes and temporary names do not repeat those
  // already in it. Live temporaries and folder locks are not carried over: temporaries in the
  // copied tree count as abandoned, as if the process that made them had ended.
  env->next_inode_ = next_inode_;
  env->next_temporary_ = next_temporary_;
  env->second_names_ = second_names_;
  env->links_refused_ = links_refused_;
  env->open_file_limit_ = open_file_limit_;
  env->state_folder_ = state_folder_;
  return env;
}

void MemEnv::RemoveAbandonedTemporariesLocked(const Text& folder) {
  std::vector<Text> abandoned;
  for (const auto& [path, node] : nodes_) {
    auto [parent, name] = SplitLast(path);
    const bool second_name = IsSecondName(name);
    // Live temporaries belong to a Replacement that still exists and must stay, or its Commit
    // would find nothing to move.
    if (parent != folder || (!second_name && !IsTemporaryName(name)) || node.is_folder ||
        live_temporaries_.count(node.inode) != 0) {
      continue;
    }
    // A second name whose file has since taken a new version is the only
    // old version left: its backup never got its name. It is kept.
    if (second_name && NamesOfInodeLocked(node.inode) < 2) continue;
    // Collected first and erased after the loop, since erasing the current entry would break the
    // walk over nodes_.
    abandoned.push_back(path);
  }
  for (const Text& path : abandoned) nodes_.erase(path);
}

std::unique_ptr<FileReplacement> MemEnv::BeginSecondNameLocked(const Text& path,
                                                               const Text& source_path,
                                                               const FileStamp& source) {
  // Null here and below means that no second name was made and the tree is unchanged; an entry
  // that may not be replaced throws instead.
  if (!second_names_) return nullptr;
  CheckReplaceableLocked(path);
  auto file = nodes_.find(source_path);
  // The host links first and then looks: the file's names once linked.
  if (file == nodes_.end() || file->second.is_folder ||
      !MaySecondNameStand(NamesOfInodeLocked(file->second.inode) + 1, StampOfLocked(file->second),
                          source)) {
    return nullptr;
  }
  auto [folder, name] = SplitLast(path);
  Text temporary = folder;
  if (!temporary.empty() && temporary.back() != kPathSeparator) temporary.push_back(kPathSeparator);
  // The counter is shared with the temporaries of written copies, so within one env no number is
  // given out twice.
  temporary += Text(kSecondNamePrefix) + std::to_string(100000 + next_temporary_++);
  Node linked = file->second;
  nodes_[temporary] = linked;
  // This is the inode of the file itself, which the second name shares; while it is listed,
  // cleanup leaves the link alone.
  live_temporaries_.insert(linked.inode);
  auto folder_node = nodes_.find(folder);
  const std::uint64_t folder_inode = folder_node == nodes_.end() ? 0 : folder_node->second.inode;
  return std::make_unique<Replacement>(*this, path, std::move(temporary), source,
                                       ReplacementRole::kBackup, folder, folder_inode, source_path);
}

std::unique_ptr<FileReplacement> MemEnv::BeginReplacementLocked(const Text& path,
                                                                const FileStamp& original,
                                                                ReplacementRole role) {
  // A new version's file was checked as it was opened.
  if (role == ReplacementRole::kBackup) CheckReplaceableLocked(path);
  // Normalized before it is split, as a trailing separator would leave the last name empty and put
  // the temporary inside the target.
  Text file = Normalized(path);
  auto [folder, name] = SplitLast(file);
  Text temporary = folder;
  if (!temporary.empty() && temporary.back() != kPathSeparator) temporary.push_back(kPathSeparator);
  temporary += Text(kTemporaryPrefix) + std::to_string(100000 + next_temporary_++);
  Node& node = nodes_[temporary];
  node.attributes = kAttrHidden;
  node.inode = next_inode_++;
  // Entered under the same lock that added the node, so a cleanup cannot run between the two. The
  // node must also exist before the Replacement is built, whose constructor looks up its inode.
  live_temporaries_.insert(node.inode);
  auto folder_node = nodes_.find(folder);
  // An inode of 0 marks a folder with no node in the tree; the replacement then uses its paths
  // unchanged and does not follow moves.
  const std::uint64_t folder_inode = folder_node == nodes_.end() ? 0 : folder_node->second.inode;
  return std::make_unique<Replacement>(*this, file, std::move(temporary), original, role, folder,
                                       folder_inode);
}

void SplitSecondNameByCopy(Folder& folder, Env& env, TextView name, TextView backup_name) {
  // Two names that are already separate files need no split. Where they are one, the backup name
  // gets a copy of its own, so that a later write in place through the other name does not alter
  // the backup.
  if (!folder.AreOneFile(name, backup_name)) return;
  std::unique_ptr<FileSource> source = folder.OpenSource(backup_name);
  if (!source) return;
  std::unique_ptr<FileReplacement> copy =
      folder.BeginReplacement(backup_name, *source, ReplacementRole::kBackup);
  char bytes[4096];
  while (std::size_t got = source->Read(bytes, sizeof bytes)) copy->Append(TextView(bytes, got));
  copy->Close();
  // The order matters: the copy is complete and closed, and made durable, before Commit lets it
  // take the backup's name. The second call follows the change of name. Until Commit, the backup
  // name still leads to the shared file.
  env.MakeDurable({&folder});
  copy->Commit();
  env.MakeDurable({&folder});
}

}  // namespace quillane
