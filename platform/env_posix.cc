// The Env of a Linux host. Attributes are derived from lstat:
//   directory     a directory, or a symbolic link to one
//   reparse point a symbolic link
//   hidden        a name that begins with "." (other than "." and "..")
//   read-only     the owner's write bit is clear
//   system        neither a regular file, a directory nor a link (FIFO,
//                 socket, device)
//   archive       a regular file
// A path is the bytes the file system gives and takes, never converted, so
// that every name can be reached; only a message shows it converted.

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/open_file_limit.h"
#include "platform/path.h"
#include "platform/wildcard.h"

namespace quillane {
namespace {

// Names on disk are most often UTF-8; the message is read in the code page.
Text PathAsShown(TextView path) { return TextFromUtf8(path); }

// The one place where a system error becomes the error the user sees.
FileError PosixError(FileErrorKind kind, TextView path, int error_number) {
  return FileError(kind, path, TextFromUtf8(std::strerror(error_number)), PathAsShown(path));
}

bool IsHiddenName(std::string_view name) {
  return name.starts_with('.') && name != "." && name != "..";
}

std::string_view LastComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// `is_directory_link` tells whether a link leads to a directory; it is asked
// only for links.
template <typename IsDirectoryLink>
std::uint32_t AttributesOf(const struct stat& info, std::string_view name,
                           IsDirectoryLink is_directory_link) {
  std::uint32_t attributes = 0;
  if (S_ISDIR(info.st_mode)) {
    attributes |= kAttrDirectory;
  } else if (S_ISLNK(info.st_mode)) {
    attributes |= kAttrReparsePoint;
    if (is_directory_link()) attributes |= kAttrDirectory;
  } else if (S_ISREG(info.st_mode)) {
    attributes |= kAttrArchive;
  } else {
    attributes |= kAttrSystem;
  }
  if (!S_ISLNK(info.st_mode) && (info.st_mode & S_IWUSR) == 0) attributes |= kAttrReadOnly;
  if (IsHiddenName(name)) attributes |= kAttrHidden;
  return attributes;
}

bool IsExcluded(std::uint32_t attributes, std::uint32_t requested) {
  constexpr std::uint32_t kExcludable =
      kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrDirectory;
  return (attributes & kExcludable & ~requested) != 0;
}

// The prefix of every temporary; no mask of a run matches it. Six letters or
// digits follow it.
constexpr std::string_view kTemporaryPrefix = ".quillane-";
constexpr std::size_t kTemporaryNameSize = kTemporaryPrefix.size() + 6;

// "dir/.quillane-XXXXXX" for a file in "dir", the X's left for the caller.
std::string TemporaryPathBeside(const std::string& host_path) {
  std::size_t slash = host_path.rfind('/');
  return (slash == std::string::npos ? std::string() : host_path.substr(0, slash + 1)) +
         std::string(kTemporaryPrefix) + "XXXXXX";
}

// Replaces the X's that end `temp_path` with letters and digits at random.
bool RandomizeTemporaryName(std::string& temp_path) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char noise[6];
  if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) return false;
  char* letters = temp_path.data() + temp_path.size() - sizeof noise;
  for (unsigned char byte : noise) *letters++ = kLetters[byte % kLetters.size()];
  return true;
}

FileStamp StampOf(const struct stat& info) {
  return {.Device = static_cast<std::uint64_t>(info.st_dev),
          .Inode = static_cast<std::uint64_t>(info.st_ino),
          .Size = static_cast<std::uint64_t>(info.st_size),
          .ModifiedNanoseconds =
              static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
          .PermissionBits = static_cast<std::uint32_t>(info.st_mode & 07777),
          .Owner = info.st_uid,
          .Group = info.st_gid};
}

bool IsInRewritableYears(time_t modified) {
  struct tm local;
  if (localtime_r(&modified, &local) == nullptr) return false;
  int year = local.tm_year + 1900;
  return year >= 1980 && year <= 2107;
}

// An open file description's lock: held by whoever has the file open, gone
// with the last close, even of a killed process.
bool TryLock(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// What must still hold just before a rename, or the rename is refused with
// kChanged naming `file`: the file at `host_path` is the version `stamp`.
struct UnchangedCondition {
  std::string host_path;
  FileStamp stamp;
  Text file;
};

// A temporary waiting to be renamed over its target: one being written (`fd`
// open, holding its write lock), or a second name of an existing file (`fd`
// -1, nothing to write).
class PosixReplacement final : public FileReplacement {
 public:
  PosixReplacement(int fd, std::string temp_path, std::string target_path, Text target,
                   std::optional<UnchangedCondition> must_still_be)
      : fd_(fd),
        temp_path_(std::move(temp_path)),
        target_path_(std::move(target_path)),
        target_(std::move(target)),
        must_still_be_(std::move(must_still_be)) {}

  ~PosixReplacement() override {
    if (!committed_) unlink(temp_path_.c_str());
    // Closed only after the unlink: the lock tells other runs that this
    // temporary is still someone's until it is gone.
    if (fd_ >= 0) close(fd_);
  }

  void Append(TextView bytes) override {
    if (buffer_.size() + bytes.size() > kBufferSize) Flush();
    if (bytes.size() >= kBufferSize) {
      WriteAll(bytes);
    } else {
      buffer_.append(bytes);
    }
  }

  // Everything reaches the file, whose descriptor stays open until the commit
  // so that its lock keeps marking the temporary as in use.
  void Close() override {
    Flush();
    buffer_.shrink_to_fit();
  }

  void Commit() override {
    Close();
    if (must_still_be_) {
      struct stat info;
      if (lstat(must_still_be_->host_path.c_str(), &info) != 0 ||
          !StampOf(info).IsSameVersion(must_still_be_->stamp)) {
        throw FileError(FileErrorKind::kChanged, must_still_be_->file,
                        TextFromUtf8("another program changed it; it is left as that program "
                                     "wrote it"),
                        PathAsShown(must_still_be_->file));
      }
    }
    if (rename(temp_path_.c_str(), target_path_.c_str()) != 0) {
      throw PosixError(FileErrorKind::kCannotCreate, target_, errno);
    }
    committed_ = true;
    if (fd_ >= 0) close(std::exchange(fd_, -1));
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 18;

  void Flush() {
    WriteAll(buffer_);
    buffer_.clear();
  }

  void WriteAll(TextView bytes) {
    while (!bytes.empty()) {
      ssize_t written = write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw PosixError(FileErrorKind::kWriteFailed, target_, errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  int fd_;
  std::string temp_path_;
  std::string target_path_;
  Text target_;
  std::optional<UnchangedCondition> must_still_be_;
  Text buffer_;
  bool committed_ = false;
};

class PosixSource final : public FileSource {
 public:
  PosixSource(int fd, const struct stat& info, Text path)
      : fd_(fd), stamp_(StampOf(info)), path_(std::move(path)) {}
  ~PosixSource() override { close(fd_); }

  const FileStamp& Stamp() const override { return stamp_; }

  std::size_t Read(char* into, std::size_t size) override {
    for (;;) {
      ssize_t got = read(fd_, into, size);
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw PosixError(FileErrorKind::kCannotOpen, path_, errno);
    }
  }

  void Rewind() override {
    if (lseek(fd_, 0, SEEK_SET) != 0) throw PosixError(FileErrorKind::kCannotOpen, path_, errno);
  }

  // A rename over a file that is still open only drops its name; freeing its
  // blocks (and, on a disk mounted with discard, waiting for the device)
  // comes with the last close.
  bool MayStayOpenDuringReplacement() const override { return true; }

 private:
  int fd_;
  FileStamp stamp_;
  Text path_;
};

class PosixEnv final : public Env {
 public:
  PosixEnv() : user_(geteuid()) {}

  std::optional<std::uint32_t> GetAttributes(TextView path) override {
    const std::string host_path(path);
    if (host_path.empty()) return std::nullopt;
    struct stat info;
    if (lstat(host_path.c_str(), &info) != 0) return std::nullopt;
    return AttributesOf(info, LastComponent(host_path), [&] {
      struct stat target;
      return stat(host_path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    });
  }

  std::vector<DirEntry> FindEntries(TextView pattern, std::uint32_t requested) override {
    std::vector<DirEntry> entries;
    std::size_t separator = pattern.rfind(kPathSeparator);
    TextView folder = separator == TextView::npos ? TextView(".")
                      : separator == 0            ? pattern.substr(0, 1)
                                                  : pattern.substr(0, separator);
    TextView mask = separator == TextView::npos ? pattern : pattern.substr(separator + 1);
    const std::string host_folder(folder);
    DIR* directory = opendir(host_folder.c_str());
    if (directory == nullptr) return entries;
    int directory_fd = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
      Text name(entry->d_name);
      if (!MatchesMask(mask, name)) continue;
      struct stat info;
      if (fstatat(directory_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::uint32_t attributes = AttributesOf(info, entry->d_name, [&] {
        struct stat target;
        return fstatat(directory_fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
      });
      if (IsExcluded(attributes, requested)) continue;
      entries.push_back({std::move(name), attributes});
    }
    closedir(directory);
    return entries;
  }

  std::unique_ptr<FileSource> OpenSource(TextView path) override {
    const std::string host_path(path);
    if (host_path.empty()) return nullptr;
    // O_NONBLOCK and O_NOFOLLOW: whatever the entry is by now, opening must
    // neither hang on a FIFO nor follow a link. The fstat of the open file is
    // then the one check of what it is.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
    int fd = open(host_path.c_str(), kFlags | O_NOATIME);
    if (fd < 0 && errno == EPERM) fd = open(host_path.c_str(), kFlags);  // not our file
    if (fd < 0) {
      if (errno == ENOENT || errno == ELOOP) return nullptr;
      throw PosixError(FileErrorKind::kCannotOpen, path, errno);
    }
    Descriptor file(fd);
    struct stat info;
    if (fstat(file.get(), &info) != 0) throw PosixError(FileErrorKind::kCannotOpen, path, errno);
    if (!S_ISREG(info.st_mode) || !IsInRewritableYears(info.st_mtime)) return nullptr;
    if (!TryLock(file.get(), F_RDLCK)) throw PosixError(FileErrorKind::kCannotOpen, path, errno);
    return std::make_unique<PosixSource>(file.release(), info, Text(path));
  }

  void CheckReplaceable(TextView path) override {
    const std::string host_path(path);
    struct stat info;
    if (lstat(host_path.c_str(), &info) != 0) {
      if (errno == ENOENT) return;
      throw PosixError(FileErrorKind::kCannotCreate, path, errno);
    }
    if (S_ISDIR(info.st_mode)) throw PosixError(FileErrorKind::kCannotCreate, path, EISDIR);
    if (!S_ISLNK(info.st_mode)) CheckWritable(host_path, path, StampOf(info));
  }

  void MakeDurable(const std::vector<Text>& paths) override {
    // One syncfs per file system: it writes the data of every file there, and
    // the journal with it, in one go, where a flush per file would wait for
    // the disk once per file.
    std::vector<std::string> seen_folders;
    std::vector<dev_t> synced_devices;
    for (const Text& path : paths) {
      const std::string host_path(path);
      std::size_t slash = host_path.rfind('/');
      std::string folder = slash == std::string::npos ? "." : host_path.substr(0, slash + 1);
      if (std::find(seen_folders.begin(), seen_folders.end(), folder) != seen_folders.end()) {
        continue;
      }
      seen_folders.push_back(folder);
      Descriptor directory(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      struct stat info;
      if (directory.get() < 0 || fstat(directory.get(), &info) != 0) {
        throw PosixError(FileErrorKind::kWriteFailed, path, errno);
      }
      if (std::find(synced_devices.begin(), synced_devices.end(), info.st_dev) !=
          synced_devices.end()) {
        continue;
      }
      if (syncfs(directory.get()) != 0) throw PosixError(FileErrorKind::kWriteFailed, path, errno);
      synced_devices.push_back(info.st_dev);
    }
  }

  std::unique_ptr<FileReplacement> BeginReplacement(TextView path, const FileStamp& original,
                                                    ReplacementRole role) override {
    std::string host_path(path);
    // The file that was read was checked by the same fstat that gave its
    // stamp; whatever stands at a backup's name is looked at now.
    if (role == ReplacementRole::kNewVersion) {
      CheckWritable(host_path, path, original);
    } else {
      CheckReplaceable(path);
    }
    std::string temp_path = TemporaryPathBeside(host_path);
    // Created owner-only, so that it is never more open than the original,
    // then given the original's rights.
    Descriptor temp(mkostemp(temp_path.data(), O_CLOEXEC));
    if (temp.get() < 0) throw PosixError(FileErrorKind::kCannotCreate, path, errno);
    auto fail = [&](int error_number) {
      unlink(temp_path.c_str());
      return PosixError(FileErrorKind::kCannotCreate, path, error_number);
    };
    if (!TryLock(temp.get(), F_WRLCK)) throw fail(errno);
    struct stat created;
    if (fstat(temp.get(), &created) != 0) throw fail(errno);
    if ((created.st_uid != original.Owner || created.st_gid != original.Group) &&
        fchown(temp.get(), original.Owner, original.Group) != 0 &&
        (original.PermissionBits & 077) != 0) {
      // Not allowed to give it away: the rights meant for the original's
      // owner and group must not go to ours. Keep only the owner's bits.
      if (fchmod(temp.get(), original.PermissionBits & 0700) != 0) throw fail(errno);
    } else if ((created.st_mode & 07777) != original.PermissionBits &&
               fchmod(temp.get(), original.PermissionBits) != 0) {
      throw fail(errno);
    }
    std::optional<UnchangedCondition> must_still_be;
    if (role == ReplacementRole::kNewVersion) {
      must_still_be = UnchangedCondition{host_path, original, Text(path)};
    }
    return std::make_unique<PosixReplacement>(temp.release(), std::move(temp_path),
                                              std::move(host_path), Text(path),
                                              std::move(must_still_be));
  }

  std::unique_ptr<FileReplacement> BeginBackupAsSecondName(TextView path, TextView source_path,
                                                           const FileSource& source) override {
    CheckReplaceable(path);
    std::string host_path(path);
    const std::string host_source(source_path);
    std::string temp_path = TemporaryPathBeside(host_path);
    // Anything link refuses (a file system without links, a file not ours
    // under protected_hardlinks, too many links) leaves the copy to do.
    constexpr int kAttempts = 16;
    for (int attempt = 1;; ++attempt) {
      if (!RandomizeTemporaryName(temp_path)) return nullptr;
      if (link(host_source.c_str(), temp_path.c_str()) == 0) break;
      if (errno != EEXIST || attempt == kAttempts) return nullptr;
    }
    // Exactly two names, the file's and ours, and still the version read:
    // a file with other names would have the backup change with it.
    struct stat linked;
    if (lstat(temp_path.c_str(), &linked) != 0 || linked.st_nlink != 2 ||
        !StampOf(linked).IsSameVersion(source.Stamp())) {
      unlink(temp_path.c_str());
      return nullptr;
    }
    // The second name is the file itself: a program that writes the file in
    // place before the backup is in place would change the backup too, so
    // the backup must still be the version read when it is renamed.
    UnchangedCondition still_as_read{temp_path, source.Stamp(), Text(source_path)};
    return std::make_unique<PosixReplacement>(-1, std::move(temp_path), std::move(host_path),
                                              Text(path), std::move(still_as_read));
  }

  std::size_t OpenFileLimit() const override { return OpenFileLimitNow(); }

  void RemoveAbandonedTemporaries(TextView folder) override {
    const std::string host_folder(folder);
    if (host_folder.empty()) return;
    DIR* directory = opendir(host_folder.c_str());
    if (directory == nullptr) return;
    int directory_fd = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
      std::string_view name = entry->d_name;
      if (!name.starts_with(kTemporaryPrefix) || name.size() != kTemporaryNameSize) continue;
      // Opened to write only to be able to ask for a write lock; nothing is
      // written. One that cannot be opened so is left alone.
      Descriptor temp(openat(directory_fd, entry->d_name,
                             O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
      struct stat info;
      if (temp.get() < 0 || fstat(temp.get(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      // Its run is gone when nobody holds a lock on it any more: a temporary
      // being written holds its own write lock, and one that is a second name
      // of a file being rewritten shares that file's read lock.
      if (TryLock(temp.get(), F_WRLCK)) unlinkat(directory_fd, entry->d_name, 0);
    }
    closedir(directory);
  }

 private:
  // Throws kCannotCreate when the file that `stamp` describes may not be
  // replaced. A process with the right to bypass permissions (root) would be
  // allowed to write a read-only file; the read-only bit is honoured all the
  // same. Only for a file that is not the process's own does the system have
  // to be asked.
  void CheckWritable(const std::string& host_path, TextView path, const FileStamp& stamp) const {
    if ((stamp.PermissionBits & S_IWUSR) == 0) {
      throw PosixError(FileErrorKind::kCannotCreate, path, EACCES);
    }
    if (user_ == 0 || stamp.Owner == user_) return;
    if (faccessat(AT_FDCWD, host_path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        errno != ENOENT) {
      throw PosixError(FileErrorKind::kCannotCreate, path, errno);
    }
  }

  const uid_t user_;
};

}  // namespace

Env& Env::Default() {
  static PosixEnv env;
  return env;
}

}  // namespace quillane
