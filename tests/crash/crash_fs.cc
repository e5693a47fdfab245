// crash_fs: a FUSE file system for crash tests that passes every call through
// to a backing folder, holds back what was not made durable, and on a
// simulated power cut throws it away.
//
// What "durable" means here is what a FUSE file system's daemon can know:
// the bytes of a file are durable once the file was flushed (fsync or
// fdatasync reached the daemon); until then a crash takes the file back to
// its bytes at its last flush, or, with --lost-data=zeros, keeps its size and
// reads its unflushed bytes as zeros (a file system without a journal that
// wrote the size but not the blocks). Names are passed through at once and
// survive in the order made; the order of names is the strace replay's
// subject. Folders whose names changed since their last flush are counted,
// so that a test can see that a run left none.
//
//   crash_fs BACKING MOUNT [--crash-after N] [--lost-data=old|zeros]
//            [--report FILE] [FUSE options]
//
// The crash comes as the operation after the first N that change anything
// (writes, names, rights, flushes): the held-back bytes are dropped in the
// backing folder, and that operation and every later one fail with EIO, as
// for a machine that is gone. --report writes, at unmount, how many such
// operations were made and what was left unflushed.
//
// Runs single-threaded (FUSE's -s is added), so its state needs no lock.

#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct State {
  std::string backing_path;  // absolute
  int backing = -1;
  long long crash_after = -1;  // -1: never
  bool lost_data_reads_as_zeros = false;
  std::string report_path;

  long long changes = 0;
  bool crashed = false;
  // By inode: the file's bytes at its last flush.
  std::map<ino_t, std::string> unflushed_files;
  std::map<ino_t, std::string> unflushed_folders;  // by inode: a path of it
};

State state;

// FUSE paths start with "/"; the backing calls take them relative to the
// backing folder.
const char* Relative(const char* path) { return path[1] == '\0' ? "." : path + 1; }

std::string ParentOf(const char* path) {
  std::string parent(path);
  std::size_t slash = parent.rfind('/');
  parent.resize(slash == 0 ? 1 : slash);
  return parent;
}

int Fail() { return -errno; }

ino_t InodeAt(const char* path) {
  struct stat info;
  return fstatat(state.backing, Relative(path), &info, AT_SYMLINK_NOFOLLOW) == 0 ? info.st_ino : 0;
}

std::string ReadAll(int fd) {
  std::string bytes;
  char buffer[65536];
  off_t at = 0;
  ssize_t got;
  while ((got = pread(fd, buffer, sizeof buffer, at)) > 0) {
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
  return bytes;
}

void WriteAll(int fd, const std::string& bytes) {
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0) std::perror("crash_fs: ftruncate");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (put <= 0) {
      std::perror("crash_fs: pwrite");
      return;
    }
    done += static_cast<std::size_t>(put);
  }
}

// The bytes a crash leaves of a file: its durable bytes, or, where lost data
// reads as zeros, its durable bytes and then zeros up to its present size
// (the size was written, its new blocks were not).
std::string AfterCrash(const std::string& durable, int fd) {
  if (!state.lost_data_reads_as_zeros) return durable;
  struct stat info;
  if (fstat(fd, &info) != 0 || static_cast<std::size_t>(info.st_size) <= durable.size()) {
    return durable;
  }
  std::string bytes = durable;
  bytes.resize(static_cast<std::size_t>(info.st_size), '\0');
  return bytes;
}

int DropHeldBack(const char* path, const struct stat* info, int kind, struct FTW*) {
  if (kind != FTW_F || !S_ISREG(info->st_mode)) return 0;
  auto held = state.unflushed_files.find(info->st_ino);
  if (held == state.unflushed_files.end()) return 0;
  int fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    std::perror(path);
    return 0;
  }
  WriteAll(fd, AfterCrash(held->second, fd));
  close(fd);
  return 0;
}

void Crash() {
  state.crashed = true;
  nftw(state.backing_path.c_str(), DropHeldBack, 64, FTW_PHYS);
  std::fprintf(stderr, "crash_fs: crashed after %lld changes\n", state.changes);
}

// Every operation that changes anything first passes here: it counts, and
// the one after the chosen count is the crash.
bool MachineIsGone() {
  if (state.crashed) return true;
  if (state.crash_after >= 0 && state.changes == state.crash_after) {
    Crash();
    return true;
  }
  ++state.changes;
  return false;
}

// Before the first change of a file's bytes since its last flush, what is
// durable of it is kept; of a new file, nothing is.
void HoldBack(int fd, bool is_new) {
  struct stat info;
  if (fstat(fd, &info) != 0) return;
  if (is_new) {
    state.unflushed_files[info.st_ino].clear();
  } else if (!state.unflushed_files.contains(info.st_ino)) {
    state.unflushed_files[info.st_ino] = ReadAll(fd);
  }
}

// A file whose last name goes is gone, with what was held back of it (its
// inode number may be given to the next new file).
void ForgetIfLastName(const char* path) {
  struct stat info;
  if (fstatat(state.backing, Relative(path), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(info.st_mode) && info.st_nlink == 1) {
    state.unflushed_files.erase(info.st_ino);
  }
}

void NameChangedIn(const char* path) {
  std::string parent = ParentOf(path);
  if (ino_t folder = InodeAt(parent.c_str()); folder != 0) {
    state.unflushed_folders.emplace(folder, parent);
  }
}

#define GONE_IF_CRASHED() \
  if (MachineIsGone()) return -EIO

void* Init(struct fuse_conn_info*, struct fuse_config* config) {
  config->use_ino = 1;      // the backing inode numbers: hard links stay visible as such
  config->hard_remove = 1;  // an open file unlinked is gone, not renamed to .fuse_hidden…
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

void Destroy(void*) {
  if (state.report_path.empty()) return;
  FILE* report = std::fopen(state.report_path.c_str(), "w");
  if (report == nullptr) return;
  std::fprintf(report, "changes %lld\ncrashed %d\nunflushed_files %zu\nunflushed_folders %zu\n",
               state.changes, state.crashed ? 1 : 0, state.unflushed_files.size(),
               state.unflushed_folders.size());
  for (const auto& [inode, path] : state.unflushed_folders) {
    std::fprintf(report, "unflushed_folder %s\n", path.c_str());
  }
  std::fclose(report);
}

int GetAttr(const char* path, struct stat* info, struct fuse_file_info* file) {
  if (state.crashed) return -EIO;
  int result = file != nullptr ? fstat(static_cast<int>(file->fh), info)
                               : fstatat(state.backing, Relative(path), info, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : Fail();
}

int Access(const char* path, int mask) {
  if (state.crashed) return -EIO;
  return faccessat(state.backing, Relative(path), mask, 0) == 0 ? 0 : Fail();
}

int ReadLink(const char* path, char* buffer, std::size_t size) {
  if (state.crashed) return -EIO;
  ssize_t got = readlinkat(state.backing, Relative(path), buffer, size - 1);
  if (got < 0) return Fail();
  buffer[got] = '\0';
  return 0;
}

int OpenDir(const char* path, struct fuse_file_info* file) {
  if (state.crashed) return -EIO;
  int fd = openat(state.backing, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Fail();
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info* file,
            enum fuse_readdir_flags) {
  if (state.crashed) return -EIO;
  int fd = dup(static_cast<int>(file->fh));
  if (fd < 0) return Fail();
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return Fail();
  }
  rewinddir(listing);
  while (struct dirent* entry = readdir(listing)) {
    struct stat info {};
    info.st_ino = entry->d_ino;
    info.st_mode = static_cast<mode_t>(DTTOIF(entry->d_type));
    if (fill(buffer, entry->d_name, &info, 0, static_cast<fuse_fill_dir_flags>(0)) != 0) break;
  }
  closedir(listing);
  return 0;
}

int ReleaseDir(const char*, struct fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

int FsyncDir(const char*, int, struct fuse_file_info* file) {
  GONE_IF_CRASHED();
  struct stat info;
  if (fstat(static_cast<int>(file->fh), &info) != 0) return Fail();
  state.unflushed_folders.erase(info.st_ino);
  return 0;
}

int MakeDir(const char* path, mode_t mode) {
  GONE_IF_CRASHED();
  if (mkdirat(state.backing, Relative(path), mode) != 0) return Fail();
  NameChangedIn(path);
  return 0;
}

int Unlink(const char* path) {
  GONE_IF_CRASHED();
  ForgetIfLastName(path);
  if (unlinkat(state.backing, Relative(path), 0) != 0) return Fail();
  NameChangedIn(path);
  return 0;
}

int RemoveDir(const char* path) {
  GONE_IF_CRASHED();
  if (unlinkat(state.backing, Relative(path), AT_REMOVEDIR) != 0) return Fail();
  NameChangedIn(path);
  return 0;
}

int SymLink(const char* target, const char* path) {
  GONE_IF_CRASHED();
  if (symlinkat(target, state.backing, Relative(path)) != 0) return Fail();
  NameChangedIn(path);
  return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  GONE_IF_CRASHED();
  if ((flags & RENAME_EXCHANGE) == 0) ForgetIfLastName(to);
  if (renameat2(state.backing, Relative(from), state.backing, Relative(to), flags) != 0) {
    return Fail();
  }
  NameChangedIn(from);
  NameChangedIn(to);
  return 0;
}

int Link(const char* from, const char* to) {
  GONE_IF_CRASHED();
  if (linkat(state.backing, Relative(from), state.backing, Relative(to), 0) != 0) return Fail();
  NameChangedIn(to);
  return 0;
}

int ChangeMode(const char* path, mode_t mode, struct fuse_file_info* file) {
  GONE_IF_CRASHED();
  int result = file != nullptr ? fchmod(static_cast<int>(file->fh), mode)
                               : fchmodat(state.backing, Relative(path), mode, 0);
  return result == 0 ? 0 : Fail();
}

int ChangeOwner(const char* path, uid_t owner, gid_t group, struct fuse_file_info* file) {
  GONE_IF_CRASHED();
  int result = file != nullptr
                   ? fchown(static_cast<int>(file->fh), owner, group)
                   : fchownat(state.backing, Relative(path), owner, group, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : Fail();
}

int SetTimes(const char* path, const struct timespec times[2], struct fuse_file_info* file) {
  GONE_IF_CRASHED();
  int result = file != nullptr
                   ? futimens(static_cast<int>(file->fh), times)
                   : utimensat(state.backing, Relative(path), times, AT_SYMLINK_NOFOLLOW);
  return result == 0 ? 0 : Fail();
}

int Truncate(const char* path, off_t size, struct fuse_file_info* file) {
  GONE_IF_CRASHED();
  int fd = file != nullptr ? static_cast<int>(file->fh)
                           : openat(state.backing, Relative(path), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Fail();
  HoldBack(fd, false);
  int result = ftruncate(fd, size) == 0 ? 0 : Fail();
  if (file == nullptr) close(fd);
  return result;
}

int OpenFile(const char* path, struct fuse_file_info* file) {
  if ((file->flags & O_TRUNC) != 0) {
    GONE_IF_CRASHED();
  } else if (state.crashed) {
    return -EIO;
  }
  // Opened without O_TRUNC first, so that what is durable of it is kept
  // before it is cut.
  int fd = openat(state.backing, Relative(path), (file->flags & ~O_TRUNC) | O_CLOEXEC);
  if (fd < 0) return Fail();
  if ((file->flags & O_TRUNC) != 0) {
    HoldBack(fd, false);
    if (ftruncate(fd, 0) != 0) {
      int error = errno;
      close(fd);
      return -error;
    }
  }
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, struct fuse_file_info* file) {
  GONE_IF_CRASHED();
  int fd = openat(state.backing, Relative(path), file->flags | O_CLOEXEC, mode);
  if (fd < 0) return Fail();
  HoldBack(fd, true);
  NameChangedIn(path);
  file->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, std::size_t size, off_t offset, struct fuse_file_info* file) {
  if (state.crashed) return -EIO;
  ssize_t got = pread(static_cast<int>(file->fh), buffer, size, offset);
  return got < 0 ? Fail() : static_cast<int>(got);
}

int Write(const char*, const char* buffer, std::size_t size, off_t offset,
          struct fuse_file_info* file) {
  GONE_IF_CRASHED();
  int fd = static_cast<int>(file->fh);
  HoldBack(fd, false);
  ssize_t put = pwrite(fd, buffer, size, offset);
  return put < 0 ? Fail() : static_cast<int>(put);
}

int Fsync(const char*, int, struct fuse_file_info* file) {
  GONE_IF_CRASHED();
  struct stat info;
  if (fstat(static_cast<int>(file->fh), &info) != 0) return Fail();
  state.unflushed_files.erase(info.st_ino);
  return 0;
}

int Release(const char*, struct fuse_file_info* file) {
  close(static_cast<int>(file->fh));
  return 0;
}

int StatFs(const char*, struct statvfs* info) {
  if (state.crashed) return -EIO;
  return fstatvfs(state.backing, info) == 0 ? 0 : Fail();
}

// Extended attributes (access lists among them) have no call relative to a
// folder's descriptor.
std::string BackingPath(const char* path) { return state.backing_path + path; }

int SetXattr(const char* path, const char* name, const char* value, std::size_t size, int flags) {
  GONE_IF_CRASHED();
  return lsetxattr(BackingPath(path).c_str(), name, value, size, flags) == 0 ? 0 : Fail();
}

int GetXattr(const char* path, const char* name, char* value, std::size_t size) {
  if (state.crashed) return -EIO;
  ssize_t got = lgetxattr(BackingPath(path).c_str(), name, value, size);
  return got < 0 ? Fail() : static_cast<int>(got);
}

int ListXattr(const char* path, char* list, std::size_t size) {
  if (state.crashed) return -EIO;
  ssize_t got = llistxattr(BackingPath(path).c_str(), list, size);
  return got < 0 ? Fail() : static_cast<int>(got);
}

int RemoveXattr(const char* path, const char* name) {
  GONE_IF_CRASHED();
  return lremovexattr(BackingPath(path).c_str(), name) == 0 ? 0 : Fail();
}

fuse_operations Operations() {
  fuse_operations operations{};
  operations.init = Init;
  operations.destroy = Destroy;
  operations.getattr = GetAttr;
  operations.access = Access;
  operations.readlink = ReadLink;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.releasedir = ReleaseDir;
  operations.fsyncdir = FsyncDir;
  operations.mkdir = MakeDir;
  operations.unlink = Unlink;
  operations.rmdir = RemoveDir;
  operations.symlink = SymLink;
  operations.rename = Rename;
  operations.link = Link;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.utimens = SetTimes;
  operations.truncate = Truncate;
  operations.open = OpenFile;
  operations.create = Create;
  operations.read = Read;
  operations.write = Write;
  operations.fsync = Fsync;
  operations.release = Release;
  operations.statfs = StatFs;
  operations.setxattr = SetXattr;
  operations.getxattr = GetXattr;
  operations.listxattr = ListXattr;
  operations.removexattr = RemoveXattr;
  return operations;
}

int Usage() {
  std::fprintf(stderr,
               "usage: crash_fs BACKING MOUNT [--crash-after N] [--lost-data=old|zeros] "
               "[--report FILE] [FUSE options]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  char* backing_path = realpath(argv[1], nullptr);
  state.backing = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (backing_path == nullptr || state.backing < 0) {
    std::perror(argv[1]);
    return 1;
  }
  state.backing_path = backing_path;
  std::free(backing_path);
  std::vector<char*> fuse_arguments = {argv[0], argv[2], const_cast<char*>("-f"),
                                       const_cast<char*>("-s")};
  for (int i = 3; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument == "--crash-after" && i + 1 < argc) {
      state.crash_after = std::atoll(argv[++i]);
    } else if (argument == "--lost-data=old") {
      state.lost_data_reads_as_zeros = false;
    } else if (argument == "--lost-data=zeros") {
      state.lost_data_reads_as_zeros = true;
    } else if (argument == "--report" && i + 1 < argc) {
      state.report_path = argv[++i];
    } else if (argument.rfind("--", 0) == 0) {
      return Usage();
    } else {
      fuse_arguments.push_back(argv[i]);
    }
  }
  fuse_operations operations = Operations();
  return fuse_main(static_cast<int>(fuse_arguments.size()), fuse_arguments.data(), &operations,
                   nullptr);
}
