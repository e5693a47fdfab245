#include "platform/replacement_windows.h"

#include "platform/code_page.h"
#include "platform/entry_rules.h"
#include "platform/file_information_windows.h"
#include "platform/handle_windows.h"
#include "platform/windows_error.h"

namespace quillane {
namespace {

// Whether ReplaceFileW failed because the file system does not do what it
// asks (FAT, some network shares), so that a plain move is the way left.
bool IsRefusedByFileSystem(DWORD code) {
  return code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED ||
         code == ERROR_INVALID_PARAMETER || code == ERROR_CALL_NOT_IMPLEMENTED;
}

}  // namespace

void GiveWhatTheFileHad(HANDLE temp, const KeptByHand& kept) {
  FILE_BASIC_INFO basic{};
  basic.CreationTime.LowPart = kept.created.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(kept.created.dwHighDateTime);
  basic.FileAttributes = kept.attributes == 0 ? FILE_ATTRIBUTE_NORMAL : kept.attributes;
  SetFileInformationByHandle(temp, FileBasicInfo, &basic, sizeof basic);
}

bool ReplaceFileKeepsTheFile() {
  static const bool keeps = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr || GetProcAddress(ntdll, "wine_get_version") == nullptr;
  }();
  return keeps;
}

void WindowsNewVersion::Commit() {
  written_.MakeDurable();
  CheckUnchanged();
  PutInPlace();
  written_.temporary().LetGo();
}

std::optional<FileStamp> WindowsNewVersion::WrittenStamp() const {
  FileInformation info;
  if (!written_.InformationOnceClosed(volume_, info)) return std::nullopt;
  FileStamp stamp = StampOf(info);
  if (ReplaceFileKeepsTheFile()) {
    stamp.PermissionBits = kept_.attributes == 0 ? FILE_ATTRIBUTE_NORMAL : kept_.attributes;
  }
  return stamp;
}

void WindowsNewVersion::CheckUnchanged() const {
  const HeldTemporary& temporary = written_.temporary();
  Handle target(OpenForAttributes(temporary.target_path()));
  FileInformation info;
  if (!target.valid()) {
    DWORD code = GetLastError();
    if (!IsNotFound(code))
      throw WindowsError(FileErrorKind::kCannotCreate, temporary.target(), code);
  } else if (!InformationOf(target.get(), volume_, info)) {
    throw WindowsError(FileErrorKind::kCannotCreate, temporary.target(), GetLastError());
  } else if (StampOf(info).IsSameVersion(*file_.must_still_be)) {
    return;
  }
  throw ChangedError(file_.path, TextFromUtf8(file_.path));
}

// ReplaceFileW keeps what the file had: its security descriptor, its
// attributes, its creation time, its alternate streams and its object ID.
// It opens the temporary itself with no sharing, so this run lets go of it
// first. Where it cannot be used, the new version was given what the file
// had when it was begun, and a plain move puts it in place.
void WindowsNewVersion::PutInPlace() {
  HeldTemporary& temporary = written_.temporary();
  if (!ReplaceFileKeepsTheFile()) {
    temporary.MoveOverTarget();
    return;
  }
  temporary.LetGo();
  if (ReplaceFileW(temporary.target_path().c_str(), temporary.path().c_str(), nullptr, 0, nullptr,
                   nullptr)) {
    temporary.TakenInPlace();
    return;
  }
  const DWORD code = GetLastError();
  // The old version gone and the new one still under its temporary name
  // (ERROR_UNABLE_TO_MOVE_REPLACEMENT), or a file system that does not do
  // what ReplaceFileW asks (FAT, some network shares): the new version
  // already has the file's access list, and gets its creation time and
  // attributes by hand before the move.
  if (code != ERROR_UNABLE_TO_MOVE_REPLACEMENT && !IsRefusedByFileSystem(code)) {
    throw WindowsError(FileErrorKind::kCannotCreate, temporary.target(), code);
  }
  Handle temp(CreateFileW(temporary.path().c_str(), FILE_WRITE_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (temp.valid()) GiveWhatTheFileHad(temp.get(), kept_);
  temp.Close();
  temporary.MoveOverTarget();
}

bool WindowsBackupCopy::TakeModifiedTime(const FileStamp& stamp) {
  written_.KeepModifiedTime(ModifiedFileTimeOf(stamp));
  return true;
}

std::optional<FileStamp> WindowsBackupCopy::WrittenStamp() const {
  FileInformation info;
  if (!written_.InformationOnceClosed(volume_, info)) return std::nullopt;
  return StampOf(info);
}

void WindowsBackupCopy::Commit() {
  written_.MakeDurable();
  written_.temporary().MoveOverTarget();
  written_.temporary().LetGo();
}

void WindowsSecondName::Append(TextView bytes) {
  (void)bytes;
  throw WindowsError(FileErrorKind::kWriteFailed, link_.target(), ERROR_ACCESS_DENIED);
}

// The second name is the file itself: a program that wrote the file in place
// since it was read would have changed the backup too.
void WindowsSecondName::Commit() {
  FileInformation info;
  if (!InformationOf(link_.handle(), volume_, info) ||
      !StampOf(info).IsSameVersion(*file_.must_still_be)) {
    throw ChangedError(file_.path, TextFromUtf8(file_.path));
  }
  link_.MoveOverTarget();
  // The rename moved the file's change time: the file's own commit, next,
  // must not take that for another program's change.
  if (InformationOf(link_.handle(), volume_, info)) {
    FollowOwnStatusChange(info, *file_.must_still_be);
  }
  link_.LetGo();
}

}  // namespace quillane
