// The Env of a Linux host. Attributes are derived from lstat:
//   directory     a directory, or a symbolic link to one
//   reparse point a symbolic link
//   hidden        a name that begins with "." (other than "." and "..")
//   read-only     the owner's write bit is clear
//   system        neither a regular file, a directory nor a link (FIFO,
//                 socket, device)
//   archive       a regular file
// Paths are Text inside the engine and UTF-8 on disk; the conversion happens
// here, at the system-call boundary.

#include <dirent.h>
#include <fcntl.h>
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
#include "platform/path.h"
#include "platform/wildcard.h"

namespace quillane {
namespace {

// The one place where a system error becomes the error the user sees.
FileError PosixError(FileErrorKind kind, TextView path, int error_number) {
  return FileError(kind, path, TextFromUtf8(std::strerror(error_number)));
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

mode_t ModeForNewFile() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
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

class PosixReplacement final : public FileReplacement {
 public:
  PosixReplacement(int fd, std::string temp_path, std::string target_path, Text target)
      : fd_(fd),
        temp_path_(std::move(temp_path)),
        target_path_(std::move(target_path)),
        target_(std::move(target)) {}

  ~PosixReplacement() override {
    if (committed_) return;
    if (fd_ >= 0) close(fd_);
    unlink(temp_path_.c_str());
  }

  void Append(TextView bytes) override {
    if (buffer_.size() + bytes.size() > kBufferSize) Flush();
    if (bytes.size() >= kBufferSize) {
      WriteAll(bytes);
    } else {
      buffer_.append(bytes);
    }
  }

  void Close() override {
    if (fd_ < 0) return;
    Flush();
    if (close(std::exchange(fd_, -1)) != 0) {
      throw PosixError(FileErrorKind::kWriteFailed, target_, errno);
    }
  }

  void Commit() override {
    Close();
    if (rename(temp_path_.c_str(), target_path_.c_str()) != 0) {
      throw PosixError(FileErrorKind::kCannotCreate, target_, errno);
    }
    committed_ = true;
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
  Text buffer_;
  bool committed_ = false;
};

class PosixEnv final : public Env {
 public:
  std::optional<std::uint32_t> GetAttributes(TextView path) override {
    std::optional<std::string> host_path = ExactTextToUtf8(path);
    if (!host_path || host_path->empty()) return std::nullopt;
    struct stat info;
    if (lstat(host_path->c_str(), &info) != 0) return std::nullopt;
    return AttributesOf(info, LastComponent(*host_path), [&] {
      struct stat target;
      return stat(host_path->c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    });
  }

  std::vector<DirEntry> FindEntries(TextView pattern, std::uint32_t requested) override {
    std::vector<DirEntry> entries;
    std::size_t separator = pattern.rfind(kPathSeparator);
    TextView folder = separator == TextView::npos ? TextView(".")
                      : separator == 0            ? pattern.substr(0, 1)
                                                  : pattern.substr(0, separator);
    TextView mask = separator == TextView::npos ? pattern : pattern.substr(separator + 1);
    std::optional<std::string> host_folder = ExactTextToUtf8(folder);
    if (!host_folder) return entries;
    DIR* directory = opendir(host_folder->c_str());
    if (directory == nullptr) return entries;
    int directory_fd = dirfd(directory);
    while (const dirent* entry = readdir(directory)) {
      std::optional<Text> name = ExactTextFromUtf8(entry->d_name);
      if (!name || !MatchesMask(mask, *name)) continue;
      struct stat info;
      if (fstatat(directory_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      std::uint32_t attributes = AttributesOf(info, entry->d_name, [&] {
        struct stat target;
        return fstatat(directory_fd, entry->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
      });
      if (IsExcluded(attributes, requested)) continue;
      entries.push_back({std::move(*name), attributes});
    }
    closedir(directory);
    return entries;
  }

  bool IsExistingFile(TextView path) override {
    std::optional<std::string> host_path = ExactTextToUtf8(path);
    struct stat info;
    if (!host_path || lstat(host_path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
      return false;
    }
    struct tm local;
    if (localtime_r(&info.st_mtime, &local) == nullptr) return false;
    int year = local.tm_year + 1900;
    return year >= 1980 && year <= 2107;
  }

  std::optional<Text> ReadWholeFile(TextView path) override {
    std::optional<std::string> host_path = ExactTextToUtf8(path);
    if (!host_path) return std::nullopt;
    // O_NONBLOCK and O_NOFOLLOW: if the entry was swapped for a FIFO or a link
    // since it was checked, opening must neither hang nor follow it.
    Descriptor file(
        open(host_path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (file.get() < 0) {
      if (errno == ENOENT || errno == ELOOP) return std::nullopt;
      throw PosixError(FileErrorKind::kCannotOpen, path, errno);
    }
    struct stat info;
    if (fstat(file.get(), &info) != 0) throw PosixError(FileErrorKind::kCannotOpen, path, errno);
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    struct flock shared_lock {};
    shared_lock.l_type = F_RDLCK;
    shared_lock.l_whence = SEEK_SET;
    if (fcntl(file.get(), F_OFD_SETLK, &shared_lock) != 0) {
      throw PosixError(FileErrorKind::kCannotOpen, path, errno);
    }
    // Read the size fstat gave, then go on until end of file in case the
    // file grew meanwhile.
    Text contents(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t filled = 0;
    char tail[4096];
    for (;;) {
      bool into_contents = filled < contents.size();
      char* target = into_contents ? contents.data() + filled : tail;
      std::size_t room = into_contents ? contents.size() - filled : sizeof tail;
      ssize_t got = read(file.get(), target, room);
      if (got < 0) {
        if (errno == EINTR) continue;
        throw PosixError(FileErrorKind::kCannotOpen, path, errno);
      }
      if (got == 0) break;
      if (!into_contents) contents.append(tail, static_cast<std::size_t>(got));
      filled += static_cast<std::size_t>(got);
    }
    contents.resize(filled);
    return contents;
  }

  void CheckReplaceable(TextView path) override {
    std::optional<std::string> host_path = ExactTextToUtf8(path);
    if (!host_path) throw PosixError(FileErrorKind::kCannotCreate, path, EILSEQ);
    struct stat info;
    if (lstat(host_path->c_str(), &info) != 0) {
      if (errno == ENOENT) return;
      throw PosixError(FileErrorKind::kCannotCreate, path, errno);
    }
    // A process with the right to bypass permissions (root) would be allowed
    // to write a read-only file; the read-only bit is honoured all the same.
    if ((info.st_mode & S_IWUSR) == 0 && !S_ISLNK(info.st_mode)) {
      throw PosixError(FileErrorKind::kCannotCreate, path, EACCES);
    }
    if (S_ISDIR(info.st_mode)) throw PosixError(FileErrorKind::kCannotCreate, path, EISDIR);
    if (faccessat(AT_FDCWD, host_path->c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
        errno != ENOENT) {
      throw PosixError(FileErrorKind::kCannotCreate, path, errno);
    }
  }

  void MakeDurable(const std::vector<Text>& paths) override {
    // One syncfs per file system: it writes the data of every file there, and
    // the journal with it, in one go, where a flush per file would wait for
    // the disk once per file.
    std::vector<std::string> seen_folders;
    std::vector<dev_t> synced_devices;
    for (const Text& path : paths) {
      std::optional<std::string> host_path = ExactTextToUtf8(path);
      if (!host_path) continue;
      std::size_t slash = host_path->rfind('/');
      std::string folder = slash == std::string::npos ? "." : host_path->substr(0, slash + 1);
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

  std::unique_ptr<FileReplacement> BeginReplacement(TextView path) override {
    CheckReplaceable(path);
    std::string host_path = *ExactTextToUtf8(path);
    struct stat info;
    bool exists = stat(host_path.c_str(), &info) == 0;
    std::size_t slash = host_path.rfind('/');
    std::string temp_path =
        (slash == std::string::npos ? std::string() : host_path.substr(0, slash + 1)) +
        ".quillane-XXXXXX";
    Descriptor temp(mkostemp(temp_path.data(), O_CLOEXEC));
    if (temp.get() < 0) throw PosixError(FileErrorKind::kCannotCreate, path, errno);
    if (exists) {
      // Best effort: only a privileged process may give a file away.
      [[maybe_unused]] int ignored = fchown(temp.get(), info.st_uid, info.st_gid);
    }
    if (fchmod(temp.get(), exists ? info.st_mode & 07777 : ModeForNewFile()) != 0) {
      int error_number = errno;
      unlink(temp_path.c_str());
      throw PosixError(FileErrorKind::kCannotCreate, path, error_number);
    }
    return std::make_unique<PosixReplacement>(temp.release(), std::move(temp_path),
                                              std::move(host_path), Text(path));
  }
};

}  // namespace

Env& Env::Default() {
  static PosixEnv env;
  return env;
}

}  // namespace quillane
