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
// Masks are matched here, against the long name alone: the system would also
// match them against short names, where "*.txt" finds "a.txt备份" as
// "A~1.TXT". Reading shares the file with readers only, so a file that another
// handle holds open for writing cannot be opened.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "platform/handle_windows.h"
#include "platform/parallel_flush_windows.h"
#include "platform/path.h"
#include "platform/sync.h"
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

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {.Volume = info.dwVolumeSerialNumber,
          .Index = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// File times count 100 ns from 1601. Seconds and the rest apart, so that no
// time a FILETIME can hold overflows.
std::pair<std::int64_t, std::uint32_t> SecondsSince1970(const FILETIME& time) {
  constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
  const std::uint64_t ticks = std::uint64_t{time.dwHighDateTime} << 32 | time.dwLowDateTime;
  return {static_cast<std::int64_t>(ticks / 10000000) - kSecondsFrom1601To1970,
          static_cast<std::uint32_t>(ticks % 10000000) * 100};
}

FileStamp StampOf(const FileInformation& info) {
  const FileId id = IdOf(info);
  const auto [modified_seconds, modified_nanoseconds] = SecondsSince1970(info.ftLastWriteTime);
  const auto [changed_seconds, changed_nanoseconds] = SecondsSince1970(info.ftChangeTime);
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

// A second name made or renamed by the run itself moves the file's change
// time, and nothing else: `expected` follows it where the file `info`
// describes is otherwise still that version. Another program's change in the
// same instant is not told apart; everywhere else it is.
void FollowOwnStatusChange(const FileInformation& info, FileStamp& expected) {
  FileStamp now = StampOf(info);
  const FileStamp status_as_now = now;
  now.ChangedSeconds = expected.ChangedSeconds;
  now.ChangedNanoseconds = expected.ChangedNanoseconds;
  if (now.IsSameVersion(expected)) expected = status_as_now;
}

// A temporary's name, as GetTempFileName forms it: "qln", one to four
// upper-case hexadecimal digits, ".tmp". No mask of a run matches ".tmp".
constexpr std::wstring_view kTemporaryPrefix = L"qln";
constexpr std::wstring_view kTemporarySuffix = L".tmp";

bool IsTemporaryName(std::wstring_view name) {
  if (!name.starts_with(kTemporaryPrefix) || !name.ends_with(kTemporarySuffix)) return false;
  std::wstring_view digits = name.substr(
      kTemporaryPrefix.size(), name.size() - kTemporaryPrefix.size() - kTemporarySuffix.size());
  if (digits.empty() || digits.size() > 4) return false;
  for (wchar_t digit : digits) {
    if (!((digit >= L'0' && digit <= L'9') || (digit >= L'A' && digit <= L'F'))) return false;
  }
  return true;
}

// Asking for attributes only is subject to no other program's sharing.
HANDLE OpenForAttributes(const std::wstring& host_path) {
  return CreateFileW(host_path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// How a folder is held: it may be listed and gone through, and others may
// read and write in it, but nobody may rename or delete it.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kFolderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A temporary is held open while it is written, shared for deleting only: its
// own move may rename it, but nobody else may open it for writing. That is
// how a later run tells the temporary of a live writer from one that a killed
// run left behind (RemoveAbandonedTemporaries).
constexpr DWORD kTemporarySharing = FILE_SHARE_DELETE;

// What a run is told it may keep open: enough for the largest batches.
constexpr std::size_t kHandlesForARun = 8192;

// Whether ReplaceFileW failed because the file system does not do what it
// asks (FAT, some network shares), so that a plain move is the way left.
bool IsRefusedByFileSystem(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_PARAMETER || code == ERROR_CALL_NOT_IMPLEMENTED;
}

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

// What a new version must be given before a plain move puts it in place, so
// that it has what ReplaceFileW would have kept of the file where the
// process may set it, besides its access list, which every new version gets
// at once (see BeginReplacement): its creation time and attribute word.
struct KeptByHand {
  FILETIME created{};
  DWORD attributes = 0;
};

// Gives the temporary `temp` (open with FILE_WRITE_ATTRIBUTES) the creation
// time and attributes the file had. Best effort: neither widens any right.
void GiveWhatTheFileHad(HANDLE temp, const KeptByHand& kept) {
  FILE_BASIC_INFO basic{};
  basic.CreationTime.LowPart = kept.created.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(kept.created.dwHighDateTime);
  basic.FileAttributes = kept.attributes == 0 ? FILE_ATTRIBUTE_NORMAL : kept.attributes;
  SetFileInformationByHandle(temp, FileBasicInfo, &basic, sizeof basic);
}

// Wine's ReplaceFileW moves the file aside, deletes it and then moves the new
// version in: for a moment there is no file at the name at all, and nothing
// of what ReplaceFileW promises is kept. There a plain move, which is one
// step, does better.
bool ReplaceFileKeepsTheFile() {
  static const bool keeps = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
  }();
  return keeps;
}

// What a replacement puts in place, which decides how Commit does it.
enum class ReplacementForm {
  kNewVersion,  // a new version of the file read: ReplaceFileW, after the check
  kCopy,        // a backup written anew: moved over whatever has its name
  kSecondName,  // a backup that is the file read: its second name, moved
};

class WindowsReplacement final : public FileReplacement {
 public:
  WindowsReplacement(std::shared_ptr<const WindowsFolder> folder, HANDLE file, ReplacementForm form,
                     std::wstring temp_path, std::wstring target_path, Text target,
                     std::shared_ptr<FileStamp> must_still_be, Text checked, DWORD volume,
                     std::shared_ptr<UnflushedFiles> unflushed_files, KeptByHand kept = {})
      : folder_(std::move(folder)),
        volume_(volume),
        file_(file),
        form_(form),
        kept_(kept),
        temp_path_(std::move(temp_path)),
        target_path_(std::move(target_path)),
        target_(std::move(target)),
        must_still_be_(must_still_be),
        checked_(std::move(checked)),
        unflushed_files_(std::move(unflushed_files)) {}

  // A second name also keeps the entry names of the backup and of its file,
  // for a batch stopped part-way to part them again.
  void NameEntries(TextView backup, TextView file) {
    entries_ = SecondName{Text(backup), Text(file)};
  }
  std::optional<SecondName> AsSecondName() const override { return entries_; }

  ~WindowsReplacement() override {
    Withdraw();
    if (committed_) return;
    // Deleted while still held, then let go: no moment in which another run
    // could take it for abandoned.
    DeleteFileW(temp_path_.c_str());
  }

  void Append(TextView bytes) override {
    if (buffer_.size() + bytes.size() > kBufferSize) Flush();
    if (bytes.size() >= kBufferSize) {
      WriteAll(bytes);
    } else {
      buffer_.append(bytes);
    }
  }

  // Writes out whatever is buffered and leaves the flush to MakeDurable (or,
  // where it was not asked, to Commit): a new version is on disk before any
  // name points at it. The handle stays open until the commit, so that the
  // temporary stays marked as in use.
  void Close() override {
    if (closed_ || form_ == ReplacementForm::kSecondName) return;
    Flush();
    Text().swap(buffer_);
    unflushed_ = std::make_shared<UnflushedFile>(file_.get(), target_);
    unflushed_files_->Add(unflushed_);
    closed_ = true;
  }

  void Commit() override {
    Close();
    MakeDurable();
    switch (form_) {
      case ReplacementForm::kNewVersion:
        CheckUnchanged();
        PutNewVersionInPlace();
        break;
      case ReplacementForm::kSecondName: {
        // The second name is the file itself: a program that wrote the file
        // in place since it was read would have changed the backup too.
        FileInformation info;
        if (!InformationOf(file_.get(), volume_, info) ||
            !StampOf(info).IsSameVersion(*must_still_be_)) {
          throw ChangedError(checked_, TextFromUtf8(checked_));
        }
        Move();
        // The rename moved the file's change time: the file's own commit,
        // next, must not take that for another program's change.
        if (InformationOf(file_.get(), volume_, info)) FollowOwnStatusChange(info, *must_still_be_);
        break;
      }
      case ReplacementForm::kCopy:
        Move();
        break;
    }
    committed_ = true;
    file_.Close();
  }

 private:
  static constexpr std::size_t kBufferSize = 1 << 16;

  // Flushed by MakeDurable, or here. From here on the handle is this
  // replacement's alone.
  void MakeDurable() {
    if (form_ == ReplacementForm::kSecondName || Withdraw()) return;
    if (!FlushFileBuffers(file_.get())) {
      throw WindowsError(FileErrorKind::kWriteFailed, target_, GetLastError());
    }
  }

  // Takes the new version out of its folder's unflushed files, waiting for a
  // flush of it under way; true when that flushed it.
  bool Withdraw() {
    if (!unflushed_) return false;
    unflushed_files_->Remove(unflushed_.get());
    const bool flushed = unflushed_->Withdraw();
    unflushed_.reset();
    return flushed;
  }

  void Flush() {
    WriteAll(buffer_);
    buffer_.clear();
  }

  void WriteAll(TextView bytes) {
    while (!bytes.empty()) {
      DWORD chunk = bytes.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(bytes.size());
      DWORD written = 0;
      if (!WriteFile(file_.get(), bytes.data(), chunk, &written, nullptr) || written == 0) {
        throw WindowsError(FileErrorKind::kWriteFailed, target_, GetLastError());
      }
      bytes.remove_prefix(written);
    }
  }

  // The file at the target must still be the version that was read: the same
  // file (volume and index), of the same size, last written and last changed
  // in its attributes or security at the same time.
  void CheckUnchanged() const {
    Handle target(OpenForAttributes(target_path_));
    FileInformation info;
    if (!target.valid()) {
      DWORD code = GetLastError();
      if (!IsNotFound(code)) throw WindowsError(FileErrorKind::kCannotCreate, target_, code);
    } else if (!InformationOf(target.get(), volume_, info)) {
      throw WindowsError(FileErrorKind::kCannotCreate, target_, GetLastError());
    } else if (StampOf(info).IsSameVersion(*must_still_be_)) {
      return;
    }
    throw ChangedError(checked_, TextFromUtf8(checked_));
  }

  // ReplaceFileW keeps what the file had: its security descriptor, its
  // attributes, its creation time, its alternate streams and its object ID.
  // It opens the temporary itself with no sharing, so this run lets go of it
  // first. Where it cannot be used, the new version was given what the file
  // had when it was begun, and a plain move puts it in place.
  void PutNewVersionInPlace() {
    if (!ReplaceFileKeepsTheFile()) {
      Move();
      return;
    }
    file_.Close();
    if (ReplaceFileW(target_path_.c_str(), temp_path_.c_str(), nullptr, 0, nullptr, nullptr)) {
      return;
    }
    const DWORD code = GetLastError();
    // The old version gone and the new one still under its temporary name
    // (ERROR_UNABLE_TO_MOVE_REPLACEMENT), or a file system that does not do
    // what ReplaceFileW asks (FAT, some network shares): the new version
    // already has the file's access list, and gets its creation time and
    // attributes by hand before the move.
    if (code != ERROR_UNABLE_TO_MOVE_REPLACEMENT && !IsRefusedByFileSystem(code)) {
      throw WindowsError(FileErrorKind::kCannotCreate, target_, code);
    }
    Handle temp(CreateFileW(temp_path_.c_str(), FILE_WRITE_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                            FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (temp.valid()) GiveWhatTheFileHad(temp.get(), kept_);
    temp.Close();
    Move();
  }

  // Write-through, so that the new name is on disk when the call returns. A
  // move over a link replaces the link, never what it leads to.
  void Move() const {
    if (!MoveFileExW(temp_path_.c_str(), target_path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      throw WindowsError(FileErrorKind::kCannotCreate, target_, GetLastError());
    }
  }

  std::shared_ptr<const WindowsFolder> folder_;  // held while its files are in hand
  DWORD volume_;                                 // the folder's
  Handle file_;
  ReplacementForm form_;
  KeptByHand kept_;
  std::wstring temp_path_;
  std::wstring target_path_;
  Text target_;
  // The version the file must still be at the commit (see
  // WindowsSource::Expected); null for a copied backup.
  std::shared_ptr<FileStamp> must_still_be_;
  Text checked_;  // the file whose change a kChanged names
  Text buffer_;
  std::shared_ptr<UnflushedFiles> unflushed_files_;  // the folder's
  std::shared_ptr<UnflushedFile> unflushed_;
  std::optional<SecondName> entries_;  // for a second name
  bool closed_ = false;
  bool committed_ = false;
};

class WindowsFolder final : public Folder, public std::enable_shared_from_this<WindowsFolder> {
 public:
  WindowsFolder(Text path, std::wstring host_path, HANDLE handle, DWORD volume,
                std::shared_ptr<const WindowsFolder> parent)
      : path_(std::move(path)),
        host_path_(std::move(host_path)),
        handle_(handle),
        volume_(volume),
        parent_(std::move(parent)) {}

  const Text& Path() const override { return path_; }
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
      DirEntry entry{std::move(name), found.dwFileAttributes, {}};
      // A folder's identity, for OpenSubfolder to hold it to; the listing
      // itself gives none. A reparse point is never entered, so it needs none.
      if (!(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        Handle listed(OpenForAttributes(HostPathOf(std::wstring_view(found.cFileName))));
        FileInformation info;
        // One that cannot be asked keeps no ID and is never entered.
        if (listed.valid() && InformationOf(listed.get(), volume_, info) &&
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
            !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
          entry.Id = IdOf(info);
        }
      }
      entries.push_back(std::move(entry));
    });
    return entries;
  }

  std::shared_ptr<Folder> OpenSubfolder(const DirEntry& entry, TextView path) override {
    if (!IsEntryName(entry.Name) || entry.Id == FileId{}) return nullptr;
    std::wstring host_path = HostPathOf(entry.Name);
    Handle folder(CreateFileW(host_path.c_str(), kFolderAccess, kFolderSharing, nullptr,
                              OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    FileInformation info;
    if (!folder.valid() || !GetFileInformationByHandle(folder.get(), &info)) return nullptr;
    if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || IdOf(info) != entry.Id) {
      return nullptr;
    }
    return std::make_shared<WindowsFolder>(Text(path), std::move(host_path), folder.release(),
                                           info.dwVolumeSerialNumber, shared_from_this());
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
    auto [temp_path, created] = CreateTemporary(name);
    Handle temp(created);
    if (!PutAccessList(temp.get(), *access_list)) {
      const DWORD code = GetLastError();
      DeleteFileW(temp_path.c_str());  // gone once the handle is let go of
      throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), code);
    }
    const KeptByHand kept{source.created(), source.Stamp().PermissionBits};
    if (role == ReplacementRole::kNewVersion && !ReplaceFileKeepsTheFile()) {
      GiveWhatTheFileHad(temp.get(), kept);
    }
    std::shared_ptr<FileStamp> must_still_be;
    if (role == ReplacementRole::kNewVersion) must_still_be = source.Expected();
    return std::make_unique<WindowsReplacement>(
        shared_from_this(), temp.release(),
        role == ReplacementRole::kNewVersion ? ReplacementForm::kNewVersion
                                             : ReplacementForm::kCopy,
        std::move(temp_path), HostPathOf(name), PathOf(name), must_still_be, PathOf(name), volume_,
        unflushed_, kept);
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
      temp_path = TemporaryPath(NextUnique());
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
    auto second_name = std::make_unique<WindowsReplacement>(
        shared_from_this(), held.release(), ReplacementForm::kSecondName, std::move(temp_path),
        HostPathOf(name), PathOf(name), must_still_be, PathOf(source_name), volume_, unflushed_);
    second_name->NameEntries(name, source_name);
    return second_name;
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
    HANDLE search = FindFirstFileExW(HostPathOf(L"qln*.tmp").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) return;
    constexpr DWORD kLeftAlone = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY |
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                 FILE_ATTRIBUTE_REPARSE_POINT;
    do {
      if (!IsTemporaryName(found.cFileName) || (found.dwFileAttributes & kLeftAlone)) continue;
      HANDLE temp = CreateFileW(HostPathOf(found.cFileName).c_str(), GENERIC_WRITE | DELETE, 0,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (temp != INVALID_HANDLE_VALUE) CloseHandle(temp);
    } while (FindNextFileW(search, &found));
    FindClose(search);
  }

 private:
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
  unsigned NextUnique() const {
    for (;;) {
      const unsigned unique = next_unique_.fetch_add(1, std::memory_order_relaxed) & 0xFFFF;
      if (unique != 0) return unique;
    }
  }

  std::wstring TemporaryPath(unsigned unique) const {
    wchar_t name[16];
    std::swprintf(name, sizeof name / sizeof name[0], L"qln%X.tmp", unique);
    return HostPathOf(std::wstring_view(name));
  }

  // Created here rather than by GetTempFileName, which closes the file it
  // makes: the temporary is held from its first moment. In the same folder,
  // so that the final move stays on one volume.
  std::pair<std::wstring, HANDLE> CreateTemporary(TextView name) const {
    for (unsigned attempt = 0; attempt < 0x10000; ++attempt) {
      std::wstring temp_path = TemporaryPath(NextUnique());
      HANDLE file = CreateFileW(
          temp_path.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC | READ_CONTROL, kTemporarySharing,
          nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (file != INVALID_HANDLE_VALUE) return {std::move(temp_path), file};
      DWORD code = GetLastError();
      if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) {
        throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), code);
      }
    }
    throw WindowsError(FileErrorKind::kCannotCreate, PathOf(name), ERROR_FILE_EXISTS);
  }

  Text path_;
  std::wstring host_path_;
  Handle handle_;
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
                                           info.dwVolumeSerialNumber, nullptr);
  }
};

}  // namespace

Env& Env::Default() {
  static WindowsEnv env;
  return env;
}

}  // namespace quillane
