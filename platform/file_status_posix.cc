/*
 * Fills a struct stat and the locked flag from a single statx call, so both describe the file at
 * the same moment.
 */
#include "platform/file_status_posix.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

namespace quillane {

bool StatusAt(int folder_fd, const char* name, int flags, FileStatus& status) {
  struct statx x;
  if (statx(folder_fd, name, flags, STATX_BASIC_STATS, &x) != 0) return false;
  struct stat& info = status.info;
  // Zeroed first, so fields not copied below hold no leftovers from an earlier use of the same
  // status.
  info = {};
  info.st_dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  info.st_ino = x.stx_ino;
  info.st_mode = x.stx_mode;
  info.st_nlink = x.stx_nlink;
  info.st_uid = x.stx_uid;
  info.st_gid = x.stx_gid;
  info.st_rdev = makedev(x.stx_rdev_major, x.stx_rdev_minor);
  info.st_size = static_cast<off_t>(x.stx_size);
  info.st_blksize = static_cast<blksize_t>(x.stx_blksize);
  info.st_blocks = static_cast<blkcnt_t>(x.stx_blocks);
  info.st_atim = {x.stx_atime.tv_sec, x.stx_atime.tv_nsec};
  info.st_mtim = {x.stx_mtime.tv_sec, x.stx_mtime.tv_nsec};
  info.st_ctim = {x.stx_ctime.tv_sec, x.stx_ctime.tv_nsec};
  constexpr auto kLocking = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
  // A flag counts only where stx_attributes_mask says the file system reports it; elsewhere the
  // file is taken as unlocked.
  status.locked = (x.stx_attributes & x.stx_attributes_mask & kLocking) != 0;
  return true;
}

}  // namespace quillane
