// A scratch folder for tests that touch real files, removed with everything
// in it when the test ends. Paths given to it are relative and UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/text.h"

namespace quillane::testing {

class TempTree {
 public:
  TempTree();
  ~TempTree();
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path Path(const std::string& relative) const { return root_ / relative; }
  // The path as the engine takes it: Text in code page 936.
  Text TextPath(const std::string& relative = "") const;

  void Write(const std::string& relative, const std::string& bytes) const;
  std::string Read(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  void MakeFolder(const std::string& relative) const;
  // Names of every entry below the root, relative, sorted.
  std::vector<std::string> ListAll() const;

 private:
  std::filesystem::path root_;
};

}  // namespace quillane::testing
