// A file's status on Linux as stat gives it, and with it whether the file is
// locked against replacement by its own attributes (immutable, append-only),
// which no permission lets anyone rename over or remove.
#pragma once

#include <sys/stat.h>

namespace quillane {

struct FileStatus {
  struct stat info {};
  // Immutable or append-only: a rename over it fails whoever asks.
  bool locked = false;
};

// As fstatat(folder_fd, name, &status.info, flags), in the same call. Returns
// false with errno set where that fails.
bool StatusAt(int folder_fd, const char* name, int flags, FileStatus& status);

}  // namespace quillane
