/*
 * Makes a uniquely named folder under the system's temporary directory and works on real files in
 * it through paths joined to that root. The constructor throws if the folder cannot be made, so
 * the other methods can rely on the root. Writing creates the parent folders it needs, and the
 * destructor deletes the whole tree without reporting errors.
 */
#include "tests/engine/temp_tree.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "platform/code_page.h"

namespace quillane::testing {

TempTree::TempTree() {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillane-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in this same buffer, so root_ is taken from it
  // only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
}

TempTree::~TempTree() {
  // Passed to the calls below so that they do not throw: an exception leaving a destructor would
  // end the program.
  std::error_code ignored;
  // Give back write bits a test took away, so that everything can go.
  for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // permissions follows links, so changing one would alter its target, which may lie outside the
    // tree.
    if (!it->is_symlink()) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    }
  }
  std::filesystem::remove_all(root_, ignored);
}

Text TempTree::TextPath(const std::string& relative) const {
  return TextFromUtf8(relative.empty() ? root_.string() : Path(relative).string());
}

void TempTree::Write(const std::string& relative, const std::string& bytes) const {
  std::filesystem::path path = Path(relative);
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string TempTree::Read(const std::string& relative) const {
  std::ifstream in(Path(relative), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + relative);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool TempTree::Exists(const std::string& relative) const {
  std::error_code ignored;
  // Looks at the link itself, so a link whose target is gone still exists here.
  return std::filesystem::exists(std::filesystem::symlink_status(Path(relative), ignored));
}

void TempTree::MakeFolder(const std::string& relative) const {
  std::filesystem::create_directories(Path(relative));
}

std::vector<std::string> TempTree::ListAll() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
    names.push_back(std::filesystem::relative(entry.path(), root_).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace quillane::testing
