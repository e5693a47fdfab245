// Whole runs on the Windows host: what only its file system shows (the "\"
// inside a two-byte character, attribute bits, share modes, names in the ANSI
// code page).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/env.h"
#include "platform/file_error.h"
#include "replace/replace_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/windows_files.h"
#include "replace/replacement_batch.h"

namespace quillane {
namespace {

using testing::CountingNotices;
using testing::FooToBar;
using testing::MakeFolder;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SetAttributes;
using testing::WriteBytes;

void RunOnce(const RunSettings& settings, CountingNotices& notices) {
  RunContext run(Env::Default(), settings, notices);
  RunReplaceAll(run);
}

// "乗" in code page 936: its second byte is 92, the separator.
constexpr TextView kTrailSeparatorChar = "\x81\x5C";

TEST(WindowsRun, FolderEndingInASecondByte92) {
  ScratchFolder root;
  Text folder = root / ("x" + Text(kTrailSeparatorChar));
  MakeFolder(folder);
  WriteBytes(folder + "\\a.txt", "foo");
  MakeFolder(folder + "\\sub");
  WriteBytes(folder + "\\sub\\b.txt", "foo");
  // What the scan of the folder itself really asks for, because it appends no
  // separator: names in the parent that begin with the folder's own name.
  WriteBytes(folder + "y.txt", "foo");

  CountingNotices notices;
  RunOnce(FooToBar(folder, true), notices);

  EXPECT_EQ(notices.missing_folders, 0);
  // "x乗y.txt" is counted by the top scan, but the rewrite is handed a path
  // that does not exist; "sub" is listed with a separator and scanned.
  EXPECT_EQ(Tallies.TxtCount, 2u);
  EXPECT_EQ(Tallies.ReplaceCount, 1u);
  EXPECT_EQ(ReadBytes(folder + "\\a.txt"), "foo");
  EXPECT_EQ(ReadBytes(folder + "y.txt"), "foo");
  EXPECT_EQ(ReadBytes(folder + "\\sub\\b.txt"), "bar\r\n");
}

TEST(WindowsRun, BackupNameEndsIn936Bytes) {
  ScratchFolder root;
  WriteBytes(root / "a.txt", "foo\n");
  CountingNotices notices;
  RunOnce(FooToBar(root.text()), notices);
  EXPECT_EQ(ReadBytes(root / "a.txt"), "bar\r\n");
  // Looked up through the wide interface, the name reads "a.txt备份".
  const std::wstring wide_root = root.path().wstring();
  DWORD attributes = GetFileAttributesW((wide_root + L"\\a.txt\u5907\u4EFD").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadBytes(root / "a.txt\xB1\xB8\xB7\xDD"), "foo\r\n");
}

// "*.txt" would also find "a.txt备份" through its short name: the second run
// would rewrite the backup, which holds the last copy of the original.
TEST(WindowsRun, ASecondRunLeavesTheFirstRunsBackupAlone) {
  ScratchFolder root;
  const Text backup = root / "a.txt\xB1\xB8\xB7\xDD";
  WriteBytes(root / "a.txt", "foo\n");
  CountingNotices notices;
  RunOnce(FooToBar(root.text()), notices);
  ASSERT_EQ(ReadBytes(backup), "foo\r\n");
  RunSettings again = FooToBar(root.text());
  again.SearchText = "o";
  RunOnce(again, notices);
  EXPECT_EQ(Tallies.TxtCount, 1u);
  EXPECT_EQ(ReadBytes(root / "a.txt"), "bar\r\n") << "has no \"o\" left";
  EXPECT_EQ(ReadBytes(backup), "foo\r\n");
  EXPECT_EQ(GetFileAttributesA((backup + "\xB1\xB8\xB7\xDD").c_str()), INVALID_FILE_ATTRIBUTES);
}

// More files than a batch holds, each with a backup: every commit of a batch
// that fills up while a file is still being read must still succeed.
TEST(WindowsRun, RunOfMoreFilesThanOneBatchRewritesThemAll) {
  ScratchFolder root;
  constexpr std::size_t kFiles = ReplacementBatch::kMaxWaiting / 2 + 10;
  for (std::size_t i = 0; i < kFiles; ++i)
    WriteBytes(root / ("f" + std::to_string(i) + ".ini"), "foo");
  CountingNotices notices;
  RunOnce(FooToBar(root.text()), notices);
  EXPECT_EQ(Tallies.IniCount, kFiles);
  EXPECT_EQ(Tallies.ReplaceCount, kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    Text name = root / ("f" + std::to_string(i) + ".ini");
    EXPECT_EQ(ReadBytes(name), "bar\r\n") << name;
    EXPECT_EQ(ReadBytes(name + "\xB1\xB8\xB7\xDD"), "foo\r\n") << name;
  }
}

TEST(WindowsRun, HiddenAndSystemFilesAreFoundAndThenCannotBeCreated) {
  for (DWORD attribute : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    ScratchFolder root;
    Text path = root / "a.txt";
    WriteBytes(path, "foo\n");
    SetAttributes(path, attribute);
    CountingNotices notices;
    try {
      RunOnce(FooToBar(root.text()), notices);
      ADD_FAILURE() << "rewrote a file with attribute " << attribute;
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      EXPECT_NE(error.message().find(path), Text::npos);
    }
    EXPECT_EQ(Tallies.TxtCount, 1u) << "the file was enumerated before it failed";
    SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(path), "foo\n");
  }
}

TEST(WindowsRun, HiddenSystemOrReadOnlySubfoldersAreNotVisited) {
  ScratchFolder root;
  struct Sub {
    const char* name;
    DWORD attributes;
  } subs[] = {
      {"plain", FILE_ATTRIBUTE_DIRECTORY},
      {"hidden", FILE_ATTRIBUTE_HIDDEN},
      {"system", FILE_ATTRIBUTE_SYSTEM},
      {"readonly", FILE_ATTRIBUTE_READONLY},
  };
  for (const Sub& sub : subs) {
    MakeFolder(root / sub.name);
    MakeFolder(root / sub.name + "\\deeper");
    WriteBytes(root / sub.name + "\\deeper\\a.ini", "foo");
    if (sub.attributes != FILE_ATTRIBUTE_DIRECTORY) SetAttributes(root / sub.name, sub.attributes);
  }
  // A subfolder is visited only when its attribute word is the directory bit
  // alone. Wine keeps no read-only bit on folders, so what the system reports
  // decides what is expected.
  std::uint64_t visited = 0;
  for (const Sub& sub : subs) {
    DWORD reported = GetFileAttributesA((root / sub.name).c_str());
    if (sub.attributes != FILE_ATTRIBUTE_READONLY) {
      EXPECT_EQ(reported, sub.attributes | FILE_ATTRIBUTE_DIRECTORY) << sub.name;
    }
    if (reported == FILE_ATTRIBUTE_DIRECTORY) ++visited;
  }
  CountingNotices notices;
  RunOnce(FooToBar(root.text(), true), notices);
  EXPECT_EQ(Tallies.IniCount, visited);
  for (const Sub& sub : subs) {
    bool expect_visited = GetFileAttributesA((root / sub.name).c_str()) == FILE_ATTRIBUTE_DIRECTORY;
    EXPECT_EQ(ReadBytes(root / sub.name + "\\deeper\\a.ini"), expect_visited ? "bar\r\n" : "foo")
        << sub.name;
  }
}

TEST(WindowsRun, FileHeldOpenForWritingEndsTheRun) {
  ScratchFolder root;
  WriteBytes(root / "a.bat", "foo");
  WriteBytes(root / "a.txt", "foo");
  HANDLE writer =
      CreateFileA((root / "a.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  CountingNotices notices;
  try {
    RunOnce(FooToBar(root.text()), notices);
    ADD_FAILURE() << "the run read a file held open for writing";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotOpen);
    EXPECT_NE(error.message().find(root / "a.txt"), Text::npos);
  }
  CloseHandle(writer);
  EXPECT_EQ(ReadBytes(root / "a.txt"), "foo");
  EXPECT_EQ(ReadBytes(root / "a.bat"), "foo") << "the .bat scan comes after the failed .txt";
}

TEST(WindowsRun, TrailingSeparatorIsNotDoubledAndMissingFolderGivesThreeNotices) {
  ScratchFolder root;
  MakeFolder(root / "sub");
  WriteBytes(root / "sub\\c.bat", "foo");
  CountingNotices notices;
  RunOnce(FooToBar(root.text() + "\\", true), notices);
  EXPECT_EQ(notices.missing_folders, 0);
  EXPECT_EQ(Tallies.BatCount, 1u);
  EXPECT_EQ(ReadBytes(root / "sub\\c.bat"), "bar\r\n");

  RunOnce(FooToBar(root / "missing", true), notices);
  EXPECT_EQ(notices.missing_folders, 3);
  EXPECT_EQ(Tallies.BatCount, 0u);
}

}  // namespace
}  // namespace quillane
