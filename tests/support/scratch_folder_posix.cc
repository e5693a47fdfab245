/*
 * Makes a uniquely named folder with mkdtemp and removes its tree again from the destructor.
 * Errors while removing go into an error code and are dropped, so the destructor does not throw
 * for them.
 */
#include "tests/support/scratch_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/code_page.h"

namespace quillane::testing {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(std::string_view label, ScratchPlace place) {
  const char* base = std::getenv("TMPDIR");
  std::string folder = base && *base ? base : "/tmp";
  if (place == ScratchPlace::kMemory && access("/dev/shm", W_OK | X_OK) == 0) folder = "/dev/shm";
  std::string pattern = folder + "/quillane-" + std::string(label) + "-XXXXXX";
  // mkdtemp fills in the X's in place, so `pattern` holds the real name from here on.
  if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category());
  path_ = pattern;
  text_ = TextFromUtf8(pattern);
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

Text ScratchFolder::operator/(TextView relative) const { return text_ + "/" + Text(relative); }

void RemoveTree(const fs::path& root) {
  std::error_code error;
  // The link itself is looked at, so a dangling link still counts as present.
  if (!fs::exists(fs::symlink_status(root, error))) return;
  // A folder without read or search rights cannot be emptied, even by root on
  // some file systems; give them back first.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, error);
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, error);
       it != fs::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // Rights come back before the iterator steps into the folder; links are left out because the
    // change would reach their targets.
    if (it->is_directory(error) && !it->is_symlink(error)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
    }
  }
  fs::remove_all(root, error);
}

}  // namespace quillane::testing
