// The Windows Env against the real system calls: attribute bits set with
// SetFileAttributes, share modes between handles, and the replacement of a
// file in one step.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/env.h"
#include "platform/file_error.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/windows_files.h"

namespace quillane {
namespace {

using testing::MakeFolder;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SetAttributes;
using testing::WriteBytes;

std::vector<Text> Names(const std::vector<DirEntry>& entries) {
  std::vector<Text> names;
  for (const DirEntry& entry : entries) {
    if (entry.Name != "." && entry.Name != "..") names.push_back(entry.Name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<Text> FolderContents(const ScratchFolder& folder) {
  WIN32_FIND_DATAA found;
  std::vector<Text> names;
  HANDLE search = FindFirstFileA((folder / "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    Text name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

class WindowsEnvTest : public ::testing::Test {
 protected:
  Env& env_ = Env::Default();
  ScratchFolder folder_;
};

TEST_F(WindowsEnvTest, RequestedBitsDecideWhatIsLeftOut) {
  WriteBytes(folder_ / "plain.txt", "");
  WriteBytes(folder_ / "hidden.txt", "");
  WriteBytes(folder_ / "system.txt", "");
  WriteBytes(folder_ / "readonly.txt", "");
  MakeFolder(folder_ / "dir.txt");
  MakeFolder(folder_ / "hiddendir.txt");
  SetAttributes(folder_ / "hidden.txt", FILE_ATTRIBUTE_HIDDEN);
  SetAttributes(folder_ / "system.txt", FILE_ATTRIBUTE_SYSTEM);
  SetAttributes(folder_ / "readonly.txt", FILE_ATTRIBUTE_READONLY);
  SetAttributes(folder_ / "hiddendir.txt", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);

  struct Case {
    std::uint32_t requested;
    std::vector<Text> expected;
  } cases[] = {
      {kAttrAnyFile,
       {"dir.txt", "hidden.txt", "hiddendir.txt", "plain.txt", "readonly.txt", "system.txt"}},
      {kAttrDirectory, {"dir.txt", "plain.txt", "readonly.txt"}},
      {0, {"plain.txt", "readonly.txt"}},
      {kAttrHidden, {"hidden.txt", "plain.txt", "readonly.txt"}},
      {kAttrHidden | kAttrDirectory,
       {"dir.txt", "hidden.txt", "hiddendir.txt", "plain.txt", "readonly.txt"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Names(env_.FindEntries(folder_ / "*.txt", c.requested)), c.expected) << c.requested;
  }
}

TEST_F(WindowsEnvTest, EntriesCarryTheSystemsAttributeWord) {
  WriteBytes(folder_ / "r.txt", "");
  SetAttributes(folder_ / "r.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  MakeFolder(folder_ / "d");
  std::vector<DirEntry> entries = env_.FindEntries(folder_ / "*.*", kAttrAnyFile);
  auto attributes_of = [&](TextView name) -> std::uint32_t {
    for (const DirEntry& entry : entries) {
      if (entry.Name == name) return entry.Attributes;
    }
    return 0xFFFFFFFF;
  };
  // Wine marks every file as archive; Windows keeps what was set.
  EXPECT_EQ(attributes_of("r.txt") & ~kAttrArchive, kAttrReadOnly | kAttrHidden);
  EXPECT_EQ(attributes_of("d"), kAttrDirectory);
  EXPECT_EQ(env_.GetAttributes(folder_ / "d"), std::optional<std::uint32_t>(kAttrDirectory));
  EXPECT_EQ(env_.GetAttributes(folder_ / "d\\"), std::optional<std::uint32_t>(kAttrDirectory));
}

TEST_F(WindowsEnvTest, MasksMatchWithoutRegardToCase) {
  WriteBytes(folder_ / "README.TXT", "");
  WriteBytes(folder_ / "a.b.txt", "");
  WriteBytes(folder_ / "txt", "");
  WriteBytes(folder_ / "notes.ini", "");
  EXPECT_EQ(Names(env_.FindEntries(folder_ / "*.txt", kAttrAnyFile)),
            (std::vector<Text>{"README.TXT", "a.b.txt"}));
}

TEST_F(WindowsEnvTest, MissingFolderOrEmptyPathGivesNothing) {
  EXPECT_EQ(env_.GetAttributes(""), std::nullopt);
  EXPECT_EQ(env_.GetAttributes(folder_ / "missing"), std::nullopt);
  EXPECT_TRUE(env_.FindEntries(folder_ / "missing\\*.txt", kAttrAnyFile).empty());
  EXPECT_TRUE(env_.FindEntries(folder_ / "*.bat", kAttrAnyFile).empty());
}

TEST_F(WindowsEnvTest, ExistingFileMeansPlainFileWithADosDate) {
  WriteBytes(folder_ / "new.txt", "x");
  WriteBytes(folder_ / "old.txt", "x");
  MakeFolder(folder_ / "dir.txt");
  HANDLE file = CreateFileA((folder_ / "old.txt").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  SYSTEMTIME when{};
  when.wYear = 1979;
  when.wMonth = 6;
  when.wDay = 1;
  FILETIME old_time;
  ASSERT_TRUE(SystemTimeToFileTime(&when, &old_time));
  ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &old_time));
  CloseHandle(file);

  EXPECT_TRUE(env_.IsExistingFile(folder_ / "new.txt"));
  EXPECT_FALSE(env_.IsExistingFile(folder_ / "old.txt"));
  EXPECT_FALSE(env_.IsExistingFile(folder_ / "dir.txt"));
  EXPECT_FALSE(env_.IsExistingFile(folder_ / "missing.txt"));
}

TEST_F(WindowsEnvTest, FileHeldOpenForWritingCannotBeOpened) {
  Text path = folder_ / "busy.txt";
  WriteBytes(path, "old");
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  try {
    env_.ReadWholeFile(path);
    ADD_FAILURE() << "read a file held open for writing";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotOpen);
    EXPECT_NE(error.message().find(path), Text::npos) << error.message();
    EXPECT_GT(error.message().size(), path.size() + 20) << "no reason given: " << error.message();
  }
  CloseHandle(writer);
  EXPECT_EQ(env_.ReadWholeFile(path), std::optional<Text>("old"));
}

TEST_F(WindowsEnvTest, OtherReadersDoNotStopReading) {
  Text path = folder_ / "shared.txt";
  WriteBytes(path, "a\r\nb");
  HANDLE reader =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(env_.ReadWholeFile(path), std::optional<Text>("a\r\nb"));
  CloseHandle(reader);
  EXPECT_EQ(env_.ReadWholeFile(folder_ / "vanished.txt"), std::nullopt);
}

TEST_F(WindowsEnvTest, ReadOnlyHiddenOrSystemFileCannotBeCreated) {
  for (DWORD attribute : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    Text path = folder_ / ("kept" + std::to_string(attribute) + ".txt");
    WriteBytes(path, "old");
    SetAttributes(path, attribute);
    for (bool begin : {false, true}) {
      try {
        if (begin) {
          env_.BeginReplacement(path);
        } else {
          env_.CheckReplaceable(path);
        }
        ADD_FAILURE() << "accepted attribute " << attribute;
      } catch (const FileError& error) {
        EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
        EXPECT_NE(error.message().find(path), Text::npos) << error.message();
      }
    }
    SetAttributes(path, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(path), "old");
  }
  // Nothing was left behind by the refused replacements.
  EXPECT_EQ(FolderContents(folder_).size(), 3u);
  EXPECT_NO_THROW(env_.CheckReplaceable(folder_ / "new.txt"));
}

TEST_F(WindowsEnvTest, ReplacementAppearsOnlyOnCommit) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "old");
  {
    std::unique_ptr<FileReplacement> replacement = env_.BeginReplacement(path);
    replacement->Append("new ");
    replacement->Append("bytes");
    EXPECT_EQ(ReadBytes(path), "old");
    replacement->Commit();
  }
  EXPECT_EQ(ReadBytes(path), "new bytes");
  {
    std::unique_ptr<FileReplacement> abandoned = env_.BeginReplacement(path);
    abandoned->Append("lost");
  }
  EXPECT_EQ(ReadBytes(path), "new bytes");
  {
    std::unique_ptr<FileReplacement> fresh = env_.BeginReplacement(folder_ / "fresh.txt");
    fresh->Commit();
  }
  EXPECT_EQ(ReadBytes(folder_ / "fresh.txt"), "");
  EXPECT_EQ(FolderContents(folder_), (std::vector<Text>{"a.txt", "fresh.txt"}));
}

TEST_F(WindowsEnvTest, CommitWhileAnotherHandleReadsFailsAndKeepsTheFile) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "old");
  std::unique_ptr<FileReplacement> replacement = env_.BeginReplacement(path);
  replacement->Append("new");
  HANDLE reader =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_THROW(replacement->Commit(), FileError);
  CloseHandle(reader);
  replacement.reset();
  EXPECT_EQ(ReadBytes(path), "old");
  EXPECT_EQ(FolderContents(folder_), (std::vector<Text>{"a.txt"}));
}

}  // namespace
}  // namespace quillane
