/*
 * Gives a test its own folder on disk and the ANSI Win32 calls to fill, read and mark files in it.
 * The constructor makes the folder and the destructor deletes its tree. The helpers report a
 * failed call to GoogleTest, while removal ignores failures.
 */
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace quillane::testing {
namespace {

// Works depth first, because RemoveDirectoryA takes only an empty folder.
void RemoveTree(const Text& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((path + "\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      Text name = found.cFileName;
      if (name == "." || name == "..") continue;
      Text child = path + "\\" + name;
      // DeleteFileA refuses a read-only file, so the attributes go first.
      SetFileAttributesA(child.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(child);
      } else {
        DeleteFileA(child.c_str());
      }
    } while (FindNextFileA(search, &found));
    // An open search handle would keep the folder from being removed below.
    FindClose(search);
  }
  RemoveDirectoryA(path.c_str());
}

}  // namespace

TempFolder::TempFolder() {
  char base[MAX_PATH];
  DWORD length = GetTempPathA(MAX_PATH, base);
  Text root(base, length);
  if (!root.empty() && root.back() == '\\') root.pop_back();
  static unsigned counter = 0;
  // A name left by an earlier process with the same id moves on to the next number: process 42
  // tries "-42-1", then "-42-2".
  for (;;) {
    path_ = root + "\\quillane-test-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(++counter);
    if (CreateDirectoryA(path_.c_str(), nullptr)) break;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      ADD_FAILURE() << "cannot create " << path_;
      break;
    }
  }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

Text TempFolder::operator/(TextView name) const { return path_ + "\\" + Text(name); }

void WriteBytes(const Text& path, TextView bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << path;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Closed before the assertion, which returns from the function on failure.
  CloseHandle(file);
  ASSERT_TRUE(ok && written == bytes.size()) << "cannot write " << path;
}

Text ReadBytes(const Text& path) {
  // Sharing writes lets this open succeed beside a handle that is still writing.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  Text bytes;
  // 5000 bytes arrive as 4096, then 904; a read of 0 ends the loop.
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

void MakeFolder(const Text& path) { ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path; }

void SetAttributes(const Text& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), attributes)) << path;
}

}  // namespace quillane::testing
