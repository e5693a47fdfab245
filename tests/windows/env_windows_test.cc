// The Windows Env against the real system calls, beyond what every Env
// answers to (env_contract_test.cc): folders held by handle,
// attribute bits set with SetFileAttributes, masks and short names, names
// outside the ANSI code page and paths past 260 characters, share modes
// between handles, stamps, the replacement of a file in
// one step only while it is unchanged, and backups as second names.

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/wide_path_windows.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/windows_files.h"

namespace quillane {
namespace {

using testing::AttributesOf;
using testing::HostPath;
using testing::InformationOf;
using testing::MakeFolder;
using testing::ReadBytes;
using testing::ScratchFolder;
using testing::SetAttributes;
using testing::WriteBytes;

// Names no ANSI code page 936 holds, in UTF-8: Korean, an emoji (a surrogate
// pair in UTF-16), and the backup's suffix.
constexpr TextView kKorean = "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4";  // 한국어
constexpr TextView kEmoji = "\xF0\x9F\x98\x80";                       // 😀
constexpr TextView kBackupSuffixUtf8 = "\xE5\xA4\x87\xE4\xBB\xBD";    // 备份

std::vector<Text> Names(const std::vector<DirEntry>& entries) {
  std::vector<Text> names;
  for (const DirEntry& entry : entries) names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  return names;
}
std::vector<Text> Names(std::vector<Text> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// What the folder holds, asked of the system directly.
std::vector<Text> FolderContents(const Text& folder) {
  WIN32_FIND_DATAW found;
  std::vector<Text> names;
  HANDLE search = FindFirstFileW((HostPath(folder) + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(Utf8FromWide(name));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}
std::vector<Text> FolderContents(const ScratchFolder& folder) {
  return FolderContents(folder.text());
}

// Every byte of the file, read through its source in pieces of `piece` bytes;
// nullopt when the Env does not open it.
std::optional<Text> ReadThroughSource(Folder& folder, TextView name, std::size_t piece = 4096) {
  std::unique_ptr<FileSource> source = folder.OpenSource(name);
  if (!source) return std::nullopt;
  Text bytes;
  std::vector<char> buffer(piece);
  while (std::size_t got = source->Read(buffer.data(), buffer.size())) {
    EXPECT_LE(got, piece);
    bytes.append(buffer.data(), got);
  }
  return bytes;
}

void SetFileTimes(const Text& path, const FILETIME* created, const FILETIME* written) {
  HANDLE file = CreateFileW(HostPath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
  EXPECT_TRUE(SetFileTime(file, created, nullptr, written));
  CloseHandle(file);
}
void SetLastWriteTime(const Text& path, const FILETIME& when) {
  SetFileTimes(path, nullptr, &when);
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

FileId IdOf(const Text& path) {
  BY_HANDLE_FILE_INFORMATION info = InformationOf(path);
  return {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

std::optional<DirEntry> EntryNamed(Folder& folder, TextView name) {
  for (DirEntry& entry : folder.ListSubfolders()) {
    if (entry.Name == name) return entry;
  }
  return std::nullopt;
}

class WindowsEnvTest : public ::testing::Test {
 protected:
  std::shared_ptr<Folder> Open(const Text& path) {
    std::shared_ptr<Folder> folder = env_.OpenFolder(path);
    EXPECT_TRUE(folder) << path;
    return folder;
  }
  Folder& Root() {
    if (!root_) root_ = Open(folder_.text());
    return *root_;
  }

  // A new version of `name` with `bytes`, committed.
  void Rewrite(Folder& folder, TextView name, TextView bytes) {
    std::unique_ptr<FileSource> source = folder.OpenSource(name);
    ASSERT_TRUE(source) << name;
    std::unique_ptr<FileReplacement> replacement =
        folder.BeginReplacement(name, *source, ReplacementRole::kNewVersion);
    source.reset();
    replacement->Append(bytes);
    replacement->Close();
    replacement->Commit();
  }

  Env& env_ = Env::Default();
  ScratchFolder folder_;
  std::shared_ptr<Folder> root_;
};

// Names are listed whatever their attribute bits; the subfolders carry
// theirs, for the scan to leave out hidden ones.
TEST_F(WindowsEnvTest, EveryEntryIsListedAndSubfoldersCarryTheirBits) {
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

  EXPECT_EQ(Names(Root().ListNames("*.txt")),
            (std::vector<Text>{"dir.txt", "hidden.txt", "hiddendir.txt", "plain.txt",
                               "readonly.txt", "system.txt"}));
  std::vector<DirEntry> folders = Root().ListSubfolders();
  EXPECT_EQ(Names(folders), (std::vector<Text>{"dir.txt", "hiddendir.txt"}));
  for (const DirEntry& entry : folders) {
    EXPECT_EQ(entry.Attributes & ~kAttrArchive,
              entry.Name == "dir.txt" ? kAttrDirectory : kAttrDirectory | kAttrHidden)
        << entry.Name;
  }
}

TEST_F(WindowsEnvTest, EntriesCarryTheSystemsAttributeWordAndFoldersTheirId) {
  WriteBytes(folder_ / "r.txt", "");
  SetAttributes(folder_ / "r.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  MakeFolder(folder_ / "d");
  MakeFolder(folder_ / "hd");
  SetAttributes(folder_ / "hd", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  std::vector<DirEntry> entries = Root().ListSubfolders();
  auto entry_of = [&](TextView name) -> DirEntry {
    for (const DirEntry& entry : entries) {
      if (entry.Name == name) return entry;
    }
    return {"", 0xFFFFFFFF, {}};
  };
  // Wine marks every file as archive, and keeps no read-only bit of a
  // folder; Windows keeps what was set.
  EXPECT_EQ(entry_of("hd").Attributes & ~kAttrArchive, kAttrDirectory | kAttrHidden);
  EXPECT_EQ(entry_of("r.txt").Name, "") << "a file is no subfolder";
  EXPECT_EQ(entry_of("d").Attributes, kAttrDirectory);
  EXPECT_EQ(entry_of("d").Id, IdOf(folder_ / "d"));
  EXPECT_NE(entry_of("d").Id, FileId{});
  EXPECT_TRUE(env_.OpenFolder(folder_ / "d"));
  EXPECT_TRUE(env_.OpenFolder(folder_ / "d\\"));
  EXPECT_TRUE(env_.OpenFolder(folder_ / "d/"));
}

TEST_F(WindowsEnvTest, MasksMatchWithoutRegardToCase) {
  WriteBytes(folder_ / "README.TXT", "");
  WriteBytes(folder_ / "a.b.txt", "");
  WriteBytes(folder_ / "txt", "");
  WriteBytes(folder_ / "notes.ini", "");
  // Letters beyond ASCII compare by their case too, as the system's names do.
  WriteBytes(folder_ / "\xC3\x89t\xC3\xA9.ini", "");  // Été.ini
  EXPECT_EQ(Names(Root().ListNames("*.txt")), (std::vector<Text>{"README.TXT", "a.b.txt"}));
  EXPECT_EQ(Names(Root().ListNames("\xC3\xA9T\xC3\x89*")),  // éTÉ*
            (std::vector<Text>{"\xC3\x89t\xC3\xA9.ini"}));
}

// "a.txt备份" has a short name such as "A~1.TXT", which the system's own
// matching of "*.txt" also tries.
TEST_F(WindowsEnvTest, MasksMatchTheLongNameOnly) {
  const Text backup = "a.txt" + Text(kBackupSuffixUtf8);
  WriteBytes(folder_ / "a.txt", "");
  WriteBytes(folder_ / backup, "");
  WriteBytes(folder_ / "long name.txt.old", "");
  EXPECT_EQ(Names(Root().ListNames("*.txt")), (std::vector<Text>{"a.txt"}));
  EXPECT_EQ(Names(Root().ListNames("*.*")),
            (std::vector<Text>{"a.txt", backup, "long name.txt.old"}));

  wchar_t short_name[MAX_PATH] = {};
  ASSERT_GT(GetShortPathNameW(HostPath(folder_ / backup).c_str(), short_name, MAX_PATH), 0u);
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((HostPath(folder_.text()) + L"\\*.txt").c_str(), &found);
  std::vector<Text> system_matches;
  if (search != INVALID_HANDLE_VALUE) {
    do system_matches.push_back(Utf8FromWide(found.cFileName));
    while (FindNextFileW(search, &found));
    FindClose(search);
  }
  if (system_matches.size() == 1) {
    GTEST_SKIP() << "this system matches no short names (short name " << Utf8FromWide(short_name)
                 << ")";
  }
  // The case the filter is there for: the system's own matching finds more.
  EXPECT_NE(std::find(system_matches.begin(), system_matches.end(), backup), system_matches.end());
}

TEST_F(WindowsEnvTest, WhatIsNoFolderOpensAsNone) {
  WriteBytes(folder_ / "file.txt", "");
  EXPECT_EQ(env_.OpenFolder(""), nullptr);
  EXPECT_EQ(env_.OpenFolder(folder_ / "missing"), nullptr);
  EXPECT_EQ(env_.OpenFolder(folder_ / "missing\\deeper"), nullptr);
  EXPECT_EQ(env_.OpenFolder(folder_ / "file.txt"), nullptr);
  EXPECT_TRUE(Root().ListNames("*.bat").empty());
}

// Names the ANSI code page cannot hold, and a path far past MAX_PATH: each is
// listed, opened, rewritten and given a second name.
TEST_F(WindowsEnvTest, NamesOfAnyCharactersAndLengthAreReached) {
  const Text korean_folder = folder_ / Text(kKorean);
  MakeFolder(korean_folder);
  // Past 260 characters in all, with one name of 200.
  Text deep = korean_folder;
  const Text long_component(200, 'd');
  deep += "\\" + long_component;
  MakeFolder(deep);
  ASSERT_GT(WideFromUtf8(deep).size(), 210u);
  const Text long_name = Text(120, 'n') + Text(kEmoji) + ".txt";
  ASSERT_GT(WideFromUtf8(deep + "\\" + long_name).size(), MAX_PATH);

  struct Case {
    Text folder;
    Text name;
  } cases[] = {
      {korean_folder, Text(kKorean) + ".txt"},
      {korean_folder, Text(kEmoji) + ".ini"},
      {deep, long_name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.folder + "\\" + c.name, "old");
    std::shared_ptr<Folder> folder = Open(c.folder);
    ASSERT_TRUE(folder);
    EXPECT_EQ(
        Names(folder->ListNames(c.name.substr(c.name.size() - 4) == ".ini" ? "*.ini" : "*.txt")),
        (std::vector<Text>{c.name}));
    EXPECT_EQ(ReadThroughSource(*folder, c.name), std::optional<Text>("old"));
    std::unique_ptr<FileSource> source = folder->OpenSource(c.name);
    ASSERT_TRUE(source);
    const Text backup = c.name + Text(kBackupSuffixUtf8);
    std::unique_ptr<FileReplacement> second = folder->BeginSecondName(backup, c.name, *source);
    std::unique_ptr<FileReplacement> replacement =
        folder->BeginReplacement(c.name, *source, ReplacementRole::kNewVersion);
    source.reset();
    replacement->Append("new");
    replacement->Close();
    ASSERT_TRUE(second) << "no second name";
    second->Commit();
    replacement->Commit();
    EXPECT_EQ(ReadBytes(c.folder + "\\" + c.name), "new");
    EXPECT_EQ(ReadBytes(c.folder + "\\" + backup), "old");
  }
  // Reached from above, as a run's scan goes down.
  std::optional<DirEntry> korean = EntryNamed(Root(), kKorean);
  ASSERT_TRUE(korean);
  std::shared_ptr<Folder> sub = Root().OpenSubfolder(*korean, korean_folder);
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->Path(), korean_folder);
  std::optional<DirEntry> long_entry = EntryNamed(*sub, long_component);
  ASSERT_TRUE(long_entry);
  std::shared_ptr<Folder> deeper = sub->OpenSubfolder(*long_entry, deep);
  ASSERT_TRUE(deeper);
  EXPECT_EQ(deeper->PathOf(long_name), deep + "\\" + long_name);
  EXPECT_EQ(ReadThroughSource(*deeper, long_name), std::optional<Text>("new"));
}

// An error names the file as the engine holds it, UTF-8, whatever the code
// page can show of it.
TEST_F(WindowsEnvTest, AnErrorKeepsThePathAsGiven) {
  const Text name = Text(kKorean) + ".txt";
  WriteBytes(folder_ / name, "x");
  SetAttributes(folder_ / name, FILE_ATTRIBUTE_READONLY);
  try {
    Root().CheckReplaceable(name);
    ADD_FAILURE() << "a read-only file was taken as replaceable";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
    EXPECT_EQ(error.path(), folder_ / name);
    EXPECT_FALSE(error.reason().empty());
  }
}

TEST_F(WindowsEnvTest, OnlyPlainFilesWithADosDateAreOpened) {
  WriteBytes(folder_ / "new.txt", "x");
  WriteBytes(folder_ / "old.txt", "x");
  WriteBytes(folder_ / "late.txt", "x");
  WriteBytes(folder_ / "edge.txt", "x");
  MakeFolder(folder_ / "dir.txt");
  MakeFolder(folder_ / "missing");
  WriteBytes(folder_ / "missing\\a.txt", "x");
  SetLastWriteTime(folder_ / "old.txt", FileTimeOf(1979, 6, 1));
  SetLastWriteTime(folder_ / "late.txt", FileTimeOf(2108, 6, 1));
  SetLastWriteTime(folder_ / "edge.txt", FileTimeOf(1980, 6, 1));

  EXPECT_EQ(ReadThroughSource(Root(), "new.txt"), std::optional<Text>("x"));
  EXPECT_EQ(ReadThroughSource(Root(), "edge.txt"), std::optional<Text>("x"));
  EXPECT_EQ(Root().OpenSource("old.txt"), nullptr);
  EXPECT_EQ(Root().OpenSource("late.txt"), nullptr);
  EXPECT_EQ(Root().OpenSource("dir.txt"), nullptr);
  EXPECT_EQ(Root().OpenSource("missing.txt"), nullptr);
  // Names of one entry only: never a path below or above, nor a stream.
  EXPECT_EQ(Root().OpenSource("missing\\a.txt"), nullptr);
  EXPECT_EQ(Root().OpenSource("missing/a.txt"), nullptr);
  EXPECT_EQ(Root().OpenSource("new.txt:stream"), nullptr);
  EXPECT_EQ(Root().OpenSource(".."), nullptr);
  EXPECT_EQ(Root().OpenSource(""), nullptr);
}

TEST_F(WindowsEnvTest, FileHeldOpenForWritingCannotBeOpened) {
  Text path = folder_ / "busy.txt";
  WriteBytes(path, "old");
  HANDLE writer =
      CreateFileW(HostPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  try {
    Root().OpenSource("busy.txt");
    ADD_FAILURE() << "opened a file held open for writing";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotOpen);
    EXPECT_NE(error.message().find(path), Text::npos) << error.message();
    EXPECT_GT(error.message().size(), path.size() + 20) << "no reason given: " << error.message();
  }
  CloseHandle(writer);
  EXPECT_EQ(ReadThroughSource(Root(), "busy.txt"), std::optional<Text>("old"));
}

TEST_F(WindowsEnvTest, OtherReadersDoNotStopReadingButWritersWaitForTheSource) {
  Text path = folder_ / "shared.txt";
  WriteBytes(path, "a\r\nb");
  HANDLE reader = CreateFileW(HostPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadThroughSource(Root(), "shared.txt"), std::optional<Text>("a\r\nb"));
  CloseHandle(reader);

  std::unique_ptr<FileSource> source = Root().OpenSource("shared.txt");
  ASSERT_TRUE(source);
  HANDLE writer =
      CreateFileW(HostPath(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a writer got in while the file was being read";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
}

TEST_F(WindowsEnvTest, StampIdentifiesTheVersionOfTheFile) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "12345");
  WriteBytes(folder_ / "b.txt", "12345");
  SetLastWriteTime(path, FileTimeOf(2001, 2, 3));
  auto stamp_of = [&](TextView name) {
    std::unique_ptr<FileSource> source = Root().OpenSource(name);
    EXPECT_TRUE(source) << name;
    return source ? source->Stamp() : FileStamp{};
  };
  FileStamp stamp = stamp_of("a.txt");
  BY_HANDLE_FILE_INFORMATION info = InformationOf(path);
  EXPECT_EQ(stamp.Device, info.dwVolumeSerialNumber);
  EXPECT_EQ(stamp.Inode, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow);
  EXPECT_EQ(stamp.Size, 5u);
  EXPECT_EQ(stamp.PermissionBits, info.dwFileAttributes);
  // 2001-02-03 00:00 UTC.
  EXPECT_EQ(stamp.ModifiedSeconds, 981158400);
  EXPECT_EQ(stamp.ModifiedNanoseconds, 0u);
  EXPECT_TRUE(stamp.IsSameVersion(stamp_of("a.txt")));

  FileStamp other = stamp_of("b.txt");
  EXPECT_EQ(other.Device, stamp.Device);
  EXPECT_NE(other.Inode, stamp.Inode);

  // A tenth of a microsecond, the finest step a file time has, tells.
  FILETIME later = FileTimeOf(2001, 2, 3);
  later.dwLowDateTime += 1;
  SetLastWriteTime(path, later);
  FileStamp finer = stamp_of("a.txt");
  EXPECT_EQ(finer.ModifiedSeconds, 981158400);
  EXPECT_EQ(finer.ModifiedNanoseconds, 100u);
  EXPECT_FALSE(stamp.IsSameVersion(finer));
}

TEST_F(WindowsEnvTest, ReadOnlyHiddenOrSystemFileCannotBeCreated) {
  WriteBytes(folder_ / "source.txt", "x");
  for (DWORD attribute : {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_SYSTEM}) {
    Text name = "kept" + std::to_string(attribute) + ".txt";
    WriteBytes(folder_ / name, "old");
    SetAttributes(folder_ / name, attribute);
    for (int how = 0; how < 3; ++how) {
      try {
        if (how == 0) {
          Root().CheckReplaceable(name);
        } else if (how == 1) {
          std::unique_ptr<FileSource> source = Root().OpenSource(name);
          ASSERT_TRUE(source);
          Root().BeginReplacement(name, *source, ReplacementRole::kNewVersion);
        } else {
          std::unique_ptr<FileSource> source = Root().OpenSource("source.txt");
          ASSERT_TRUE(source);
          Root().BeginReplacement(name, *source, ReplacementRole::kBackup);
        }
        ADD_FAILURE() << "accepted attribute " << attribute << " in way " << how;
      } catch (const FileError& error) {
        EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
        EXPECT_NE(error.message().find(folder_ / name), Text::npos) << error.message();
      }
    }
    SetAttributes(folder_ / name, FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(ReadBytes(folder_ / name), "old");
  }
  // Nothing was left behind by the refused replacements.
  EXPECT_EQ(FolderContents(folder_).size(), 4u);
  EXPECT_NO_THROW(Root().CheckReplaceable("new.txt"));
}

TEST_F(WindowsEnvTest, CommitWhileAnotherHandleReadsFailsAndKeepsTheFile) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "old");
  std::unique_ptr<FileSource> source = Root().OpenSource("a.txt");
  ASSERT_TRUE(source);
  std::unique_ptr<FileReplacement> replacement =
      Root().BeginReplacement("a.txt", *source, ReplacementRole::kNewVersion);
  source.reset();
  replacement->Append("new");
  HANDLE reader = CreateFileW(HostPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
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

TEST_F(WindowsEnvTest, UnchangedFileIsReplacedAndABackupIsNotCompared) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "ours");
  std::unique_ptr<FileSource> source = Root().OpenSource("a.txt");
  ASSERT_TRUE(source);
  const FileStamp stamp = source->Stamp();
  // A backup stands beside the file: whatever is at its own name is replaced.
  WriteBytes(folder_ / "a.bak", "older backup");
  std::unique_ptr<FileReplacement> backup =
      Root().BeginReplacement("a.bak", *source, ReplacementRole::kBackup);
  backup->Append("ours");
  backup->Commit();
  std::unique_ptr<FileReplacement> replacement =
      Root().BeginReplacement("a.txt", *source, ReplacementRole::kNewVersion);
  source.reset();
  replacement->Append("new");
  replacement->Commit();
  EXPECT_EQ(ReadBytes(path), "new");
  EXPECT_EQ(ReadBytes(folder_ / "a.bak"), "ours");
  std::unique_ptr<FileSource> after = Root().OpenSource("a.txt");
  ASSERT_TRUE(after);
  EXPECT_FALSE(stamp.IsSameVersion(after->Stamp()));
}

// The closed new versions of a batch are flushed together by MakeDurable,
// many at once, before any is put in place; one left uncommitted leaves
// nothing behind, and one committed without MakeDurable is flushed by its
// commit (as every other test here does).
TEST_F(WindowsEnvTest, MakeDurableFlushesABatchThenItsCommitsPutItInPlace) {
  MakeFolder(folder_ / "sub");
  std::shared_ptr<Folder> sub = Open(folder_ / "sub");
  ASSERT_TRUE(sub);
  std::vector<std::unique_ptr<FileReplacement>> batch;
  for (int i = 0; i < 40; ++i) {
    Folder& folder = i % 2 ? *sub : Root();
    const Text name = "f" + std::to_string(i) + ".txt";
    WriteBytes((i % 2 ? folder_ / "sub" : folder_.text()) + "\\" + name, "old");
    std::unique_ptr<FileSource> source = folder.OpenSource(name);
    ASSERT_TRUE(source);
    batch.push_back(folder.BeginReplacement(name, *source, ReplacementRole::kNewVersion));
    batch.back()->Append("new " + std::to_string(i));
    batch.back()->Close();
  }
  env_.MakeDurable({&Root(), sub.get()});
  batch.pop_back();  // never committed
  for (std::unique_ptr<FileReplacement>& replacement : batch) replacement->Commit();
  batch.clear();
  for (int i = 0; i < 40; ++i) {
    const Text path =
        (i % 2 ? folder_ / "sub" : folder_.text()) + "\\f" + std::to_string(i) + ".txt";
    EXPECT_EQ(ReadBytes(path), i == 39 ? "old" : "new " + std::to_string(i)) << path;
  }
  for (const Text& name : FolderContents(folder_ / "sub"))
    EXPECT_FALSE(name.starts_with("qln")) << name;
  EXPECT_EQ(FolderContents(folder_).size(), 21u);
}

// A flush borrows its new version's handle: a new version dropped before
// MakeDurable, or while it runs on another thread, takes itself out first
// (waiting for its flush when one is under way), so that no flush meets a
// closed handle, and the rest are put in place.
TEST_F(WindowsEnvTest, NewVersionsDroppedWhileTheirBatchIsFlushedLeaveTheRestWhole) {
  constexpr int kFiles = 200;
  std::vector<std::unique_ptr<FileReplacement>> batch;
  for (int i = 0; i < kFiles; ++i) {
    const Text name = "f" + std::to_string(i) + ".txt";
    WriteBytes(folder_ / name, "old");
    std::unique_ptr<FileSource> source = Root().OpenSource(name);
    ASSERT_TRUE(source);
    batch.push_back(Root().BeginReplacement(name, *source, ReplacementRole::kNewVersion));
    batch.back()->Append("new " + std::to_string(i));
    batch.back()->Close();
  }
  batch[0].reset();  // before the flush
  std::exception_ptr failure;
  std::thread flushing([&] {
    try {
      env_.MakeDurable({&Root()});
    } catch (...) {
      failure = std::current_exception();
    }
  });
  for (int i = 2; i < kFiles; i += 2) batch[i].reset();  // while it runs
  flushing.join();
  EXPECT_FALSE(failure) << "a flush met a handle that was closed";
  for (std::unique_ptr<FileReplacement>& replacement : batch) {
    if (replacement) replacement->Commit();
  }
  batch.clear();
  for (int i = 0; i < kFiles; ++i) {
    const Text path = folder_ / ("f" + std::to_string(i) + ".txt");
    EXPECT_EQ(ReadBytes(path), i % 2 == 0 ? "old" : "new " + std::to_string(i)) << path;
  }
  EXPECT_EQ(FolderContents(folder_).size(), static_cast<std::size_t>(kFiles)) << "no temporaries";
}

// The new version keeps what the file had: ReplaceFileW keeps it on Windows,
// and where a plain move stands in for it (Wine, FAT) the Env gives it by
// hand. Wine keeps no creation time that a program sets, and no streams; what
// the system does not keep is not asked.
TEST_F(WindowsEnvTest, NewVersionKeepsWhatTheFileHad) {
  Text path = folder_ / "a.txt";
  WriteBytes(path, "old");
  const FILETIME created = FileTimeOf(1999, 9, 9);
  SetFileTimes(path, &created, nullptr);
  SetAttributes(path, FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  const BY_HANDLE_FILE_INFORMATION before = InformationOf(path);
  const bool keeps_creation_times = before.ftCreationTime.dwLowDateTime == created.dwLowDateTime &&
                                    before.ftCreationTime.dwHighDateTime == created.dwHighDateTime;
  const bool has_streams = [&] {
    HANDLE stream = CreateFileW((HostPath(path) + L":kept").c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, 0, nullptr);
    if (stream == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    WriteFile(stream, "s", 1, &written, nullptr);
    CloseHandle(stream);
    // Wine makes a file of that name beside it instead.
    if (FolderContents(folder_).size() == 1) return true;
    DeleteFileW((HostPath(path) + L":kept").c_str());
    return false;
  }();
  Rewrite(Root(), "a.txt", "new");
  const BY_HANDLE_FILE_INFORMATION after = InformationOf(path);
  EXPECT_EQ(ReadBytes(path), "new");
  EXPECT_NE(after.nFileIndexLow | std::uint64_t{after.nFileIndexHigh} << 32,
            before.nFileIndexLow | std::uint64_t{before.nFileIndexHigh} << 32)
      << "a new file, put in place in one step";
  EXPECT_EQ(after.dwFileAttributes, before.dwFileAttributes);
  if (keeps_creation_times) {
    EXPECT_EQ(after.ftCreationTime.dwLowDateTime, created.dwLowDateTime);
    EXPECT_EQ(after.ftCreationTime.dwHighDateTime, created.dwHighDateTime);
  }
  if (has_streams) {
    EXPECT_EQ(ReadBytes(path + ":kept"), "s");
  }
  EXPECT_EQ(FolderContents(folder_), (std::vector<Text>{"a.txt"}));
  std::cerr << "[ NOTE     ] creation times kept by the system: " << keeps_creation_times
            << ", streams: " << has_streams << "\n";
}

// A security identifier: the world's (everyone), or the running user's.
std::vector<char> WorldSid() {
  std::vector<char> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = static_cast<DWORD>(sid.size());
  EXPECT_TRUE(CreateWellKnownSid(WinWorldSid, nullptr, sid.data(), &size));
  return sid;
}
std::vector<char> UserSid() {
  HANDLE token = nullptr;
  EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<char> user(256);
  DWORD size = 0;
  EXPECT_TRUE(
      GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size));
  CloseHandle(token);
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  return std::vector<char>(static_cast<char*>(sid), static_cast<char*>(sid) + GetLengthSid(sid));
}

// Gives `path` an access list of one entry, all access for `sid`, with
// `inheritance` (OBJECT_INHERIT_ACE and the like); `protect` keeps a
// folder's inheritable entries off it.
void SetAccessList(const Text& path, const std::vector<char>& sid, BYTE inheritance, bool protect) {
  std::vector<char> acl(1024);
  ASSERT_TRUE(InitializeAcl(reinterpret_cast<ACL*>(acl.data()), static_cast<DWORD>(acl.size()),
                            ACL_REVISION));
  ASSERT_TRUE(AddAccessAllowedAceEx(reinterpret_cast<ACL*>(acl.data()), ACL_REVISION, inheritance,
                                    FILE_ALL_ACCESS, const_cast<char*>(sid.data())));
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(
      SetSecurityDescriptorDacl(&descriptor, TRUE, reinterpret_cast<ACL*>(acl.data()), FALSE));
  SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION;
  if (protect) what |= PROTECTED_DACL_SECURITY_INFORMATION;
  ASSERT_TRUE(SetFileSecurityW(HostPath(path).c_str(), what, &descriptor)) << path;
}

// Whether the access list of `path` has an entry allowing `sid` anything.
bool AllowsAnything(const Text& path, const std::vector<char>& sid) {
  std::vector<char> descriptor(4096);
  DWORD needed = 0;
  EXPECT_TRUE(GetFileSecurityW(HostPath(path).c_str(), DACL_SECURITY_INFORMATION, descriptor.data(),
                               static_cast<DWORD>(descriptor.size()), &needed))
      << path;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ACL* acl = nullptr;
  EXPECT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted));
  if (!present || acl == nullptr) return true;  // no list: everyone may do everything
  for (DWORD i = 0; i < acl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(acl, i, &ace)) continue;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    if (allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
        EqualSid(&allowed->SidStart, const_cast<char*>(sid.data()))) {
      return true;
    }
  }
  return false;
}

// In a folder whose access list lets everyone at every new file, a file
// that only its user may open keeps that list through its new version and
// its backup copy: the folder's inheritable entry never widens it.
TEST_F(WindowsEnvTest, NewVersionAndBackupHaveTheFilesAccessListNotTheFolders) {
  const std::vector<char> world = WorldSid();
  const std::vector<char> user = UserSid();
  const Text shared = folder_ / "shared";
  MakeFolder(shared);
  SetAccessList(shared, world, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, false);
  WriteBytes(shared + "\\probe.txt", "x");
  std::cerr << "[ NOTE     ] a new file inherits the folder's entry: "
            << AllowsAnything(shared + "\\probe.txt", world) << "\n";
  WriteBytes(shared + "\\a.txt", "old");
  SetAccessList(shared + "\\a.txt", user, 0, true);
  ASSERT_FALSE(AllowsAnything(shared + "\\a.txt", world));

  std::shared_ptr<Folder> folder = Open(shared);
  ASSERT_TRUE(folder);
  const Text backup = "a.txt" + Text(kBackupSuffixUtf8);
  {
    std::unique_ptr<FileSource> source = folder->OpenSource("a.txt");
    ASSERT_TRUE(source);
    std::unique_ptr<FileReplacement> copy =
        folder->BeginReplacement(backup, *source, ReplacementRole::kBackup);
    copy->Append("old");
    source.reset();
    copy->Close();
    copy->Commit();
  }
  Rewrite(*folder, "a.txt", "new");
  EXPECT_EQ(ReadBytes(shared + "\\a.txt"), "new");
  EXPECT_EQ(ReadBytes(shared + "\\" + backup), "old");
  for (const Text& name : {Text("a.txt"), backup}) {
    EXPECT_FALSE(AllowsAnything(shared + "\\" + name, world)) << name;
    EXPECT_TRUE(AllowsAnything(shared + "\\" + name, user)) << name;
  }
}

// The backup forms: a second name of the file only when it has no other name
// and is still the version read; the caller writes a copy otherwise.
TEST_F(WindowsEnvTest, BackupIsASecondNameOnlyOfAFileOfOneNameStillAsRead) {
  struct Case {
    const char* name;
    void (*before)(const Text& folder);  // between the reading and the backup
    bool second_name;
  } cases[] = {
      {"a file of one name", [](const Text&) {}, true},
      {"a file with another name already",
       [](const Text& folder) {
         ASSERT_TRUE(CreateHardLinkW(HostPath(folder + "\\other.txt").c_str(),
                                     HostPath(folder + "\\a.txt").c_str(), nullptr));
       },
       false},
      {"a name that is no longer the file read",
       [](const Text& folder) {
         ASSERT_TRUE(DeleteFileW(HostPath(folder + "\\a.txt").c_str()));
         WriteBytes(folder + "\\a.txt", "another file");
       },
       false},
      {"a name gone", [](const Text& folder) { DeleteFileW(HostPath(folder + "\\a.txt").c_str()); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder scratch;
    WriteBytes(scratch / "a.txt", "old");
    std::shared_ptr<Folder> folder = Open(scratch.text());
    ASSERT_TRUE(folder);
    std::unique_ptr<FileSource> source;
    {
      // Read, then let go, so that the change below is not refused by the
      // source's sharing; the stamp is what the backup is held to.
      std::unique_ptr<FileSource> first = folder->OpenSource("a.txt");
      ASSERT_TRUE(first);
      source = std::move(first);
    }
    const FileId read_id{source->Stamp().Device, source->Stamp().Inode};
    const FileStamp stamp = source->Stamp();
    source.reset();
    c.before(scratch.text());
    struct StampedSource final : FileSource {
      explicit StampedSource(const FileStamp& stamp) : stamp_(stamp) {}
      const FileStamp& Stamp() const override { return stamp_; }
      std::size_t Read(char*, std::size_t) override { return 0; }
      void Rewind() override {}
      FileStamp stamp_;
    } as_read(stamp);
    std::unique_ptr<FileReplacement> backup = folder->BeginSecondName("a.bak", "a.txt", as_read);
    EXPECT_EQ(backup != nullptr, c.second_name);
    if (backup) {
      backup->Commit();
      EXPECT_EQ(IdOf(scratch / "a.bak"), read_id) << "the backup is the file read";
      EXPECT_EQ(ReadBytes(scratch / "a.bak"), "old");
    }
    // Nothing is left of a refused second name.
    for (const Text& name : FolderContents(scratch)) {
      EXPECT_FALSE(name.starts_with("qln")) << name;
    }
  }
}

// A second name is the file: written in place after the backup was begun,
// the backup would change with it, so its commit is refused.
TEST_F(WindowsEnvTest, SecondNameOfAFileWrittenSinceIsRefused) {
  WriteBytes(folder_ / "a.txt", "old");
  std::unique_ptr<FileSource> source = Root().OpenSource("a.txt");
  ASSERT_TRUE(source);
  const FileStamp stamp = source->Stamp();
  std::unique_ptr<FileReplacement> backup = Root().BeginSecondName("a.bak", "a.txt", *source);
  ASSERT_TRUE(backup);
  source.reset();
  HANDLE writer = CreateFileW(HostPath(folder_ / "a.txt").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(writer, "theirs!", 7, &written, nullptr));
  CloseHandle(writer);
  try {
    backup->Commit();
    ADD_FAILURE() << "a backup that is the changed file was put in place";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kChanged);
    EXPECT_EQ(error.path(), folder_ / "a.txt");
  }
  backup.reset();
  EXPECT_EQ(FolderContents(folder_), (std::vector<Text>{"a.txt"}));
  EXPECT_EQ(ReadBytes(folder_ / "a.txt"), "theirs!");
  (void)stamp;
}

// Two names of one plain file are told apart from two files, a name and
// nothing, and a folder; parting them leaves the file where it was, and the
// backup's name a copy of its own with the same bytes.
TEST_F(WindowsEnvTest, ASecondNameIsToldAndPartedIntoACopy) {
  const Text backup = "a.txt" + Text(kBackupSuffixUtf8);
  WriteBytes(folder_ / "a.txt", "old\r\n");
  ASSERT_TRUE(CreateHardLinkW(HostPath(folder_ / backup).c_str(),
                              HostPath(folder_ / "a.txt").c_str(), nullptr));
  WriteBytes(folder_ / "b.txt", "old\r\n");
  MakeFolder(folder_ / "d");
  struct Case {
    Text name;
    Text other;
    bool one_file;
  } cases[] = {
      {"a.txt", backup, true},      {backup, "a.txt", true}, {"a.txt", "b.txt", false},
      {"a.txt", "none.txt", false}, {"d", "d", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Root().AreOneFile(c.name, c.other), c.one_file) << c.name << " " << c.other;
  }

  const FileId file_id = IdOf(folder_ / "a.txt");
  const FileId b_id = IdOf(folder_ / "b.txt");
  Root().SplitSecondName("b.txt", "a.txt");  // not one file: nothing happens
  EXPECT_EQ(IdOf(folder_ / "b.txt"), b_id);
  EXPECT_EQ(IdOf(folder_ / "a.txt"), file_id);

  Root().SplitSecondName("a.txt", backup);
  EXPECT_FALSE(Root().AreOneFile("a.txt", backup));
  EXPECT_EQ(IdOf(folder_ / "a.txt"), file_id) << "the file stays where it was";
  EXPECT_EQ(InformationOf(folder_ / "a.txt").nNumberOfLinks, 1u);
  EXPECT_EQ(InformationOf(folder_ / backup).nNumberOfLinks, 1u);
  EXPECT_EQ(ReadBytes(folder_ / backup), "old\r\n");
  EXPECT_EQ(ReadBytes(folder_ / "a.txt"), "old\r\n");
  EXPECT_EQ(FolderContents(folder_), (std::vector<Text>{"a.txt", backup, "b.txt", "d"}));
}

// A folder in hand is held without delete sharing: it cannot be renamed away
// (and so not replaced) while it is scanned.
TEST_F(WindowsEnvTest, FolderInHandCannotBeRenamed) {
  MakeFolder(folder_ / "sub");
  std::optional<DirEntry> entry = EntryNamed(Root(), "sub");
  ASSERT_TRUE(entry);
  std::shared_ptr<Folder> sub = Root().OpenSubfolder(*entry, folder_ / "sub");
  ASSERT_TRUE(sub);
  EXPECT_FALSE(
      MoveFileExW(HostPath(folder_ / "sub").c_str(), HostPath(folder_ / "away").c_str(), 0));
  EXPECT_FALSE(RemoveDirectoryW(HostPath(folder_ / "sub").c_str()));
  sub.reset();
  EXPECT_TRUE(
      MoveFileExW(HostPath(folder_ / "sub").c_str(), HostPath(folder_ / "away").c_str(), 0));
}

// Under Wine: starts a Linux program (Wine's start /unix) and says whether
// that went well; false on Windows, or where it could not start. Wine's start
// does not wait for a Linux program, so its work is waited for by what it
// makes (ExistsSoon).
bool RunLinuxProgram(const std::vector<std::string>& arguments) {
  std::wstring command = L"start.exe /wait /unix";
  for (const std::string& argument : arguments) command += L" \"" + WideFromUtf8(argument) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &startup, &process)) {
    return false;
  }
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code == 0;
}

// Waits until the entry at `path` exists (or, with `exists` false, is gone)
// as a program started beside the test makes or removes it; false if that
// has not happened within a minute, a hang guard.
bool ExistsSoon(const Text& path, bool exists = true) {
  for (int wait = 0; wait < 6000; ++wait) {
    if ((AttributesOf(path) != INVALID_FILE_ATTRIBUTES) == exists) return true;
    Sleep(10);
  }
  return false;
}

// Under Wine, the Linux name of a Windows path; nothing on Windows.
std::optional<std::string> LinuxPathOf(const Text& path) {
  using UnixFileName = char*(CDECL*)(const wchar_t*);
  const auto unix_file_name = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
  if (unix_file_name == nullptr) return std::nullopt;
  char* name = unix_file_name(HostPath(path).c_str());
  if (name == nullptr) return std::nullopt;
  std::string linux_path(name);
  HeapFree(GetProcessHeap(), 0, name);
  return linux_path;
}

// A link at `at` to `target`, a folder or a file, removed (the link alone)
// when the test ends. The system makes it where it makes links; Wine's
// CreateSymbolicLinkW succeeds without making one, so there Linux's ln -s
// makes it, which Wine shows as a reparse point.
class PlacedLink {
 public:
  PlacedLink(const Text& at, const Text& target, bool to_folder) : at_(at) {
    const DWORD flags = to_folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    if (CreateSymbolicLinkW(HostPath(at).c_str(), HostPath(target).c_str(), flags)) {
      if (IsLink(at)) {
        made_by_system_ = true;
        return;
      }
      if (AttributesOf(at) != INVALID_FILE_ATTRIBUTES) RemoveBySystem();
    }
    linux_at_ = LinuxPathOf(at);
    const std::optional<std::string> linux_target = LinuxPathOf(target);
    if (!linux_at_ || !linux_target) {
      linux_at_.reset();
      why_not_ = "no right to make links here";
    } else if (!RunLinuxProgram({"/bin/ln", "-s", *linux_target, *linux_at_}) || !ExistsSoon(at)) {
      linux_at_.reset();
      why_not_ = "Linux's ln -s failed";
    } else if (!IsLink(at)) {
      // Wine 8 shows a Linux link to a file as a plain file: no program it
      // runs can tell that it is a link.
      why_not_ = "Wine shows this link as no link";
    }
  }
  ~PlacedLink() {
    if (made_by_system_) {
      RemoveBySystem();
    } else if (linux_at_) {
      // Gone before the scratch folder is removed, which must not follow it.
      if (RunLinuxProgram({"/bin/rm", "-f", *linux_at_})) ExistsSoon(at_, false);
    }
  }
  PlacedLink(const PlacedLink&) = delete;
  PlacedLink& operator=(const PlacedLink&) = delete;

  bool placed() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }

 private:
  static bool IsLink(const Text& path) {
    const DWORD attributes = AttributesOf(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
  void RemoveBySystem() {
    if (!RemoveDirectoryW(HostPath(at_).c_str())) DeleteFileW(HostPath(at_).c_str());
  }

  Text at_;
  bool made_by_system_ = false;
  std::optional<std::string> linux_at_;  // a link made by Linux's ln -s
  std::string why_not_;
};

// The undo's folder is never reached through a link: one at its name is
// neither opened nor made over, and nothing is written where it leads.
TEST_F(WindowsEnvTest, APrivateSubfolderThatIsALinkIsNotOpened) {
  ScratchFolder outside("outside");
  PlacedLink link(folder_ / "u", outside.text(), /*to_folder=*/true);
  if (!link.placed()) GTEST_SKIP() << link.why_not();
  EXPECT_EQ(Root().OpenPrivateSubfolder("u", false), nullptr);
  EXPECT_EQ(Root().OpenPrivateSubfolder("u", true), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
}

// A private subfolder is made hidden, and lets the process's user alone in:
// every entry of its access list grants the user or the system itself,
// none a group. (Windows keeps the one entry of the user's that it is made
// with; Wine shows an access list made of the folder's Linux mode, which
// the list it was made with sets.)
TEST_F(WindowsEnvTest, APrivateSubfolderIsHiddenAndForTheUserAlone) {
  std::shared_ptr<Folder> made = Root().OpenPrivateSubfolder("u", true);
  ASSERT_TRUE(made);
  EXPECT_TRUE(AttributesOf(folder_ / "u") & FILE_ATTRIBUTE_HIDDEN);
  HANDLE folder = CreateFileW(HostPath(folder_ / "u").c_str(), READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folder, INVALID_HANDLE_VALUE);
  std::vector<char> descriptor(4096);
  DWORD needed = 0;
  ASSERT_TRUE(GetKernelObjectSecurity(folder, DACL_SECURITY_INFORMATION, descriptor.data(),
                                      static_cast<DWORD>(descriptor.size()), &needed));
  CloseHandle(folder);
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  ACL* list = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor.data(), &present, &list, &defaulted));
  ASSERT_TRUE(present && list != nullptr) << "no list at all lets everyone in";
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  std::vector<char> user(256);
  DWORD user_size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()),
                                  &user_size));
  CloseHandle(token);
  SID_IDENTIFIER_AUTHORITY nt_authority = SECURITY_NT_AUTHORITY;
  PSID system = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt_authority, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0,
                                       0, 0, &system));
  ASSERT_GE(list->AceCount, 1u);
  for (DWORD i = 0; i < list->AceCount; ++i) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(list, i, &entry));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    PSID granted = &allowed->SidStart;
    EXPECT_TRUE(EqualSid(granted, reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) ||
                EqualSid(granted, system))
        << "entry " << i << " grants someone else";
  }
  FreeSid(system);
}

TEST_F(WindowsEnvTest, SubfolderSwappedForALinkAfterTheListingIsNotEntered) {
  ScratchFolder outside("outside");
  WriteBytes(outside / "a.txt", "outside");
  MakeFolder(folder_ / "sub");
  std::optional<DirEntry> entry = EntryNamed(Root(), "sub");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(RemoveDirectoryW(HostPath(folder_ / "sub").c_str()));
  PlacedLink link(folder_ / "sub", outside.text(), /*to_folder=*/true);
  if (!link.placed()) GTEST_SKIP() << link.why_not();
  ASSERT_EQ(ReadBytes(folder_ / "sub\\a.txt"), "outside") << "the link leads elsewhere";
  EXPECT_EQ(Root().OpenSubfolder(*entry, folder_ / "sub"), nullptr) << "a link swapped in";
  // Listed as what it is now, a link is not entered either.
  std::optional<DirEntry> listed = EntryNamed(Root(), "sub");
  ASSERT_TRUE(listed);
  EXPECT_EQ(Root().OpenSubfolder(*listed, folder_ / "sub"), nullptr) << "a link listed";
  EXPECT_EQ(ReadBytes(outside / "a.txt"), "outside");
}

// A file that is a link is never opened, so nothing it leads to is read.
TEST_F(WindowsEnvTest, FileThatIsALinkIsPassedOver) {
  ScratchFolder outside("outside");
  WriteBytes(outside / "secret.txt", "outside");
  PlacedLink link(folder_ / "a.txt", outside / "secret.txt", /*to_folder=*/false);
  if (!link.placed()) GTEST_SKIP() << link.why_not();
  ASSERT_EQ(ReadBytes(folder_ / "a.txt"), "outside") << "the link leads elsewhere";
  EXPECT_EQ(Root().OpenSource("a.txt"), nullptr);
  EXPECT_EQ(ReadBytes(outside / "secret.txt"), "outside");
}

// A run's temporary is held from its creation to its commit; one that nobody
// holds was left by a run that was killed, and a later run removes it.
TEST_F(WindowsEnvTest, AbandonedTemporariesAreRemovedAndLiveOnesKept) {
  WriteBytes(folder_ / "a.txt", "old");
  WriteBytes(folder_ / "b.txt", "old");
  for (const char* name : {"qln1A2B.tmp", "qlnF.tmp"}) WriteBytes(folder_ / name, "left behind");
  // Not of the shape of a temporary, or marked by the user.
  const std::vector<Text> others = {"qlnXYZ.tmp", "qln12345.tmp", "qln1.tmp.txt", "qln.tmp",
                                    "qln2.tmp"};
  for (const Text& name : others) WriteBytes(folder_ / name, "mine");
  SetAttributes(folder_ / "qln2.tmp", FILE_ATTRIBUTE_READONLY);

  std::unique_ptr<FileSource> source = Root().OpenSource("a.txt");
  ASSERT_TRUE(source);
  std::unique_ptr<FileReplacement> live =
      Root().BeginReplacement("a.txt", *source, ReplacementRole::kNewVersion);
  source.reset();
  live->Append("new");
  live->Close();
  // A second name waiting for its commit is live too, while its file is not
  // open any more.
  std::unique_ptr<FileSource> b = Root().OpenSource("b.txt");
  ASSERT_TRUE(b);
  std::unique_ptr<FileReplacement> second = Root().BeginSecondName("b.bak", "b.txt", *b);
  ASSERT_TRUE(second);
  b.reset();
  std::vector<Text> before = FolderContents(folder_);
  env_.OpenFolder(folder_.text())->RemoveAbandonedTemporaries();
  std::vector<Text> after = FolderContents(folder_);

  EXPECT_EQ(before.size(), after.size() + 2);
  for (const char* gone : {"qln1A2B.tmp", "qlnF.tmp"}) {
    EXPECT_EQ(std::find(after.begin(), after.end(), gone), after.end()) << gone;
  }
  for (const Text& name : others) EXPECT_EQ(ReadBytes(folder_ / name), "mine") << name;
  live->Commit();
  second->Commit();
  EXPECT_EQ(ReadBytes(folder_ / "a.txt"), "new");
  EXPECT_EQ(ReadBytes(folder_ / "b.bak"), "old");
  std::vector<Text> expected = others;
  for (const char* name : {"a.txt", "b.bak", "b.txt"}) expected.push_back(name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FolderContents(folder_), expected);
  Root().RemoveAbandonedTemporaries();
  EXPECT_EQ(FolderContents(folder_), expected);
}

}  // namespace
}  // namespace quillane
