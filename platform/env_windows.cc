// The Env of a Windows host. Paths are Text in the system's ANSI code page and
// go to the ANSI ("A") functions unchanged, so the system itself handles
// separators inside two-byte characters, wildcard matching (including short
// names) and attribute bits. Reading shares the file with readers only, so a
// file that another handle holds open for writing cannot be opened.

#include <windows.h>

#include <utility>

#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/path.h"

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

// The folder part of `path` with its separator ("" for a bare name). The
// separator is found by characters, so a second byte 92 does not count.
Text FolderOf(TextView path) {
  std::size_t end = 0;
  for (std::size_t at = 0; at < path.size(); at += CharLengthAt(path, at)) {
    if (path[at] == kPathSeparator || path[at] == ':') end = at + 1;
  }
  return Text(path.substr(0, end));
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

class WindowsReplacement final : public FileReplacement {
 public:
  WindowsReplacement(HANDLE file, Text temp_path, Text target)
      : file_(file), temp_path_(std::move(temp_path)), target_(std::move(target)) {}

  ~WindowsReplacement() override {
    if (committed_) return;
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    DeleteFileA(temp_path_.c_str());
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
  // before any name points at it.
  void Close() override {
    if (file_ == INVALID_HANDLE_VALUE) return;
    HANDLE file = std::exchange(file_, INVALID_HANDLE_VALUE);
    bool flushed = FlushFileBuffers(file);
    DWORD code = GetLastError();
    if (!CloseHandle(file) && flushed) {
      flushed = false;
      code = GetLastError();
    }
    if (!flushed) throw WindowsError(FileErrorKind::kWriteFailed, target_, code);
  }

  void Commit() override {
    Close();
    if (!MoveFileExA(temp_path_.c_str(), target_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw WindowsError(FileErrorKind::kCannotCreate, target_, GetLastError());
    }
    committed_ = true;
  }

 private:
  HANDLE file_;
  Text temp_path_;
  Text target_;
  bool committed_ = false;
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
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(Text(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return entries;
    do {
      // A name the ANSI code page cannot hold comes back with "?" in it; no
      // real name contains "?", and such an entry could not be reached again.
      Text name(found.cFileName);
      if (name.find('?') != Text::npos) continue;
      if (IsExcluded(found.dwFileAttributes, requested)) continue;
      entries.push_back({std::move(name), found.dwFileAttributes});
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return entries;
  }

  bool IsExistingFile(TextView path) override {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExA(Text(path).c_str(), GetFileExInfoStandard, &data)) return false;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
      return false;
    FILETIME local;
    WORD dos_date, dos_time;
    return FileTimeToLocalFileTime(&data.ftLastWriteTime, &local) &&
           FileTimeToDosDateTime(&local, &dos_date, &dos_time);
  }

  std::optional<Text> ReadWholeFile(TextView path) override {
    Text host_path(path);
    Handle file(CreateFileA(host_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN,
                            nullptr));
    if (!file.valid()) {
      DWORD code = GetLastError();
      if (IsNotFound(code)) return std::nullopt;
      throw WindowsError(FileErrorKind::kCannotOpen, path, code);
    }
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return std::nullopt;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size))
      throw WindowsError(FileErrorKind::kCannotOpen, path, GetLastError());
    Text contents;
    contents.resize(static_cast<std::size_t>(size.QuadPart));
    std::size_t filled = 0;
    for (;;) {
      if (filled == contents.size()) contents.resize(contents.size() + (1 << 16));
      std::size_t room = contents.size() - filled;
      DWORD want = room > (1u << 30) ? (1u << 30) : static_cast<DWORD>(room);
      DWORD got = 0;
      if (!ReadFile(file.get(), contents.data() + filled, want, &got, nullptr)) {
        throw WindowsError(FileErrorKind::kCannotOpen, path, GetLastError());
      }
      if (got == 0) break;
      filled += got;
    }
    contents.resize(filled);
    return contents;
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

  std::unique_ptr<FileReplacement> BeginReplacement(TextView path) override {
    CheckReplaceable(path);
    Text folder = FolderOf(path);
    // GetTempFileName makes a new, empty file "qln*.tmp" in the same folder,
    // so the final move stays on one volume; no mask of a run matches ".tmp".
    char temp_path[MAX_PATH];
    if (GetTempFileNameA(folder.empty() ? "." : folder.c_str(), "qln", 0, temp_path) == 0) {
      throw WindowsError(FileErrorKind::kCannotCreate, path, GetLastError());
    }
    Handle file(CreateFileA(temp_path, GENERIC_WRITE, 0, nullptr, TRUNCATE_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
      DWORD code = GetLastError();
      DeleteFileA(temp_path);
      throw WindowsError(FileErrorKind::kCannotCreate, path, code);
    }
    return std::make_unique<WindowsReplacement>(file.release(), Text(temp_path), Text(path));
  }
};

}  // namespace

Env& Env::Default() {
  static WindowsEnv env;
  return env;
}

}  // namespace quillane
