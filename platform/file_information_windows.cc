/*
 * Reads a file's attributes, times, size, link count and index from an open handle and makes the
 * FileId and FileStamp from them. InformationOf first asks ntdll and falls back to the documented
 * calls if the function is not found or a query fails. Both ways fill the same FileInformation,
 * which IdOf and StampOf then read without asking the system again. Times are turned from 100 ns
 * ticks into seconds and nanoseconds, and ModifiedFileTimeOf turns them back.
 */
#include "platform/file_information_windows.h"

#include <cstddef>
#include <cstdint>
#include <utility>

#include "platform/entry_rules.h"

namespace quillane {
namespace {

// Three classes of NtQueryInformationFile that between them give everything
// GetFileInformationByHandle gives but the volume serial, which
// GetFileInformationByHandle asks of the volume each time (Wine by reading the
// drive's serial anew). None of them holds the file's name, which the one
// class with all of it ends with: Wine has to ask its server for a name, and
// answers these three from the open file alone. On every Windows since NT
// and on Wine.
struct FileBasicInformation {
  LARGE_INTEGER CreationTime;
  LARGE_INTEGER LastAccessTime;
  LARGE_INTEGER LastWriteTime;
  LARGE_INTEGER ChangeTime;
  ULONG FileAttributes;
};
struct FileStandardInformation {
  LARGE_INTEGER AllocationSize;
  LARGE_INTEGER EndOfFile;
  ULONG NumberOfLinks;
  BOOLEAN DeletePending;
  BOOLEAN Directory;
};
struct FileInternalInformation {
  LARGE_INTEGER IndexNumber;
};
// The system fills these structs by position, so a shifted field would be read wrongly without any
// error. Four 8-byte times put FileAttributes at 32, two 8-byte sizes put NumberOfLinks at 16.
static_assert(offsetof(FileBasicInformation, FileAttributes) == 32);
static_assert(offsetof(FileStandardInformation, NumberOfLinks) == 16);
constexpr int kFileBasicInformationClass = 4;
constexpr int kFileStandardInformationClass = 5;
constexpr int kFileInternalInformationClass = 6;
struct IoStatusBlock {
  // The pointer gives the union its full width, so that Information lies where the system writes
  // it: at 8 in a 64-bit build.
  union {
    LONG Status;
    void* Pointer;
  };
  ULONG_PTR Information;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatusBlock*, void*, ULONG, int);

QueryInformationFile QueryInformationFileCall() {
  // Looked up on the first call only, which the language makes safe between threads. A null result
  // is kept too, and then each InformationOf uses the fallback.
  static const QueryInformationFile call = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    FARPROC found = ntdll != nullptr ? GetProcAddress(ntdll, "NtQueryInformationFile") : nullptr;
    return reinterpret_cast<QueryInformationFile>(reinterpret_cast<void (*)()>(found));
  }();
  return call;
}

template <typename Information>
bool Query(QueryInformationFile call, HANDLE handle, int information_class, Information& into) {
  IoStatusBlock io{};
  // A status with its top bit set is negative as a LONG. That covers warnings as well as errors,
  // so a partly filled answer counts as failure.
  return call(handle, &io, &into, sizeof into, information_class) >= 0;
}

FILETIME FileTimeFrom(const LARGE_INTEGER& time) {
  return {static_cast<DWORD>(time.QuadPart & 0xFFFFFFFF),
          static_cast<DWORD>(static_cast<std::uint64_t>(time.QuadPart) >> 32)};
}

DWORD High(const LARGE_INTEGER& value) {
  return static_cast<DWORD>(static_cast<std::uint64_t>(value.QuadPart) >> 32);
}
DWORD Low(const LARGE_INTEGER& value) { return static_cast<DWORD>(value.QuadPart & 0xFFFFFFFF); }

// File times count 100 ns from 1601.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::uint64_t kTicksPerSecond = 10000000;

// Seconds and the rest apart, so that no time a FILETIME can hold overflows.
std::pair<std::int64_t, std::uint32_t> SecondsSince1970(const FILETIME& time) {
  // Widened before the shift, as shifting a 32-bit DWORD by 32 is undefined.
  const std::uint64_t ticks = std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
  // 116444736000000015 ticks give 0 seconds and 1500 ns. Five ticks before 1970 give -1 second and
  // 999999500 ns: the seconds may be negative, the rest never is.
  return {static_cast<std::int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970,
          static_cast<std::uint32_t>(ticks % kTicksPerSecond) * 100};
}

}  // namespace

bool InformationOf(HANDLE handle, DWORD volume, FileInformation& info) {
  if (QueryInformationFile call = QueryInformationFileCall()) {
    FileBasicInformation basic;
    FileStandardInformation standard;
    FileInternalInformation internal;
    // All three must succeed before `info` is touched, so the fallback never starts from a
    // half-filled one.
    if (Query(call, handle, kFileBasicInformationClass, basic) &&
        Query(call, handle, kFileStandardInformationClass, standard) &&
        Query(call, handle, kFileInternalInformationClass, internal)) {
      info.dwFileAttributes = basic.FileAttributes;
      info.ftCreationTime = FileTimeFrom(basic.CreationTime);
      info.ftLastAccessTime = FileTimeFrom(basic.LastAccessTime);
      info.ftLastWriteTime = FileTimeFrom(basic.LastWriteTime);
      info.ftChangeTime = FileTimeFrom(basic.ChangeTime);
      // Has to be the volume's true serial, or the same file would get another FileId here than
      // through the fallback, which asks the system for it.
      info.dwVolumeSerialNumber = volume;
      info.nFileSizeHigh = High(standard.EndOfFile);
      info.nFileSizeLow = Low(standard.EndOfFile);
      info.nNumberOfLinks = standard.NumberOfLinks;
      info.nFileIndexHigh = High(internal.IndexNumber);
      info.nFileIndexLow = Low(internal.IndexNumber);
      return true;
    }
  }
  if (!GetFileInformationByHandle(handle, &info)) return false;
  FILE_BASIC_INFO basic{};
  // A failure here does not fail the call: the change time is left zero, which StampOf turns into
  // -11644473600 seconds.
  info.ftChangeTime = GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)
                          ? FileTimeFrom(basic.ChangeTime)
                          : FILETIME{};
  return true;
}

HANDLE OpenForAttributes(const std::wstring& host_path) {
  // Backup semantics are what lets CreateFileW open a folder. On failure the result is
  // INVALID_HANDLE_VALUE, not null; on success the caller has to close it.
  return CreateFileW(host_path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  // The index tells files apart only within one volume, so the serial belongs to the identity.
  return {.Volume = info.dwVolumeSerialNumber,
          .Index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

FILETIME ModifiedFileTimeOf(const FileStamp& stamp) {
  // The offset is added while the seconds are still signed, so a time between 1601 and 1970
  // becomes positive before the cast: -1 second gives 11644473599. Nanoseconds below a whole tick
  // are dropped.
  const std::uint64_t ticks =
      static_cast<std::uint64_t>(stamp.ModifiedSeconds + kSecondsFrom1601To1970) * kTicksPerSecond +
      stamp.ModifiedNanoseconds / 100;
  return {static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
}

FileStamp StampOf(const FileInformation& info) {
  const FileId id = IdOf(info);
  const auto [modified_seconds, modified_nanoseconds] = SecondsSince1970(info.ftLastWriteTime);
  const auto [changed_seconds, changed_nanoseconds] = SecondsSince1970(info.ftChangeTime);
  // PermissionBits takes the Windows attribute flags here, not a POSIX mode.
  return {.Device = id.Volume,
          .Inode = id.Index,
          .Size = std::uint64_t{info.nFileSizeHigh} << 32 | info.nFileSizeLow,
          .ModifiedSeconds = modified_seconds,
          .ModifiedNanoseconds = modified_nanoseconds,
          .ChangedSeconds = changed_seconds,
          .ChangedNanoseconds = changed_nanoseconds,
          .PermissionBits = info.dwFileAttributes,
          .Names = info.nNumberOfLinks};
}

void FollowOwnStatusChange(const FileInformation& info, FileStamp& expected) {
  // Not a recursion: StampOf gives a FileStamp, which selects the overload from the entry rules.
  FollowOwnStatusChange(StampOf(info), expected);
}

}  // namespace quillane
