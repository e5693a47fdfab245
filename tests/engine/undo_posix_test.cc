// A run and its undo on real files: the tree comes back as it was, each file
// its own old inode again, with its bytes, owner, group, mode, access ACL,
// extended attributes and modification time; a file edited between the run
// and the undo keeps its edit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <tuple>

#include "platform/env.h"
#include "replace/replace_run.h"
#include "replace/undo_run.h"
#include "tests/engine/acl_xattr_bytes.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"
#include "tests/support/scratch_folder.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using testing::AclTag;
using testing::ScratchFolder;

constexpr char kAclName[] = "system.posix_acl_access";

std::string XattrsOf(const fs::path& file) {
  std::string all;
  std::string names(65536, '\0');
  ssize_t size = llistxattr(file.c_str(), names.data(), names.size());
  if (size <= 0) return all;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    std::string value(65536, '\0');
    ssize_t length = lgetxattr(file.c_str(), names.c_str() + at, value.data(), value.size());
    if (length < 0) continue;
    all += std::string(names.c_str() + at) + "=" + value.substr(0, length) + ";";
  }
  return all;
}

std::string BytesOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry below `root` as a later look tells it.
using Entry = std::tuple<std::string, ino_t, uid_t, gid_t, mode_t, std::int64_t, long, std::string>;
std::map<std::string, Entry> TreeOf(const fs::path& root) {
  std::map<std::string, Entry> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info;
    EXPECT_EQ(lstat(entry.path().c_str(), &info), 0);
    const bool file = S_ISREG(info.st_mode);
    tree[fs::relative(entry.path(), root).string()] = {file ? BytesOf(entry.path()) : "",
                                                       file ? info.st_ino : 0,
                                                       info.st_uid,
                                                       info.st_gid,
                                                       info.st_mode,
                                                       file ? info.st_mtim.tv_sec : 0,
                                                       file ? info.st_mtim.tv_nsec : 0,
                                                       XattrsOf(entry.path())};
  }
  return tree;
}

void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// Another owner (where the process may give one), a mode, an ACL naming a
// user, an attribute of the user's, and a time long past.
void GiveRights(const fs::path& file) {
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(file.c_str(), 4321, 4321), 0);
  }
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  const std::string acl = testing::AclXattr({{AclTag::kAclOwner, 6},
                                             {AclTag::kAclNamedUser, 4, 1234},
                                             {AclTag::kAclOwningGroup, 4},
                                             {AclTag::kAclMask, 4},
                                             {AclTag::kAclOthers, 0}});
  setxattr(file.c_str(), kAclName, acl.data(), acl.size(), 0);  // where the file system keeps them
  setxattr(file.c_str(), "user.note", "kept", 4, 0);
  const struct timespec times[2] = {{978307200, 456}, {978307200, 456}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

void WriteTree(const fs::path& root) {
  Write(root / "lf.txt", "foo\nfoo two\n");
  Write(root / "crlf.ini", "foo\r\n");
  Write(root / "had-backup.bat", "foo\r\n");
  Write(root / "had-backup.bat\xE5\xA4\x87\xE4\xBB\xBD", "an older backup\r\n");
  Write(root / "sub" / "le.txt", std::string("\xFF\xFE"
                                             "f\0o\0o\0\n\0",
                                             10));
  Write(root / "sub" / "untouched.txt", "nothing\n");
  for (const char* name : {"lf.txt", "crlf.ini", "had-backup.bat",
                           "had-backup.bat\xE5\xA4\x87\xE4\xBB\xBD", "sub/le.txt"}) {
    GiveRights(root / name);
  }
}

UndoOutcome RunThenUndo(
    const fs::path& root, bool keep_backup, const std::function<void()>& between = [] {}) {
  RunSettings settings = testing::FooToBar(root.string(), /*include_subfolders=*/true);
  settings.KeepBackup = keep_backup;
  settings.KeepUndo = true;
  {
    testing::CountingNotices notices;
    RunContext run(Env::Default(), settings, notices);
    EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  }
  between();
  return UndoNewestRun(Env::Default(), root.string(), /*preview=*/false);
}

TEST(UndoOnDisk, RunThenUndoGivesBackEveryFileItsInodeRightsAndTime) {
  for (const bool keep_backup : {true, false}) {
    SCOPED_TRACE(keep_backup ? "with backups" : "without backups");
    ScratchFolder scratch("undo");
    WriteTree(scratch.path());
    const auto before = TreeOf(scratch.path());
    const UndoOutcome outcome = RunThenUndo(scratch.path(), keep_backup);
    EXPECT_EQ(outcome.FilesBack, 5u);  // untouched.txt too: its line break
    EXPECT_EQ(outcome.FilesLeft, 0u);
    // Folders' own times change with their names; their other fields and
    // every file are as they were.
    auto after = TreeOf(scratch.path());
    EXPECT_EQ(after, before);
  }
}

TEST(UndoOnDisk, AFileEditedSinceTheRunKeepsItsEdit) {
  ScratchFolder scratch("undo-edit");
  WriteTree(scratch.path());
  const auto before = TreeOf(scratch.path());
  const fs::path edited = scratch.path() / "lf.txt";
  const UndoOutcome outcome =
      RunThenUndo(scratch.path(), true, [&] { Write(edited, "my own edit\n"); });
  EXPECT_EQ(BytesOf(edited), "my own edit\n");
  EXPECT_EQ(outcome.FilesLeft, 1u);
  auto after = TreeOf(scratch.path());
  EXPECT_EQ(after.at("crlf.ini"), before.at("crlf.ini"));
  EXPECT_EQ(after.at("sub/le.txt"), before.at("sub/le.txt"));
  // The backup the run made of the edited file stays, the one old version
  // of it left; the others the run made are gone.
  EXPECT_EQ(BytesOf(scratch.path() / "lf.txt\xE5\xA4\x87\xE4\xBB\xBD"), "foo\r\nfoo two\r\n");
  EXPECT_EQ(after.count("crlf.ini\xE5\xA4\x87\xE4\xBB\xBD"), 0u);
  EXPECT_FALSE(fs::exists(scratch.path() / ".quillane-undo"));
}

}  // namespace
}  // namespace quillane
