// A file's information from the file it has open, asked in the way that
// costs Wine the fewest requests to its server, and the engine's FileId and
// FileStamp made of it.
#pragma once

#include <windows.h>

#include <string>

#include "platform/env.h"

namespace quillane {

// What GetFileInformationByHandle gives, and when the file's status last
// changed (its attributes, security or names as well as its bytes), which
// only FILE_BASIC_INFO holds; zero where the system does not say.
struct FileInformation : BY_HANDLE_FILE_INFORMATION {
  FILETIME ftChangeTime{};
};

// The information of the file or folder `handle` has open, which lies on the
// volume with serial `volume` (that of the folder it was reached from: a file
// never lies on another volume than its folder, and a folder that does, a
// mount point, is a reparse point and never entered).
bool InformationOf(HANDLE handle, DWORD volume, FileInformation& info);

// Opens an entry for its attributes only, which no other program's sharing
// refuses; a reparse point is opened itself, never what it leads to.
HANDLE OpenForAttributes(const std::wstring& host_path);

FileId IdOf(const BY_HANDLE_FILE_INFORMATION& info);
// The file time of the modification time that `stamp` holds.
FILETIME ModifiedFileTimeOf(const FileStamp& stamp);
FileStamp StampOf(const FileInformation& info);

// The entry rules' FollowOwnStatusChange, of the file `info` describes.
void FollowOwnStatusChange(const FileInformation& info, FileStamp& expected);

}  // namespace quillane
