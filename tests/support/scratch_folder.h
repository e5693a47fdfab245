// Scratch folders for tests that touch real files: a fresh folder under the
// system's temporary folder, removed with everything in it when the test ends,
// whatever permissions or attributes a test left on its contents.
#pragma once

#include <filesystem>
#include <string_view>

#include "platform/text.h"

namespace quillane::testing {

enum class ScratchPlace {
  kDisk,    // TMPDIR, /tmp, or the Windows temporary folder
  kMemory,  // /dev/shm where it is a writable folder, else as kDisk
};

// A process killed with SIGKILL leaves the same files on every file system
// (what it wrote is in the page cache either way), so tests of many whole
// runs may keep their trees in memory, where the disk's flushes do not
// dominate the time.
class ScratchFolder {
 public:
  // `label` goes into the folder's name, to tell whose leftovers are whose.
  explicit ScratchFolder(std::string_view label = "test", ScratchPlace place = ScratchPlace::kDisk);
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // The folder as the host's own file functions take it.
  const std::filesystem::path& path() const { return path_; }
  // The folder as the engine takes it, without a trailing separator: UTF-8
  // on Windows, whose Env takes paths so; Text in code page 936 on Linux
  // (the temporary folder's path is ASCII there).
  const Text& text() const { return text_; }
  // text(), the host's separator, and `relative`, which is Text already.
  Text operator/(TextView relative) const;

 private:
  std::filesystem::path path_;
  Text text_;
};

// Removes a tree, first giving back the owner's rights (on Windows: clearing
// the attributes) that a test took away. Nothing happens when it is absent.
void RemoveTree(const std::filesystem::path& root);

}  // namespace quillane::testing
