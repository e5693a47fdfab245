// The file system as the engine sees it, behind one interface so that each
// host supplies its own: attributes, wildcard enumeration, whole-file reads
// and replacing a file in one step. Every failure is a FileError.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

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

// Asking for every one of the six classic bits leaves nothing out.
inline constexpr std::uint32_t kAttrAnyFile = 63;

struct DirEntry {
  Text Name;  // the entry's name alone, without its folder
  std::uint32_t Attributes = 0;
};

// What identifies one version of a file, taken from the same status call that
// checked it: a commit compares it with what is there just before the new
// version goes in place, and a new version takes its permissions from it.
struct FileStamp {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  std::uint64_t Size = 0;
  std::int64_t ModifiedNanoseconds = 0;
  std::uint32_t PermissionBits = 0;  // as the host spells them
  std::uint32_t Owner = 0;
  std::uint32_t Group = 0;

  // The same version: neither replaced, nor written since.
  bool IsSameVersion(const FileStamp& other) const {
    return Device == other.Device && Inode == other.Inode && Size == other.Size &&
           ModifiedNanoseconds == other.ModifiedNanoseconds;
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
  // Throws FileError kCannotOpen.
  virtual std::size_t Read(char* into, std::size_t size) = 0;
  // Starts reading from the first byte again.
  virtual void Rewind() = 0;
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
  // Writes out whatever is still buffered and lets go of the open file, so
  // that many replacements can wait for Commit. Throws FileError kWriteFailed.
  virtual void Close() {}
  // Puts the new version in place in one step. For a crash of the machine to
  // leave the old or the new version, the new one must be durable first (see
  // Env::MakeDurable). Throws FileError; the file is then still as it was.
  virtual void Commit() = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The environment of the host the program runs on. Only the programs'
  // front ends choose it; everything below them is handed an Env.
  static Env& Default();

  // The attributes of what `path` names, or nullopt when they cannot be read
  // (no such entry, an empty path, a path the host cannot express).
  virtual std::optional<std::uint32_t> GetAttributes(TextView path) = 0;

  // The entries that match `pattern` (a folder, the separator, then a mask in
  // which "*" is any run of characters and "?" one character, matched without
  // regard to case; a mask ending in ".*" also matches names without a dot).
  // Of the bits hidden, system, volume label and directory, every one that
  // `requested` lacks excludes the entries that have it. The list is read
  // completely before it is returned, in the order the file system gives; a
  // folder that does not exist or cannot be read gives no entries.
  virtual std::vector<DirEntry> FindEntries(TextView pattern, std::uint32_t requested) = 0;

  // Opens `path` for reading if it names an existing plain file that may be
  // rewritten: a regular file, not a link, last written in the years 1980 to
  // 2107 (local time). Null for anything else, and for a file that vanished
  // since it was enumerated. Throws FileError kCannotOpen.
  virtual std::unique_ptr<FileSource> OpenSource(TextView path) = 0;

  // Throws FileError kCannotCreate when the file at `path` may not be
  // replaced: it is read-only or the process may not write it. Succeeds for a
  // path where nothing exists yet.
  virtual void CheckReplaceable(TextView path) = 0;

  // Makes everything written so far to the files at `paths` (closed
  // replacements among them) durable on disk, at the cost of one flush per
  // file system rather than per file. Throws FileError kWriteFailed.
  virtual void MakeDurable(const std::vector<Text>& paths) { (void)paths; }

  // Starts a new version of `path`, standing in `role` for the file that
  // `original` describes, after the same check as CheckReplaceable. The new
  // version gets the original's permission bits, and its owner where the
  // process may set it: never wider rights than the original had.
  // Throws FileError kCannotCreate.
  virtual std::unique_ptr<FileReplacement> BeginReplacement(TextView path,
                                                            const FileStamp& original,
                                                            ReplacementRole role) = 0;

  // Starts a backup at `path` that is the file `source` has open (read from
  // `source_path`) under a second name: no byte is copied, and the backup
  // keeps the file's rights and owner as they are. For a caller whose backup
  // holds exactly the file's bytes. Null where the host cannot give a file a
  // second name, or where it should not: the file has other names already,
  // or `source_path` no longer names the file that was read. The caller then
  // writes a copy through BeginReplacement. The checks and errors are those
  // of BeginReplacement for ReplacementRole::kBackup; besides, since the
  // backup is the file, Commit refuses it (kChanged, naming the file) once
  // the file is no longer the version read.
  virtual std::unique_ptr<FileReplacement> BeginBackupAsSecondName(TextView path,
                                                                   TextView source_path,
                                                                   const FileSource& source) {
    (void)path;
    (void)source_path;
    (void)source;
    return nullptr;
  }

  // Removes the temporary files in `folder` that a killed run left behind:
  // those no live writer holds any more. Best effort and silent.
  virtual void RemoveAbandonedTemporaries(TextView folder) { (void)folder; }

  // How many files the process may have open at once, so that a run can
  // keep files open for longer where there is room, and never runs out.
  virtual std::size_t OpenFileLimit() const { return 1024; }
};

}  // namespace quillane
