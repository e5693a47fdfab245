// The rights of a file around a whole rewrite on real files: what the folder
// would give a file created there does not reach the new version, and a
// change of rights made by another program while the run is busy counts as a
// change of the file.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/file_error.h"
#include "tests/engine/acl_xattr_bytes.h"
#include "tests/support/acting_env.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_run.h"

namespace quillane {
namespace {

using testing::AclXattr;
using testing::TempTree;
using enum testing::AclTag;

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kDefaultAcl[] = "system.posix_acl_default";
const std::string kBackup = "备份";

bool HasXattr(const std::string& path, const char* name) {
  return lgetxattr(path.c_str(), name, nullptr, 0) >= 0;
}

std::uint32_t ModeOf(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

RunSettings FooToBar(bool keep_backup) {
  RunSettings settings = testing::FooToBar(Text());
  settings.KeepBackup = keep_backup;
  return settings;
}

// A folder whose default ACL grants a user the file's owner never named.
struct DefaultAclCase {
  const char* name;
  std::string before;  // CR LF lines: the backup is the old file; LF: a copy
  bool keep_backup;
  friend void PrintTo(const DefaultAclCase& c, std::ostream* os) { *os << c.name; }
};

class DefaultAclTest : public ::testing::TestWithParam<DefaultAclCase> {};

TEST_P(DefaultAclTest, TheNewVersionAndItsBackupHaveNoAclTheFileLacked) {
  const DefaultAclCase& c = GetParam();
  TempTree tree;
  const std::string wide_open = AclXattr({{kAclOwner, 7},
                                          {kAclNamedUser, 7, 4321},
                                          {kAclOwningGroup, 5},
                                          {kAclMask, 7},
                                          {kAclOthers, 0}});
  if (setxattr(tree.root().c_str(), kDefaultAcl, wide_open.data(), wide_open.size(), 0) != 0) {
    GTEST_SKIP() << tree.root() << " keeps no POSIX ACLs";
  }
  // Written with the folder's ACL, then made a plain file, as cp or an
  // editor would leave one that came from elsewhere.
  tree.Write("plain.txt", c.before);
  const std::string file = tree.Path("plain.txt");
  ASSERT_EQ(removexattr(file.c_str(), kAccessAcl), 0);
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);

  testing::TestRun(FooToBar(c.keep_backup)).Rewrite(tree.TextPath("plain.txt"));

  EXPECT_EQ(tree.Read("plain.txt"), "bar\r\n");
  std::vector<std::string> written = {file};
  if (c.keep_backup) written.push_back(tree.Path("plain.txt" + kBackup));
  for (const std::string& path : written) {
    EXPECT_FALSE(HasXattr(path, kAccessAcl)) << path;
    EXPECT_EQ(ModeOf(path), 0640u) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, DefaultAclTest,
                         ::testing::Values(DefaultAclCase{"NoBackup", "foo\n", false},
                                           DefaultAclCase{"CopiedBackup", "foo\n", true},
                                           DefaultAclCase{"SecondNameBackup", "foo\r\n", true}),
                         [](const auto& test) { return std::string(test.param.name); });

using testing::ActingEnv;

struct RightsChange {
  const char* name;
  // Changes the rights of the file at the path; false where this system
  // or user cannot.
  std::function<bool(const std::string&)> change;
};

const RightsChange kRightsChanges[] = {
    {"Mode", [](const std::string& path) { return chmod(path.c_str(), 0600) == 0; }},
    {"Acl",
     [](const std::string& path) {
       const std::string acl = AclXattr({{kAclOwner, 6},
                                         {kAclNamedUser, 4, 4321},
                                         {kAclOwningGroup, 4},
                                         {kAclMask, 4},
                                         {kAclOthers, 4}});
       return setxattr(path.c_str(), kAccessAcl, acl.data(), acl.size(), 0) == 0;
     }},
    {"UserAttribute",
     [](const std::string& path) { return setxattr(path.c_str(), "user.tag", "x", 1, 0) == 0; }},
    {"Owner", [](const std::string& path) { return chown(path.c_str(), 4321, 4321) == 0; }},
};

struct RightsChangeCase {
  RightsChange change;
  ActingEnv::When when;
  std::string before;
  friend void PrintTo(const RightsChangeCase& c, std::ostream* os) { *os << c.change.name; }
};

class RightsChangeTest : public ::testing::TestWithParam<RightsChangeCase> {};

TEST_P(RightsChangeTest, LeavesTheFileAsTheOtherProgramLeftIt) {
  const RightsChangeCase& c = GetParam();
  TempTree tree;
  tree.Write("shared.txt", c.before);
  const std::string file = tree.Path("shared.txt");
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  struct stat changed {};
  bool could_change = true;
  ActingEnv env(Env::Default(), c.when, [&](TextView) {
    could_change = c.change.change(file);
    stat(file.c_str(), &changed);
  });
  try {
    testing::TestRun(FooToBar(true), env).Rewrite(tree.TextPath("shared.txt"));
    if (could_change) ADD_FAILURE() << "the change of rights was undone";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kChanged);
    EXPECT_EQ(error.path(), tree.TextPath("shared.txt"));
  }
  if (!could_change) GTEST_SKIP() << "this user or file system cannot make the change";
  struct stat after;
  ASSERT_EQ(stat(file.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, changed.st_ino);
  EXPECT_EQ(after.st_mode, changed.st_mode);
  EXPECT_EQ(after.st_uid, changed.st_uid);
  EXPECT_EQ(tree.Read("shared.txt"), c.before);
}

std::vector<RightsChangeCase> RightsChangeCases() {
  std::vector<RightsChangeCase> cases;
  for (const RightsChange& change : kRightsChanges) {
    for (ActingEnv::When when : {ActingEnv::When::kAtBegin, ActingEnv::When::kBeforeCommit}) {
      // LF lines get a copied backup, CR LF ones a second name of the file.
      for (const char* before : {"foo\n", "foo\r\n"}) cases.push_back({change, when, before});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Changes, RightsChangeTest, ::testing::ValuesIn(RightsChangeCases()),
                         [](const auto& test) {
                           const RightsChangeCase& c = test.param;
                           return std::string(c.change.name) +
                                  (c.when == ActingEnv::When::kAtBegin ? "AtBegin"
                                                                       : "BeforeCommit") +
                                  (std::string(c.before).ends_with("\r\n") ? "SecondName" : "Copy");
                         });

// The run's own second name of the file moves its status time too: that is
// no change of the file.
TEST(RightsInARun, ABackupUnderASecondNameIsNoChangeOfItsFile) {
  TempTree tree;
  tree.Write("plain.txt", "foo\r\n");
  const std::string file = tree.Path("plain.txt");
  struct stat before;
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  EXPECT_EQ(testing::TestRun(FooToBar(true)).Rewrite(tree.TextPath("plain.txt")), 1u);
  EXPECT_EQ(tree.Read("plain.txt"), "bar\r\n");
  struct stat backup;
  ASSERT_EQ(stat(tree.Path("plain.txt" + kBackup).c_str(), &backup), 0);
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_EQ(backup.st_nlink, 1u);
}

}  // namespace
}  // namespace quillane
