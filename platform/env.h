// The file system as the engine sees it, behind one interface so that each
// host supplies its own. A run reaches its files only through Folder handles:
// the folder the user chose is resolved once, and everything below it is an
// entry of a folder held open, never a path resolved again, so that a folder
// renamed or swapped for a link during a run leads nowhere. Every failure is
// a FileError.
//
// Threads. Env and Folder may be used from several threads at once: while
// the scan lists a folder and opens its subfolders, workers open files and
// create new versions in it, and the commit thread puts them in place. A
// FileSource and a FileReplacement are used by one thread at a time, but pass
// between threads: a file is read and its new version written on a worker, the
// new version committed on the commit thread, and the source closed on a
// closing thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/path.h"
#include "platform/text.h"

namespace quillane {

// Attribute bits of a directory entry. On a host without such bits they are
// derived: see the host's Env for how.
enum FileAttribute : std::uint32_t {
  kAttrReadOnly = 1,
  kAttrHidden = 2,
  kAttrSystem = 4,
  kAttrVolumeLabel = 8,
  kAttrDirectory = 16,
  kAttrArchive = 32,
  kAttrReparsePoint = 1024,
};

// Which file or folder an entry is on its volume (device and inode, or volume
// serial and file index): what a folder listed earlier must still be when it
// is entered.
struct FileId {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  bool operator==(const FileId&) const = default;
};

// An entry as ListSubfolders gives it.
struct DirEntry {
  Text Name;  // the entry's name alone, without its folder
  std::uint32_t Attributes = 0;
  FileId Id;  // as listed
};

// What identifies one version of a file, taken from the same status call that
// checked it: a commit compares it with what is there just before the new
// version goes in place, and a new version takes its permissions from it.
struct FileStamp {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  // Seconds and nanoseconds apart: a count of nanoseconds would not hold
  // every time a file system can store.
  std::int64_t ModifiedSeconds = 0;
  std::uint32_t ModifiedNanoseconds = 0;
  // When the file's status last changed (its mode, owner, ACL, extended
  // attributes or names, as well as its bytes), where the host keeps it.
  std::int64_t ChangedSeconds = 0;
  std::uint32_t ChangedNanoseconds = 0;
  // The host's own word for what may be done with the file: the mode bits
  // (07777) on POSIX, the attribute word (FILE_ATTRIBUTE_*) on Windows.
  std::uint32_t PermissionBits = 0;
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;
  // How many names (hard links) the file has; 0 where the host does not say.
  std::uint32_t Names = 0;

  // The same version: neither replaced, nor written, nor given other rights
  // since.
  bool IsSameVersion(const FileStamp& other) const {
    return Device == other.Device && Inode == other.Inode && Size == other.Size &&
           ModifiedSeconds == other.ModifiedSeconds &&
           ModifiedNanoseconds == other.ModifiedNanoseconds &&
           ChangedSeconds == other.ChangedSeconds && ChangedNanoseconds == other.ChangedNanoseconds;
  }
};

// A plain file opened for reading, read front to back in pieces of the
// caller's size, so that no file is ever held whole. Other writers are
// refused where the host can refuse them.
class FileSource {
 public:
  virtual ~FileSource() = default;
  // The file as it was when it was opened.
  virtual const FileStamp& Stamp() const = 0;
  // Fills up to `size` bytes at `into` and returns how many; 0 at the end.
  // Throws FileError kReadFailed.
  virtual std::size_t Read(char* into, std::size_t size) = 0;
  // Starts reading from the first byte again. Throws FileError kReadFailed.
  virtual void Rewind() = 0;
  // Whether ReadAt may be called, from several threads at once and beside
  // Read: a large file is then read in pieces by several threads.
  virtual bool ReadsAtOffsets() const { return false; }
  // Fills up to `size` bytes at `into` from byte `offset` of the file,
  // without moving where Read goes on; 0 at the end. Only where
  // ReadsAtOffsets(). Throws FileError kReadFailed.
  virtual std::size_t ReadAt(std::uint64_t /*offset*/, char* /*into*/, std::size_t /*size*/) {
    return 0;
  }
  // Whether the file may stay open while a new version is put in its place.
  // Then the old version's storage is freed only when the source is
  // destroyed, which can happen away from the commit's path.
  virtual bool MayStayOpenDuringReplacement() const { return false; }
};

// What a new version stands in for, which decides what Commit checks.
enum class ReplacementRole {
  // The new version of the file that was read: Commit refuses it when the
  // file is no longer the version its stamp describes (FileError kChanged).
  kNewVersion,
  // A copy of the file that was read, written beside it under another name.
  kBackup,
};

// A new version of one file, written aside and invisible until Commit puts it
// in the file's place in one step. Destroying it uncommitted removes what was
// written and leaves the file as it was.
class FileReplacement {
 public:
  virtual ~FileReplacement() = default;
  // Throws FileError kWriteFailed, naming the file being replaced.
  virtual void Append(TextView bytes) = 0;
  // Makes the new version, still empty, a copy of every byte of `source` (a
  // source of the same Env) that shares the file's storage until either is
  // written (a reflink), where the file system offers one. False, with
  // nothing written, where it does not: the caller then appends the bytes.
  virtual bool ShareBytesOf(const FileSource& source) {
    (void)source;
    return false;
  }
  // Gives the new version, once its last byte is written, the modification
  // time of `stamp` in place of the time of its writing: for a copy that
  // stands for that version. Asked before Close. False, with nothing done,
  // where the host cannot.
  virtual bool TakeModifiedTime(const FileStamp& stamp) {
    (void)stamp;
    return false;
  }
  // Writes out whatever is still buffered and lets go of the open file, so
  // that many replacements can wait for Commit. Throws FileError kWriteFailed.
  virtual void Close() {}
  // What it stands in for: a batch puts its backups in place, and makes them
  // durable, before any of its files takes its new version. A host that
  // cannot tell keeps the one order of the batch, backups among the files.
  virtual ReplacementRole Role() const { return ReplacementRole::kNewVersion; }
  // The stamp the new version will have in place, once closed: what a later
  // look at the file compares with to tell whether anyone wrote it since.
  // Nullopt where the host cannot tell.
  virtual std::optional<FileStamp> WrittenStamp() const { return std::nullopt; }
  // For a backup that is its file under a second name (see
  // Folder::BeginSecondName): the entry names, in its folder, of the
  // backup and of its file, which are one file once the backup is in place.
  // Nullopt for anything else.
  struct SecondName {
    Text Backup;
    Text File;
  };
  virtual std::optional<SecondName> AsSecondName() const { return std::nullopt; }
  // Puts the new version in place in one step. For a crash of the machine to
  // leave the old or the new version, the new one must be durable first (see
  // Env::MakeDurable). Throws FileError; the file is then still as it was.
  virtual void Commit() = 0;
};

// One folder, held open from the moment it is opened: every name given to it
// is one entry of it (never a path with separators), reached through the
// handle, so that the folder's own path may change or be swapped for a link
// without anything here following. Links are never followed below it: a file
// that is a link is passed over, and a replacement put in place at a link's
// name replaces the link, never what it points to. A Folder lives as long as
// its last holder: the replacements begun in it keep it.
class Folder {
 public:
  virtual ~Folder() = default;

  // The path it was reached by, for messages and the progress box: as typed
  // for the run's folder, and for a subfolder what its opener passed.
  virtual const Text& Path() const = 0;

  // The path of entry `name` as shown: Path(), then the separator unless
  // Path() ends with the separator byte (a plain byte test), then `name`.
  Text PathOf(TextView name) const {
    Text path(Path());
    if (!EndsWithSeparatorByte(path)) path.push_back(kPathSeparator);
    path.append(name);
    return path;
  }

  // The names of the entries whose names match `mask` ("*" is any run of
  // characters and "?" one character, matched without regard to case; a mask
  // ending in ".*" also matches names without a dot), of every kind: hidden
  // and system files, folders and links too, never "." or "..". Read
  // completely before it is returned, in the order the file system gives,
  // from the listing alone: an entry that vanished in between is given too,
  // and opening it finds it gone. A folder that can no longer be read gives
  // no names.
  virtual std::vector<Text> ListNames(TextView mask) = 0;

  // The entries that have the directory bit (folders, and links to folders),
  // never "." or "..", with their attribute bits and, for a folder, its
  // FileId, in the order the file system gives.
  virtual std::vector<DirEntry> ListSubfolders() = 0;

  // Opens the subfolder `entry` (as ListSubfolders gave it) if it is still
  // the folder that was listed: a directory, not a link or any other
  // redirection, with the same FileId. Null otherwise, or when it cannot be
  // opened: for the run it is a folder that does not exist. `path` is what
  // Path() of the subfolder will say.
  virtual std::shared_ptr<Folder> OpenSubfolder(const DirEntry& entry, TextView path) = 0;

  // Opens entry `name` for reading if it is an existing plain file that may
  // be rewritten: a regular file, not a link, last written in the years 1980
  // to 2107 (local time). Null for anything else, and for a file that vanished
  // since it was listed. Throws FileError kCannotOpen.
  virtual std::unique_ptr<FileSource> OpenSource(TextView name) = 0;

  // Throws FileError kCannotCreate when entry `name` may not be replaced: it
  // is read-only, a folder, or the process may not write it. Succeeds for a
  // name where nothing exists yet. With `as_opened` (a source opened from
  // that entry), the entry is judged as it was when the source was opened,
  // without looking at it again: the check BeginReplacement makes of a new
  // version's file.
  virtual void CheckReplaceable(TextView name, const FileSource* as_opened = nullptr) = 0;

  // Whether the process may create entries here, as every new version is
  // created beside its file first. Only asked, never tried: for a preview.
  virtual bool MayCreateEntries() = 0;

  // Starts a new version of entry `name`, standing in `role` for the file
  // that `original` (a source of this Env) has open, after the check of
  // CheckReplaceable: of the file as opened for kNewVersion, of whatever
  // stands at `name` now for kBackup. The new version gets the original's
  // owner, group, permission bits and access control list where the process
  // may set them: never wider rights than the original had. `original` stays
  // open until the replacement is closed. Throws FileError kCannotCreate.
  virtual std::unique_ptr<FileReplacement> BeginReplacement(TextView name,
                                                            const FileSource& original,
                                                            ReplacementRole role) = 0;

  // Starts a backup at entry `name` that is the file `source` has open (or
  // had: only its stamp is asked), read as entry `source_name`, under a
  // second name: no
  // byte is copied, and the backup keeps the file's rights and owner as they
  // are. For a caller whose backup holds exactly the file's bytes, and whose
  // file gets its new version in the same commit (else the backup would be
  // the live file). Null where the host cannot give a file a second name, or
  // where it should not (see MaySecondNameStand): the caller then writes a
  // copy through BeginReplacement. The checks and errors are those of
  // BeginReplacement for ReplacementRole::kBackup; besides, since the backup
  // is the file, Commit refuses it (kChanged, naming the file) once the file
  // is no longer the version read.
  virtual std::unique_ptr<FileReplacement> BeginSecondName(TextView name, TextView source_name,
                                                           const FileSource& source) = 0;

  // Whether entries `name` and `other` are one plain file under two names
  // (hard links), neither of them a link. False where either is missing, or
  // the host cannot tell.
  virtual bool AreOneFile(TextView name, TextView other) {
    (void)name;
    (void)other;
    return false;
  }

  // Where entry `backup_name` is entry `name` under a second name
  // (AreOneFile), makes it a file of its own: a copy of it (sharing its
  // storage where the file system offers that) with its rights, made durable
  // and then put in place in one step, so that a crash leaves the second
  // name or the whole copy; the new name is durable when it returns. Nothing
  // happens where the two are not one file. Throws FileError (kCannotOpen,
  // kReadFailed, kCannotCreate, kWriteFailed); the two are then still one.
  virtual void SplitSecondName(TextView name, TextView backup_name) {
    (void)name;
    (void)backup_name;
  }

  // Removes the temporary files that a killed run left here: those no live
  // writer holds any more. Best effort and silent.
  virtual void RemoveAbandonedTemporaries() = 0;

  // What the undo of a run needs beyond a run's own steps. Each name is one
  // entry of this folder (or of `into`, a folder of the same Env); nothing
  // here follows a link. A host that has not got one refuses it.

  // Opens the subfolder `name`, made first when `create` says so and it is
  // missing (hidden, where the host marks hidden entries). Null when it is
  // not a folder of its own (a link, a file), or cannot be made or opened.
  virtual std::shared_ptr<Folder> OpenPrivateSubfolder(TextView name, bool create) {
    (void)name;
    (void)create;
    return nullptr;
  }
  // Takes this folder's exclusive lock, across processes, held while this
  // handle lives; with `wait`, until it is free. False when another holds it
  // (and not waiting), or when the folder was removed meanwhile.
  virtual bool TakeExclusiveLock(bool wait) {
    (void)wait;
    return false;
  }
  // Gives the file that `source` (a source of this Env, opened from entry
  // `source_name`) has open a second name `new_name` in `into`, on the same
  // volume: nothing is copied. Only while `source_name` is still the version
  // read and, with `only_name`, the file had no other name when it was
  // opened; false, with nothing made, otherwise and where the host cannot
  // link.
  virtual bool LinkInto(TextView source_name, const FileSource& source, Folder& into,
                        TextView new_name, bool only_name) {
    (void)source_name;
    (void)source;
    (void)into;
    (void)new_name;
    (void)only_name;
    return false;
  }
  // The stamp of entry `name` as it is now; nullopt when it is missing or is
  // no plain file (a folder, a link).
  virtual std::optional<FileStamp> StampOf(TextView name) {
    (void)name;
    return std::nullopt;
  }
  // Renames entry `name` to `new_name` in `into` in one step, over whatever
  // is there. Throws FileError kCannotCreate.
  virtual void MoveInto(TextView name, Folder& into, TextView new_name);
  // Removes entry `name`, a file or an empty folder; a missing one is no
  // error. Throws FileError kCannotCreate.
  virtual void RemoveEntry(TextView name);
  // Starts a new file at entry `name`, readable by the process's user only,
  // put in place by Commit as a backup is. Throws FileError kCannotCreate.
  virtual std::unique_ptr<FileReplacement> BeginPrivateFile(TextView name);
  // Which folder this is on its volume, as it was opened; nullopt where the
  // host cannot say.
  virtual std::optional<FileId> Id() const { return std::nullopt; }
};

class Env {
 public:
  virtual ~Env() = default;

  // The environment of the host the program runs on. Only the programs'
  // front ends choose it; everything below them is handed an Env.
  static Env& Default();

  // Opens the folder that `path` names, resolved once and following links on
  // the way (the path is the user's choice). Null when it is not an existing
  // folder: an empty path, no such entry, not a directory, or one that cannot
  // be opened.
  virtual std::shared_ptr<Folder> OpenFolder(TextView path) = 0;

  // Makes everything written so far in `folders` (the closed replacements
  // begun there, and the names put in place there) durable on disk, at the
  // cost of one flush per file system rather than per file. Throws FileError
  // kWriteFailed, naming the folder.
  virtual void MakeDurable(const std::vector<const Folder*>& folders) { (void)folders; }

  // How many files the process may have open at once, so that a run can
  // keep files open for longer where there is room, and never runs out.
  virtual std::size_t OpenFileLimit() const { return 1024; }

  // The user's own folder for what the program keeps of a folder that
  // cannot hold it itself ($XDG_STATE_HOME/quillane, else
  // ~/.local/state/quillane; %LOCALAPPDATA%\Quillane on Windows), made, with
  // the folders missing above it, for the user alone when `create` says so.
  // Null where the host has none, or it is missing or cannot be made.
  virtual std::shared_ptr<Folder> OpenStateFolder(bool create) {
    (void)create;
    return nullptr;
  }
};

class EnvWrapper;

// A folder of an EnvWrapper: hands every call to the folder it wraps, and
// wraps the subfolders it opens. A test overrides only what it changes.
class FolderWrapper : public Folder {
 public:
  FolderWrapper(EnvWrapper& env, std::shared_ptr<Folder> target)
      : env_(env), target_(std::move(target)) {}
  Folder& target() const { return *target_; }

  const Text& Path() const override { return target_->Path(); }
  std::vector<Text> ListNames(TextView mask) override { return target_->ListNames(mask); }
  std::vector<DirEntry> ListSubfolders() override { return target_->ListSubfolders(); }
  std::shared_ptr<Folder> OpenSubfolder(const DirEntry& entry, TextView path) override;
  std::unique_ptr<FileSource> OpenSource(TextView name) override {
    return target_->OpenSource(name);
  }
  void CheckReplaceable(TextView name, const FileSource* as_opened = nullptr) override {
    target_->CheckReplaceable(name, as_opened);
  }
  bool MayCreateEntries() override { return target_->MayCreateEntries(); }
  std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                    ReplacementRole role) override {
    return target_->BeginReplacement(name, original, role);
  }
  std::unique_ptr<FileReplacement> BeginSecondName(TextView name, TextView source_name,
                                                   const FileSource& source) override {
    return target_->BeginSecondName(name, source_name, source);
  }
  bool AreOneFile(TextView name, TextView other) override {
    return target_->AreOneFile(name, other);
  }
  void SplitSecondName(TextView name, TextView backup_name) override {
    target_->SplitSecondName(name, backup_name);
  }
  void RemoveAbandonedTemporaries() override { target_->RemoveAbandonedTemporaries(); }
  std::shared_ptr<Folder> OpenPrivateSubfolder(TextView name, bool create) override;
  bool TakeExclusiveLock(bool wait) override { return target_->TakeExclusiveLock(wait); }
  bool LinkInto(TextView source_name, const FileSource& source, Folder& into, TextView new_name,
                bool only_name) override {
    return target_->LinkInto(source_name, source, TargetOf(into), new_name, only_name);
  }
  std::optional<FileStamp> StampOf(TextView name) override { return target_->StampOf(name); }
  void MoveInto(TextView name, Folder& into, TextView new_name) override {
    target_->MoveInto(name, TargetOf(into), new_name);
  }
  void RemoveEntry(TextView name) override { target_->RemoveEntry(name); }
  std::unique_ptr<FileReplacement> BeginPrivateFile(TextView name) override {
    return target_->BeginPrivateFile(name);
  }
  std::optional<FileId> Id() const override { return target_->Id(); }

  // The target's folder that `folder`, a folder of the same wrapper, wraps.
  static Folder& TargetOf(Folder& folder) { return static_cast<FolderWrapper&>(folder).target(); }

 protected:
  EnvWrapper& env() const { return env_; }

 private:
  EnvWrapper& env_;
  std::shared_ptr<Folder> target_;
};

// Hands every call to another Env, and every folder it opens is a
// FolderWrapper (made by Wrap), so that a test Env overrides only what it
// changes, down to one call of one folder.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& target) : target_(target) {}
  Env& target() const { return target_; }

  // Wraps a folder of the target; a test gives its folders its own behaviour
  // here. Called from any thread that opens a folder.
  virtual std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) {
    return std::make_shared<FolderWrapper>(*this, std::move(folder));
  }

  std::shared_ptr<Folder> OpenFolder(TextView path) override {
    std::shared_ptr<Folder> folder = target_.OpenFolder(path);
    return folder ? Wrap(std::move(folder)) : nullptr;
  }
  // The target is given its own folders: only it knows what they hold.
  void MakeDurable(const std::vector<const Folder*>& folders) override {
    std::vector<const Folder*> targets;
    targets.reserve(folders.size());
    for (const Folder* folder : folders) {
      targets.push_back(&static_cast<const FolderWrapper*>(folder)->target());
    }
    target_.MakeDurable(targets);
  }
  std::size_t OpenFileLimit() const override { return target_.OpenFileLimit(); }
  std::shared_ptr<Folder> OpenStateFolder(bool create) override {
    std::shared_ptr<Folder> folder = target_.OpenStateFolder(create);
    return folder ? Wrap(std::move(folder)) : nullptr;
  }

 private:
  Env& target_;
};

inline std::shared_ptr<Folder> FolderWrapper::OpenSubfolder(const DirEntry& entry, TextView path) {
  std::shared_ptr<Folder> subfolder = target_->OpenSubfolder(entry, path);
  return subfolder ? env_.Wrap(std::move(subfolder)) : nullptr;
}

inline std::shared_ptr<Folder> FolderWrapper::OpenPrivateSubfolder(TextView name, bool create) {
  std::shared_ptr<Folder> subfolder = target_->OpenPrivateSubfolder(name, create);
  return subfolder ? env_.Wrap(std::move(subfolder)) : nullptr;
}

}  // namespace quillane
