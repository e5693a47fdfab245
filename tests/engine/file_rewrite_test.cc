#include "replace/file_rewrite.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/file_error.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_run.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

constexpr const char* kBackupSuffixUtf8 = "备份";
constexpr const char* kBackupSuffixCp936 = "\xB1\xB8\xB7\xDD";
// How the file error messages begin, in code page 936.
const Text kCannotOpen = "\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA\xCE\xC4\xBC\xFE";  // 无法打开文件
const Text kCannotCreate = "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xCE\xC4\xBC\xFE";  // 无法创建文件
const Text kWriteFailed = "\xD0\xB4\xC8\xEB\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC";  // 写入文件失败

std::uint64_t RewriteIn(const Text& path, const Text& search, const Text& replacement,
                        bool case_sensitive, bool keep_backup) {
  RunSettings settings = testing::FooToBar(Text());
  settings.SearchText = search;
  settings.ReplaceText = replacement;
  settings.CaseSensitive = case_sensitive;
  settings.KeepBackup = keep_backup;
  return testing::TestRun(settings).Rewrite(path);
}

class RewriteFileTest : public ::testing::Test {
 protected:
  std::uint64_t Rewrite(const std::string& name, const Text& search, const Text& replacement,
                        bool case_sensitive = true, bool keep_backup = true) {
    return RewriteIn(tree_.TextPath(name), search, replacement, case_sensitive, keep_backup);
  }

  // Commit must refuse `replacement` because the file `changed` is no longer
  // the version read; the replacement is then dropped.
  void ExpectRefusedAsChanged(std::unique_ptr<FileReplacement> replacement,
                              const std::string& changed, const char* what_went_wrong) {
    try {
      replacement->Commit();
      ADD_FAILURE() << what_went_wrong;
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kChanged);
      EXPECT_EQ(error.path(), tree_.TextPath(changed));
    }
  }

  // The tree's folder, or its subfolder `relative`, as a run holds it.
  std::shared_ptr<Folder> OpenFolder(const std::string& relative = "") const {
    std::shared_ptr<Folder> folder = Env::Default().OpenFolder(tree_.TextPath(relative));
    EXPECT_TRUE(folder) << relative;
    return folder;
  }

  bool HasTemporaryFiles() const {
    for (const std::string& name : tree_.ListAll()) {
      if (fs::path(name).filename().string().starts_with(".quillane-")) return true;
    }
    return false;
  }

  TempTree tree_;
};

struct RewriteCase {
  const char* name;
  std::string before;
  Text search;
  Text replacement;
  bool case_sensitive;
  std::string after;
  const char* backup;  // nullptr: no backup is made
  std::uint64_t replaced;
  // Names the case in test output, rather than dumping its bytes.
  friend void PrintTo(const RewriteCase& c, std::ostream* os) { *os << c.name; }
};

class RewriteCasesTest : public RewriteFileTest,
                         public ::testing::WithParamInterface<RewriteCase> {};

TEST_P(RewriteCasesTest, RewritesByTheLineModel) {
  const RewriteCase& c = GetParam();
  tree_.Write("f.txt", c.before);
  const std::uint64_t replaced = Rewrite("f.txt", c.search, c.replacement, c.case_sensitive);
  EXPECT_EQ(tree_.Read("f.txt"), c.after);
  const std::string backup = std::string("f.txt") + kBackupSuffixUtf8;
  if (c.backup == nullptr) {
    EXPECT_FALSE(tree_.Exists(backup));
  } else {
    EXPECT_EQ(tree_.Read(backup), c.backup);
  }
  EXPECT_EQ(replaced, c.replaced);
  EXPECT_FALSE(HasTemporaryFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RewriteCasesTest,
    ::testing::Values(
        RewriteCase{"Replaces", "foo\nbar foo\r\n", "foo", "baz", true, "baz\r\nbar baz\r\n",
                    "foo\r\nbar foo\r\n", 2},
        RewriteCase{"NoFinalBreakGetsOne", "x", "foo", "bar", true, "x\r\n", nullptr, 0},
        RewriteCase{"LoneBreaksBecomeCrLf", "a\nb\rc", "foo", "bar", true, "a\r\nb\r\nc\r\n",
                    nullptr, 0},
        RewriteCase{"BackupHoldsOldLinesInWrittenForm", "foo\nx", "foo", "", true, "\r\nx\r\n",
                    "foo\r\nx\r\n", 1},
        // Case-sensitive finds nothing to replace, but the case-blind test still
        // asks for a backup.
        RewriteCase{"OtherCaseStillBacksUp", "FOO\r\n", "foo", "bar", true, "FOO\r\n", "FOO\r\n",
                    0},
        RewriteCase{"IgnoreCase", "FOO foo\r\n", "foo", "bar", false, "bar bar\r\n", "FOO foo\r\n",
                    2},
        RewriteCase{"EmptySearchChangesNothing", "abc\n", "", "x", true, "abc\r\n", nullptr, 0},
        RewriteCase{"EmptyFileStaysEmpty", "", "foo", "bar", true, "", nullptr, 0},
        // D6 41 is one character: "A" there is a second byte and is not replaced,
        // but the byte-wise containment test sees it.
        RewriteCase{"SecondByteNotReplacedButBackedUp",
                    "\xD6"
                    "A\r\n",
                    "A", "X", true,
                    "\xD6"
                    "A\r\n",
                    "\xD6"
                    "A\r\n",
                    0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(RewriteFileTest, AnExistingBackupIsReplaced) {
  tree_.Write("f.ini", "key=foo\n");
  tree_.Write(std::string("f.ini") + kBackupSuffixUtf8,
              "stale backup, much longer than the new one");
  Rewrite("f.ini", "foo", "bar");
  EXPECT_EQ(tree_.Read(std::string("f.ini") + kBackupSuffixUtf8), "key=foo\r\n");
}

TEST_F(RewriteFileTest, WhatIsNoPlainFileIsLeftAlone) {
  tree_.MakeFolder("folder.txt");
  tree_.Write("target.txt", "foo\n");
  fs::create_symlink("target.txt", tree_.Path("link.txt"));
  ASSERT_EQ(mkfifo(tree_.Path("pipe.txt").c_str(), 0644), 0);
  tree_.Write("old.txt", "foo\n");
  struct tm y1979 = {};
  y1979.tm_year = 79;
  y1979.tm_mon = 5;
  y1979.tm_mday = 1;
  y1979.tm_isdst = -1;
  const std::time_t old_time = std::mktime(&y1979);
  const struct timespec times[2] = {{old_time, 0}, {old_time, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, tree_.Path("old.txt").c_str(), times, 0), 0);
  tree_.Write("nul.txt", std::string("foo\0bar\n", 8));

  for (const char* name :
       {"folder.txt", "link.txt", "pipe.txt", "old.txt", "nul.txt", "gone.txt"}) {
    EXPECT_EQ(Rewrite(name, "foo", "bar"), 0u) << name;
  }

  EXPECT_EQ(tree_.Read("target.txt"), "foo\n");
  EXPECT_TRUE(fs::is_symlink(tree_.Path("link.txt")));
  EXPECT_EQ(tree_.Read("old.txt"), "foo\n");
  EXPECT_EQ(tree_.Read("nul.txt"), std::string("foo\0bar\n", 8));
  for (const std::string& name : tree_.ListAll()) {
    EXPECT_EQ(name.find(kBackupSuffixUtf8), std::string::npos) << name;
  }
}

TEST_F(RewriteFileTest, ReadOnlyFileCannotBeCreatedAndStaysAsItWas) {
  // Whether or not its bytes would change, a read-only file stops the rewrite.
  for (const std::string before : {"foo\n", "nothing to replace\r\n"}) {
    tree_.Write("ro.txt", before);
    fs::permissions(tree_.Path("ro.txt"), fs::perms::owner_read | fs::perms::group_read);
    try {
      Rewrite("ro.txt", "foo", "bar");
      ADD_FAILURE() << "a read-only file was rewritten: " << before;
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      EXPECT_EQ(error.message(),
                kCannotCreate + " \"" + tree_.TextPath("ro.txt") + "\". Permission denied");
    }
    EXPECT_EQ(tree_.Read("ro.txt"), before);
    EXPECT_FALSE(tree_.Exists(std::string("ro.txt") + kBackupSuffixUtf8));
    EXPECT_FALSE(HasTemporaryFiles());
    fs::remove(tree_.Path("ro.txt"));
  }
}

TEST_F(RewriteFileTest, ReadOnlyBackupStopsBeforeTheFileIsTouched) {
  const std::string backup = std::string("f.txt") + kBackupSuffixUtf8;
  // A backup to be written, and one to be the old file under a second name.
  for (const std::string before : {"foo\n", "foo\r\n"}) {
    tree_.Write("f.txt", before);
    if (tree_.Exists(backup)) fs::remove(tree_.Path(backup));
    tree_.Write(backup, "older backup");
    fs::permissions(tree_.Path(backup), fs::perms::owner_read);
    try {
      Rewrite("f.txt", "foo", "bar");
      ADD_FAILURE() << "a read-only backup was replaced";
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      // The name's bytes are UTF-8; the message shows them in code page 936.
      EXPECT_EQ(error.path(), tree_.TextPath(backup));
      EXPECT_EQ(error.message(), kCannotCreate + " \"" + tree_.TextPath("f.txt") +
                                     kBackupSuffixCp936 + "\". Permission denied");
    }
    EXPECT_EQ(tree_.Read("f.txt"), before);
    EXPECT_EQ(tree_.Read(backup), "older backup");
    EXPECT_FALSE(HasTemporaryFiles());
  }
}

TEST_F(RewriteFileTest, AFileLockedByAWriterCannotBeOpened) {
  tree_.Write("locked.txt", "foo\n");
  int writer = open(tree_.Path("locked.txt").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  struct flock write_lock {};
  write_lock.l_type = F_WRLCK;
  write_lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(writer, F_OFD_SETLK, &write_lock), 0);
  try {
    Rewrite("locked.txt", "foo", "bar");
    ADD_FAILURE() << "a locked file was read";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotOpen);
    EXPECT_TRUE(
        error.message().starts_with(kCannotOpen + " \"" + tree_.TextPath("locked.txt") + "\". "))
        << error.message();
  }
  close(writer);
  EXPECT_EQ(tree_.Read("locked.txt"), "foo\n");
}

TEST_F(RewriteFileTest, KeepsPermissionBitsAndLeavesUnchangedFilesInPlace) {
  tree_.Write("mode.txt", "foo\n");
  fs::permissions(tree_.Path("mode.txt"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  tree_.Write("same.txt", "nothing to do\r\n");
  struct stat before;
  ASSERT_EQ(stat(tree_.Path("same.txt").c_str(), &before), 0);

  Rewrite("mode.txt", "foo", "bar");
  Rewrite("same.txt", "foo", "bar");

  EXPECT_EQ(tree_.Read("mode.txt"), "bar\r\n");
  EXPECT_EQ(fs::status(tree_.Path("mode.txt")).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  struct stat after;
  ASSERT_EQ(stat(tree_.Path("same.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(tree_.Read("same.txt"), "nothing to do\r\n");
}

TEST_F(RewriteFileTest, ABackupIsOwnedLikeTheFileAndNoMoreOpen) {
  tree_.Write("secret.txt", "foo\n");
  ASSERT_EQ(chmod(tree_.Path("secret.txt").c_str(), 0600), 0);
  // As root the file is given to another user; as anyone else it stays ours.
  const bool privileged = geteuid() == 0;
  if (privileged) {
    ASSERT_EQ(chown(tree_.Path("secret.txt").c_str(), 4321, 4321), 0);
  }
  tree_.Write(std::string("secret.txt") + kBackupSuffixUtf8, "older backup\r\n");
  ASSERT_EQ(chmod(tree_.Path(std::string("secret.txt") + kBackupSuffixUtf8).c_str(), 0644), 0);

  Rewrite("secret.txt", "foo", "bar");

  for (const std::string& name :
       {std::string("secret.txt"), "secret.txt" + std::string(kBackupSuffixUtf8)}) {
    struct stat info;
    ASSERT_EQ(stat(tree_.Path(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_mode & 07777, 0600u) << name;
    EXPECT_EQ(info.st_uid, privileged ? 4321u : geteuid()) << name;
  }
  EXPECT_EQ(tree_.Read(std::string("secret.txt") + kBackupSuffixUtf8), "foo\r\n");
}

TEST_F(RewriteFileTest, ANewVersionIsNotCommittedOverAFileChangedSinceItWasRead) {
  tree_.Write("edited.txt", "foo\n");
  std::shared_ptr<Folder> folder = OpenFolder();
  std::unique_ptr<FileSource> source = folder->OpenSource("edited.txt");
  ASSERT_TRUE(source);
  std::unique_ptr<FileReplacement> replacement =
      folder->BeginReplacement("edited.txt", *source, ReplacementRole::kNewVersion);
  replacement->Append("bar\r\n");
  tree_.Write("edited.txt", "saved by an editor\n");
  ExpectRefusedAsChanged(std::move(replacement), "edited.txt",
                         "the editor's change was overwritten");
  EXPECT_EQ(tree_.Read("edited.txt"), "saved by an editor\n");
  EXPECT_FALSE(HasTemporaryFiles());
}

TEST_F(RewriteFileTest, AbandonedTemporariesGoButThoseOfALiveWriterStay) {
  tree_.Write("d/.quillane-AbC123", "left by a killed run");
  tree_.Write("d/.quillane-notours", "not named like ours");
  tree_.Write("d/held.txt", "foo\n");
  std::shared_ptr<Folder> folder = OpenFolder("d");
  std::unique_ptr<FileSource> source = folder->OpenSource("held.txt");
  ASSERT_TRUE(source);
  std::unique_ptr<FileReplacement> live =
      folder->BeginReplacement("held.txt", *source, ReplacementRole::kNewVersion);
  live->Append("bar\r\n");
  live->Close();

  folder->RemoveAbandonedTemporaries();

  std::vector<std::string> temporaries;
  for (const std::string& name : tree_.ListAll()) {
    if (fs::path(name).filename().string().starts_with(".quillane-")) temporaries.push_back(name);
  }
  // The live writer's own temporary and the look-alike stay; the abandoned one goes.
  ASSERT_EQ(temporaries.size(), 2u);
  EXPECT_NE(std::find(temporaries.begin(), temporaries.end(), "d/.quillane-notours"),
            temporaries.end());
  EXPECT_EQ(std::find(temporaries.begin(), temporaries.end(), "d/.quillane-AbC123"),
            temporaries.end());
  live->Commit();
  EXPECT_EQ(tree_.Read("d/held.txt"), "bar\r\n");
}

// FF FE, then "foo" CR LF in UTF-16 LE.
const std::string kUtf16LeFooLine(
    "\xFF\xFE"
    "f\0o\0o\0\r\0\n\0",
    12);

struct BackupFormCase {
  const char* name;
  std::string before;
  std::string backup;
  bool second_name;  // the backup is the old file itself: its bytes were the written form
  // The text looked for and its replacement; the case-blind test finds "foo"
  // in every file here, but a case-sensitive "Foo" or a replacement equal to
  // the text changes nothing, and then the file keeps its bytes.
  const char* search = "foo";
  const char* replacement = "bar";
  friend void PrintTo(const BackupFormCase& c, std::ostream* os) { *os << c.name; }
};

class BackupFormTest : public RewriteFileTest,
                       public ::testing::WithParamInterface<BackupFormCase> {};

TEST_P(BackupFormTest, IsTheOldFileWhereItsBytesAreTheWrittenFormAndACopyElse) {
  const BackupFormCase& c = GetParam();
  tree_.Write("f.txt", c.before);
  struct stat old_file;
  ASSERT_EQ(stat(tree_.Path("f.txt").c_str(), &old_file), 0);

  Rewrite("f.txt", c.search, c.replacement);

  const std::string backup_name = std::string("f.txt") + kBackupSuffixUtf8;
  EXPECT_EQ(tree_.Read(backup_name), c.backup);
  struct stat backup;
  struct stat new_file;
  ASSERT_EQ(stat(tree_.Path(backup_name).c_str(), &backup), 0);
  ASSERT_EQ(stat(tree_.Path("f.txt").c_str(), &new_file), 0);
  EXPECT_EQ(backup.st_ino == old_file.st_ino, c.second_name);
  // The backup is never the live file: whatever is written to the file
  // later does not reach it.
  EXPECT_NE(backup.st_ino, new_file.st_ino);
  EXPECT_EQ(backup.st_nlink, 1u);
  EXPECT_EQ(new_file.st_nlink, 1u);
  EXPECT_FALSE(HasTemporaryFiles());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackupFormTest,
    ::testing::Values(BackupFormCase{"CrLfLines", "foo\r\nkeep\r\n", "foo\r\nkeep\r\n", true},
                      BackupFormCase{"Utf8WithMark", "\xEF\xBB\xBF\xE4\xB8\xAD foo\r\n",
                                     "\xEF\xBB\xBF\xE4\xB8\xAD foo\r\n", true},
                      BackupFormCase{"Utf16LeWithMark", kUtf16LeFooLine, kUtf16LeFooLine, true},
                      BackupFormCase{"LfLines", "foo\nkeep\n", "foo\r\nkeep\r\n", false},
                      BackupFormCase{"LastLineUnended", "foo\r\nkeep", "foo\r\nkeep\r\n", false},
                      BackupFormCase{"LoneCrLate", "foo\r\nkeep\r", "foo\r\nkeep\r\n", false},
                      // Found, but nothing changes: the file stays, and its backup is a copy.
                      BackupFormCase{"UnchangedCaseSensitiveMiss", "foo\r\nkeep\r\n",
                                     "foo\r\nkeep\r\n", false, "Foo", "bar"},
                      BackupFormCase{"UnchangedReplacementEqualsSearch", "foo\r\nkeep\r\n",
                                     "foo\r\nkeep\r\n", false, "foo", "foo"},
                      BackupFormCase{"UnchangedWithMark", "\xEF\xBB\xBF\xE4\xB8\xAD foo\r\n",
                                     "\xEF\xBB\xBF\xE4\xB8\xAD foo\r\n", false, "Foo", "bar"}),
    [](const auto& test) { return std::string(test.param.name); });

// A modification time far in the future (an old backup copied from a
// machine with a wrong clock) is still a time: its stamp neither overflows
// nor stops the run, and the backup is replaced as any other.
TEST_F(RewriteFileTest, ABackupLastWrittenAfter2262IsReplacedAsAnyOther) {
  tree_.Write("f.txt", "foo\n");
  const std::string backup_name = std::string("f.txt") + kBackupSuffixUtf8;
  tree_.Write(backup_name, "older backup\r\n");
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = 10413792000;  // 2300-01-01
  times[0].tv_nsec = times[1].tv_nsec = 999999999;
  if (utimensat(AT_FDCWD, tree_.Path(backup_name).c_str(), times, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no such time";
  }
  struct stat info;
  ASSERT_EQ(stat(tree_.Path(backup_name).c_str(), &info), 0);
  if (info.st_mtim.tv_sec != times[1].tv_sec) GTEST_SKIP() << "the time was cut";

  EXPECT_EQ(Rewrite("f.txt", "foo", "bar"), 1u);
  EXPECT_EQ(tree_.Read(backup_name), "foo\r\n");
  EXPECT_EQ(tree_.Read("f.txt"), "bar\r\n");
}

TEST_F(RewriteFileTest, AnUnchangedFileKeepsItsNameAndItsBackupIsACopy) {
  tree_.Write("f.txt", "foo\r\n");
  struct stat before;
  ASSERT_EQ(stat(tree_.Path("f.txt").c_str(), &before), 0);
  Rewrite("f.txt", "Foo", "bar");  // case-sensitive: no match, but the backup is due
  struct stat after;
  ASSERT_EQ(stat(tree_.Path("f.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  // Written to in place, as an editor or `echo x >> f.txt` would.
  {
    std::ofstream append(tree_.Path("f.txt"), std::ios::binary | std::ios::app);
    append << "x\r\n";
  }
  EXPECT_EQ(tree_.Read(std::string("f.txt") + kBackupSuffixUtf8), "foo\r\n");
}

TEST_F(RewriteFileTest, AFileWithOtherNamesGetsABackupOfItsOwn) {
  tree_.Write("f.txt", "foo\r\n");
  ASSERT_EQ(link(tree_.Path("f.txt").c_str(), tree_.Path("other.txt").c_str()), 0);

  Rewrite("f.txt", "foo", "bar");

  const std::string backup_name = std::string("f.txt") + kBackupSuffixUtf8;
  EXPECT_EQ(tree_.Read(backup_name), "foo\r\n");
  // Writing through the other name changes what it names, never the backup.
  tree_.Write("other.txt", "changed through the other name\r\n");
  EXPECT_EQ(tree_.Read(backup_name), "foo\r\n");
  EXPECT_EQ(tree_.Read("f.txt"), "bar\r\n");
  EXPECT_FALSE(HasTemporaryFiles());
}

TEST_F(RewriteFileTest, NoSecondNameForAFileReplacedSinceItWasRead) {
  tree_.Write("f.txt", "foo\r\n");
  std::shared_ptr<Folder> folder = OpenFolder();
  std::unique_ptr<FileSource> source = folder->OpenSource("f.txt");
  ASSERT_TRUE(source);
  tree_.Write("saved.txt", "saved by an editor\r\n");
  fs::rename(tree_.Path("saved.txt"), tree_.Path("f.txt"));

  EXPECT_EQ(folder->BeginSecondName(Text("f.txt") + kBackupSuffixUtf8, "f.txt", *source), nullptr);
  EXPECT_FALSE(HasTemporaryFiles());
  EXPECT_EQ(tree_.Read("f.txt"), "saved by an editor\r\n");
}

TEST_F(RewriteFileTest, ASecondNameIsNotPutInPlaceOnceTheFileWasWrittenInPlace) {
  tree_.Write("f.txt", "foo\r\n");
  const std::string backup_name = std::string("f.txt") + kBackupSuffixUtf8;
  tree_.Write(backup_name, "older backup\r\n");
  std::shared_ptr<Folder> folder = OpenFolder();
  std::unique_ptr<FileSource> source = folder->OpenSource("f.txt");
  ASSERT_TRUE(source);
  std::unique_ptr<FileReplacement> backup =
      folder->BeginSecondName(Text("f.txt") + kBackupSuffixUtf8, "f.txt", *source);
  ASSERT_TRUE(backup);
  {
    // Another program writes the same file, not a new one.
    std::ofstream in_place(tree_.Path("f.txt"), std::ios::binary | std::ios::in);
    in_place << "saved by an editor, in place\r\n";
  }
  ExpectRefusedAsChanged(std::move(backup), "f.txt",
                         "a backup holding another program's bytes was put in place");
  EXPECT_EQ(tree_.Read(backup_name), "older backup\r\n");
  EXPECT_EQ(tree_.Read("f.txt"), "saved by an editor, in place\r\n");
  EXPECT_FALSE(HasTemporaryFiles());
}

TEST_F(RewriteFileTest, AbandonedSecondNamesGoButThoseOfALiveRunStay) {
  // A run killed between making a backup's second name and putting it in place.
  tree_.Write("d/kept.txt", "foo\r\n");
  ASSERT_EQ(link(tree_.Path("d/kept.txt").c_str(), tree_.Path("d/.quillane-Link01").c_str()), 0);
  tree_.Write("d/held.txt", "foo\r\n");
  std::shared_ptr<Folder> folder = OpenFolder("d");
  std::unique_ptr<FileSource> source = folder->OpenSource("held.txt");
  ASSERT_TRUE(source);
  std::unique_ptr<FileReplacement> live =
      folder->BeginSecondName(Text("held.txt") + kBackupSuffixUtf8, "held.txt", *source);
  ASSERT_TRUE(live);

  folder->RemoveAbandonedTemporaries();

  EXPECT_FALSE(tree_.Exists("d/.quillane-Link01"));
  EXPECT_TRUE(HasTemporaryFiles());  // the live run's
  EXPECT_EQ(tree_.Read("d/kept.txt"), "foo\r\n");
  live->Commit();
  EXPECT_FALSE(HasTemporaryFiles());
  EXPECT_EQ(tree_.Read(std::string("d/held.txt") + kBackupSuffixUtf8), "foo\r\n");
  EXPECT_EQ(tree_.Read("d/held.txt"), "foo\r\n");
}

// A crash that kept a file's new version but lost its backup's name leaves
// the old version under the second name alone: the one copy there is.
TEST_F(RewriteFileTest, ASecondNameThatIsTheOldVersionsLastNameIsKept) {
  tree_.Write("d/new.txt", "bar\r\n");
  tree_.Write("d/.quillane-link-Old001", "foo\r\n");  // its file renamed over since
  tree_.Write("d/live.txt", "foo\r\n");
  ASSERT_EQ(link(tree_.Path("d/live.txt").c_str(), tree_.Path("d/.quillane-link-Liv001").c_str()),
            0);
  tree_.Write("d/.quillane-Cpy001", "a copy left by a killed run");

  OpenFolder("d")->RemoveAbandonedTemporaries();

  EXPECT_EQ(tree_.Read("d/.quillane-link-Old001"), "foo\r\n");
  EXPECT_FALSE(tree_.Exists("d/.quillane-link-Liv001"));
  EXPECT_FALSE(tree_.Exists("d/.quillane-Cpy001"));
  EXPECT_EQ(tree_.Read("d/live.txt"), "foo\r\n");
}

// Runs `RewriteFile` in a child process whose files may grow to `limit` bytes
// only, so that writing fails with EFBIG; the child exits with 3 and prints
// the message when the rewrite reports that writing failed.
void RewriteWithFileSizeLimit(const Text& path, const Text& search, const Text& replacement,
                              bool keep_backup, rlim_t limit) {
  std::signal(SIGXFSZ, SIG_IGN);
  const struct rlimit small = {limit, limit};
  setrlimit(RLIMIT_FSIZE, &small);
  try {
    RewriteIn(path, search, replacement, true, keep_backup);
  } catch (const FileError& error) {
    std::fprintf(stderr, "%s\n", error.what());
    _exit(error.kind() == FileErrorKind::kWriteFailed ? 3 : 4);
  }
  _exit(0);
}

TEST_F(RewriteFileTest, AWriteThatFailsMidwayLeavesTheFileWhole) {
  std::string before;
  for (int i = 0; i < 4000; ++i) before += "foo line " + std::to_string(i) + "\n";
  tree_.Write("big.txt", before);
  EXPECT_EXIT(
      RewriteWithFileSizeLimit(tree_.TextPath("big.txt"), "foo", "longer text", false, 20000),
      ::testing::ExitedWithCode(3), kWriteFailed + " \".*big\\.txt\"\\. File too large");
  EXPECT_EQ(tree_.Read("big.txt"), before);
  EXPECT_FALSE(HasTemporaryFiles());
}

TEST_F(RewriteFileTest, ABackupThatFailsMidwayLeavesTheFileWhole) {
  // The new contents are short, the backup of the old ones is not; with LF
  // breaks, it is written out rather than made a second name of the file.
  std::string before;
  for (int i = 0; i < 4000; ++i) before += "foo foo foo\n";
  tree_.Write("f.txt", before);
  EXPECT_EXIT(RewriteWithFileSizeLimit(tree_.TextPath("f.txt"), "foo foo foo", "", true, 20000),
              ::testing::ExitedWithCode(3),
              kWriteFailed + " \".*f\\.txt" + kBackupSuffixCp936 + "\"\\. File too large");
  EXPECT_EQ(tree_.Read("f.txt"), before);
  EXPECT_FALSE(tree_.Exists(std::string("f.txt") + kBackupSuffixUtf8));
  EXPECT_FALSE(HasTemporaryFiles());
}

// Counts the bytes its files' sources give, and nothing else.
class ReadCountingEnv final : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  std::uint64_t bytes_read() const { return bytes_read_; }

 private:
  class CountingSource final : public FileSource {
   public:
    CountingSource(std::unique_ptr<FileSource> target, std::uint64_t& count)
        : target_(std::move(target)), count_(count) {}
    const FileStamp& Stamp() const override { return target_->Stamp(); }
    std::size_t Read(char* into, std::size_t size) override {
      std::size_t got = target_->Read(into, size);
      count_ += got;
      return got;
    }
    void Rewind() override { target_->Rewind(); }

   private:
    std::unique_ptr<FileSource> target_;
    std::uint64_t& count_;
  };
  class CountingFolder final : public FolderWrapper {
   public:
    CountingFolder(ReadCountingEnv& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), count_(env.bytes_read_) {}
    std::unique_ptr<FileSource> OpenSource(TextView name) override {
      std::unique_ptr<FileSource> source = FolderWrapper::OpenSource(name);
      return source ? std::make_unique<CountingSource>(std::move(source), count_) : nullptr;
    }

   private:
    std::uint64_t& count_;
  };
  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<CountingFolder>(*this, std::move(folder));
  }
  std::uint64_t bytes_read_ = 0;
};

// A file of a few letters and then holes (which read as NULs) is decided at
// the first NUL: it costs a chunk's reading, whatever its length says.
TEST_F(RewriteFileTest, ASparseFileIsReadOnlyUpToItsFirstNul) {
  constexpr off_t kApparentSize = off_t{1} << 30;
  tree_.Write("sparse.txt", "foo!");
  ASSERT_EQ(truncate(tree_.Path("sparse.txt").c_str(), kApparentSize), 0);
  ReadCountingEnv env(Env::Default());
  testing::TestRun run(testing::FooToBar(Text()), env);
  EXPECT_EQ(run.Rewrite(tree_.TextPath("sparse.txt")), 0u);
  EXPECT_LE(env.bytes_read(), ReadSizes{}.chunk + ReadSizes{}.copy);
  struct stat info;
  ASSERT_EQ(stat(tree_.Path("sparse.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, kApparentSize);
  EXPECT_FALSE(tree_.Exists(std::string("sparse.txt") + kBackupSuffixUtf8));
  EXPECT_FALSE(HasTemporaryFiles());
}

}  // namespace
}  // namespace quillane
