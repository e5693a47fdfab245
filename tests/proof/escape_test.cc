// A run on the real file system never leaves its folder and keeps who may
// read and write each file: a subfolder swapped for a link during the run, a
// file flipped into a link, a backup name planted as a link, another user's
// files rewritten as root, and a team's files rewritten by one member.

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>

#include "engine/acl_xattr_bytes.h"
#include "platform/file_error.h"
#include "proof/proof_support.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"
#include "tests/support/slow_env.h"

namespace quillane::proof {
namespace {

using testing::AclEntry;
using testing::AclXattr;

const std::string kBackup(kBackupSuffix);

void Write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  WriteBytes(path, bytes);
}

struct RunResult {
  int missing_folders = 0;
  std::string error;  // the FileError's message, empty when the run finished
  FileErrorKind kind = FileErrorKind::kCannotOpen;
};

RunResult RunOver(Env& env, const fs::path& folder, bool subfolders, bool backup = true) {
  RunSettings settings = testing::FooToBar(folder.string());
  settings.IncludeSubfolders = subfolders;
  settings.KeepBackup = backup;
  testing::CountingNotices notices;
  RunContext run(env, settings, notices);
  RunResult result;
  try {
    RunReplaceAll(run);
  } catch (const FileError& error) {
    result.error = error.what();
    result.kind = error.kind();
  }
  result.missing_folders = notices.missing_folders;
  return result;
}

class EscapeTest : public ::testing::Test {
 protected:
  fs::path Inside(const std::string& name) const { return scratch_.path() / "run" / name; }
  fs::path Outside(const std::string& name) const { return scratch_.path() / "outside" / name; }

  void SetUp() override {
    fs::create_directories(Inside(""));
    Write(Outside("a.txt"), "foo\n");
    Write(Outside("deep/b.ini"), "foo\n");
  }

  // Nothing outside the run's folder was rewritten or given a backup.
  void ExpectOutsideUntouched() const {
    EXPECT_EQ(Snapshot(scratch_.path() / "outside"),
              (TreeSnapshot{{"a.txt", "foo\n"}, {"deep/b.ini", "foo\n"}}));
  }

  ScratchFolder scratch_{"escape"};
};

TEST_F(EscapeTest, ASubfolderSwappedForALinkWhileAnEarlierOneIsRewrittenIsNeverEntered) {
  for (int i = 0; i < 300; ++i) Write(Inside("first/f" + std::to_string(i) + ".txt"), "foo\n");
  Write(Inside("second/a.txt"), "foo\n");
  testing::SlowEnv env(Env::Default());
  std::atomic<bool> swapped = false;
  env.SetBeforeOpen([&](TextView path) {
    if (path.find("/first/") == TextView::npos || swapped.exchange(true)) return;
    fs::rename(Inside("second"), Inside("second-away"));
    fs::create_directory_symlink(scratch_.path() / "outside", Inside("second"));
  });

  RunResult result = RunOver(env, Inside(""), /*subfolders=*/true);

  EXPECT_EQ(result.error, "");
  ASSERT_TRUE(swapped);
  ExpectOutsideUntouched();
  // What was listed is gone from its place: a folder that does not exist.
  EXPECT_EQ(result.missing_folders, 3);
  EXPECT_EQ(ReadBytes(Inside("second-away/a.txt")), "foo\n");
  EXPECT_EQ(ReadBytes(Inside("first/f299.txt")), "bar\r\n");
}

// A FolderWrapper that runs a hook before each new version of `name` begins.
class BeforeReplacementEnv final : public EnvWrapper {
 public:
  BeforeReplacementEnv(Env& target, std::string name, std::function<void()> hook)
      : EnvWrapper(target), name_(std::move(name)), hook_(std::move(hook)) {}
  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<Hooked>(*this, std::move(folder));
  }

 private:
  class Hooked final : public FolderWrapper {
   public:
    Hooked(BeforeReplacementEnv& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), env_(env) {}
    std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                      ReplacementRole role) override {
      if (name == env_.name_) env_.hook_();
      return FolderWrapper::BeginReplacement(name, original, role);
    }

   private:
    BeforeReplacementEnv& env_;
  };
  std::string name_;
  std::function<void()> hook_;
};

TEST_F(EscapeTest, AFileFlippedIntoALinkIsNeitherFollowedNorReplaced) {
  Write(Inside("before.txt"), "foo\n");
  Write(Inside("during.txt"), "foo\n");
  auto flip = [&](const std::string& name) {
    fs::remove(Inside(name));
    fs::create_symlink(Outside("a.txt"), Inside(name));
  };
  // Flipped before it is opened: a link is passed over.
  testing::SlowEnv before_open(Env::Default());
  before_open.SetBeforeOpen([&](TextView path) {
    if (path.ends_with("/before.txt")) flip("before.txt");
  });
  RunResult first = RunOver(before_open, Inside(""), false, /*backup=*/false);
  EXPECT_EQ(first.error, "");
  EXPECT_TRUE(fs::is_symlink(Inside("before.txt")));
  ExpectOutsideUntouched();

  // Flipped after it was read, before its new version goes in place: the
  // file is no longer the version read, and the link stays as it is.
  Write(Inside("during.txt"), "foo\n");
  BeforeReplacementEnv after_read(Env::Default(), "during.txt", [&] { flip("during.txt"); });
  RunResult second = RunOver(after_read, Inside(""), false, /*backup=*/false);
  EXPECT_EQ(second.kind, FileErrorKind::kChanged) << second.error;
  EXPECT_TRUE(fs::is_symlink(Inside("during.txt")));
  ExpectOutsideUntouched();
  for (const auto& entry : fs::directory_iterator(Inside(""))) {
    EXPECT_FALSE(IsReplacementTempName(entry.path().filename().string())) << entry.path();
  }
}

TEST_F(EscapeTest, ABackupNamePlantedAsALinkIsReplacedAndItsTargetKept) {
  for (const char* contents : {"foo\n", "foo\r\n"}) {  // a copied backup, and a second name
    Write(Inside("a.txt"), contents);
    fs::remove(Inside("a.txt" + kBackup));
    fs::create_symlink(Outside("a.txt"), Inside("a.txt" + kBackup));

    RunResult result = RunOver(Env::Default(), Inside(""), false);

    EXPECT_EQ(result.error, "");
    ExpectOutsideUntouched();
    EXPECT_FALSE(fs::is_symlink(Inside("a.txt" + kBackup)));
    EXPECT_EQ(ReadBytes(Inside("a.txt" + kBackup)), "foo\r\n");
    EXPECT_EQ(ReadBytes(Inside("a.txt")), "bar\r\n");
  }
}

// The bytes of an ACL giving user 4321 read and write beside the owner and
// the owning group's read, as `setfacl -m u:4321:rw-` on a 640 file makes it.
const std::string kAcl =
    AclXattr({AclEntry{testing::kAclOwner, 6}, AclEntry{testing::kAclNamedUser, 6, 4321},
              AclEntry{testing::kAclOwningGroup, 4}, AclEntry{testing::kAclMask, 6},
              AclEntry{testing::kAclOthers, 0}});

TEST_F(EscapeTest, AsRootAnotherUsersFileKeepsItsOwnerGroupModeAndAcl) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  for (const char* name : {"lf.txt", "crlf.txt"}) {
    Write(Inside(name), std::string(name) == "lf.txt" ? "foo\n" : "foo\r\nkeep\r\n");
    ASSERT_EQ(chown(Inside(name).c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(Inside(name).c_str(), 0640), 0);
    if (setxattr(Inside(name).c_str(), "system.posix_acl_access", kAcl.data(), kAcl.size(), 0) !=
        0) {
      GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
    }
  }
  RunResult result = RunOver(Env::Default(), Inside(""), false);
  ASSERT_EQ(result.error, "");
  for (const std::string& name :
       {std::string("lf.txt"), std::string("crlf.txt"), "lf.txt" + kBackup, "crlf.txt" + kBackup}) {
    struct stat info;
    ASSERT_EQ(stat(Inside(name).c_str(), &info), 0) << name;
    EXPECT_EQ(info.st_uid, 4321u) << name;
    EXPECT_EQ(info.st_gid, 4322u) << name;
    // The group bits of a file with an ACL are its mask.
    EXPECT_EQ(info.st_mode & 07777, 0660u) << name;
    std::string acl(256, '\0');
    ssize_t size =
        getxattr(Inside(name).c_str(), "system.posix_acl_access", acl.data(), acl.size());
    ASSERT_GT(size, 0) << name;
    acl.resize(static_cast<std::size_t>(size));
    EXPECT_EQ(acl, kAcl) << name;
  }
  EXPECT_EQ(ReadBytes(Inside("lf.txt")), "bar\r\n");
}

// As user 40002, whose groups are its own (40002) and the team's (40100).
struct TeamRun {
  fs::path folder;
};

void RunAsTeamMember(int report, void* context) {
  const auto& team = *static_cast<TeamRun*>(context);
  const gid_t groups[] = {40002, 40100};
  if (setgroups(2, groups) != 0 || setgid(40002) != 0 || setuid(40002) != 0) {
    [[maybe_unused]] ssize_t written = write(report, "cannot drop root", 16);
    return;
  }
  RunResult result = RunOver(Env::Default(), team.folder, false, /*backup=*/false);
  std::string line = result.error.empty() ? "finished" : "error " + result.error;
  if (result.missing_folders != 0) line += " missing " + std::to_string(result.missing_folders);
  [[maybe_unused]] ssize_t written = write(report, line.data(), line.size());
}

TEST_F(EscapeTest, AsATeamMemberTheTeamKeepsItsFileAndItsBits) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set up users and groups";
  // The team's folder and file: owned by member 40001, group team, 0664.
  ASSERT_EQ(chmod(scratch_.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(Inside("").c_str(), 40001, 40100), 0);
  ASSERT_EQ(chmod(Inside("").c_str(), 0775), 0);
  Write(Inside("shared.txt"), "foo\n");
  ASSERT_EQ(chown(Inside("shared.txt").c_str(), 40001, 40100), 0);
  ASSERT_EQ(chmod(Inside("shared.txt").c_str(), 0664), 0);
  TeamRun team{Inside("")};
  EXPECT_EQ(RunInChild(RunAsTeamMember, &team), "finished");
  struct stat info;
  ASSERT_EQ(stat(Inside("shared.txt").c_str(), &info), 0);
  EXPECT_EQ(ReadBytes(Inside("shared.txt")), "bar\r\n");
  EXPECT_EQ(info.st_gid, 40100u);
  EXPECT_EQ(info.st_mode & 07777, 0664u);

  // One the member may not write in place is refused, whatever the folder
  // allows, and stays as it was.
  Write(Inside("owners.txt"), "foo\n");
  ASSERT_EQ(chown(Inside("owners.txt").c_str(), 40001, 40100), 0);
  ASSERT_EQ(chmod(Inside("owners.txt").c_str(), 0644), 0);
  std::string report = RunInChild(RunAsTeamMember, &team);
  EXPECT_NE(report.find("error \xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xCE\xC4\xBC\xFE"),
            std::string::npos)
      << report;  // 无法创建文件
  EXPECT_NE(report.find("owners.txt"), std::string::npos) << report;
  EXPECT_EQ(ReadBytes(Inside("owners.txt")), "foo\n");
}

}  // namespace
}  // namespace quillane::proof
