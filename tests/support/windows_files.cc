/*
 * Drives Win32 file calls directly, on paths that HostPath has widened and prefixed. No handle
 * outlives a helper, so none blocks a later open by the code under test. A failed ASSERT_ leaves
 * only the helper, and its caller runs on.
 */
#include "tests/support/windows_files.h"

#include <gtest/gtest.h>

#include "platform/wide_path_windows.h"

namespace quillane::testing {

std::wstring HostPath(const Text& path) { return ExtendedLengthPath(WideFromUtf8(path)); }

void WriteBytes(const Text& path, TextView bytes) {
  // Share mode 0 makes this fail while another handle reads or writes the file; an existing file
  // is truncated.
  HANDLE file = CreateFileW(HostPath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << "cannot create " << path;
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  // Closed before the assertion, whose early return would leak the handle.
  CloseHandle(file);
  ASSERT_TRUE(ok && written == bytes.size()) << "cannot write " << path;
}

Text ReadBytes(const Text& path) {
  HANDLE file =
      CreateFileW(HostPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ADD_FAILURE() << "cannot open " << path;
    return {};
  }
  Text bytes;
  char buffer[4096];
  // 5000 bytes arrive as 4096, then 904, then a read of 0 ends the loop.
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

void MakeFolder(const Text& path) {
  ASSERT_TRUE(CreateDirectoryW(HostPath(path).c_str(), nullptr)) << path;
}

void SetAttributes(const Text& path, DWORD attributes) {
  ASSERT_TRUE(SetFileAttributesW(HostPath(path).c_str(), attributes)) << path;
}

DWORD AttributesOf(const Text& path) { return GetFileAttributesW(HostPath(path).c_str()); }

BY_HANDLE_FILE_INFORMATION InformationOf(const Text& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  // Backup semantics are what let CreateFileW open a folder.
  HANDLE file =
      CreateFileW(HostPath(path).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // ASSERT_ cannot be used in a function that returns a value, so failure returns the zeroed info.
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  if (file == INVALID_HANDLE_VALUE) return info;
  EXPECT_TRUE(GetFileInformationByHandle(file, &info)) << path;
  CloseHandle(file);
  return info;
}

}  // namespace quillane::testing
