// What every Env answers to, whatever its host: the same cases over the
// host's own Env (Linux, or Windows under Wine) on a scratch folder and over
// MemEnv. One small fixture: files written and read, a new version that
// appears only on its commit, a backup as a second name, read-only files, a
// file another program changed, a subfolder swapped after it was listed, the
// years a run rewrites.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/code_page.h"
#include "platform/env.h"
#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "platform/path.h"
#include "tests/support/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>

#include "tests/support/windows_files.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#endif

namespace quillane {
namespace {

namespace fs = std::filesystem;

// The host's Env over a scratch folder, changed from outside through the
// standard library, as another program would change it.
class HostFiles {
 public:
  static constexpr const char* kName = "Host";

  Env& env() { return Env::Default(); }
  Text Root() const { return scratch_.text(); }

  void Write(TextView name, TextView bytes) {
    std::ofstream out(PathOf(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.flush()) << name;
  }
  std::optional<Text> Read(TextView name) const {
    std::ifstream in(PathOf(name), std::ios::binary);
    if (!in) return std::nullopt;
    return Text(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  void MakeFolder(TextView name) { fs::create_directory(PathOf(name)); }
  void MakeReadOnly(TextView name) {
    fs::permissions(PathOf(name),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
  }
  void Rename(TextView from, TextView to) { fs::rename(PathOf(from), PathOf(to)); }
  void Remove(TextView name) { fs::remove(PathOf(name)); }
  void Link(TextView from, TextView to) { fs::create_hard_link(PathOf(from), PathOf(to)); }
  // By the host's own call: the C library's reaches no further than 2038
  // on some hosts.
  void SetModifiedTime(TextView name, std::int64_t seconds_since_1970) {
#ifdef _WIN32
    constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
    const std::uint64_t ticks =
        static_cast<std::uint64_t>(seconds_since_1970 + kSecondsFrom1601To1970) * 10000000;
    const FILETIME when{static_cast<DWORD>(ticks & 0xFFFFFFFF), static_cast<DWORD>(ticks >> 32)};
    HANDLE file = CreateFileW(testing::HostPath(scratch_ / name).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &when));
    CloseHandle(file);
#else
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds_since_1970), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, PathOf(name).c_str(), times, 0), 0) << name;
#endif
  }
  // Every name in the folder, temporaries too, sorted.
  std::vector<Text> Contents() const {
    std::vector<Text> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch_.path())) {
      const std::u8string name = entry.path().filename().u8string();
      names.emplace_back(name.begin(), name.end());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path PathOf(TextView name) const {
    return scratch_.path() / fs::path(std::u8string(name.begin(), name.end()));
  }

  testing::ScratchFolder scratch_{"contract"};
};

// A MemEnv, changed through its own set-up calls.
class MemoryFiles {
 public:
  static constexpr const char* kName = "MemEnv";

  MemoryFiles() {
    env_.AddFolder(Root());
    env_.GiveSecondNames();
  }
  Env& env() { return env_; }
  Text Root() const { return Text(1, kPathSeparator) + "m"; }

  void Write(TextView name, TextView bytes) { env_.WriteFile(PathOf(name), bytes); }
  std::optional<Text> Read(TextView name) const { return env_.FileBytes(PathOf(name)); }
  void MakeFolder(TextView name) { env_.AddFolder(PathOf(name)); }
  void MakeReadOnly(TextView name) {
    env_.WriteFile(PathOf(name), env_.FileBytes(PathOf(name)).value_or(""), kAttrReadOnly);
  }
  void Rename(TextView from, TextView to) { env_.Rename(PathOf(from), PathOf(to)); }
  void Remove(TextView name) { env_.Remove(PathOf(name)); }
  void Link(TextView from, TextView to) { env_.Link(PathOf(from), PathOf(to)); }
  void SetModifiedTime(TextView name, std::int64_t seconds_since_1970) {
    env_.SetModifiedTime(PathOf(name), seconds_since_1970);
  }
  std::vector<Text> Contents() const {
    const Text prefix = Root() + kPathSeparator;
    std::vector<Text> names;
    for (const Text& path : env_.AllPaths()) {
      if (path.starts_with(prefix) && path.find(kPathSeparator, prefix.size()) == Text::npos) {
        names.push_back(path.substr(prefix.size()));
      }
    }
    return names;
  }

 private:
  Text PathOf(TextView name) const { return Root() + kPathSeparator + Text(name); }

  MemEnv env_;
};

// Mid-June of `year`, away from any time zone's new year: seconds since 1970.
std::int64_t MidJuneOf(int year) {
  using namespace std::chrono;
  return sys_seconds(sys_days(std::chrono::year(year) / June / 15)).time_since_epoch().count();
}

template <typename Files>
class EnvContractTest : public ::testing::Test {
 protected:
  Folder& Root() {
    if (!root_) root_ = files_.env().OpenFolder(files_.Root());
    EXPECT_TRUE(root_);
    return *root_;
  }
  Text PathOf(TextView name) { return Root().PathOf(name); }

  std::optional<Text> ReadThroughSource(TextView name, std::size_t piece) {
    std::unique_ptr<FileSource> source = Root().OpenSource(name);
    if (!source) return std::nullopt;
    Text bytes;
    std::vector<char> buffer(piece);
    while (std::size_t got = source->Read(buffer.data(), buffer.size())) {
      EXPECT_LE(got, piece);
      bytes.append(buffer.data(), got);
    }
    return bytes;
  }

  // Whether CheckReplaceable lets `name` pass; a refusal is kCannotCreate.
  bool Replaceable(TextView name, const FileSource* as_opened = nullptr) {
    try {
      Root().CheckReplaceable(name, as_opened);
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate) << error.message();
      return false;
    }
    return true;
  }

  Files files_;
  std::shared_ptr<Folder> root_;
};

using Envs = ::testing::Types<HostFiles, MemoryFiles>;
struct EnvName {
  template <typename Files>
  static std::string GetName(int) {
    return Files::kName;
  }
};
TYPED_TEST_SUITE(EnvContractTest, Envs, EnvName);

// Pieces smaller than, equal to and larger than the file, with sizes on both
// sides of the reader's usual piece and of the system's 64 KiB.
TYPED_TEST(EnvContractTest, ReadingInPiecesGivesExactlyTheBytes) {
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
    Text name = "f" + std::to_string(size);
    this->files_.Write(name, bytes);
    for (std::size_t piece : {std::size_t{4096}, std::size_t{65536}, kMiB}) {
      std::optional<Text> read = this->ReadThroughSource(name, piece);
      ASSERT_TRUE(read) << size;
      EXPECT_EQ(read->size(), size) << "piece " << piece;
      EXPECT_TRUE(*read == bytes) << size << " in pieces of " << piece;
    }
  }
}

TYPED_TEST(EnvContractTest, RewindReadsFromTheFirstByteAgain) {
  this->files_.Write("f.txt", "abcdef");
  std::unique_ptr<FileSource> source = this->Root().OpenSource("f.txt");
  ASSERT_TRUE(source);
  char buffer[8];
  ASSERT_EQ(source->Read(buffer, 4), 4u);
  ASSERT_EQ(source->Read(buffer, sizeof buffer), 2u);
  EXPECT_EQ(source->Read(buffer, sizeof buffer), 0u);
  source->Rewind();
  ASSERT_EQ(source->Read(buffer, sizeof buffer), 6u);
  EXPECT_EQ(Text(buffer, 6), "abcdef");
}

// Where a source reads at offsets, several threads read pieces of one open
// file at once, beside its Read, each getting exactly the bytes there.
TYPED_TEST(EnvContractTest, ReadAtGivesTheBytesAtAnyOffsetBesideRead) {
  Text bytes(300000, '\0');
  std::uint32_t noise = 11;
  for (char& byte : bytes) {
    noise = noise * 1103515245 + 12345;
    byte = static_cast<char>(noise >> 16);
  }
  this->files_.Write("f.txt", bytes);
  std::unique_ptr<FileSource> source = this->Root().OpenSource("f.txt");
  ASSERT_TRUE(source);
  if (!source->ReadsAtOffsets()) GTEST_SKIP() << "this Env's sources read in order only";
  char head[10];
  ASSERT_EQ(source->Read(head, sizeof head), sizeof head);

  constexpr std::size_t kReaders = 4;
  std::vector<Text> quarters(kReaders);
  std::vector<std::thread> readers;
  for (std::size_t reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      const std::size_t to = bytes.size() * (reader + 1) / kReaders;
      std::vector<char> buffer(7919);  // pieces that end anywhere
      for (std::size_t at = bytes.size() * reader / kReaders; at < to;) {
        const std::size_t got = source->ReadAt(at, buffer.data(), std::min(buffer.size(), to - at));
        if (got == 0) break;
        quarters[reader].append(buffer.data(), got);
        at += got;
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  Text joined;
  for (const Text& quarter : quarters) joined += quarter;
  EXPECT_TRUE(joined == bytes);

  // Just before the end, what is left; at and past it, nothing.
  char tail[16];
  ASSERT_EQ(source->ReadAt(bytes.size() - 3, tail, sizeof tail), 3u);
  EXPECT_EQ(Text(tail, 3), bytes.substr(bytes.size() - 3));
  EXPECT_EQ(source->ReadAt(bytes.size(), tail, sizeof tail), 0u);
  EXPECT_EQ(source->ReadAt(bytes.size() + 100, tail, sizeof tail), 0u);
  // Read goes on where it was.
  char next[5];
  ASSERT_EQ(source->Read(next, sizeof next), sizeof next);
  EXPECT_EQ(Text(next, sizeof next), bytes.substr(sizeof head, sizeof next));
}

TYPED_TEST(EnvContractTest, ReplacementAppearsOnlyOnCommit) {
  Folder& root = this->Root();
  this->files_.Write("a.txt", "old");
  {
    std::unique_ptr<FileSource> source = root.OpenSource("a.txt");
    ASSERT_TRUE(source);
    std::unique_ptr<FileReplacement> replacement =
        root.BeginReplacement("a.txt", *source, ReplacementRole::kNewVersion);
    replacement->Append("new ");
    replacement->Append("bytes");
    replacement->Close();
    // Open until the new version is closed; let go before the commit, which
    // another handle reading the file would stop on Windows.
    source.reset();
    EXPECT_EQ(this->files_.Read("a.txt"), "old");
    EXPECT_EQ(this->files_.Contents().size(), 2u) << "its temporary is beside the file";
    EXPECT_EQ(root.ListNames("*.txt"), (std::vector<Text>{"a.txt"}));
    replacement->Commit();
  }
  EXPECT_EQ(this->files_.Read("a.txt"), "new bytes");
  {
    std::unique_ptr<FileSource> source = root.OpenSource("a.txt");
    ASSERT_TRUE(source);
    std::unique_ptr<FileReplacement> abandoned =
        root.BeginReplacement("a.txt", *source, ReplacementRole::kNewVersion);
    abandoned->Append("lost");
    abandoned->Close();
  }
  EXPECT_EQ(this->files_.Read("a.txt"), "new bytes");
  {
    std::unique_ptr<FileSource> source = root.OpenSource("a.txt");
    ASSERT_TRUE(source);
    std::unique_ptr<FileReplacement> fresh =
        root.BeginReplacement("fresh.txt", *source, ReplacementRole::kBackup);
    fresh->Commit();
  }
  EXPECT_EQ(this->files_.Read("fresh.txt"), "");
  EXPECT_EQ(this->files_.Contents(), (std::vector<Text>{"a.txt", "fresh.txt"}));
}

// The backup of a file of one name is that file under a second name, which
// keeps the old bytes once the file takes its new version; a file that has
// another name already gets none.
TYPED_TEST(EnvContractTest, ABackupIsASecondNameOnlyOfAFileOfOneName) {
  Folder& root = this->Root();
  this->files_.Write("a.txt", "old");
  std::unique_ptr<FileSource> source = root.OpenSource("a.txt");
  ASSERT_TRUE(source);
  std::unique_ptr<FileReplacement> backup = root.BeginSecondName("a.bak", "a.txt", *source);
  ASSERT_TRUE(backup) << "no second name";
  std::unique_ptr<FileReplacement> replacement =
      root.BeginReplacement("a.txt", *source, ReplacementRole::kNewVersion);
  replacement->Append("new");
  replacement->Close();
  source.reset();
  backup->Commit();
  replacement->Commit();
  EXPECT_EQ(this->files_.Read("a.txt"), "new");
  EXPECT_EQ(this->files_.Read("a.bak"), "old");

  this->files_.Link("a.txt", "other.txt");
  std::unique_ptr<FileSource> linked = root.OpenSource("a.txt");
  ASSERT_TRUE(linked);
  EXPECT_EQ(root.BeginSecondName("b.bak", "a.txt", *linked), nullptr);
  linked.reset();
  EXPECT_EQ(this->files_.Contents(), (std::vector<Text>{"a.bak", "a.txt", "other.txt"}))
      << "nothing is left of a refused second name";
}

TYPED_TEST(EnvContractTest, OnlyAWritableFileOrAFreeNameIsReplaceable) {
  this->files_.Write("plain.txt", "a");
  this->files_.Write("readonly.txt", "a");
  this->files_.MakeReadOnly("readonly.txt");
  this->files_.MakeFolder("folder.txt");
  const struct {
    const char* name;
    bool replaceable;
  } cases[] = {
      {"plain.txt", true},
      {"readonly.txt", false},
      {"folder.txt", false},
      {"absent.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(this->Replaceable(c.name), c.replaceable);
    std::unique_ptr<FileSource> source = this->Root().OpenSource(c.name);
    if (!source) continue;
    EXPECT_EQ(this->Replaceable(c.name, source.get()), c.replaceable) << "as opened";
    try {
      std::unique_ptr<FileReplacement> replacement =
          this->Root().BeginReplacement(c.name, *source, ReplacementRole::kNewVersion);
      EXPECT_TRUE(c.replaceable) << "begun over a read-only file";
    } catch (const FileError& error) {
      EXPECT_FALSE(c.replaceable) << error.message();
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      EXPECT_EQ(error.path(), this->PathOf(c.name));
    }
  }
  EXPECT_EQ(this->files_.Contents(),
            (std::vector<Text>{"folder.txt", "plain.txt", "readonly.txt"}));
}

// Between the reading of a file and the commit of its new version, another
// program changed it: its change is kept, whichever of the stamp's fields
// tells, and the commit says so, naming the file.
TYPED_TEST(EnvContractTest, AFileChangedSinceItWasReadIsNotReplaced) {
  const std::int64_t when_read = MidJuneOf(2001);
  struct Case {
    const char* name;
    void (*change)(TypeParam& files, std::int64_t read_at);
    const char* expected;  // nullptr: no file left at the name
  } cases[] = {
      {"rewritten in place",
       [](TypeParam& files, std::int64_t) { files.Write("a.txt", "theirs!"); }, "theirs!"},
      {"same size, written later",
       [](TypeParam& files, std::int64_t read_at) {
         files.Write("a.txt", "ours");
         files.SetModifiedTime("a.txt", read_at + 86400);
       },
       "ours"},
      {"replaced by another file of the same size and time",
       [](TypeParam& files, std::int64_t read_at) {
         files.Write("other.txt", "ours");
         files.SetModifiedTime("other.txt", read_at);
         files.Rename("other.txt", "a.txt");
       },
       "ours"},
      {"deleted", [](TypeParam& files, std::int64_t) { files.Remove("a.txt"); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TypeParam files;
    files.Write("a.txt", "ours");
    files.SetModifiedTime("a.txt", when_read);
    std::shared_ptr<Folder> folder = files.env().OpenFolder(files.Root());
    ASSERT_TRUE(folder);
    std::unique_ptr<FileSource> source = folder->OpenSource("a.txt");
    ASSERT_TRUE(source);
    std::unique_ptr<FileReplacement> replacement =
        folder->BeginReplacement("a.txt", *source, ReplacementRole::kNewVersion);
    replacement->Append("run's version");
    replacement->Close();
    source.reset();
    c.change(files, when_read);
    try {
      replacement->Commit();
      ADD_FAILURE() << "replaced a file that changed since it was read";
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kChanged) << error.message();
      EXPECT_EQ(error.path(), folder->PathOf("a.txt"));
      EXPECT_EQ(error.reason(),
                TextFromUtf8("another program changed it; it is left as that program wrote it"));
    }
    replacement.reset();
    if (c.expected) {
      EXPECT_EQ(files.Read("a.txt"), c.expected);
      EXPECT_EQ(files.Contents(), (std::vector<Text>{"a.txt"}));
    } else {
      EXPECT_TRUE(files.Contents().empty());
    }
  }
}

TYPED_TEST(EnvContractTest, ASecondNameOfAFileWrittenSinceIsNotPutInPlace) {
  Folder& root = this->Root();
  this->files_.Write("a.txt", "old");
  std::unique_ptr<FileSource> source = root.OpenSource("a.txt");
  ASSERT_TRUE(source);
  std::unique_ptr<FileReplacement> backup = root.BeginSecondName("a.bak", "a.txt", *source);
  ASSERT_TRUE(backup) << "no second name";
  source.reset();
  this->files_.Write("a.txt", "written in place");
  try {
    backup->Commit();
    ADD_FAILURE() << "a backup that is no longer the version read";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kChanged) << error.message();
    EXPECT_EQ(error.path(), this->PathOf("a.txt"));
  }
  backup.reset();
  EXPECT_EQ(this->files_.Contents(), (std::vector<Text>{"a.txt"}));
}

// A subfolder swapped after it was listed is a folder that does not exist
// (another folder, by its file ID); the folder listed, back at its name, is
// entered again.
TYPED_TEST(EnvContractTest, SubfolderSwappedAfterTheListingIsNotEntered) {
  this->files_.MakeFolder("sub");
  this->files_.MakeFolder("other");
  this->files_.Write("plain.txt", "");
  std::vector<DirEntry> listed = this->Root().ListSubfolders();
  std::vector<Text> names;
  for (const DirEntry& entry : listed) names.push_back(entry.Name);
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names, (std::vector<Text>{"other", "sub"})) << "folders only, never . or ..";
  const DirEntry entry = *std::find_if(listed.begin(), listed.end(),
                                       [](const DirEntry& e) { return e.Name == "sub"; });
  EXPECT_EQ(entry.Attributes & ~kAttrArchive, kAttrDirectory);

  this->files_.Rename("sub", "gone");
  this->files_.Rename("other", "sub");
  EXPECT_EQ(this->Root().OpenSubfolder(entry, this->PathOf("sub")), nullptr) << "another folder";
  this->files_.Rename("sub", "other");
  this->files_.Rename("gone", "sub");
  std::shared_ptr<Folder> sub = this->Root().OpenSubfolder(entry, this->PathOf("sub"));
  ASSERT_TRUE(sub);
  EXPECT_EQ(sub->Path(), this->PathOf("sub"));
}

TYPED_TEST(EnvContractTest, OnlyFilesLastWrittenFrom1980To2107AreOpened) {
  const struct {
    int year;
    bool opened;
  } cases[] = {{1979, false}, {1980, true}, {2024, true}, {2107, true}, {2108, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.year);
    const Text name = std::to_string(c.year) + ".txt";
    this->files_.Write(name, "a");
    this->files_.SetModifiedTime(name, MidJuneOf(c.year));
    EXPECT_EQ(this->Root().OpenSource(name) != nullptr, c.opened);
  }
}

// A source handed back to begin a replacement must be one the same Env
// opened: any other is refused before anything is made.
TYPED_TEST(EnvContractTest, ASourceOfNoOtherEnvBeginsAReplacement) {
  struct Stranger final : FileSource {
    const FileStamp& Stamp() const override { return stamp; }
    std::size_t Read(char*, std::size_t) override { return 0; }
    void Rewind() override {}
    FileStamp stamp;
  } stranger;
  this->files_.Write("a.txt", "old");
  for (ReplacementRole role : {ReplacementRole::kNewVersion, ReplacementRole::kBackup}) {
    try {
      this->Root().BeginReplacement("a.txt", stranger, role);
      ADD_FAILURE() << "began with another Env's source";
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      EXPECT_EQ(error.path(), this->PathOf("a.txt"));
    }
  }
  EXPECT_EQ(this->files_.Contents(), (std::vector<Text>{"a.txt"}));
  EXPECT_EQ(this->files_.Read("a.txt"), "old");
}

// A private subfolder is made once and opened again, never over a file; its
// lock is one holder's at a time, and free again when that handle goes; the
// folder is the one its listing names.
TYPED_TEST(EnvContractTest, APrivateSubfolderAndItsLock) {
  Folder& root = this->Root();
  EXPECT_EQ(root.OpenPrivateSubfolder("u", false), nullptr);
  std::shared_ptr<Folder> made = root.OpenPrivateSubfolder("u", true);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->Path(), this->PathOf("u"));
  this->files_.Write("f", "a file");
  EXPECT_EQ(root.OpenPrivateSubfolder("f", true), nullptr);

  std::shared_ptr<Folder> again = root.OpenPrivateSubfolder("u", false);
  ASSERT_TRUE(again);
  ASSERT_TRUE(made->Id());
  EXPECT_EQ(again->Id(), made->Id());
  EXPECT_NE(root.Id(), made->Id());
  const std::vector<DirEntry> listed = root.ListSubfolders();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].Id, *made->Id());

  EXPECT_TRUE(made->TakeExclusiveLock(false));
  EXPECT_FALSE(again->TakeExclusiveLock(false));
  made.reset();
  EXPECT_TRUE(again->TakeExclusiveLock(false));
}

// A second name in another folder only of the version read, and of a file of
// one name when asked so; an entry's stamp; a move over what is there; a
// removal, of a missing entry too; a private file; and a copy that takes its
// file's time.
TYPED_TEST(EnvContractTest, TheUndosVerbsOnFiles) {
  Folder& root = this->Root();
  std::shared_ptr<Folder> kept = root.OpenPrivateSubfolder("u", true);
  ASSERT_TRUE(kept);
  this->files_.Write("a.txt", "old");
  this->files_.Write("b.txt", "b");
  this->files_.SetModifiedTime("a.txt", MidJuneOf(2001));
  std::unique_ptr<FileSource> source = root.OpenSource("a.txt");
  ASSERT_TRUE(source);
  ASSERT_TRUE(root.LinkInto("a.txt", *source, *kept, "k1", /*only_name=*/true));
  std::optional<FileStamp> linked = kept->StampOf("k1");
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->Inode, source->Stamp().Inode);
  EXPECT_EQ(linked->Size, 3u);
  EXPECT_EQ(root.StampOf("absent"), std::nullopt);
  EXPECT_EQ(root.StampOf("u"), std::nullopt) << "a folder has no stamp";
  // Now of two names: only a caller who allows that gets a third.
  std::unique_ptr<FileSource> two_names = root.OpenSource("a.txt");
  ASSERT_TRUE(two_names);
  EXPECT_FALSE(root.LinkInto("a.txt", *two_names, *kept, "k2", /*only_name=*/true));
  EXPECT_EQ(kept->StampOf("k2"), std::nullopt);

  {
    std::unique_ptr<FileReplacement> copy =
        kept->BeginReplacement("k3", *source, ReplacementRole::kBackup);
    EXPECT_TRUE(copy->TakeModifiedTime(source->Stamp()));
    copy->Append("old");
    copy->Close();
    copy->Commit();
  }
  std::optional<FileStamp> copied = kept->StampOf("k3");
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->Inode, source->Stamp().Inode);
  EXPECT_EQ(copied->ModifiedSeconds, source->Stamp().ModifiedSeconds);
  source.reset();
  two_names.reset();

  kept->MoveInto("k3", root, "b.txt");
  EXPECT_EQ(this->files_.Read("b.txt"), "old");
  EXPECT_EQ(kept->StampOf("k3"), std::nullopt);
  EXPECT_EQ(root.StampOf("b.txt")->ModifiedSeconds, MidJuneOf(2001));

  {
    std::unique_ptr<FileReplacement> record = kept->BeginPrivateFile("record");
    record->Append("what a run kept");
    record->Close();
    EXPECT_EQ(kept->StampOf("record"), std::nullopt) << "in place only on its commit";
    record->Commit();
  }
  EXPECT_EQ(kept->StampOf("record")->Size, Text("what a run kept").size());

  kept->RemoveEntry("record");
  kept->RemoveEntry("record");
  kept->RemoveEntry("k1");
  EXPECT_TRUE(kept->ListNames("*").empty());
#ifdef _WIN32
  // Windows removes a folder held open when its last holder lets go, and
  // refuses to open it meanwhile; Wine leaves it openable until then.
  kept.reset();
#endif
  root.RemoveEntry("u");
  EXPECT_EQ(root.OpenPrivateSubfolder("u", false), nullptr);
  EXPECT_EQ(this->files_.Read("a.txt"), "old");
}

}  // namespace
}  // namespace quillane
