// The Env of a Windows host, on the wide ("W") functions only. A path is
// UTF-8 Text in the engine and becomes UTF-16 here, in the "\\?\" form, so
// that a name of any characters and a path of any length is reached; messages
// show the path in the code page, and the window shows it as typed.
//
// Containment. Every folder of a run is held open from the moment it is
// opened until its last user lets go, shared for reading and writing but not
// for deleting, so that neither it nor (on NTFS, which refuses to rename a
// folder with open handles below it) any folder above it can be renamed or
// replaced meanwhile. A subfolder is opened without following a reparse point
// (junction, symbolic link, mount point) and entered only when the open handle
// is a directory, no reparse point, with the volume serial and file index that
// its listing found. Files are then reached by the full path of the held
// folder and their name. The system's relative open (NtCreateFile with a
// RootDirectory handle) would do for opening, but ReplaceFileW, MoveFileExW
// and CreateHardLinkW take only full paths, so the held handles are what keep
// the paths stable for every call alike. A file is opened without following a
// reparse point, and one that is a reparse point is passed over.
//
// Durability. A new version is written out when it is closed and flushed to
// disk before any name points at it: by MakeDurable, for a whole batch at
// once, up to sixteen flushes in flight together, or else by its commit.
//
// Undo. The undo folder is a private subfolder: made with an access list for
// the user alone and the hidden attribute, and held sharing deletion, so
// that the undo that empties it can remove it while holding it. Its lock is
// a named mutex (see FolderLock). A run's old versions are second names
// (CreateHardLinkW) in it, or copies where a link cannot be made.
//
// Masks are matched here, against the long name alone: the system would also
// match them against short names, where "*.txt" finds "a.txt备份" as
// "A~1.TXT". Reading shares the file with readers only, so a file that another
// handle holds open for writing cannot be opened.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/code_page.h"
#include "platform/entry_rules.h"
#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/file_information_windows.h"
#include "platform/folder_lock_windows.h"
#include "platform/handle_windows.h"
#include "platform/parallel_flush_windows.h"
#include "platform/path.h"
#include "platform/replacement_windows.h"
#include "platform/temporary_windows.h"
#include "platform/user_only_access_windows.h"
#include "platform/wide_path_windows.h"
#include "platform/wildcard.h"
#include "platform/windows_error.h"

namespace quillane {
namespace {

// A name of one entry of a folder: never a path, nor "." or "..", nor a
// stream of a file ("a.txt:s").
bool IsEntryName(TextView name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char byte : name) {
    if (byte == '\\' || byte == '/' || byte == ':' || byte == '\0') return false;
  }
  return true;
}

// How a folder is held: it may be listed and gone through, and others may
// read and write in it, but nobody may rename or delete it.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
// A private subfolder (the undo's) is held so too, but may be removed while
// it is held: the undo that empties it holds it, and its last run goes with
// it. Its lock (TakeExclusiveLock) finds out when that happened.
constexpr DWORD kPrivateFolderSharing = kFolderSharing | FILE_SHARE_DELETE;

// A temporary is held open while it is written, shared for deleting only: its
// own move may rename it, but nobody else may open it for writing. That is
// how a later run tells the temporary of a live writer from one that a killed
// run left behind (RemoveAbandonedTemporaries).
constexpr DWORD kTemporarySharing = FILE_SHARE_DELETE;

// What a run is told it may keep open: enough for the largest batches.
constexpr std::size_t kHandlesForARun = 8192;

// Whether a file system refused a file's security for keeping none.
bool KeepsNoAccessLists(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED;
}

// The access control list of the file `file` has open, as a self-relative
// security descriptor: empty where its file system keeps none (FAT); nullopt,
// with the system's reason in GetLastError, where it cannot be read.
std::optional<std::vector<char>> AccessListOf(HANDLE file) {
  std::vector<char> descriptor(4096);
  DWORD needed = 0;
  if (GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor.data(),
                              static_cast<DWORD>(descriptor.size()), &needed)) {
    return descriptor;
  }
  DWORD code = GetLastError();
  if (code == ERROR_INSUFFICIENT_BUFFER && needed > 0) {
    descriptor.resize(needed);
    if (GetKernelObjectSecurity(file, DACL_SECURITY_INFORMATION, descriptor.data(), needed,
                                &needed)) {
      return descriptor;
    }
    code = GetLastError();
  }
  if (KeepsNoAccessLists(code)) return std::vector<char>();
  SetLastError(code);
  return std::nullopt;
}

// Puts the access list `descriptor` (from AccessListOf) on `target`, a new
// file open with WRITE_DAC, in place of the entries it inherited from its
// folder, which may be wider; its protection from inheritance too. False,
// with the reason in GetLastError, where the list was not put on.
bool PutAccessList(HANDLE target, const std::vector<char>& descriptor) {
  if (descriptor.empty()) return true;
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(const_cast<char*>(descriptor.data()), &control, &revision) &&
      (control & SE_DACL_PROTECTED)) {
    what |= PROTECTED_DACL_SECURITY_INFORMATION;
  }
  if (SetKernelObjectSecurity(target, what, const_cast<char*>(descriptor.data()))) return true;
  return KeepsNoAccessLists(GetLastError());
}

// Whether the file or folder `handle` has open was removed while held open,
// and goes when its last holder lets go.
bool IsDeletePending(HANDLE handle) {
  FILE_STANDARD_INFO standard{};
  return GetFileInformationByHandleEx(handle, FileStandardInfo, &standard, sizeof standard) &&
         standard.DeletePending;
}

class WindowsFolder;

class WindowsSource final : public FileSource {
 public:
  WindowsSource(HANDLE file, const FileInformation& info, Text path)
      : file_(file),
        stamp_(StampOf(info)),
        expected_(std::make_shared<FileStamp>(stamp_)),
        created_(info.ftCreationTime),
        path_(std::move(path)) {}

  const FileStamp& Stamp() const override { return stamp_; }
  // The stamp the file has for as long as it is the version read: Stamp(),
  // with the change time that the run's own second name of it gave it.
  const std::shared_ptr<FileStamp>& Expected() const { return expected_; }
  HANDLE handle() const { return file_.get(); }
  const FILETIME& created() const { return created_; }

  std::size_t Read(char* into, std::size_t size) override {
    DWORD want = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (!ReadFile(file_.get(), into, want, &got, nullptr)) {
      throw WindowsError(FileErrorKind::kReadFailed, path_, GetLastError());
    }
    return got;
  }

  void Rewind() override {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN)) {
      throw WindowsError(FileErrorKind::kReadFailed, path_, GetLastError());
    }
  }

 private:
  Handle file_;
  FileStamp stamp_;
  std::shared_ptr<FileStamp> expected_;  // shared with the replacements begun
  FILETIME created_;
  Text path_;
};

class WindowsFolder final : public Folder, public std::enable_shared_from_this<WindowsFolder> {
 public:
  WindowsFolder(Text path, std::wstring host_path, HANDLE handle, const FileId& id,
                std::shared_ptr<const WindowsFolder> parent)
      : path_(std::move(path)),
        host_path_(std::move(host_path)),
        handle_(handle),
        id_(id),
        volume_(static_cast<DWORD>(id.Volume)),
        parent_(std::move(parent)) {}

  const Text& Path() const override { return path_; }
  std::optional<FileId> Id() const override { return id_; }
  UnflushedFiles& unflushed() const { return *unflushed_; }

  std::vector<Text> ListNames(TextView mask) override {
    std::vector<Text> names;
    ForEachEntry([&](Text name, const WIN32_FIND_DATAW&) {
      if (MatchesMask(mask, name)) names.push_back(std::move(name));  // not by its short name
    });
    return names;
  }

  std::vector<DirEntry> ListSubfolders() override {
    std::vector<DirEntry> entries;
    ForEachEntry([&](Text name, const WIN32_FIND_DATAW& found) {
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return;
      entries.push_back({std::move(name), found.dwFileAttributes, ListedFolderId(found)});
    });
    return entries;
  }

  std::shared_ptr<Folder> OpenSubfolder(const DirEntry& entry, TextView path) override {
    return OpenListedSubfolder(entry, path, kFolderSharing);
  }

  std::unique_ptr<FileSource> OpenSource(TextView name) override {
    if (!IsEntryName(name)) return nullptr;
    const std::wstring host_path = HostPathOf(name);
    // The entry itself, not what a link leads to; what it is then comes from
    // the open file, in the one call that also gives its stamp.
    Handle file(CreateFileW(host_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT,
                            nullptr));
    if (!file.valid()) {
      DWORD code = GetLastError();
      if (IsNotFound(code)) return nullptr;
      // A folder cannot be opened as a file at all; asked only then.
      DWORD attributes = GetFileAttributesW(host_path.c_str());
      if (code == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return nullptr;
      }
      throw WindowsError(FileErrorKind::kCannotOpen, PathOf(name), code);
    }
    FileInformation info;
    if (!InformationOf(file.get(), volume_, info)) {
      throw WindowsError(FileErrorKind::kCannotOpen, PathOf(name), GetLastError());
    }
    if (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      return nullptr;
    }
    // Asked of the year itself: FileTimeToDosDateTime is not relied on for
    // the upper end, since Wine's accepts 2108.
    if (!IsRewritableTime(quillane::StampOf(info).ModifiedSeconds)) return nullptr;
    return std::make_unique<WindowsSource>(file.release(), info, PathOf(name));
  }

  // As opened, the attribute word the open gave is what is judged.
  void CheckReplaceable(TextView name, const FileSource* as_opened = nullptr) override {
    if (!IsEntryName(name)) {
      throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), ERROR_INVALID_NAME);
    }
    if (as_opened != nullptr) {
      CheckAttributes(name, as_opened->Stamp().PermissionBits);
      return;
    }
    DWORD attributes = GetFileAttributesW(HostPathOf(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      DWORD code = GetLastError();
      if (IsNotFound(code)) return;
      throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), code);
    }
    CheckAttributes(name, attributes);
  }

  std::optional<FileStamp> StampOf(TextView name) override {
    if (!IsEntryName(name)) return std::nullopt;
    Handle file(OpenForAttributes(HostPathOf(name)));
    FileInformation info;
    if (!file.valid() || !InformationOf(file.get(), volume_, info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
      return std::nullopt;
    }
    return quillane::StampOf(info);
  }

  // Whether a folder's access list lets the process create files is known
  // only by trying; a refusal stops the run at the first file it meets.
  bool MayCreateEntries() override { return true; }

  // The new version is a plain file (FILE_ATTRIBUTE_NORMAL; the system adds
  // the archive bit as it is written): a read-only, hidden or system original
  // is refused. Every new version and backup copy gets the original's access
  // list at once, in place of what it inherited from the folder, and is
  // refused where it cannot: whatever puts it in place (ReplaceFileW, or a
  // plain move, which keeps the moved file's list), it is never readable by
  // more than the original is. ReplaceFileW gives a new version the rest of
  // what the original had, and until then nobody else can open it
  // (kTemporarySharing); where a plain move stands in for ReplaceFileW, the
  // new version is given the creation time and attributes here.
  std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                    ReplacementRole role) override {
    const auto& source = SourceOfThisEnv<WindowsSource>(original, PathOf(name));
    // The file that was read was looked at by the open that gave its stamp;
    // whatever stands at a backup's name is looked at now.
    CheckReplaceable(name, role == ReplacementRole::kNewVersion ? &source : nullptr);
    const std::optional<std::vector<char>> access_list = AccessListOf(source.handle());
    if (!access_list) {
      throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), GetLastError());
    }
    WrittenTemporary written(CreateTemporary(name), unflushed_);
    if (!PutAccessList(written.temporary().handle(), *access_list)) {
      throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), GetLastError());
    }
    if (role == ReplacementRole::kBackup) {
      return std::make_unique<WindowsBackupCopy>(std::move(written), volume_);
    }
    const KeptByHand kept{source.created(), source.Stamp().PermissionBits};
    if (!ReplaceFileKeepsTheFile()) GiveWhatTheFileHad(written.temporary().handle(), kept);
    return std::make_unique<WindowsNewVersion>(std::move(written), volume_,
                                               FileAsRead{source.Expected(), PathOf(name)}, kept);
  }

  // CreateHardLinkW where the volume has them (NTFS); anything it refuses
  // (FAT, a share without links, a file of 1023 names) leaves the copy to do.
  std::unique_ptr<FileReplacement> BeginSecondName(TextView name, TextView source_name,
                                                   const FileSource& source) override {
    CheckReplaceable(name);
    if (!IsEntryName(source_name)) return nullptr;
    const std::wstring source_path = HostPathOf(source_name);
    // The version the file must still be: for a source of this Env, the one
    // its own new version is held to, which follows this second name.
    const auto* windows_source = dynamic_cast<const WindowsSource*>(&source);
    const std::shared_ptr<FileStamp> must_still_be =
        windows_source != nullptr ? windows_source->Expected()
                                  : std::make_shared<FileStamp>(source.Stamp());
    FileStamp& expected = *must_still_be;
    // Asked before the link is made: a second name of a file the source
    // holds cannot be deleted again while it does, since the source shares
    // no deleting.
    {
      Handle file(OpenForAttributes(source_path));
      FileInformation info;
      if (!file.valid() || !InformationOf(file.get(), volume_, info) ||
          !MaySecondNameStand(std::uint64_t{info.nNumberOfLinks} + 1, quillane::StampOf(info),
                              expected)) {
        return nullptr;
      }
    }
    std::wstring temp_path;
    for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
      temp_path = HostPathOf(WindowsTemporaryName(NextUnique()));
      if (CreateHardLinkW(temp_path.c_str(), source_path.c_str(), nullptr)) break;
      DWORD code = GetLastError();
      if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) return nullptr;
      temp_path.clear();
    }
    if (temp_path.empty()) return nullptr;
    // Held for reading, sharing everything, until the commit: the file is
    // then open, so no other run takes the name for abandoned, and nothing
    // that the file's own replacement does is refused.
    Handle held(CreateFileW(temp_path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileInformation info;
    const bool informed = held.valid() && InformationOf(held.get(), volume_, info);
    if (informed) FollowOwnStatusChange(info, expected);
    if (!informed || !MaySecondNameStand(info.nNumberOfLinks, quillane::StampOf(info), expected)) {
      held.Close();
      DeleteFileW(temp_path.c_str());
      Handle file(OpenForAttributes(source_path));
      if (file.valid() && InformationOf(file.get(), volume_, info)) {
        FollowOwnStatusChange(info, expected);
      }
      return nullptr;
    }
    return std::make_unique<WindowsSecondName>(
        HeldTemporary(shared_from_this(), std::move(held), std::move(temp_path), HostPathOf(name),
                      PathOf(name)),
        volume_, FileAsRead{must_still_be, PathOf(source_name)},
        FileReplacement::SecondName{Text(name), Text(source_name)});
  }

  // Asked for attributes only, which no other program's sharing refuses.
  bool AreOneFile(TextView name, TextView other) override {
    const std::optional<FileStamp> first = StampOf(name);
    const std::optional<FileStamp> second = StampOf(other);
    return first && second && first->Device == second->Device && first->Inode == second->Inode;
  }

  // The copy is read through the backup's name, and let go of before its
  // move: a name of a file held open cannot be replaced.
  void SplitSecondName(TextView name, TextView backup_name) override {
    if (!AreOneFile(name, backup_name)) return;
    std::unique_ptr<FileReplacement> copy;
    {
      std::unique_ptr<FileSource> source = OpenSource(backup_name);
      if (!source) return;
      copy = BeginReplacement(backup_name, *source, ReplacementRole::kBackup);
      std::vector<char> bytes(1 << 18);
      while (std::size_t got = source->Read(bytes.data(), bytes.size())) {
        copy->Append(TextView(bytes.data(), got));
      }
    }
    // Flushed, then moved writing through: the copy and its name are on disk
    // when it returns.
    copy->Commit();
  }

  // A temporary that can be opened for writing with no sharing at all has no
  // writer any more (see kTemporarySharing); while this run holds it so, no
  // one else can open it, and closing it deletes it.
  void RemoveAbandonedTemporaries() override {
    WIN32_FIND_DATAW found;
    HANDLE search =
        FindFirstFileExW(HostPathOf(kWindowsTemporaryMask).c_str(), FindExInfoBasic, &found,
                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return;
    constexpr DWORD kLeftAlone = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_REPARSE_POINT;
    do {
      bool convertible = false;
      const Text name = Utf8FromWide(found.cFileName, &convertible);
      if (!convertible || !IsWindowsTemporaryName(name) || (found.dwFileAttributes & kLeftAlone)) {
        continue;
      }
      HANDLE temp = CreateFileW(HostPathOf(found.cFileName).c_str(), GENERIC_WRITE | DELETE, 0,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (temp != INVALID_HANDLE_VALUE) CloseHandle(temp);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }

  // Made for the user alone (UserOnlyAccess) and hidden; entered as a
  // listed subfolder is: only a directory of its own, no reparse point.
  std::shared_ptr<Folder> OpenPrivateSubfolder(TextView name, bool create) override {
    if (!IsEntryName(name) || name.find_first_of("*?") != TextView::npos) return nullptr;
    const std::wstring host_path = HostPathOf(name);
    if (create) {
      UserOnlyAccess access;
      if (access.attributes() == nullptr) return nullptr;
      if (CreateDirectoryW(host_path.c_str(), access.attributes())) {
        SetFileAttributesW(host_path.c_str(), FILE_ATTRIBUTE_HIDDEN);
      } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
        return nullptr;
      }
    }
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(host_path.c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return nullptr;
    FindClose(search);
    const DirEntry entry{Text(name), found.dwFileAttributes, ListedFolderId(found)};
    return OpenListedSubfolder(entry, PathOf(name), kPrivateFolderSharing);
  }

  // See FolderLock for why a named mutex. A folder removed while its lock
  // was waited for is still held, waiting to go, or no longer at its path:
  // what would be written in it would be lost.
  bool TakeExclusiveLock(bool wait) override {
    std::lock_guard guard(lock_mutex_);
    if (!lock_) lock_ = FolderLock::Take(id_, wait);
    if (!lock_) return false;
    if (IsStillAtItsPath()) return true;
    lock_.reset();
    return false;
  }

  // CreateHardLinkW, refused across volumes (the state folder on another
  // drive), on FAT and for a file of 1023 names: the caller copies then.
  // The new name is on disk once a later name is: NTFS logs its changes of
  // names in order, and the batch's record goes in place writing through.
  bool LinkInto(TextView source_name, const FileSource& source, Folder& into, TextView new_name,
                bool only_name) override {
    const auto* opened = dynamic_cast<const WindowsSource*>(&source);
    auto* target = dynamic_cast<WindowsFolder*>(&into);
    if (opened == nullptr || target == nullptr || !IsEntryName(source_name) ||
        !IsEntryName(new_name) || (only_name && opened->Stamp().Names != 1)) {
      return false;
    }
    const std::wstring source_path = HostPathOf(source_name);
    const std::wstring linked_path = target->HostPathOf(new_name);
    FileStamp& expected = *opened->Expected();
    if (!CreateHardLinkW(linked_path.c_str(), source_path.c_str(), nullptr)) return false;
    // The link changed the file's change time; the name linked may have been
    // swapped for another file in between.
    FileInformation info;
    {
      Handle linked(OpenForAttributes(linked_path));
      if (linked.valid() && InformationOf(linked.get(), volume_, info)) {
        FollowOwnStatusChange(info, expected);
        if (quillane::StampOf(info).IsSameVersion(expected)) return true;
      }
    }
    DeleteFileW(linked_path.c_str());
    Handle file(OpenForAttributes(source_path));
    if (file.valid() && InformationOf(file.get(), volume_, info)) {
      FollowOwnStatusChange(info, expected);
    }
    return false;
  }

  // Writing through: the new name is on disk when it returns. Refused
  // across volumes, which the caller tells apart first.
  void MoveInto(TextView name, Folder& into, TextView new_name) override {
    auto* target = dynamic_cast<WindowsFolder*>(&into);
    if (target == nullptr || !IsEntryName(name) || !IsEntryName(new_name)) {
      throw WindowsError(FileErrorKind::kCannotCreate, into.PathOf(new_name), ERROR_INVALID_NAME);
    }
    if (!MoveFileExW(HostPathOf(name).c_str(), target->HostPathOf(new_name).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw WindowsError(FileErrorKind::kCannotCreate, into.PathOf(new_name), GetLastError());
    }
  }

  // A folder is removed as such; one held open elsewhere with deleting
  // shared goes when its last holder lets go.
  void RemoveEntry(TextView name) override {
    if (!IsEntryName(name)) {
      throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), ERROR_INVALID_NAME);
    }
    const std::wstring host_path = HostPathOf(name);
    if (DeleteFileW(host_path.c_str())) return;
    DWORD code = GetLastError();
    if (IsNotFound(code)) return;
    const DWORD attributes = GetFileAttributesW(host_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (RemoveDirectoryW(host_path.c_str())) return;
      code = GetLastError();
    }
    throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), code);
  }

  // An explicit access list for the user alone (UserOnlyAccess), in place
  // of what the folder passes on; none on a file system that keeps none.
  std::unique_ptr<FileReplacement> BeginPrivateFile(TextView name) override {
    if (!IsEntryName(name)) {
      throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), ERROR_INVALID_NAME);
    }
    UserOnlyAccess access;
    WrittenTemporary written(CreateTemporary(name), unflushed_);
    if (!access.PutOn(written.temporary().handle())) {
      const DWORD code = GetLastError();
      if (!KeepsNoAccessLists(code)) {
        throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), code);
      }
    }
    return std::make_unique<WindowsBackupCopy>(std::move(written), volume_);
  }

 private:
  // A folder's identity as its listing `found` shows it, for the open to
  // hold it to; none for anything but a folder of its own. The listing
  // itself gives no identity; and a link is a reparse point there on Wine
  // too, where an open of a link to a folder opens the folder.
  FileId ListedFolderId(const WIN32_FIND_DATAW& found) const {
    constexpr DWORD kFolder = FILE_ATTRIBUTE_DIRECTORY;
    if ((found.dwFileAttributes & (kFolder | FILE_ATTRIBUTE_REPARSE_POINT)) != kFolder) return {};
    Handle listed(OpenForAttributes(HostPathOf(std::wstring_view(found.cFileName))));
    FileInformation info;
    // One that cannot be asked keeps no ID and is never entered.
    if (listed.valid() && InformationOf(listed.get(), volume_, info) &&
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
        !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      return IdOf(info);
    }
    return {};
  }

  // Opens the subfolder `entry` if it is still the folder listed, held with
  // `sharing`. (Windows refuses to open one removed while another holds it.)
  std::shared_ptr<WindowsFolder> OpenListedSubfolder(const DirEntry& entry, TextView path,
                                                     DWORD sharing) {
    if (!IsEntryName(entry.Name) || entry.Id == FileId{}) return nullptr;
    std::wstring host_path = HostPathOf(entry.Name);
    Handle folder(CreateFileW(host_path.c_str(), kFolderAccess, sharing, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileInformation info;
    if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info)) return nullptr;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || IdOf(info) != entry.Id) {
      return nullptr;
    }
    return std::make_shared<WindowsFolder>(Text(path), std::move(host_path), folder.release(),
                                           IdOf(info), shared_from_this());
  }

  // Whether the folder held is still the one its path reaches, and not
  // removed while held, which leaves it waiting to go.
  bool IsStillAtItsPath() const {
    if (IsDeletePending(handle_.get())) return false;
    Handle again(OpenForAttributes(host_path_));
    FileInformation info;
    return again.valid() && InformationOf(again.get(), volume_, info) && IdOf(info) == id_;
  }

  // Lists every entry but "." and "..", giving each its UTF-8 name: one with
  // a lone surrogate has no UTF-8 form to reach it again by, and is left out.
  template <typename Visit>
  void ForEachEntry(Visit visit) const {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileExW(HostPathOf(L"*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
      std::wstring_view wide_name = found.cFileName;
      if (wide_name == L"." || wide_name == L"..") continue;
      bool convertible = false;
      Text name = Utf8FromWide(wide_name, &convertible);
      if (convertible) visit(std::move(name), found);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }

  std::wstring HostPathOf(std::wstring_view name) const {
    std::wstring path = host_path_;
    if (path.empty() || path.back() != L'\\') path.push_back(L'\\');
    path.append(name);
    return path;
  }
  std::wstring HostPathOf(TextView name) const { return HostPathOf(WideFromUtf8(name)); }

  // Creating a file anew over a read-only, hidden or system file, or over a
  // directory, is refused by the system; it is refused here before anything
  // is written, with the system's reason for it.
  void CheckAttributes(TextView name, DWORD attributes) const {
    constexpr DWORD kRefused = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    if (attributes & kRefused) {
      throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), ERROR_ACCESS_DENIED);
    }
  }

  static unsigned FirstUnique() {
    return (GetTickCount() ^ (GetCurrentProcessId() << 4) ^ GetCurrentThreadId()) & 0xFFFF;
  }

  // The folder's temporaries take their numbers in turn, from where this
  // process started: a name this run made is never tried again while it
  // stands, so a batch of a thousand temporaries costs no failed creation.
  // Never 0, which GetTempFileName leaves out.
  std::uint16_t NextUnique() const {
    for (;;) {
      const auto unique =
          static_cast<std::uint16_t>(next_unique_.fetch_add(1, std::memory_order_relaxed));
      if (unique != 0) return unique;
    }
  }

  // Created here rather than by GetTempFileName, which closes the file it
  // makes: the temporary is held from its first moment. In the same folder,
  // so that the final move stays on one volume. Its attributes are read
  // back for the stamp it will have in place (WrittenStamp).
  HeldTemporary CreateTemporary(TextView name) const {
    for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
      std::wstring temp_path = HostPathOf(WindowsTemporaryName(NextUnique()));
      Handle file(
          CreateFileW(temp_path.c_str(),
                      GENERIC_WRITE | FILE_READ_ATTRIBUTES | DELETE | WRITE_DAC | READ_CONTROL,
                      kTemporarySharing, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
      if (file.valid()) {
        return HeldTemporary(shared_from_this(), std::move(file), std::move(temp_path),
                             HostPathOf(name), PathOf(name));
      }
      DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), code);
      }
    }
    throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), ERROR_FILE_EXISTS);
  }

  Text path_;
  std::wstring host_path_;
  // Let go of after the handle: a folder removed while held is gone by the
  // time the next holder takes the lock.
  std::mutex lock_mutex_;
  std::unique_ptr<FolderLock> lock_;
  Handle handle_;
  FileId id_;     // as it was opened
  DWORD volume_;  // the serial of the volume it lies on, asked once
  std::shared_ptr<UnflushedFiles> unflushed_ = std::make_shared<UnflushedFiles>();
  mutable std::atomic<unsigned> next_unique_{FirstUnique()};
  // The folders above it stay held as long as it is, so that the path it is
  // reached by cannot change.
  std::shared_ptr<const WindowsFolder> parent_;
};

class WindowsEnv final : public Env {
 public:
  // A process's handles are bounded by its memory alone (some sixteen
  // million), not by a small table as on POSIX hosts: a run may keep its
  // batches at their largest, and so flush for a thousand files at once.
  std::size_t OpenFileLimit() const override { return kHandlesForARun; }

  void MakeDurable(const std::vector<const Folder*>& folders) override {
    std::vector<std::shared_ptr<UnflushedFile>> files;
    for (const Folder* folder : folders) {
      if (const auto* windows_folder = dynamic_cast<const WindowsFolder*>(folder)) {
        std::vector<std::shared_ptr<UnflushedFile>> taken = windows_folder->unflushed().TakeAll();
        files.insert(files.end(), std::make_move_iterator(taken.begin()),
                     std::make_move_iterator(taken.end()));
      }
    }
    FlushAll(files);
  }

  std::shared_ptr<Folder> OpenFolder(TextView path) override {
    if (path.empty()) return nullptr;
    std::wstring host_path = ExtendedLengthPath(WideFromUtf8(path));
    if (host_path.empty()) return nullptr;
    // Links on the way are followed: the path is the user's choice.
    Handle folder(CreateFileW(host_path.c_str(), kFolderAccess, kFolderSharing, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    FileInformation info;
    if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return nullptr;
    }
    // Resolved once: the folder's own path, with any link on the way already
    // followed, so that a link changed later leads nowhere new.
    std::wstring final_path(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(folder.get(), final_path.data(),
                                             static_cast<DWORD>(final_path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final_path.size()) {
      final_path.resize(length + 1);
      length = GetFinalPathNameByHandleW(folder.get(), final_path.data(),
                                         static_cast<DWORD>(final_path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    if (length > 0 && length < final_path.size()) {
      final_path.resize(length);
      if (final_path.starts_with(L"\\\\?\\")) host_path = std::move(final_path);
    }
    return std::make_shared<WindowsFolder>(Text(path), std::move(host_path), folder.release(),
                                           IdOf(info), nullptr);
  }

  std::shared_ptr<Folder> OpenStateFolder(bool create) override {
    const Text path = StateFolderPath();
    if (path.empty()) return nullptr;
    if (create && !MakeFoldersUpTo(ExtendedLengthPath(WideFromUtf8(path)))) return nullptr;
    return OpenFolder(path);
  }

 private:
  // %LOCALAPPDATA%\Quillane, where LOCALAPPDATA is an absolute path; empty
  // without one.
  static Text StateFolderPath() {
    DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) return {};
    std::wstring base(size, L'\0');
    size = GetEnvironmentVariableW(L"LOCALAPPDATA", base.data(), size);
    if (size == 0 || size >= base.size()) return {};
    base.resize(size);
    const bool absolute = base.starts_with(L"\\\\") || (base.size() >= 3 && base[1] == L':' &&
                                                        (base[2] == L'\\' || base[2] == L'/'));
    if (!absolute) return {};
    Text path = Utf8FromWide(base);
    if (!EndsWithSeparatorByte(path)) path.push_back(kPathSeparator);
    return path + "Quillane";
  }

  // Makes `host_path` and every folder missing on the way, each for the
  // user alone (the user's profile, where LOCALAPPDATA lies, is so too).
  static bool MakeFoldersUpTo(const std::wstring& host_path) {
    if (host_path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(host_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::size_t separator = host_path.rfind(L'\\');
    if (separator == std::wstring::npos) return false;
    // Up to the volume's root at most: "\\?\C:\" ends at index 6.
    constexpr std::size_t kRootSeparator = 6;
    if (separator > kRootSeparator && !MakeFoldersUpTo(host_path.substr(0, separator))) {
      return false;
    }
    UserOnlyAccess access;
    if (access.attributes() == nullptr) return false;
    return CreateDirectoryW(host_path.c_str(), access.attributes()) ||
           GetLastError() == ERROR_ALREADY_EXISTS;
  }
};

}  // namespace

Env& Env::Default() {
  static WindowsEnv env;
  return env;
}

}  // namespace quillane
