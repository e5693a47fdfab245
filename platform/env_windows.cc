// The Env of a Windows host. Paths are Text in the system's ANSI code page and
// go to the ANSI ("A") functions unchanged, so the system itself handles
// separators inside two-byte characters and attribute bits. Masks are matched
// here, against the long name alone: the system would also match them against
// short names, where "*.txt" finds "a.txt备份" as "A~1.TXT". Reading shares
// the file with readers only, so a file that another handle holds open for
// writing cannot be opened.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/path.h"
#include "platform/wildcard.h"

namespace quillane {
namespace {

// The system's own wording for `code`, in the ANSI code page, without the
// line break that FormatMessage puts at its end.
Text SystemReason(DWORD code) {
  char* buffer = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  Text reason;
  if (length > 0 && buffer != nullptr) reason.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!reason.empty() &&
         (reason.back() == '\r' || reason.back() == '\n' || reason.back() == ' ')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "System error " + std::to_string(code) + ".";
  return reason;
}

// The one place where a system error becomes the error the user sees.
FileError WindowsError(FileErrorKind kind, TextView path, DWORD code) {
  return FileError(kind, path, SystemReason(code));
}

bool IsExcluded(std::uint32_t attributes, std::uint32_t requested) {
  constexpr std::uint32_t kExcludable =
      kAttrHidden | kAttrSystem | kAttrVolumeLabel | kAttrDirectory;
  return (attributes & kExcludable & ~requested) != 0;
}

bool IsNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME;
}

// Where the last component of `path` begins: after its last separator ("\\"
// or "/") or drive colon. Found by characters, so a second byte 92 does not
// count.
std::size_t LastComponentStart(TextView path) {
  std::size_t start = 0;
  for (std::size_t at = 0; at < path.size(); at += CharLengthAt(path, at)) {
    if (path[at] == kPathSeparator || path[at] == '/' || path[at] == ':') start = at + 1;
  }
  return start;
}

// The folder part of `path` with its separator ("" for a bare name).
Text FolderOf(TextView path) { return Text(path.substr(0, LastComponentStart(path))); }

FileStamp StampOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // File times count 100 ns from 1601; a stamp counts nanoseconds from 1970.
  // Unsigned, so that a time far outside the rewritable years wraps instead
  // of overflowing: stamps are only ever compared for equality.
  constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000;
  std::uint64_t ticks =
      std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 | info.ftLastWriteTime.dwLowDateTime;
  return {.Device = info.dwVolumeSerialNumber,
          .Inode = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
          .Size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
          .ModifiedNanoseconds = static_cast<std::int64_t>((ticks - kTicksFrom1601To1970) * 100),
          .PermissionBits = info.dwFileAttributes};
}

// Whether the time, in local time, falls in the years 1980 to 2107, those of
// a DOS date. Asked of the year itself: FileTimeToDosDateTime is not relied
// on for the upper end, since Wine's accepts 2108.
bool IsInRewritableYears(const FILETIME& modified) {
  FILETIME local;
  SYSTEMTIME when;
  return FileTimeToLocalFileTime(&modified, &local) && FileTimeToSystemTime(&local, &when) &&
         when.wYear >= 1980 && when.wYear <= 2107;
}

// A temporary's name, as GetTempFileName forms it: "qln", one to four
// upper-case hexadecimal digits, ".tmp". No mask of a run matches ".tmp".
constexpr TextView kTemporaryPrefix = "qln";
constexpr TextView kTemporarySuffix = ".tmp";

bool IsTemporaryName(TextView name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  TextView digits = name.substr(kTemporaryPrefix.size(),
                                name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  if (digits.empty() || digits.size() > 4) return false;
  for (char digit : digits) {
    if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'))) return false;
  }
  return true;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE handle_;
};

// A temporary is held open from its creation until it is in the file's place
// or deleted, shared for deleting only: its own MoveFileEx may rename it, but
// nobody else may open it for writing. That is how a later run tells the
// temporary of a live writer from one that a killed run left behind.
constexpr DWORD kTemporarySharing = FILE_SHARE_DELETE;

class WindowsReplacement final : public FileReplacement {
 public:
  WindowsReplacement(HANDLE file, Text temp_path, Text target,
                     std::optional<FileStamp> must_still_be)
      : file_(file),
        temp_path_(std::move(temp_path)),
        target_(std::move(target)),
        must_still_be_(must_still_be) {}

  ~WindowsReplacement() override {
    if (committed_) return;
    // Deleted while still held, then let go: no moment in which another run
    // could take it for abandoned.
    DeleteFileA(temp_path_.c_str());
    CloseHandle(file_);
  }

  void Append(TextView bytes) override {
    while (!bytes.empty()) {
      DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!WriteFile(file_, bytes.data(), chunk, &written, nullptr) || written == 0) {
        throw WindowsError(FileErrorKind::kWriteFailed, target_, GetLastError());
      }
      bytes.remove_prefix(written);
    }
  }

  // The data is flushed here, file by file (the system has no flush of a
  // whole volume that a process without administrator rights may use), so
  // MakeDurable has nothing left to do: once closed, a new version is on disk
  // before any name points at it. The handle stays open until the commit, so
  // that the temporary stays marked as in use.
  void Close() override {
    if (flushed_) return;
    if (!FlushFileBuffers(file_)) {
      throw WindowsError(FileErrorKind::kWriteFailed, target_, GetLastError());
    }
    flushed_ = true;
  }

  void Commit() override {
    Close();
    if (must_still_be_) CheckUnchanged();
    if (!MoveFileExA(temp_path_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw WindowsError(FileErrorKind::kCannotCreate, target_, GetLastError());
    }
    committed_ = true;
    CloseHandle(std::exchange(file_, INVALID_HANDLE_VALUE));
  }

 private:
  // The file at the target must still be the version that was read: the same
  // file (volume and index), of the same size, last written at the same time.
  void CheckUnchanged() const {
    // Asking for attributes only conflicts with no other program's sharing.
    Handle target(CreateFileA(target_.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!target.valid()) {
      DWORD code = GetLastError();
      if (!IsNotFound(code)) throw WindowsError(FileErrorKind::kCannotCreate, target_, code);
    } else if (!GetFileInformationByHandle(target.get(), &info)) {
      throw WindowsError(FileErrorKind::kCannotCreate, target_, GetLastError());
    } else if (StampOf(info).IsSameVersion(*must_still_be_)) {
      return;
    }
    throw FileError(
        FileErrorKind::kChanged, target_,
        TextFromUtf8("another program changed it; it is left as that program wrote it"));
  }

  HANDLE file_;
  Text temp_path_;
  Text target_;
  std::optional<FileStamp> must_still_be_;
  bool flushed_ = false;
  bool committed_ = false;
};

class WindowsSource final : public FileSource {
 public:
  WindowsSource(HANDLE file, const FileStamp& stamp, Text path)
      : file_(file), stamp_(stamp), path_(std::move(path)) {}

  const FileStamp& Stamp() const override { return stamp_; }

  std::size_t Read(char* into, std::size_t size) override {
    DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(file_.get(), into, want, &got, nullptr)) {
      throw WindowsError(FileErrorKind::kCannotOpen, path_, GetLastError());
    }
    return got;
  }

  void Rewind() override {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) {
      throw WindowsError(FileErrorKind::kCannotOpen, path_, GetLastError());
    }
  }

 private:
  Handle file_;
  FileStamp stamp_;
  Text path_;
};

class WindowsEnv final : public Env {
 public:
  std::optional<std::uint32_t> GetAttributes(TextView path) override {
    if (path.empty()) return std::nullopt;
    DWORD attributes = GetFileAttributesA(Text(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
    return attributes;
  }

  std::vector<DirEntry> FindEntries(TextView pattern, std::uint32_t requested) override {
    std::vector<DirEntry> entries;
    TextView mask = pattern.substr(LastComponentStart(pattern));
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(Text(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
      // A name the ANSI code page cannot hold comes back with "?" in it; no
      // real name contains "?", and such an entry could not be reached again.
      Text name(found.cFileName);
      if (name.find('?') != Text::npos) continue;
      if (!MatchesMask(mask, name)) continue;  // found through its short name
      if (IsExcluded(found.dwFileAttributes, requested)) continue;
      entries.push_back({std::move(name), found.dwFileAttributes});
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return entries;
  }

  std::unique_ptr<FileSource> OpenSource(TextView path) override {
    if (path.empty()) return nullptr;
    Text host_path(path);
    // The entry itself, not what a link or junction leads to; what it is
    // then comes from the open file, in the same call that gives its stamp.
    Handle file(CreateFileA(
        host_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
      DWORD code = GetLastError();
      if (IsNotFound(code)) return nullptr;
      // A folder cannot be opened as a file at all.
      DWORD attributes = GetFileAttributesA(host_path.c_str());
      if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return nullptr;
      }
      throw WindowsError(FileErrorKind::kCannotOpen, path, code);
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return nullptr;
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(file.get(), &info)) {
      throw WindowsError(FileErrorKind::kCannotOpen, path, GetLastError());
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      return nullptr;
    }
    if (!IsInRewritableYears(info.ftLastWriteTime)) return nullptr;
    return std::make_unique<WindowsSource>(file.release(), StampOf(info), std::move(host_path));
  }

  void CheckReplaceable(TextView path) override {
    DWORD attributes = GetFileAttributesA(Text(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD code = GetLastError();
      if (IsNotFound(code)) return;
      throw WindowsError(FileErrorKind::kCannotCreate, path, code);
    }
    // Creating a file anew over a read-only, hidden or system file, or over a
    // directory, is refused by the system; it is refused here before anything
    // is written, with the system's reason for it.
    constexpr DWORD kRefused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    if (attributes & kRefused)
      throw WindowsError(FileErrorKind::kCannotCreate, path, ERROR_ACCESS_DENIED);
  }

  // The new version is a plain file (FILE_ATTRIBUTE_NORMAL; the system adds
  // the archive bit as it is written). That is all the original's attribute
  // word can ask for: a read-only, hidden or system original was refused
  // above. Its access rights are the folder's, inherited as for any new file.
  std::unique_ptr<FileReplacement> BeginReplacement(TextView path, const FileStamp& original,
                                                    ReplacementRole role) override {
    CheckReplaceable(path);
    Text folder = FolderOf(path);
    // Created here rather than by GetTempFileName, which closes the file it
    // makes: the temporary is held from its first moment. In the same folder,
    // so that the final move stays on one volume.
    unsigned unique = (GetTickCount() ^ (GetCurrentProcessId() << 4)) & 0xFFFF;
    for (unsigned attempt = 0; attempt < 0x10000; ++attempt, unique = (unique + 1) & 0xFFFF) {
      if (unique == 0) continue;
      char name[16];
      std::snprintf(name, sizeof name, "qln%X.tmp", unique);
      Text temp_path = folder + name;
      HANDLE file =
          CreateFileA(temp_path.c_str(), GENERIC_WRITE | DELETE, kTemporarySharing, nullptr,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
        throw WindowsError(FileErrorKind::kCannotCreate, path, code);
      }
      std::optional<FileStamp> must_still_be;
      if (role == ReplacementRole::kNewVersion) must_still_be = original;
      return std::make_unique<WindowsReplacement>(file, std::move(temp_path), Text(path),
                                                  must_still_be);
    }
    throw WindowsError(FileErrorKind::kCannotCreate, path, ERROR_FILE_EXISTS);
  }

  // A temporary that can be opened for writing with no sharing at all has no
  // writer any more (see kTemporarySharing); while this run holds it so, no
  // one else can open it, and closing it deletes it.
  void RemoveAbandonedTemporaries(TextView folder) override {
    if (folder.empty()) return;
    Text prefix(folder);
    if (!EndsWithSeparatorChar(prefix)) prefix.push_back(kPathSeparator);
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((prefix + "qln*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    constexpr DWORD kLeftAlone = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_REPARSE_POINT;
    do {
      if (!IsTemporaryName(found.cFileName) || (found.dwFileAttributes & kLeftAlone)) continue;
      HANDLE temp = CreateFileA((prefix + found.cFileName).c_str(), GENERIC_WRITE | DELETE, 0,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (temp != INVALID_HANDLE_VALUE) CloseHandle(temp);
    } while (FindNextFileA(search, &found));
    FindClose(search);
  }
};

}  // namespace

Env& Env::Default() {
  static WindowsEnv env;
  return env;
}

}  // namespace quillane
