// The Windows Env against the real system calls: attribute bits set with
// SetFileAttributes, masks and short names, share modes between handles,
// reading in pieces, stamps, and the replacement of a file in one step only
// while it is unchanged.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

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

// Every byte of the file, read through its source in pieces of `piece` bytes;
// nullopt when the Env does not open it.
std::optional<Text> ReadThroughSource(Env& env, const Text& path, std::size_t piece = 4096) {
  std::unique_ptr<FileSource> source = env.OpenSource(path);
  if (!source) return std::nullopt;
  Text bytes;
  std::vector<char> buffer(piece);
  while (std::size_t got = source->Read(buffer.data(), buffer.size())) {
    EXPECT_LE(got, piece);
    bytes.append(buffer.data(), got);
  }
  return bytes;
}

BY_HANDLE_FILE_INFORMATION InformationOf(const Text& path) {
  BY_HANDLE_FILE_INFORMATION info{};
  HANDLE file = CreateFileA(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(GetFileInformationByHandle(file, &info)) << path;
  CloseHandle(file);
  return info;
}

void SetLastWriteTime(const Text& path, const FILETIME& when) {
  HANDLE file = CreateFileA(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &when));
  CloseHandle(file);
}

FILETIME FileTimeOf(WORD year, WORD month, WORD day) {
  SYSTEMTIME when{};
  when.wYear = year;
  when.wMonth = month;
  when.wDay = day;
  FILETIME time{};
  EXPECT_TRUE(SystemTimeToFileTime(&when, &time));
  return time;
}

class WindowsEnvTest : public ::testing::Test {
 protected:
  // The stamp of the file as it is now.
  FileStamp StampOf(const Text& path) {
    std::unique_ptr<FileSource> source = env_.OpenSource(path);
    EXPECT_TRUE(source) << path;
    return source ? source->Stamp() : FileStamp{};
  }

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

// "a.txt备份" has a short name such as "A~1.TXT", which the system's own
// matching of "*.txt" also tries.
TEST_F(WindowsEnvTest, MasksMatchTheLongNameOnly) {
  const Text backup = "a.txt\xB1\xB8\xB7\xDD";  // a.txt备份
  WriteBytes(folder_ / "a.txt", "");
  WriteBytes(folder_ / backup, "");
  WriteBytes(folder_ / "long name.txt.old", "");
  EXPECT_EQ(Names(env_.FindEntries(folder_ / "*.txt", kAttrAnyFile)), (std::vector<Text>{"a.txt"}));
  EXPECT_EQ(Names(env_.FindEntries(folder_ / "*.*", kAttrAnyFile)),
            (std::vector<Text>{"a.txt", backup, "long name.txt.old"}));

  char short_name[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameA((folder_ / backup).c_str(), short_name, MAX_PATH), 0u);
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder_ / "*.txt").c_str(), &found);
  std::vector<Text> system_matches;
  if (search != INVALID_HANDLE_VALUE) {
    do system_matches.push_back(found.cFileName);
    while (FindNextFileA(search, &found));
    FindClose(search);
  }
  std::sort(system_matches.begin(), system_matches.end());
  if (system_matches.size() == 1) {
    GTEST_SKIP() << "this system matches no short names (short name " << short_name << ")";
  }
  // The case the filter is there for: the system's own matching finds more.
  EXPECT_NE(std::find(system_matches.begin(), system_matches.end(), backup), system_matches.end())
      << short_name;
}

TEST_F(WindowsEnvTest, MissingFolderOrEmptyPathGivesNothing) {
  EXPECT_EQ(env_.GetAttributes(""), std::nullopt);
  EXPECT_EQ(env_.GetAttributes(folder_ / "missing"), std::nullopt);
  EXPECT_TRUE(env_.FindEntries(folder_ / "missing\\*.txt", kAttrAnyFile).empty());
  EXPECT_TRUE(env_.FindEntries(folder_ / "*.bat", kAttrAnyFile).empty());
}

TEST_F(WindowsEnvTest, OnlyPlainFilesWithADosDateAreOpened) {
  WriteBytes(folder_ / "new.txt", "x");
  WriteBytes(folder_ / "old.txt", "x");
  WriteBytes(folder_ / "late.txt", "x");
  WriteBytes(folder_ / "edge.txt", "x");
  MakeFolder(folder_ / "dir.txt");
  SetLastWriteTime(folder_ / "old.txt", FileTimeOf(1979, 6, 1));
  SetLastWriteTime(folder_ / "late.txt", FileTimeOf(2108, 6, 1));
  SetLastWriteTime(folder_ / "edge.txt", FileTimeOf(1980, 6, 1));

  EXPECT_EQ(ReadThroughSource(env_, folder_ / "new.txt"), std::optional<Text>("x"));
  EXPECT_EQ(ReadThroughSource(env_, folder_ / "edge.txt"), std::optional<Text>("x"));
  EXPECT_EQ(env_.OpenSource(folder_ / "old.txt"), nullptr);
  EXPECT_EQ(env_.OpenSource(folder_ / "late.txt"), nullptr);
  EXPECT_EQ(env_.OpenSource(folder_ / "dir.txt"), nullptr);
  EXPECT_EQ(env_.OpenSource(folder_ / "missing.txt"), nullptr);
  EXPECT_EQ(env_.OpenSource(folder_ / "missing\\a.txt"), nullptr);
  EXPECT_EQ(env_.OpenSource(""), nullptr);
}

TEST_F(WindowsEnvTest, FileHeldOpenForWritingCannotBeOpened) {
  Text path = folder_ / "busy.txt";
  WriteBytes(path, "old");
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  try {
    env_.OpenSource(path);
    ADD_FAILURE() << "opened a file held open for writing";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotOpen);
    EXPECT_NE(error.message().find(path), Text::npos) << error.message();
    EXPECT_GT(error.message().size(), path.size() + 20) << "no reason given: " << error.message();
  }
  CloseHandle(writer);
  EXPECT_EQ(ReadThroughSource(env_, path), std::optional<Text>("old"));
}

TEST_F(WindowsEnvTest, OtherReadersDoNotStopReadingButWritersWaitForTheSource) {
  Text path = folder_ / "shared.txt";
  WriteBytes(path, "a\r\nb");
  HANDLE reader =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadThroughSource(env_, path), std::optional<Text>("a\r\nb"));
  CloseHandle(reader);

  std::unique_ptr<FileSource> source = env_.OpenSource(path);
  ASSERT_TRUE(source);
  HANDLE writer = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a writer got in while the file was being read";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

// Pieces smaller than, equal to and larger than the file, with sizes on both
// sides of the reader's usual piece and of the system's 64 KiB.
TEST_F(WindowsEnvTest, ReadingInPiecesGivesExactlyTheBytes) {
  constexpr std::size_t kMiB = 1 << 20;
  std::uint32_t noise = 7;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{4095}, std::size_t{4096},
                           std::size_t{4097}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, kMiB - 1, kMiB, kMiB + 1, 2 * kMiB + 3}) {
    Text bytes(size, '\0');
    for (char& byte : bytes) {
      noise = noise * 1103515245 + 12345;
      byte = static_cast<char>(noise >> 16);
    }
    Text path = folder_ / ("f" + std::to_string(size));
    WriteBytes(path, bytes);
    for (std::size_t piece : {std::size_t{4096}, std::size_t{65536}, kMiB}) {
      std::optional<Text> read = ReadThroughSource(env_, path, piece);
      ASSERT_TRUE(read) << size;
      EXPECT_EQ(read->size(), size) << "piece " << piece;
      EXPECT_TRUE(*read == bytes) << size << " in pieces of " << piece;
    }
  }
}

TEST_F(WindowsEnvTest, RewindReadsFromTheFirstByteAgain) {
  Text path = folder_ / "f.txt";
  WriteBytes(path, "abcdef");
  std::unique_ptr<FileSource> source = env_.OpenSource(path);
  ASSERT_TRUE(source);
  char buffer[8];
  ASSERT_EQ(source->Read(buffer, 4), 4u);
  ASSERT_EQ(source->Read(buffer, sizeof buffer), 2u);
  EXPECT_EQ(source->Read(buffer, sizeof buffer), 0u);
  source->Rewind();
  ASSERT_EQ(source->Read(buffer, sizeof buffer), 6u);
  EXPECT_EQ(Text(buffer, 6), "abcdef");
}

TEST_F(WindowsEnvTest, StampIdentifiesTheVersionOfTheFile) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "12345");
  WriteBytes(folder_ / "b.txt", "12345");
  SetLastWriteTime(path, FileTimeOf(2001, 2, 3));
  FileStamp stamp = StampOf(path);
  BY_HANDLE_FILE_INFORMATION info = InformationOf(path);
  EXPECT_EQ(stamp.Device, info.dwVolumeSerialNumber);
  EXPECT_EQ(stamp.Inode, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow);
  EXPECT_EQ(stamp.Size, 5u);
  EXPECT_EQ(stamp.PermissionBits, info.dwFileAttributes);
  // 2001-02-03 00:00 UTC, in nanoseconds since 1970.
  EXPECT_EQ(stamp.ModifiedNanoseconds, std::int64_t{981158400} * 1000000000);
  EXPECT_TRUE(stamp.IsSameVersion(StampOf(path)));

  FileStamp other = StampOf(folder_ / "b.txt");
  EXPECT_EQ(other.Device, stamp.Device);
  EXPECT_NE(other.Inode, stamp.Inode);

  SetLastWriteTime(path, FileTimeOf(2001, 2, 4));
  EXPECT_FALSE(stamp.IsSameVersion(StampOf(path)));
}

TEST_F(WindowsEnvTest, ReadOnlyHiddenOrSystemFileCannotBeCreated) {
  for (DWORD attribute : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    Text path = folder_ / ("kept" + std::to_string(attribute) + ".txt");
    WriteBytes(path, "old");
    SetAttributes(path, attribute);
    for (bool begin : {false, true}) {
      try {
        if (begin) {
          env_.BeginReplacement(path, FileStamp{}, ReplacementRole::kNewVersion);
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
    std::unique_ptr<FileReplacement> replacement =
        env_.BeginReplacement(path, StampOf(path), ReplacementRole::kNewVersion);
    replacement->Append("new ");
    replacement->Append("bytes");
    replacement->Close();
    EXPECT_EQ(ReadBytes(path), "old");
    EXPECT_EQ(FolderContents(folder_).size(), 2u) << "its temporary is beside the file";
    replacement->Commit();
  }
  EXPECT_EQ(ReadBytes(path), "new bytes");
  {
    std::unique_ptr<FileReplacement> abandoned =
        env_.BeginReplacement(path, StampOf(path), ReplacementRole::kNewVersion);
    abandoned->Append("lost");
    abandoned->Close();
  }
  EXPECT_EQ(ReadBytes(path), "new bytes");
  {
    std::unique_ptr<FileReplacement> fresh =
        env_.BeginReplacement(folder_ / "fresh.txt", StampOf(path), ReplacementRole::kBackup);
    fresh->Commit();
  }
  EXPECT_EQ(ReadBytes(folder_ / "fresh.txt"), "");
  EXPECT_EQ(FolderContents(folder_), (std::vector<Text>{"a.txt", "fresh.txt"}));
}

TEST_F(WindowsEnvTest, CommitWhileAnotherHandleReadsFailsAndKeepsTheFile) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "old");
  std::unique_ptr<FileReplacement> replacement =
      env_.BeginReplacement(path, StampOf(path), ReplacementRole::kNewVersion);
  replacement->Append("new");
  HANDLE reader =
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  try {
    replacement->Commit();
    ADD_FAILURE() << "replaced a file that another handle reads";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate) << error.message();
  }
  CloseHandle(reader);
  replacement.reset();
  EXPECT_EQ(ReadBytes(path), "old");
  EXPECT_EQ(FolderContents(folder_), (std::vector<Text>{"a.txt"}));
}

// Between the reading of a file and the commit of its new version, another
// program changed it: its change is kept, whichever of the stamp's fields
// tells.
TEST_F(WindowsEnvTest, FileChangedSinceItWasReadIsNotReplaced) {
  struct Case {
    const char* name;
    void (*change)(const Text& path, const Text& scratch);
    const char* expected;  // nullptr: no file left at the path
  } cases[] = {
      {"rewritten in place", [](const Text& path, const Text&) { WriteBytes(path, "theirs!"); },
       "theirs!"},
      {"same size, written later",
       [](const Text& path, const Text&) {
         WriteBytes(path, "ours");
         SetLastWriteTime(path, FileTimeOf(2002, 1, 1));
       },
       "ours"},
      {"replaced by another file of the same size and time",
       [](const Text& path, const Text& scratch) {
         WriteBytes(scratch, "ours");
         SetLastWriteTime(scratch, FileTimeOf(2001, 1, 1));
         ASSERT_TRUE(MoveFileExA(scratch.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING));
       },
       "ours"},
      {"deleted", [](const Text& path, const Text&) { ASSERT_TRUE(DeleteFileA(path.c_str())); },
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder folder;
    Text path = folder / "a.txt";
    WriteBytes(path, "ours");
    SetLastWriteTime(path, FileTimeOf(2001, 1, 1));
    std::unique_ptr<FileSource> source = env_.OpenSource(path);
    ASSERT_TRUE(source);
    std::unique_ptr<FileReplacement> replacement =
        env_.BeginReplacement(path, source->Stamp(), ReplacementRole::kNewVersion);
    source.reset();
    replacement->Append("run's version");
    replacement->Close();
    c.change(path, folder / "other.txt");
    try {
      replacement->Commit();
      ADD_FAILURE() << "replaced a file that changed since it was read";
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kChanged) << error.message();
      EXPECT_NE(error.message().find(path), Text::npos) << error.message();
    }
    replacement.reset();
    if (c.expected) {
      EXPECT_EQ(ReadBytes(path), c.expected);
      EXPECT_EQ(FolderContents(folder), (std::vector<Text>{"a.txt"}));
    } else {
      EXPECT_TRUE(FolderContents(folder).empty());
    }
  }
}

TEST_F(WindowsEnvTest, UnchangedFileIsReplacedAndABackupIsNotCompared) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "ours");
  FileStamp stamp = StampOf(path);
  // A backup stands beside the file: whatever is at its own name is replaced.
  WriteBytes(folder_ / "a.bak", "older backup");
  std::unique_ptr<FileReplacement> backup =
      env_.BeginReplacement(folder_ / "a.bak", stamp, ReplacementRole::kBackup);
  backup->Append("ours");
  backup->Commit();
  std::unique_ptr<FileReplacement> replacement =
      env_.BeginReplacement(path, stamp, ReplacementRole::kNewVersion);
  replacement->Append("new");
  replacement->Commit();
  EXPECT_EQ(ReadBytes(path), "new");
  EXPECT_EQ(ReadBytes(folder_ / "a.bak"), "ours");
  EXPECT_FALSE(stamp.IsSameVersion(StampOf(path)));
}

// A run's temporary is held from its creation to its commit; one that nobody
// holds was left by a run that was killed, and a later run removes it.
TEST_F(WindowsEnvTest, AbandonedTemporariesAreRemovedAndLiveOnesKept) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "old");
  for (const char* name : {"qln1A2B.tmp", "qlnF.tmp"}) WriteBytes(folder_ / name, "left behind");
  // Not of the shape of a temporary, or marked by the user.
  const std::vector<Text> others = {"qlnXYZ.tmp", "qln12345.tmp", "qln1.tmp.txt", "qln.tmp",
                                    "qln2.tmp"};
  for (const Text& name : others) WriteBytes(folder_ / name, "mine");
  SetAttributes(folder_ / "qln2.tmp", FILE_ATTRIBUTE_READONLY);

  std::unique_ptr<FileReplacement> live =
      env_.BeginReplacement(path, StampOf(path), ReplacementRole::kNewVersion);
  live->Append("new");
  live->Close();
  std::vector<Text> before = FolderContents(folder_);
  env_.RemoveAbandonedTemporaries(folder_.text());
  std::vector<Text> after = FolderContents(folder_);

  EXPECT_EQ(before.size(), after.size() + 2);
  for (const char* gone : {"qln1A2B.tmp", "qlnF.tmp"}) {
    EXPECT_EQ(std::find(after.begin(), after.end(), gone), after.end()) << gone;
  }
  for (const Text& name : others) EXPECT_EQ(ReadBytes(folder_ / name), "mine") << name;
  live->Commit();
  EXPECT_EQ(ReadBytes(path), "new");
  std::vector<Text> expected = others;
  expected.push_back("a.txt");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderContents(folder_), expected);
  env_.RemoveAbandonedTemporaries(folder_.text() + "\\");
  env_.RemoveAbandonedTemporaries(folder_ / "missing");
  EXPECT_EQ(FolderContents(folder_), expected);
}

}  // namespace
}  // namespace quillane
