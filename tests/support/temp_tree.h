// A scratch folder whose files are named by relative UTF-8 paths: the tests of
// the Linux engine and of the window commands build their trees with it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/support/scratch_folder.h"

namespace quillane::testing {

class TempTree : public ScratchFolder {
 public:
  TempTree() = default;

  const std::filesystem::path& root() const { return path(); }
  std::filesystem::path Path(const std::string& relative) const { return path() / relative; }
  // The path as the engine takes it on Linux: the file system's bytes.
  Text TextPath(const std::string& relative = "") const;

  // Creates the folders on the way as needed.
  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeFolder(const std::string& relative) const;
  // Names of every entry below the root, relative, sorted.
  std::vector<std::string> ListAll() const;
};

}  // namespace quillane::testing
