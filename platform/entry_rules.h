// The rules every Env applies alike, whatever its host: which files a run may
// rewrite, what a file that another program changed is reported as, when a
// backup may stand as a second name of its file, how the temporaries a run
// leaves beside its files are named, and that a folder takes back only the
// sources its own Env opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/text.h"

namespace quillane {

// A run rewrites only files last written in the years 1980 to 2107, local
// time: the years a DOS date can hold.
inline constexpr bool IsRewritableYear(int local_year) {
  return local_year >= 1980 && local_year <= 2107;
}
// The same of a time in seconds since 1970, taken to local time as the host
// does; false where the host cannot take it there.
bool IsRewritableTime(std::int64_t seconds_since_1970);

// What a commit raises when the file is no longer the version that was read:
// another program's change is kept. `path_as_shown` is the path as the
// message shows it.
FileError ChangedError(TextView path, TextView path_as_shown);

// Whether a backup made as a second name of the file read may stand: the
// file has exactly two names, its own and the backup's (one with other names
// would have the backup change with it), and is still the version read.
inline bool MaySecondNameStand(std::uint64_t names_of_file, const FileStamp& now,
                               const FileStamp& read) {
  return names_of_file == 2 && now.IsSameVersion(read);
}

// A second name made, renamed or removed by the run itself changes the
// file's status time, and nothing else: `expected`, the version a commit
// holds the file to, follows it where the file, as `now` describes it, is
// otherwise still that version. Another program's change in the same instant
// is not told apart; everywhere else it is.
void FollowOwnStatusChange(const FileStamp& now, FileStamp& expected);

// The names of a run's temporaries on hosts that name them with a leading
// dot: the prefix, then six letters or digits. No mask of a run matches them.
inline constexpr std::string_view kTemporaryPrefix = ".quillane-";
// A temporary that is a second name of a file (a backup to be): after a
// crash it may be the only name left of the file's old version.
inline constexpr std::string_view kSecondNamePrefix = ".quillane-link-";
inline constexpr std::size_t kTemporaryNoiseSize = 6;

// The longest name, in bytes, that the usual file systems all hold (ext4,
// XFS, Btrfs, tmpfs; FAT, exFAT and NTFS count 255 UTF-16 units); a folder
// is asked of a longer one.
inline constexpr std::size_t kNameBytesEveryFileSystemHolds = 255;

bool IsTemporaryName(std::string_view name);
bool IsSecondName(std::string_view name);

// The names of a run's temporaries on Windows, second names included, as
// GetTempFileName forms them: "qln", one to four upper-case hexadecimal
// digits of a number from 1 to 0xFFFF, ".tmp". No mask of a run matches
// ".tmp". The mask finds them among a folder's entries, matched as masks
// are (without regard to case), before IsWindowsTemporaryName tells them.
inline constexpr std::string_view kWindowsTemporaryMask = "qln*.tmp";
Text WindowsTemporaryName(std::uint16_t number);
bool IsWindowsTemporaryName(std::string_view name);

// Whether `name` is one of the temporaries a run makes on any host: a run
// never takes one for a file of the user's.
inline bool IsRunsTemporary(std::string_view name) {
  return IsTemporaryName(name) || IsSecondName(name) || IsWindowsTemporaryName(name);
}

// The host's own source behind `source`, which a folder is handed back to
// begin a replacement: one that another Env opened is the caller's fault,
// refused with kCannotCreate naming `path`, the same on every host.
[[noreturn]] void ThrowNotASourceOfThisEnv(TextView path);
template <typename HostSource>
const HostSource& SourceOfThisEnv(const FileSource& source, TextView path) {
  const auto* host = dynamic_cast<const HostSource*>(&source);
  if (host == nullptr) ThrowNotASourceOfThisEnv(path);
  return *host;
}

}  // namespace quillane
