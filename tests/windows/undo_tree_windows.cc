/*
 * Builds the folder tree the undo tests start from, snapshots such a tree, and starts the test
 * program again as a child process. Snapshots are maps keyed by the path relative to the root, so
 * two taken at different times compare with == whatever order the folders were listed in. The
 * child gets its input through an inherited environment variable and answers only through its exit
 * status.
 */
#include "tests/windows/undo_tree_windows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/wide_path_windows.h"
#include "tests/support/run_settings.h"
#include "tests/support/windows_files.h"

namespace quillane::testing {
namespace {

namespace fs = std::filesystem;

constexpr TextView kBackup = "\xE5\xA4\x87\xE4\xBB\xBD";  // 备份
// Long enough for a busy machine under Wine; only a hang ends there.
constexpr DWORD kHangGuardMs = 5 * 60 * 1000;

Text TextOf(const fs::path& path) {
  const std::u8string name = path.u8string();
  return Text(name.begin(), name.end());
}

}  // namespace

std::map<Text, UndoTreeEntry> TreeOf(const ScratchFolder& root) {
  std::map<Text, UndoTreeEntry> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root.path())) {
    const Text path = TextOf(entry.path());
    const BY_HANDLE_FILE_INFORMATION info = InformationOf(path);
    const Text relative = TextOf(fs::relative(entry.path(), root.path()));
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      tree[relative] = {"", 0, info.dwFileAttributes, 0};
      continue;
    }
    // Each half is widened to 64 bits before the shift, since shifting a 32-bit value by 32 is
    // undefined: high 1 and low 2 give 0x100000002.
    tree[relative] = {ReadBytes(path),
                      std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow,
                      info.dwFileAttributes,
                      std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32 |
                          info.ftLastWriteTime.dwLowDateTime};
  }
  return tree;
}

void SetOldTime(const Text& path) {
  const FILETIME when{0x12345671, 0x01C0F000};  // in 2001
  HANDLE file = CreateFileW(HostPath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &when));
  CloseHandle(file);
}

void WriteUndoTree(const ScratchFolder& root) {
  WriteBytes(root / "lf.txt", "foo\nfoo two\n");
  WriteBytes(root / "crlf.ini", "foo\r\n");
  WriteBytes(root / "had-backup.bat", "foo\r\n");
  WriteBytes(root / ("had-backup.bat" + Text(kBackup)), "an older backup\r\n");
  MakeFolder(root / "sub");
  // The length is given because the text holds zero bytes: 2 for the byte order mark and 5 units
  // of 2 make 12. The literal is split so that the f is not read as another hex digit of \xFE.
  WriteBytes(root / "sub\\le.txt", Text("\xFF\xFE"
                                        "f\0o\0o\0\r\0\n\0",
                                        12));
  WriteBytes(root / "sub\\untouched.txt", "nothing\n");
  // Times are set after the contents, since a later write would renew them.
  for (const char* name : {"lf.txt", "crlf.ini", "had-backup.bat", "sub\\le.txt"}) {
    SetOldTime(root / name);
  }
  SetOldTime(root / ("had-backup.bat" + Text(kBackup)));
  SetAttributes(root / "crlf.ini", FILE_ATTRIBUTE_NORMAL);
  SetAttributes(root / "lf.txt", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
}

RunSettings KeepingUndo(const Text& folder, bool keep_backup) {
  RunSettings settings = FooToBar(folder, /*include_subfolders=*/true);
  settings.KeepBackup = keep_backup;
  settings.KeepUndo = true;
  return settings;
}

DWORD RunThisProgramAgain(const wchar_t* variable, const Text& value, const char* test) {
  std::wstring program(MAX_PATH, L'\0');
  program.resize(GetModuleFileNameW(nullptr, program.data(), MAX_PATH));
  // CreateProcessW may write into its command line, so this has to be a modifiable buffer.
  std::wstring command = L"\"" + program + L"\" --gtest_filter=" + WideFromUtf8(test);
  // Set only around the start: the child copies this environment when it is created, and a test
  // that looks for the variable must not find it here afterwards.
  SetEnvironmentVariableW(variable, WideFromUtf8(value).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0,
                                      nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableW(variable, nullptr);
  EXPECT_TRUE(started);
  if (!started) return 1;
  DWORD status = 1;
  if (WaitForSingleObject(process.hProcess, kHangGuardMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &status);
  } else {
    // TerminateProcess only asks for the end, so the wait after it makes sure the child is gone
    // before the caller goes on.
    TerminateProcess(process.hProcess, kProgramHung);
    WaitForSingleObject(process.hProcess, INFINITE);
    status = kProgramHung;
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return status;
}

}  // namespace quillane::testing
