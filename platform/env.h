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

  // The environment of the host the program runs on.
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

  // Whether `path` names an existing plain file that may be rewritten: a
  // regular file, not a link, last written in the years 1980 to 2107 (local).
  virtual bool IsExistingFile(TextView path) = 0;

  // The whole file, read while other writers are refused. nullopt when the
  // file vanished or stopped being a plain file since it was enumerated.
  // Throws FileError kCannotOpen.
  virtual std::optional<Text> ReadWholeFile(TextView path) = 0;

  // Throws FileError kCannotCreate when the file at `path` may not be
  // replaced: it is read-only or the process may not write it. Succeeds for a
  // path where nothing exists yet.
  virtual void CheckReplaceable(TextView path) = 0;

  // Makes everything written so far to the files at `paths` (closed
  // replacements among them) durable on disk, at the cost of one flush per
  // file system rather than per file. Throws FileError kWriteFailed.
  virtual void MakeDurable(const std::vector<Text>& paths) { (void)paths; }

  // Starts a new version of `path` after the same check as CheckReplaceable.
  // The new version keeps the file's permission bits, and its owner where the
  // process may set it. Throws FileError kCannotCreate.
  virtual std::unique_ptr<FileReplacement> BeginReplacement(TextView path) = 0;
};

}  // namespace quillane
