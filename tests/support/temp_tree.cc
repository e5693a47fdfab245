/*
 * Builds and inspects a test's scratch tree through std::filesystem, resolving relative names
 * against the root, with file contents passing through WriteBytes and ReadBytes.
 */
#include "tests/support/temp_tree.h"

#include <algorithm>

#include "tests/support/file_bytes.h"

namespace quillane::testing {

Text TempTree::TextPath(const std::string& relative) const {
  // Joining an empty name would add a trailing separator, so the root is returned as it stands.
  return relative.empty() ? root().string() : Path(relative).string();
}

void TempTree::Write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path path = Path(relative);
  std::filesystem::create_directories(path.parent_path());
  WriteBytes(path, bytes);
}

std::string TempTree::Read(const std::string& relative) const { return ReadBytes(Path(relative)); }

bool TempTree::Exists(const std::string& relative) const {
  std::error_code ignored;
  // A dangling link counts as existing, since its target is not consulted; an error gives false.
  return std::filesystem::exists(std::filesystem::symlink_status(Path(relative), ignored));
}

void TempTree::MakeFolder(const std::string& relative) const {
  std::filesystem::create_directories(Path(relative));
}

std::vector<std::string> TempTree::ListAll() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root())) {
    names.push_back(std::filesystem::relative(entry.path(), root()).string());
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillane::testing
