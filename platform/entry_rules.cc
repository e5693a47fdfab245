/*
 * Decides from times, stamps and names alone, without opening a file or keeping state of its own.
 * Times are taken to local time before the year range is applied, names are told by their exact
 * shape, and a commit's expected stamp is moved past the run's own status changes.
 */
#include "platform/entry_rules.h"

#include <cstdio>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

#include "platform/code_page.h"

namespace quillane {
namespace {

// The exact length keeps the two prefixes apart: ".quillane-link-abc123" also starts with
// ".quillane-", but has 21 characters where that prefix needs 16.
bool HasNoise(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || name.size() != prefix.size() + kTemporaryNoiseSize) {
    return false;
  }
  for (char c : name.substr(prefix.size())) {
    const bool letter_or_digit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letter_or_digit) return false;
  }
  return true;
}

}  // namespace

#ifdef _WIN32
// By the system's own conversion of file times, which reaches every year a
// file time can hold: the C library's stops at 2038 or 3000.
bool IsRewritableTime(std::int64_t seconds_since_1970) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  const std::int64_t seconds = seconds_since_1970 + kSecondsFrom1601To1970;
  // A FILETIME starts at 1601, and an earlier time would wrap round in the unsigned ticks below.
  if (seconds < 0) return false;
  const std::uint64_t ticks = static_cast<std::uint64_t>(seconds) * 10000000;
  const FILETIME time{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
  FILETIME local;
  SYSTEMTIME when;
  return FileTimeToLocalFileTime(&time, &local) && FileTimeToSystemTime(&local, &when) &&
         IsRewritableYear(when.wYear);
}
#else
bool IsRewritableTime(std::int64_t seconds_since_1970) {
  const std::time_t time = static_cast<std::time_t>(seconds_since_1970);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return false;
  // tm_year counts from 1900, so 80 is 1980.
  return IsRewritableYear(local.tm_year + 1900);
}
#endif

FileError ChangedError(TextView path, TextView path_as_shown) {
  return FileError(FileErrorKind::kChanged, path,
                   TextFromUtf8("another program changed it; it is left as that program wrote it"),
                   path_as_shown);
}

void FollowOwnStatusChange(const FileStamp& now, FileStamp& expected) {
  FileStamp now_as_before = now;
  // With the change time made equal, IsSameVersion compares only the rest. If that differs,
  // `expected` stays as it was, and a later comparison still finds the change.
  now_as_before.ChangedSeconds = expected.ChangedSeconds;
  now_as_before.ChangedNanoseconds = expected.ChangedNanoseconds;
  if (now_as_before.IsSameVersion(expected)) expected = now;
}

bool IsTemporaryName(std::string_view name) { return HasNoise(name, kTemporaryPrefix); }

bool IsSecondName(std::string_view name) { return HasNoise(name, kSecondNamePrefix); }

Text WindowsTemporaryName(std::uint16_t number) {
  char name[16];
  // No leading zeros: 26 gives "qln1A.tmp". The longest, "qlnFFFF.tmp", takes 12 bytes with its
  // terminator.
  std::snprintf(name, sizeof name, "qln%X.tmp", static_cast<unsigned>(number));
  return Text(name);
}

bool IsWindowsTemporaryName(std::string_view name) {
  constexpr std::string_view kPrefix = "qln";
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  // Prefix and suffix cannot overlap, so the length never goes below zero; "qln.tmp" leaves no
  // digits and is refused.
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  if (digits.empty() || digits.size() > 4) return false;
  for (char digit : digits) {
    if (!((digit >= '0' && digit <= '9') || (digit >= 'A' && digit <= 'F'))) return false;
  }
  return true;
}

void ThrowNotASourceOfThisEnv(TextView path) {
  throw FileError(FileErrorKind::kCannotCreate, path, "not a file opened by this file system");
}

}  // namespace quillane
