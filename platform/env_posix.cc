// The Env of a Linux host. Attributes are derived from lstat:
//   directory     a directory, or a symbolic link to one
//   reparse point a symbolic link
//   hidden        a name that begins with "." (other than "." and "..")
//   read-only     the owner's write bit is clear
//   system        neither a regular file, a directory nor a link (FIFO,
//                 socket, device)
//   archive       a regular file
// A path is the bytes the file system gives and takes, never converted, so
// that every name can be reached; only a message shows it converted. Only the
// run's folder is opened by its path; everything below it is opened from the
// descriptor of its folder, one name at a time, never following a link.

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/code_page.h"
#include "platform/entry_rules.h"
#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/file_rights_posix.h"
#include "platform/file_status_posix.h"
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

// Replaces the X's that end `temp_path` with letters and digits at random.
bool RandomizeTemporaryName(std::string& temp_path) {
  static constexpr std::string_view kLetters =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char noise[kTemporaryNoiseSize];
  if (getrandom(noise, sizeof noise, 0) != static_cast<ssize_t>(sizeof noise)) return false;
  char* letters = temp_path.data() + temp_path.size() - sizeof noise;
  for (unsigned char byte : noise) *letters++ = kLetters[byte % kLetters.size()];
  return true;
}

FileStamp StampOf(const struct stat& info) {
  return {.Device = static_cast<std::uint64_t>(info.st_dev),
          .Inode = static_cast<std::uint64_t>(info.st_ino),
          .Size = static_cast<std::uint64_t>(info.st_size),
          .ModifiedSeconds = static_cast<std::int64_t>(info.st_mtim.tv_sec),
          .ModifiedNanoseconds = static_cast<std::uint32_t>(info.st_mtim.tv_nsec),
          .ChangedSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec),
          .ChangedNanoseconds = static_cast<std::uint32_t>(info.st_ctim.tv_nsec),
          .PermissionBits = static_cast<std::uint32_t>(info.st_mode & 07777),
          .Owner = info.st_uid,
          .Group = info.st_gid,
          .Names = static_cast<std::uint32_t>(info.st_nlink)};
}

FileId IdOf(const struct stat& info) {
  return {static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

// A name handed to a folder is one entry of it: anything that could reach
// elsewhere is refused before the system sees it.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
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
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) close(fd_);
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// Whether syncfs is known to reach the file system: a kernel file system on a
// block device writes back every dirty inode and its journal. FUSE does
// nothing with it (only virtiofs passes it on), and for the rest it is not
// known, so there every file is flushed by itself.
bool HonoursSyncfs(int fd) {
  struct statfs info;
  if (fstatfs(fd, &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case 0x7366746e:  // ntfs3
      return true;
    default:
      return false;
  }
}

// One file system of a run, as the first folder opened on it saw it. Its
// descriptor was opened before anything of the run was written there, so a
// syncfs through it reports every write-back error since, also one that
// another process's flush has reported already.
struct Volume {
  Volume(int folder_fd, dev_t folder_device)
      : fd(fcntl(folder_fd, F_DUPFD_CLOEXEC, 0)),
        device(folder_device),
        honours_syncfs(HonoursSyncfs(folder_fd)) {}
  Descriptor fd;
  const dev_t device;
  const bool honours_syncfs;
};

// Opens the subfolder `name` of `parent`, never through a link, nor anywhere
// but below `parent`.
int OpenBeneath(int parent, const char* name) {
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  struct open_how how {};
  how.flags = kFlags;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, parent, name, &how, sizeof how);
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) {
    // A kernel before 5.6, or a sandbox that refuses the call: one name,
    // O_NOFOLLOW, and the caller's check of what was listed do the same.
    fd = openat(parent, name, kFlags);
  }
  if (fd < 0 && errno == EACCES) {
    // A folder the process may not read is still a folder: it lists nothing.
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
    fd = syscall(SYS_openat2, parent, name, &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == EPERM)) fd = openat(parent, name, how.flags);
  }
  return static_cast<int>(fd);
}

class PosixFolder;
class PosixSource;

// What must still hold just before a rename, or the rename is refused with
// kChanged naming `file`: entry `name` is the version `stamp`. The stamp is
// the one its source expects (see PosixSource::Expected), shared by the new
// version and a second name of the same file.
struct UnchangedCondition {
  std::string name;
  std::shared_ptr<FileStamp> stamp;
  Text file;
};

// The entry rules' FollowOwnStatusChange, of the file `info` describes, or
// of entry `name` of `folder_fd`.
void FollowOwnStatusChange(const struct stat& info, FileStamp& expected) {
  quillane::FollowOwnStatusChange(quillane::StampOf(info), expected);
}

void FollowOwnStatusChange(int folder_fd, const std::string& name, FileStamp& expected) {
  struct stat info;
  if (fstatat(folder_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
    FollowOwnStatusChange(info, expected);
  }
}

class PosixFolder final : public Folder, public std::enable_shared_from_this<PosixFolder> {
 public:
  // `info` is the folder's own status; `user` the process's effective user
  // when the top folder was opened, which every folder opened from it keeps:
  // the run's user, asked once per run instead of once per file.
  PosixFolder(int fd, const struct stat& info, Text path, std::shared_ptr<const Volume> volume,
              uid_t user)
      : fd_(fd),
        sticky_(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0),
        owner_(info.st_uid),
        user_(user),
        id_{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)},
        path_(std::move(path)),
        volume_(std::move(volume)) {}

  int fd() const { return fd_.get(); }
  const Volume& volume() const { return *volume_; }

  const Text& Path() const override { return path_; }

  std::vector<Text> ListNames(TextView mask) override;
  // An entry the listing types as anything but a folder or a link has no
  // directory bit: only the others are looked at.
  std::vector<DirEntry> ListSubfolders() override;
  std::shared_ptr<Folder> OpenSubfolder(const DirEntry& entry, TextView path) override;
  std::unique_ptr<FileSource> OpenSource(TextView name) override;
  void CheckReplaceable(TextView name, const FileSource* as_opened = nullptr) override;
  // The system is asked, so that root's and a file system mounted
  // read-only's answers are what creating would meet.
  bool MayCreateEntries() override {
    return faccessat(fd_.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
  }
  std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                    ReplacementRole role) override;
  std::unique_ptr<FileReplacement> BeginSecondName(TextView name, TextView source_name,
                                                   const FileSource& source) override;
  bool AreOneFile(TextView name, TextView other) override;
  void SplitSecondName(TextView name, TextView backup_name) override;
  void RemoveAbandonedTemporaries() override;
  std::shared_ptr<Folder> OpenPrivateSubfolder(TextView name, bool create) override;
  bool TakeExclusiveLock(bool wait) override;
  bool LinkInto(TextView source_name, const FileSource& source, Folder& into, TextView new_name,
                bool only_name) override;
  std::optional<FileStamp> StampOf(TextView name) override;
  void MoveInto(TextView name, Folder& into, TextView new_name) override;
  void RemoveEntry(TextView name) override;
  std::unique_ptr<FileReplacement> BeginPrivateFile(TextView name) override;
  std::optional<FileId> Id() const override { return id_; }

  FileError ErrorAbout(FileErrorKind kind, TextView name, int error_number) const {
    return PosixError(kind, PathOf(name), error_number);
  }

 private:
  // Lists the folder through a descriptor of its own, so that listings never
  // share a reading position. `visit` gets each name and its type as the
  // listing gives it (DT_UNKNOWN where the file system does not say).
  template <typename Visit>
  void ForEachEntry(Visit visit) const;
  // Appends entry `name` to `entries` if it has the directory bit.
  void AddIfFolder(std::string_view name, std::vector<DirEntry>& entries) const;
  // `locked`: the file is immutable or append-only.
  void CheckWritable(const std::string& name, const FileStamp& stamp, bool locked) const;
  // Whether the run's user may remove or rename over a name of a file of
  // `owner` here: in a folder with the sticky bit only its owner, the
  // folder's owner and root may.
  bool MayUnlinkIn(uid_t owner) const {
    return !sticky_ || user_ == 0 || user_ == owner || user_ == owner_;
  }
  // The longest name the file system takes here, asked once.
  std::size_t NameLimit() const;
  // Creates a temporary for a new version of `name`, locked before anyone
  // could take it for one abandoned. Returns its descriptor and name.
  std::pair<Descriptor, std::string> CreateTemporary(TextView name) const;

  Descriptor fd_;
  const bool sticky_;
  const uid_t owner_;
  const uid_t user_;
  const FileId id_;
  mutable std::atomic<long> name_limit_{0};  // 0: not asked yet
  const Text path_;
  const std::shared_ptr<const Volume> volume_;
};

// A temporary waiting to be renamed over its target: one being written (`fd`
// open, holding its write lock), or a second name of an existing file (`fd`
// -1, nothing to write).
class PosixReplacement final : public FileReplacement {
 public:
  // A temporary being written gets the rights of `rights_from` once it is
  // closed.
  PosixReplacement(std::shared_ptr<const PosixFolder> folder, int fd, std::string temp_name,
                   std::string target_name, std::optional<UnchangedCondition> must_still_be,
                   ReplacementRole role, const PosixSource* rights_from = nullptr,
                   std::string second_name_of = std::string())
      : folder_(std::move(folder)),
        second_name_of_(std::move(second_name_of)),
        role_(role),
        rights_from_(rights_from),
        fd_(fd),
        temp_name_(std::move(temp_name)),
        target_name_(std::move(target_name)),
        must_still_be_(std::move(must_still_be)) {}

  ~PosixReplacement() override {
    if (!committed_) unlinkat(folder_->fd(), temp_name_.c_str(), 0);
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

  bool ShareBytesOf(const FileSource& source) override;

  bool TakeModifiedTime(const FileStamp& stamp) override {
    modified_ = timespec{static_cast<time_t>(stamp.ModifiedSeconds),
                         static_cast<long>(stamp.ModifiedNanoseconds)};
    return true;
  }

  // Everything reaches the file, whose descriptor stays open until the commit
  // so that its lock keeps marking the temporary as in use. Its rights come
  // after its last write, which would clear set-id bits and capabilities.
  // Where a syncfs would not reach the file system, the file is flushed
  // here, on the worker.
  void Close() override;

  void Commit() override {
    Close();
    if (must_still_be_) {
      struct stat info;
      if (fstatat(folder_->fd(), must_still_be_->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
          !quillane::StampOf(info).IsSameVersion(*must_still_be_->stamp)) {
        throw ChangedError(must_still_be_->file, PathAsShown(must_still_be_->file));
      }
    }
    const bool takes_a_name_of_the_file = TakesANameOfTheFileBackedUp();
    if (renameat(folder_->fd(), temp_name_.c_str(), folder_->fd(), target_name_.c_str()) != 0) {
      throw folder_->ErrorAbout(FileErrorKind::kCannotCreate, target_name_, errno);
    }
    committed_ = true;
    if (fd_ < 0 && must_still_be_) {
      FollowOwnStatusChange(folder_->fd(), target_name_, *must_still_be_->stamp);
    }
    if (takes_a_name_of_the_file) FollowTheFilesOwnStatusChange();
    // In place already, and its data made durable and checked before: an
    // error now still stops the run, naming the file.
    if (fd_ >= 0 && close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
      throw folder_->ErrorAbout(FileErrorKind::kWriteFailed, target_name_, errno);
    }
  }

  ReplacementRole Role() const override { return role_; }
  // Close, and the data on disk whatever the file system's syncfs does.
  void CloseDurably() {
    Close();
    if (fd_ >= 0 && fsync(fd_) != 0) {
      throw folder_->ErrorAbout(FileErrorKind::kWriteFailed, target_name_, errno);
    }
  }
  std::optional<SecondName> AsSecondName() const override {
    if (second_name_of_.empty()) return std::nullopt;
    return SecondName{Text(target_name_), Text(second_name_of_)};
  }

  // A second name is the file itself, as it was read.
  std::optional<FileStamp> WrittenStamp() const override {
    if (fd_ < 0) {
      if (must_still_be_) return *must_still_be_->stamp;
      return std::nullopt;
    }
    struct stat info;
    if (fstat(fd_, &info) != 0) return std::nullopt;
    return quillane::StampOf(info);
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 18;

  // Whether this copied backup goes to a name that is, now, another name of
  // the file it backs up, still the version read: a backup put in place as
  // a second name by a run killed before the file took its new version.
  // Renaming over it takes a name from the file, which changes the file's
  // status time and nothing else, a change of the run's own.
  bool TakesANameOfTheFileBackedUp() const;
  void FollowTheFilesOwnStatusChange();

  void Flush() {
    WriteAll(buffer_);
    buffer_.clear();
  }

  void WriteAll(TextView bytes) {
    while (!bytes.empty()) {
      ssize_t written = write(fd_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        throw folder_->ErrorAbout(FileErrorKind::kWriteFailed, target_name_, errno);
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  const std::shared_ptr<const PosixFolder> folder_;
  const std::string second_name_of_;  // for a second name: its file's entry
  const ReplacementRole role_;
  const PosixSource* rights_from_;
  int fd_;
  std::string temp_name_;
  std::string target_name_;
  std::optional<UnchangedCondition> must_still_be_;
  Text buffer_;
  std::optional<timespec> modified_;  // the time to give it once written
  bool closed_ = false;
  bool committed_ = false;
};

class PosixSource final : public FileSource {
 public:
  PosixSource(int fd, const FileStatus& status, Text path)
      : fd_(fd),
        info_(status.info),
        locked_(status.locked),
        stamp_(quillane::StampOf(status.info)),
        expected_(std::make_shared<FileStamp>(stamp_)),
        path_(std::move(path)) {}
  ~PosixSource() override { close(fd_); }

  int fd() const { return fd_; }
  const struct stat& info() const { return info_; }
  bool locked() const { return locked_; }  // immutable or append-only
  const FileStamp& Stamp() const override { return stamp_; }
  // The stamp the file has for as long as it is the version read: Stamp(),
  // with the status time that the run's own second names of it gave it.
  const std::shared_ptr<FileStamp>& Expected() const { return expected_; }

  // A regular file reads short only at its end: one that does so exactly at
  // the size it had when it was opened has been read whole, and is not asked
  // again for nothing. (A file grown since is another version, which a
  // commit refuses; a file whose size says nothing, as in /proc, reads on.)
  std::size_t Read(char* into, std::size_t size) override {
    if (read_whole_) return 0;
    for (;;) {
      ssize_t got = read(fd_, into, size);
      if (got >= 0) {
        offset_ += static_cast<std::uint64_t>(got);
        read_whole_ = static_cast<std::size_t>(got) < size && offset_ == stamp_.Size;
        return static_cast<std::size_t>(got);
      }
      if (errno != EINTR) throw PosixError(FileErrorKind::kReadFailed, path_, errno);
    }
  }

  bool ReadsAtOffsets() const override { return true; }
  std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) override {
    for (;;) {
      ssize_t got = pread(fd_, into, size, static_cast<off_t>(offset));
      if (got >= 0) return static_cast<std::size_t>(got);
      if (errno != EINTR) throw PosixError(FileErrorKind::kReadFailed, path_, errno);
    }
  }

  void Rewind() override {
    if (lseek(fd_, 0, SEEK_SET) != 0) throw PosixError(FileErrorKind::kReadFailed, path_, errno);
    offset_ = 0;
    read_whole_ = false;
  }

  // A rename over a file that is still open only drops its name; freeing its
  // blocks (and, on a disk mounted with discard, waiting for the device)
  // comes with the last close.
  bool MayStayOpenDuringReplacement() const override { return true; }

 private:
  int fd_;
  const struct stat info_;
  const bool locked_;
  FileStamp stamp_;
  std::shared_ptr<FileStamp> expected_;
  Text path_;
  std::uint64_t offset_ = 0;  // where the next read starts
  bool read_whole_ = false;
};

bool PosixReplacement::ShareBytesOf(const FileSource& source) {
  // Btrfs, XFS and others share the blocks; ext4 and tmpfs refuse, and then
  // the bytes are copied.
  return fd_ >= 0 && buffer_.empty() &&
         ioctl(fd_, FICLONE,
               SourceOfThisEnv<PosixSource>(source, folder_->PathOf(target_name_)).fd()) == 0;
}

void PosixReplacement::Close() {
  if (fd_ < 0 || closed_) return;
  Flush();
  buffer_.shrink_to_fit();
  if (rights_from_ != nullptr) {
    GiveRightsOf(rights_from_->fd(), rights_from_->info(), fd_, folder_->PathOf(target_name_));
  }
  if (modified_) {
    const timespec times[2] = {{0, UTIME_OMIT}, *modified_};
    if (futimens(fd_, times) != 0) {
      throw folder_->ErrorAbout(FileErrorKind::kWriteFailed, target_name_, errno);
    }
  }
  if (!folder_->volume().honours_syncfs && fsync(fd_) != 0) {
    throw folder_->ErrorAbout(FileErrorKind::kWriteFailed, target_name_, errno);
  }
  closed_ = true;
}

template <typename Visit>
void PosixFolder::ForEachEntry(Visit visit) const {
  int listing_fd = openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing_fd < 0) return;
  DIR* directory = fdopendir(listing_fd);
  if (directory == nullptr) {
    close(listing_fd);
    return;
  }
  while (const dirent* entry = readdir(directory)) {
    visit(std::string_view(entry->d_name), entry->d_type);
  }
  closedir(directory);
}

void PosixFolder::AddIfFolder(std::string_view name, std::vector<DirEntry>& entries) const {
  if (name == "." || name == "..") return;
  const std::string host_name(name);
  struct stat info;
  if (fstatat(fd_.get(), host_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
  std::uint32_t attributes = AttributesOf(info, name, [&] {
    struct stat target;
    return fstatat(fd_.get(), host_name.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode);
  });
  if ((attributes & kAttrDirectory) != 0) entries.push_back({Text(name), attributes, IdOf(info)});
}

std::vector<Text> PosixFolder::ListNames(TextView mask) {
  std::vector<Text> names;
  ForEachEntry([&](std::string_view name, unsigned char) {
    if (name != "." && name != ".." && MatchesMask(mask, name)) names.emplace_back(name);
  });
  return names;
}

std::size_t PosixFolder::NameLimit() const {
  long limit = name_limit_.load(std::memory_order_relaxed);
  if (limit == 0) {
    limit = fpathconf(fd_.get(), _PC_NAME_MAX);
    if (limit <= 0) limit = NAME_MAX;
    name_limit_.store(limit, std::memory_order_relaxed);
  }
  return static_cast<std::size_t>(limit);
}

std::vector<DirEntry> PosixFolder::ListSubfolders() {
  std::vector<DirEntry> entries;
  ForEachEntry([&](std::string_view name, unsigned char type) {
    if (type == DT_DIR || type == DT_LNK || type == DT_UNKNOWN) AddIfFolder(name, entries);
  });
  return entries;
}

std::shared_ptr<Folder> PosixFolder::OpenSubfolder(const DirEntry& entry, TextView path) {
  if (!IsPlainName(entry.Name)) return nullptr;
  const std::string name(entry.Name);
  Descriptor subfolder(OpenBeneath(fd_.get(), name.c_str()));
  struct stat info;
  // Renamed away, or swapped for a link or another folder since it was
  // listed: it is not the folder the run was to enter.
  if (subfolder.get() < 0 || fstat(subfolder.get(), &info) != 0 || !S_ISDIR(info.st_mode) ||
      !(IdOf(info) == entry.Id)) {
    return nullptr;
  }
  // A folder on another file system (a mount point below) is synced there.
  std::shared_ptr<const Volume> volume =
      info.st_dev == volume_->device ? volume_
                                     : std::make_shared<const Volume>(subfolder.get(), info.st_dev);
  return std::make_shared<PosixFolder>(subfolder.release(), info, Text(path), std::move(volume),
                                       user_);
}

std::unique_ptr<FileSource> PosixFolder::OpenSource(TextView name) {
  if (!IsPlainName(name)) return nullptr;
  const std::string host_name(name);
  // O_NONBLOCK and O_NOFOLLOW: whatever the entry is by now, opening must
  // neither hang on a FIFO nor follow a link. The fstat of the open file is
  // then the one check of what it is.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK;
  int fd = openat(fd_.get(), host_name.c_str(), kFlags | O_NOATIME);
  if (fd < 0 && errno == EPERM) fd = openat(fd_.get(), host_name.c_str(), kFlags);  // not ours
  if (fd < 0) {
    if (errno == ENOENT || errno == ELOOP) return nullptr;
    throw ErrorAbout(FileErrorKind::kCannotOpen, name, errno);
  }
  Descriptor file(fd);
  FileStatus status;
  if (!StatusAt(file.get(), "", AT_EMPTY_PATH, status)) {
    throw ErrorAbout(FileErrorKind::kCannotOpen, name, errno);
  }
  const struct stat& info = status.info;
  if (!S_ISREG(info.st_mode) || !IsRewritableTime(info.st_mtime)) return nullptr;
  if (!TryLock(file.get(), F_RDLCK)) throw ErrorAbout(FileErrorKind::kCannotOpen, name, errno);
  return std::make_unique<PosixSource>(file.release(), status, PathOf(name));
}

void PosixFolder::CheckReplaceable(TextView name, const FileSource* as_opened) {
  if (!IsPlainName(name)) throw ErrorAbout(FileErrorKind::kCannotCreate, name, EINVAL);
  const std::string host_name(name);
  // A name the file system cannot hold cannot be created either.
  if (name.size() > NameLimit()) throw ErrorAbout(FileErrorKind::kCannotCreate, name, ENAMETOOLONG);
  if (as_opened != nullptr) {
    const auto& source = SourceOfThisEnv<PosixSource>(*as_opened, PathOf(name));
    CheckWritable(host_name, source.Stamp(), source.locked());
    return;
  }
  FileStatus status;
  if (!StatusAt(fd_.get(), host_name.c_str(), AT_SYMLINK_NOFOLLOW, status)) {
    if (errno == ENOENT) return;
    throw ErrorAbout(FileErrorKind::kCannotCreate, name, errno);
  }
  const struct stat& info = status.info;
  if (S_ISDIR(info.st_mode)) throw ErrorAbout(FileErrorKind::kCannotCreate, name, EISDIR);
  if (S_ISLNK(info.st_mode)) {
    if (!MayUnlinkIn(info.st_uid)) throw ErrorAbout(FileErrorKind::kCannotCreate, name, EPERM);
    return;
  }
  CheckWritable(host_name, quillane::StampOf(info), status.locked);
}

// Throws kCannotCreate when the file that `stamp` describes may not be
// replaced. A process with the right to bypass permissions (root) would be
// allowed to write a read-only file; the read-only bit is honoured all the
// same. An immutable or append-only file, and another user's file in a
// folder with the sticky bit that is not the user's, may not be renamed
// over: the run would stop there, after its backup was made. Only for a file
// that is not the process's own does the system have to be asked.
void PosixFolder::CheckWritable(const std::string& name, const FileStamp& stamp,
                                bool locked) const {
  if ((stamp.PermissionBits & S_IWUSR) == 0) {
    throw ErrorAbout(FileErrorKind::kCannotCreate, name, EACCES);
  }
  if (locked || !MayUnlinkIn(stamp.Owner)) {
    throw ErrorAbout(FileErrorKind::kCannotCreate, name, EPERM);
  }
  if (user_ == 0 || stamp.Owner == user_) return;
  if (faccessat(fd_.get(), name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0 &&
      errno != ENOENT) {
    throw ErrorAbout(FileErrorKind::kCannotCreate, name, errno);
  }
}

std::pair<Descriptor, std::string> PosixFolder::CreateTemporary(TextView name) const {
  std::string temp_name = std::string(kTemporaryPrefix) + "XXXXXX";
  constexpr int kAttempts = 64;
  for (int attempt = 1;; ++attempt) {
    if (!RandomizeTemporaryName(temp_name)) {
      throw ErrorAbout(FileErrorKind::kCannotCreate, name, errno);
    }
    // Created owner-only, so that it is never more open than the original.
    Descriptor temp(openat(fd_.get(), temp_name.c_str(),
                           O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600));
    if (temp.get() < 0) {
      if (errno == EEXIST && attempt < kAttempts) continue;
      throw ErrorAbout(FileErrorKind::kCannotCreate, name, errno);
    }
    // Between its creation and its lock, another run's clean-up may take it
    // for abandoned: it then holds the lock, or has removed the name. Such a
    // temporary is left to it, and another one made.
    struct stat info;
    if (TryLock(temp.get(), F_WRLCK) && fstat(temp.get(), &info) == 0 && info.st_nlink > 0) {
      return {std::move(temp), std::move(temp_name)};
    }
    if (attempt == kAttempts) throw ErrorAbout(FileErrorKind::kCannotCreate, name, EAGAIN);
  }
}

bool PosixReplacement::TakesANameOfTheFileBackedUp() const {
  if (role_ != ReplacementRole::kBackup || fd_ < 0 || rights_from_ == nullptr) return false;
  struct stat at_target;
  struct stat file;
  return fstatat(folder_->fd(), target_name_.c_str(), &at_target, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstat(rights_from_->fd(), &file) == 0 && at_target.st_dev == file.st_dev &&
         at_target.st_ino == file.st_ino &&
         quillane::StampOf(file).IsSameVersion(*rights_from_->Expected());
}

void PosixReplacement::FollowTheFilesOwnStatusChange() {
  struct stat info;
  if (fstat(rights_from_->fd(), &info) == 0) FollowOwnStatusChange(info, *rights_from_->Expected());
}

std::unique_ptr<FileReplacement> PosixFolder::BeginReplacement(TextView name,
                                                               const FileSource& original,
                                                               ReplacementRole role) {
  const auto& source = SourceOfThisEnv<PosixSource>(original, PathOf(name));
  std::string host_name(name);
  // The file that was read was checked by the same fstat that gave its
  // stamp; whatever stands at a backup's name is looked at now.
  CheckReplaceable(name, role == ReplacementRole::kNewVersion ? &source : nullptr);
  auto [temp, temp_name] = CreateTemporary(name);
  std::optional<UnchangedCondition> must_still_be;
  if (role == ReplacementRole::kNewVersion) {
    must_still_be = UnchangedCondition{host_name, source.Expected(), PathOf(name)};
  }
  return std::make_unique<PosixReplacement>(shared_from_this(), temp.release(),
                                            std::move(temp_name), std::move(host_name),
                                            std::move(must_still_be), role, &source);
}

std::unique_ptr<FileReplacement> PosixFolder::BeginSecondName(TextView name, TextView source_name,
                                                              const FileSource& source) {
  CheckReplaceable(name);
  if (!IsPlainName(source_name)) return nullptr;
  const std::string host_source(source_name);
  const auto& posix_source = SourceOfThisEnv<PosixSource>(source, PathOf(name));
  // A second name that the run could not remove again, should the backup
  // not go in place, would stay beside another user's file: a copy instead.
  if (!MayUnlinkIn(source.Stamp().Owner)) return nullptr;
  FileStamp& expected = *posix_source.Expected();
  // Still the version read, rights included, before the link changes its
  // status time.
  struct stat before;
  if (fstat(posix_source.fd(), &before) != 0 ||
      !quillane::StampOf(before).IsSameVersion(expected)) {
    return nullptr;
  }
  std::string temp_name = std::string(kSecondNamePrefix) + "XXXXXX";
  // Anything link refuses (a file system without links, a file not ours
  // under protected_hardlinks, too many links) leaves the copy to do.
  constexpr int kAttempts = 16;
  for (int attempt = 1;; ++attempt) {
    if (!RandomizeTemporaryName(temp_name)) return nullptr;
    if (linkat(fd_.get(), host_source.c_str(), fd_.get(), temp_name.c_str(), 0) == 0) break;
    if (errno != EEXIST || attempt == kAttempts) return nullptr;
  }
  FollowOwnStatusChange(fd_.get(), temp_name, expected);
  struct stat linked;
  if (fstatat(fd_.get(), temp_name.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
      !MaySecondNameStand(linked.st_nlink, quillane::StampOf(linked), expected)) {
    unlinkat(fd_.get(), temp_name.c_str(), 0);
    FollowOwnStatusChange(fd_.get(), host_source, expected);
    return nullptr;
  }
  // The second name is the file itself: a program that writes the file in
  // place before the backup is in place would change the backup too, so
  // the backup must still be the version read when it is renamed.
  UnchangedCondition still_as_read{temp_name, posix_source.Expected(), PathOf(source_name)};
  return std::make_unique<PosixReplacement>(shared_from_this(), -1, std::move(temp_name),
                                            std::string(name), std::move(still_as_read),
                                            ReplacementRole::kBackup, nullptr, host_source);
}

void PosixFolder::SplitSecondName(TextView name, TextView backup_name) {
  if (!AreOneFile(name, backup_name)) return;
  std::unique_ptr<FileSource> source = OpenSource(backup_name);
  if (!source) return;
  std::unique_ptr<FileReplacement> copy =
      BeginReplacement(backup_name, *source, ReplacementRole::kBackup);
  if (!copy->ShareBytesOf(*source)) {
    std::vector<char> bytes(1 << 18);
    while (std::size_t got = source->Read(bytes.data(), bytes.size())) {
      copy->Append(TextView(bytes.data(), got));
    }
  }
  static_cast<PosixReplacement&>(*copy).CloseDurably();
  copy->Commit();
  if (fsync(fd_.get()) != 0 && errno != EINVAL) {
    throw ErrorAbout(FileErrorKind::kWriteFailed, backup_name, errno);
  }
}

bool PosixFolder::AreOneFile(TextView name, TextView other) {
  if (!IsPlainName(name) || !IsPlainName(other)) return false;
  struct stat first, second;
  return fstatat(fd_.get(), std::string(name).c_str(), &first, AT_SYMLINK_NOFOLLOW) == 0 &&
         fstatat(fd_.get(), std::string(other).c_str(), &second, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISREG(first.st_mode) && IdOf(first) == IdOf(second);
}

void PosixFolder::RemoveAbandonedTemporaries() {
  ForEachEntry([&](std::string_view name, unsigned char) {
    const bool second_name = IsSecondName(name);
    if (!second_name && !IsTemporaryName(name)) return;
    const std::string host_name(name);
    // Opened to write only to be able to ask for a write lock; nothing is
    // written. One that cannot be opened so is left alone.
    Descriptor temp(openat(fd_.get(), host_name.c_str(),
                           O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    struct stat info;
    if (temp.get() < 0 || fstat(temp.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    // A second name that is the file's last name: the file took its new
    // version and a crash lost the backup's name, so this is the one old
    // version left. It is kept, for the user to find.
    if (second_name && info.st_nlink < 2) return;
    // Its run is gone when nobody holds a lock on it any more: a temporary
    // being written holds its own write lock, and one that is a second name
    // of a file being rewritten shares that file's read lock.
    if (TryLock(temp.get(), F_WRLCK)) unlinkat(fd_.get(), host_name.c_str(), 0);
  });
}

std::shared_ptr<Folder> PosixFolder::OpenPrivateSubfolder(TextView name, bool create) {
  if (!IsPlainName(name)) return nullptr;
  const std::string host_name(name);
  if (create && mkdirat(fd_.get(), host_name.c_str(), 0700) != 0 && errno != EEXIST) {
    return nullptr;
  }
  Descriptor subfolder(OpenBeneath(fd_.get(), host_name.c_str()));
  struct stat info;
  if (subfolder.get() < 0 || fstat(subfolder.get(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return nullptr;
  }
  std::shared_ptr<const Volume> volume =
      info.st_dev == volume_->device ? volume_
                                     : std::make_shared<const Volume>(subfolder.get(), info.st_dev);
  return std::make_shared<PosixFolder>(subfolder.release(), info, PathOf(name), std::move(volume),
                                       user_);
}

// A lock of the open folder itself, gone with its descriptor. A folder
// removed while its lock was waited for has no names left: what would be
// written in it would be lost.
bool PosixFolder::TakeExclusiveLock(bool wait) {
  while (flock(fd_.get(), LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return false;
  }
  struct stat info;
  return fstat(fd_.get(), &info) == 0 && info.st_nlink > 0;
}

bool PosixFolder::LinkInto(TextView source_name, const FileSource& source, Folder& into,
                           TextView new_name, bool only_name) {
  const auto& opened = static_cast<const PosixSource&>(source);
  auto& target = static_cast<PosixFolder&>(into);
  if (!IsPlainName(source_name) || !IsPlainName(new_name) ||
      (only_name && opened.info().st_nlink != 1)) {
    return false;
  }
  const std::string host_source(source_name);
  const std::string host_new(new_name);
  FileStamp& expected = *opened.Expected();
  if (linkat(fd_.get(), host_source.c_str(), target.fd(), host_new.c_str(), 0) != 0) return false;
  // The link changed the file's status time; the name linked may have been
  // swapped for another file in between.
  FollowOwnStatusChange(target.fd(), host_new, expected);
  struct stat linked;
  if (fstatat(target.fd(), host_new.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 ||
      !quillane::StampOf(linked).IsSameVersion(expected)) {
    unlinkat(target.fd(), host_new.c_str(), 0);
    FollowOwnStatusChange(fd_.get(), host_source, expected);
    return false;
  }
  return true;
}

std::optional<FileStamp> PosixFolder::StampOf(TextView name) {
  if (!IsPlainName(name)) return std::nullopt;
  const std::string host_name(name);
  struct stat info;
  if (fstatat(fd_.get(), host_name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return quillane::StampOf(info);
}

void PosixFolder::MoveInto(TextView name, Folder& into, TextView new_name) {
  auto& target = static_cast<PosixFolder&>(into);
  if (!IsPlainName(name) || !IsPlainName(new_name)) {
    throw target.ErrorAbout(FileErrorKind::kCannotCreate, new_name, EINVAL);
  }
  const std::string host_name(name);
  const std::string host_new(new_name);
  if (renameat(fd_.get(), host_name.c_str(), target.fd(), host_new.c_str()) != 0) {
    throw target.ErrorAbout(FileErrorKind::kCannotCreate, new_name, errno);
  }
}

void PosixFolder::RemoveEntry(TextView name) {
  if (!IsPlainName(name)) throw ErrorAbout(FileErrorKind::kCannotCreate, name, EINVAL);
  const std::string host_name(name);
  if (unlinkat(fd_.get(), host_name.c_str(), 0) == 0 || errno == ENOENT) return;
  if (errno == EISDIR && unlinkat(fd_.get(), host_name.c_str(), AT_REMOVEDIR) == 0) return;
  throw ErrorAbout(FileErrorKind::kCannotCreate, name, errno);
}

std::unique_ptr<FileReplacement> PosixFolder::BeginPrivateFile(TextView name) {
  if (!IsPlainName(name)) throw ErrorAbout(FileErrorKind::kCannotCreate, name, EINVAL);
  auto [temp, temp_name] = CreateTemporary(name);
  return std::make_unique<PosixReplacement>(shared_from_this(), temp.release(),
                                            std::move(temp_name), std::string(name), std::nullopt,
                                            ReplacementRole::kBackup);
}

class PosixEnv final : public Env {
 public:
  std::shared_ptr<Folder> OpenFolder(TextView path) override {
    const std::string host_path(path);
    if (host_path.empty()) return nullptr;
    Descriptor folder(open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    // A folder the process may not read is still a folder: it lists nothing.
    if (folder.get() < 0 && errno == EACCES) {
      folder = Descriptor(open(host_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    struct stat info;
    if (folder.get() < 0 || fstat(folder.get(), &info) != 0) return nullptr;
    auto volume = std::make_shared<const Volume>(folder.get(), info.st_dev);
    return std::make_shared<PosixFolder>(folder.release(), info, Text(path), std::move(volume),
                                         geteuid());
  }

  // One syncfs per file system: it writes the data of every file there, and
  // the journal with it, in one go, where a flush per file would wait for
  // the disk once per file. Where syncfs does not reach the file system, the
  // files were flushed as they were closed, and each folder's names are.
  void MakeDurable(const std::vector<const Folder*>& folders) override {
    std::vector<const Volume*> synced;
    for (const Folder* folder : folders) {
      const auto& posix = static_cast<const PosixFolder&>(*folder);
      const Volume& volume = posix.volume();
      if (volume.honours_syncfs) {
        if (std::find(synced.begin(), synced.end(), &volume) != synced.end()) continue;
        synced.push_back(&volume);
        if (volume.fd.get() < 0 || syncfs(volume.fd.get()) != 0) {
          throw PosixError(FileErrorKind::kWriteFailed, folder->Path(), errno);
        }
      } else if (fsync(posix.fd()) != 0 && errno != EINVAL) {
        throw PosixError(FileErrorKind::kWriteFailed, folder->Path(), errno);
      }
    }
  }

  std::size_t OpenFileLimit() const override { return OpenFileLimitNow(); }

  std::shared_ptr<Folder> OpenStateFolder(bool create) override {
    std::string path = StateFolderPath();
    if (path.empty()) return nullptr;
    if (create && !MakeFoldersUpTo(path)) return nullptr;
    return OpenFolder(path);
  }

 private:
  // XDG's state home, which must be an absolute path to count, else the one
  // below the home folder; empty without either.
  static std::string StateFolderPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state != nullptr && state[0] == '/') return std::string(state) + "/quillane";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    return std::string(home) + "/.local/state/quillane";
  }

  // Makes `path` and every folder missing on the way, each for the user
  // alone, each name durable in its parent before anything goes into it.
  static bool MakeFoldersUpTo(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) == 0) return S_ISDIR(info.st_mode);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return false;
    const std::string parent = path.substr(0, slash);
    if (!MakeFoldersUpTo(parent)) return false;
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    Descriptor above(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return above.get() >= 0 && fsync(above.get()) == 0;
  }
};

}  // namespace

Env& Env::Default() {
  static PosixEnv env;
  return env;
}

}  // namespace quillane
