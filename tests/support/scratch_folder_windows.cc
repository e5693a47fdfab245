/*
 * Makes a folder under the temporary path, named by label, process id and a counter, and deletes
 * its tree from the destructor. RemoveTree turns the path into its extended-length form once, and
 * RemoveWideTree builds the child paths on it as it goes down. Failed deletions are passed over.
 */
#include "tests/support/scratch_folder.h"

#include <windows.h>

#include <string>
#include <system_error>

#include "platform/wide_path_windows.h"

namespace quillane::testing {
namespace {

// `path` in the "\\?\" form, so that trees with long paths go too.
void RemoveWideTree(const std::wstring& path) {
  // Windows refuses to delete an entry marked read-only, so attributes are cleared before removal,
  // here and for the children.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      std::wstring child = path + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // A junction or link goes by itself; what it leads to is not ours.
        if (!RemoveDirectoryW(child.c_str())) DeleteFileW(child.c_str());
        continue;
      }
      SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveWideTree(child);
      } else {
        DeleteFileW(child.c_str());
      }
    } while (FindNextFileW(search, &found));
    // The search handle has to be closed first: while it is open, the folder cannot be fully
    // removed.
    FindClose(search);
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

ScratchFolder::ScratchFolder(std::string_view label, ScratchPlace /*place*/) {
  wchar_t base[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, base);
  std::wstring root(base, length);
  if (!root.empty() && root.back() == L'\\') root.pop_back();
  // Widens char by char without decoding, so the label has to be ASCII.
  const std::wstring wide_label(label.begin(), label.end());
  static unsigned counter = 0;
  for (;;) {
    // A name left by an earlier process with the same id only moves the counter on: after
    // "quillane-test-1234-1" comes "quillane-test-1234-2". Other errors end the loop by throwing.
    std::wstring path = root + L"\\quillane-" + wide_label + L"-" +
                        std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
    if (CreateDirectoryW(path.c_str(), nullptr)) {
      path_ = path;
      text_ = Utf8FromWide(path);
      return;
    }
    DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS)
      throw std::system_error(static_cast<int>(error), std::system_category());
  }
}

ScratchFolder::~ScratchFolder() { RemoveTree(path_); }

Text ScratchFolder::operator/(TextView relative) const { return text_ + "\\" + Text(relative); }

void RemoveTree(const std::filesystem::path& root) {
  if (GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  RemoveWideTree(ExtendedLengthPath(root.wstring()));
}

}  // namespace quillane::testing
