// Whole runs on the Windows host: what only its file system shows (names
// outside the ANSI code page and paths past 260 characters, attribute bits,
// share modes, second names, short names).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/wide_path_windows.h"
#include "replace/replace_run.h"
#include "replace/replacement_batch.h"
#include "tests/support/acting_env.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/tallied_run.h"
#include "tests/support/windows_files.h"

namespace quillane {
namespace {

using testing::AttributesOf;
using testing::CountingNotices;
using testing::FooToBar;
using testing::HostPath;
using testing::InformationOf;
using testing::MakeFolder;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SetAttributes;
using testing::WriteBytes;

// One whole run, and what it counted.
RunTallies RunOnce(const RunSettings& settings, CountingNotices& notices,
                   Env& env = Env::Default()) {
  RunContext run(env, settings, notices);
  RunReplaceAll(run);
  return run.tallies();
}

// "乗" (UTF-8; in code page 936 its second byte is 92, the separator).
constexpr TextView kJou = "\xE4\xB9\x97";
constexpr TextView kBackupSuffixUtf8 = "\xE5\xA4\x87\xE4\xBB\xBD";    // 备份
constexpr TextView kKorean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";  // 한국어
constexpr TextView kEmoji = "\xF0\x9F\x98\x80";                       // 😀

FileId IdOf(const Text& path) {
  BY_HANDLE_FILE_INFORMATION info = InformationOf(path);
  return {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

// Paths are UTF-8, so a folder whose code page 936 name ended in a second
// byte 92 is a folder like any other: its files are scanned under it, and
// nothing beside it in its parent is taken for its own.
TEST(WindowsRun, FolderEndingInAFormerSecondByte92) {
  ScratchFolder root;
  Text folder = root / ("x" + Text(kJou));
  MakeFolder(folder);
  WriteBytes(folder + "\\a.txt", "foo");
  MakeFolder(folder + "\\sub");
  WriteBytes(folder + "\\sub\\b.txt", "foo");
  WriteBytes(folder + "y.txt", "foo");

  CountingNotices notices;
  const RunTallies tallies = RunOnce(FooToBar(folder, true), notices);

  EXPECT_EQ(notices.missing_folders, 0);
  EXPECT_EQ(tallies.TxtCount, 2u);
  EXPECT_EQ(tallies.ReplaceCount, 2u);
  EXPECT_EQ(ReadBytes(folder + "\\a.txt"), "bar\r\n");
  EXPECT_EQ(ReadBytes(folder + "\\sub\\b.txt"), "bar\r\n");
  EXPECT_EQ(ReadBytes(folder + "y.txt"), "foo");
}

TEST(WindowsRun, BackupNameIsTheWideBackupSuffix) {
  ScratchFolder root;
  WriteBytes(root / "a.txt", "foo\n");
  CountingNotices notices;
  RunOnce(FooToBar(root.text()), notices);
  EXPECT_EQ(ReadBytes(root / "a.txt"), "bar\r\n");
  // Looked up through the wide interface, the name reads "a.txt备份".
  const std::wstring wide_root = root.path().wstring();
  DWORD attributes = GetFileAttributesW((wide_root + L"\\a.txt\u5907\u4EFD").c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ReadBytes(root / ("a.txt" + Text(kBackupSuffixUtf8))), "foo\r\n");
}

// "*.txt" would also find "a.txt备份" through its short name: the second run
// would rewrite the backup, which holds the last copy of the original.
TEST(WindowsRun, ASecondRunLeavesTheFirstRunsBackupAlone) {
  ScratchFolder root;
  const Text backup = root / ("a.txt" + Text(kBackupSuffixUtf8));
  WriteBytes(root / "a.txt", "foo\n");
  CountingNotices notices;
  RunOnce(FooToBar(root.text()), notices);
  ASSERT_EQ(ReadBytes(backup), "foo\r\n");
  RunSettings again = FooToBar(root.text());
  again.SearchText = "o";
  const RunTallies tallies = RunOnce(again, notices);
  EXPECT_EQ(tallies.TxtCount, 1u);
  EXPECT_EQ(ReadBytes(root / "a.txt"), "bar\r\n") << "has no \"o\" left";
  EXPECT_EQ(ReadBytes(backup), "foo\r\n");
  EXPECT_EQ(AttributesOf(backup + Text(kBackupSuffixUtf8)), INVALID_FILE_ATTRIBUTES);
}

// Folders and files named in characters no ANSI code page holds, and a path
// far past 260 characters: reached, rewritten, and backed up.
TEST(WindowsRun, NamesOutsideTheCodePageAndLongPathsAreRewrittenWithBackups) {
  ScratchFolder root;
  const Text korean = root / Text(kKorean);
  MakeFolder(korean);
  const Text deep = korean + "\\" + Text(150, 'd');
  MakeFolder(deep);
  const Text deeper = deep + "\\" + Text(150, 'e') + Text(kEmoji);
  MakeFolder(deeper);
  const std::vector<Text> files = {
      korean + "\\" + Text(kKorean) + ".txt",
      korean + "\\" + Text(kEmoji) + ".ini",
      deeper + "\\" + Text(kKorean) + Text(kEmoji) + ".bat",
  };
  ASSERT_GT(WideFromUtf8(files.back()).size(), 300u);
  for (const Text& file : files) WriteBytes(file, "foo\n");
  CountingNotices notices;
  const RunTallies tallies = RunOnce(FooToBar(root.text(), true), notices);
  EXPECT_EQ(notices.missing_folders, 0);
  EXPECT_EQ(tallies.TxtCount, 1u);
  EXPECT_EQ(tallies.IniCount, 1u);
  EXPECT_EQ(tallies.BatCount, 1u);
  EXPECT_EQ(tallies.ReplaceCount, 3u);
  for (const Text& file : files) {
    EXPECT_EQ(ReadBytes(file), "bar\r\n") << file;
    EXPECT_EQ(ReadBytes(file + Text(kBackupSuffixUtf8)), "foo\r\n") << file;
  }
}

// The backup forms of a whole run: a second name of the old file where the
// file gets its new version and has no other name; a copy where it has
// another name (which keeps the old bytes), and where the file itself is not
// replaced (the case-blind test finds "FOO", the case-sensitive run replaces
// nothing), since a second name would then be the live file.
TEST(WindowsRun, BackupIsASecondNameOnlyWhereTheFileGetsItsNewVersion) {
  struct Case {
    const char* name;
    const char* bytes;
    bool other_name;
    const char* expected;
    bool second_name;
  } cases[] = {
      {"rewritten, one name", "foo\r\n", false, "bar\r\n", true},
      {"rewritten, another name", "foo\r\n", true, "bar\r\n", false},
      {"found only without regard to case", "FOO\r\n", false, "FOO\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder root;
    const Text file = root / "a.txt";
    const Text backup = file + Text(kBackupSuffixUtf8);
    WriteBytes(file, c.bytes);
    if (c.other_name) {
      ASSERT_TRUE(
          CreateHardLinkW(HostPath(root / "other.dat").c_str(), HostPath(file).c_str(), nullptr));
    }
    const FileId old_id = IdOf(file);
    CountingNotices notices;
    RunOnce(FooToBar(root.text()), notices);
    EXPECT_EQ(ReadBytes(file), c.expected);
    if (c.other_name) {
      EXPECT_EQ(ReadBytes(root / "other.dat"), c.bytes);
    }
    if (AttributesOf(backup) == INVALID_FILE_ATTRIBUTES) {
      EXPECT_FALSE(c.second_name) << "no backup";
      continue;
    }
    EXPECT_EQ(ReadBytes(backup), c.bytes);
    EXPECT_EQ(IdOf(backup) == old_id, c.second_name);
    EXPECT_NE(IdOf(backup), IdOf(file)) << "the backup is never the live file";
  }
}

// More files than a batch holds, each with a backup: every commit of a batch
// that fills up while a file is still being read must still succeed.
TEST(WindowsRun, RunOfMoreFilesThanOneBatchRewritesThemAll) {
  ScratchFolder root;
  constexpr std::size_t kFiles = ReplacementBatch::kMaxWaiting / 2 + 10;
  for (std::size_t i = 0; i < kFiles; ++i)
    WriteBytes(root / ("f" + std::to_string(i) + ".ini"), "foo");
  CountingNotices notices;
  const RunTallies tallies = RunOnce(FooToBar(root.text()), notices);
  EXPECT_EQ(tallies.IniCount, kFiles);
  EXPECT_EQ(tallies.ReplaceCount, kFiles);
  for (std::size_t i = 0; i < kFiles; ++i) {
    Text name = root / ("f" + std::to_string(i) + ".ini");
    EXPECT_EQ(ReadBytes(name), "bar\r\n") << name;
    EXPECT_EQ(ReadBytes(name + Text(kBackupSuffixUtf8)), "foo\r\n") << name;
  }
}

TEST(WindowsRun, HiddenAndSystemFilesAreFoundAndThenCannotBeCreated) {
  for (DWORD attribute : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    ScratchFolder root;
    Text path = root / "a.txt";
    WriteBytes(path, "foo\n");
    SetAttributes(path, attribute);
    CountingNotices notices;
    const RunSettings settings = FooToBar(root.text());
    RunContext run(Env::Default(), settings, notices);
    RunTallies tallies;
    try {
      testing::RunKeepingTallies(run, tallies);
      ADD_FAILURE() << "rewrote a file with attribute " << attribute;
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      EXPECT_NE(error.message().find(path), Text::npos);
    }
    EXPECT_EQ(tallies.TxtCount, 1u) << "the file was enumerated before it failed";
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
    DWORD reported = AttributesOf(root / sub.name);
    if (sub.attributes != FILE_ATTRIBUTE_READONLY) {
      EXPECT_EQ(reported, sub.attributes | FILE_ATTRIBUTE_DIRECTORY) << sub.name;
    }
    if (reported == FILE_ATTRIBUTE_DIRECTORY) ++visited;
  }
  CountingNotices notices;
  const RunTallies tallies = RunOnce(FooToBar(root.text(), true), notices);
  EXPECT_EQ(tallies.IniCount, visited);
  for (const Sub& sub : subs) {
    bool expect_visited = AttributesOf(root / sub.name) == FILE_ATTRIBUTE_DIRECTORY;
    EXPECT_EQ(ReadBytes(root / sub.name + "\\deeper\\a.ini"), expect_visited ? "bar\r\n" : "foo")
        << sub.name;
  }
}

TEST(WindowsRun, FileHeldOpenForWritingEndsTheRun) {
  ScratchFolder root;
  WriteBytes(root / "a.bat", "foo");
  WriteBytes(root / "a.txt", "foo");
  HANDLE writer =
      CreateFileW(HostPath(root / "a.txt").c_str(), GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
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

// What another program does that makes the file read-only and then
// writable again: neither its bytes nor its last write time change, only its
// change time.
void MakeReadOnlyAndBack(const Text& file) {
  const DWORD attributes = AttributesOf(file);
  SetAttributes(file, attributes | FILE_ATTRIBUTE_READONLY);
  SetAttributes(file, attributes);
}

// Such a change after the run read the file: the file is left as that
// program left it, and the run ends with the file named as changed. LF
// lines get a copied backup, CR LF ones a second name of the file, whose own
// change time the run follows.
TEST(WindowsRun, AnAttributeChangeAfterTheReadIsAChangeOfTheFile) {
  for (const char* before : {"foo\n", "foo\r\n"}) {
    SCOPED_TRACE(before);
    ScratchFolder root;
    const Text file = root / "a.txt";
    WriteBytes(file, before);
    const DWORD attributes = AttributesOf(file);
    testing::ActingEnv env(Env::Default(), testing::ActingEnv::When::kBeforeCommit,
                           [&](TextView) { MakeReadOnlyAndBack(file); });
    CountingNotices notices;
    try {
      RunOnce(FooToBar(root.text()), notices, env);
      ADD_FAILURE() << "the run put its new version over a changed file";
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kChanged);
      EXPECT_EQ(error.path(), file);
    }
    EXPECT_EQ(ReadBytes(file), before);
    EXPECT_EQ(AttributesOf(file), attributes);
  }
}

// A backup is never a name of its live file. A run killed between a
// backup's rename and its file's leaves the two one file: the next run parts
// them before anything else. A batch stopped by a changed file parts each
// backup put in place as a second name of a file that kept its old version.
TEST(WindowsRun, NoBackupStaysANameOfItsLiveFile) {
  {
    SCOPED_TRACE("left by a killed run");
    ScratchFolder root;
    const Text file = root / "a.txt";
    const Text backup = file + Text(kBackupSuffixUtf8);
    WriteBytes(file, "foo\r\n");
    ASSERT_TRUE(CreateHardLinkW(HostPath(backup).c_str(), HostPath(file).c_str(), nullptr));
    CountingNotices notices;
    EXPECT_EQ(RunOnce(FooToBar(root.text()), notices).ReplaceCount, 1u);
    EXPECT_EQ(ReadBytes(file), "bar\r\n");
    EXPECT_EQ(ReadBytes(backup), "foo\r\n");
    EXPECT_NE(IdOf(backup), IdOf(file));
    EXPECT_EQ(InformationOf(backup).nNumberOfLinks, 1u);
  }
  {
    SCOPED_TRACE("a batch stopped part-way");
    ScratchFolder root;
    const std::vector<Text> files = {root / "a.txt", root / "b.txt", root / "c.txt"};
    for (const Text& file : files) WriteBytes(file, "foo\r\n");
    Text changed;
    testing::ActingEnv env(Env::Default(), testing::ActingEnv::When::kBeforeCommit,
                           [&](TextView path) {
                             if (!changed.empty()) return;
                             changed = Text(path);
                             MakeReadOnlyAndBack(changed);
                           });
    CountingNotices notices;
    try {
      RunOnce(FooToBar(root.text()), notices, env);
      ADD_FAILURE() << "the run put its new version over a changed file";
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kChanged);
    }
    // The changed file's backup went in place before it; those of the files
    // after it in the batch may have too.
    ASSERT_NE(AttributesOf(changed + Text(kBackupSuffixUtf8)), INVALID_FILE_ATTRIBUTES);
    for (const Text& file : files) {
      SCOPED_TRACE(file);
      const Text backup = file + Text(kBackupSuffixUtf8);
      EXPECT_EQ(ReadBytes(file), "foo\r\n") << "no file took its new version";
      if (AttributesOf(backup) == INVALID_FILE_ATTRIBUTES) continue;
      EXPECT_EQ(ReadBytes(backup), "foo\r\n");
      EXPECT_NE(IdOf(backup), IdOf(file));
    }
  }
}

TEST(WindowsRun, TrailingSeparatorIsNotDoubledAndMissingFolderGivesThreeNotices) {
  ScratchFolder root;
  MakeFolder(root / "sub");
  WriteBytes(root / "sub\\c.bat", "foo");
  CountingNotices notices;
  const RunTallies tallies = RunOnce(FooToBar(root.text() + "\\", true), notices);
  EXPECT_EQ(notices.missing_folders, 0);
  EXPECT_EQ(tallies.BatCount, 1u);
  EXPECT_EQ(ReadBytes(root / "sub\\c.bat"), "bar\r\n");

  const RunTallies missing = RunOnce(FooToBar(root / "missing", true), notices);
  EXPECT_EQ(notices.missing_folders, 3);
  EXPECT_EQ(missing.BatCount, 0u);
}

}  // namespace
}  // namespace quillane
