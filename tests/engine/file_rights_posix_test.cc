// GiveRightsOf on real files: what a new version or a copied backup is given,
// and who may then read or write it, asked of the kernel as each user.

#include "platform/file_rights_posix.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_error.h"
#include "tests/engine/acl_xattr_bytes.h"
#include "tests/support/scratch_folder.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using testing::AclXattr;
using testing::ScratchFolder;
using enum testing::AclTag;

constexpr char kAclName[] = "system.posix_acl_access";

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using Xattrs = std::map<std::string, std::string>;

Xattrs XattrsAt(const fs::path& file) {
  Xattrs xattrs;
  std::string names(65536, '\0');
  ssize_t size = llistxattr(file.c_str(), names.data(), names.size());
  if (size < 0) return xattrs;
  names.resize(static_cast<std::size_t>(size));
  for (std::size_t at = 0; at < names.size(); at += std::strlen(names.c_str() + at) + 1) {
    const char* name = names.c_str() + at;
    std::string value(65536, '\0');
    ssize_t length = lgetxattr(file.c_str(), name, value.data(), value.size());
    if (length < 0) continue;
    value.resize(static_cast<std::size_t>(length));
    xattrs[name] = value;
  }
  return xattrs;
}

std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

std::string Describe(const Xattrs& xattrs) {
  std::string text;
  for (const auto& [name, value] : xattrs) text += name + "=" + Hex(value) + " ";
  return text;
}

// Users and groups the test machine is unlikely to have: the kernel needs no
// account to check rights.
constexpr gid_t kTeam = 40100;
constexpr gid_t kElsewhere = 40200;

struct Person {
  const char* name;
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

const Person kOwnerA{"owner A", 40001, 40001, {kTeam, kElsewhere}};
const Person kWriterB{"writer B", 40002, 40002, {kTeam}};
const Person kMemberC{"team member C", 40003, 40003, {kTeam}};
const Person kOutsiderD{"outsider D", 40004, 40004, {}};
const Person kMemberE{"E of the other group", 40005, 40005, {kElsewhere}};
const Person kMateF{"F of B's own group", 40006, kWriterB.gid, {}};
const Person kNamedUser{"named user 4321", 4321, 4321, {}};
const Person* const kEveryone[] = {&kOwnerA,  &kWriterB, &kMemberC,  &kOutsiderD,
                                   &kMemberE, &kMateF,   &kNamedUser};

constexpr int kCouldNotBecome = 126;

// The exit code of `body` run in a child process, or -1 where the child did
// not exit or exited with kCouldNotBecome.
int InChild(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) _exit(body());
  if (child < 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  int code = WEXITSTATUS(status);
  return code == kCouldNotBecome ? -1 : code;
}

int AsPerson(const Person& person, const std::function<int()>& body) {
  return InChild([&] {
    if (setgroups(person.groups.size(), person.groups.data()) != 0 || setgid(person.gid) != 0 ||
        setuid(person.uid) != 0) {
      return kCouldNotBecome;
    }
    return body();
  });
}

// Root that may set file capabilities and trusted.* attributes but not give a
// file away, as in a container without CAP_CHOWN.
bool DropChown() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[0].effective &= ~(1u << CAP_CHOWN);
  data[0].permitted &= ~(1u << CAP_CHOWN);
  return syscall(SYS_capset, &header, data) == 0;
}

// What `person` may do with `file`, as "rw", "r-", "-w" or "--".
std::string AccessOf(const Person& person, const fs::path& file) {
  int access = AsPerson(person, [&file] {
    int can = 0;
    for (int flags : {O_RDONLY, O_WRONLY}) {
      int fd = open(file.c_str(), flags | O_CLOEXEC);
      if (fd >= 0) {
        can |= flags == O_RDONLY ? 1 : 2;
        close(fd);
      }
    }
    return can;
  });
  if (access < 0) return "(could not ask)";
  return std::string(access & 1 ? "r" : "-") + (access & 2 ? "w" : "-");
}

// A file as a test sets it up: an ACL (bytes, or none) and attributes come
// after owner and mode, as chown would clear file capabilities.
struct FileSetup {
  uid_t owner;
  gid_t group;
  mode_t mode;
  std::string acl = {};
  Xattrs xattrs = {};
};

void Create(const fs::path& file, const FileSetup& setup) {
  Descriptor fd(open(file.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
  ASSERT_GE(fd.get(), 0) << file << ": " << std::strerror(errno);
  ASSERT_EQ(write(fd.get(), "some content\n", 13), 13);
  if (setup.owner != geteuid() || setup.group != getegid()) {
    ASSERT_EQ(fchown(fd.get(), setup.owner, setup.group), 0) << std::strerror(errno);
  }
  ASSERT_EQ(fchmod(fd.get(), setup.mode), 0) << std::strerror(errno);
  if (!setup.acl.empty()) {
    ASSERT_EQ(fsetxattr(fd.get(), kAclName, setup.acl.data(), setup.acl.size(), 0), 0)
        << std::strerror(errno);
  }
  for (const auto& [name, value] : setup.xattrs) {
    ASSERT_EQ(fsetxattr(fd.get(), name.c_str(), value.data(), value.size(), 0), 0)
        << name << ": " << std::strerror(errno);
  }
}

// How GiveRightsOf ended, as an exit code a child can pass on.
enum Outcome { kGiven = 0, kCannotOpenSource = 20, kCannotCreateTemporary, kFileError, kOther };

// Opens `source` and creates `temporary` owner-only, as the engine does, and
// gives it the source's rights.
int GiveRights(const fs::path& source, const fs::path& temporary) {
  Descriptor from(open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (from.get() < 0 || fstat(from.get(), &info) != 0) return kCannotOpenSource;
  Descriptor to(open(temporary.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
  if (to.get() < 0) return kCannotCreateTemporary;
  try {
    GiveRightsOf(from.get(), info, to.get(), temporary.string());
  } catch (const FileError&) {
    return kFileError;
  } catch (...) {
    return kOther;
  }
  return kGiven;
}

// The rights an ACL on a file of mode 0640 gives when it names user 4321 with
// rw-: the mode then shows the mask, rw-, as the group's bits.
const std::string kAclNaming4321 = AclXattr({{kAclOwner, 6},
                                             {kAclNamedUser, 6, kNamedUser.uid},
                                             {kAclOwningGroup, 4},
                                             {kAclMask, 6},
                                             {kAclOthers, 0}});

// A file capability: CAP_NET_BIND_SERVICE permitted, revision 2.
const std::string kCapability(
    "\x00\x00\x00\x02\x00\x04\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00",
    20);

class GiveRightsOfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Other users must reach the files to be asked what they may do.
    fs::permissions(scratch_.path(), fs::perms::owner_all | fs::perms::group_read |
                                         fs::perms::group_exec | fs::perms::others_read |
                                         fs::perms::others_exec);
  }

  fs::path Path(const std::string& name) const { return scratch_.path() / name; }

  // Whether the scratch folder's file system keeps POSIX ACLs (tmpfs and
  // ext4 do, unless mounted without them).
  bool KeepsAcls() const {
    fs::path probe = Path("acl-probe");
    Descriptor fd(open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    bool kept = fd.get() >= 0 &&
                fsetxattr(fd.get(), kAclName, kAclNaming4321.data(), kAclNaming4321.size(), 0) == 0;
    unlink(probe.c_str());
    return kept;
  }

  bool KeepsUserXattrs() const {
    fs::path probe = Path("xattr-probe");
    Descriptor fd(open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600));
    bool kept = fd.get() >= 0 && fsetxattr(fd.get(), "user.probe", "1", 1, 0) == 0;
    unlink(probe.c_str());
    return kept;
  }

  ScratchFolder scratch_{"rights"};
};

void ExpectSameRights(const fs::path& source, const fs::path& copy, const std::string& what) {
  struct stat before, after;
  ASSERT_EQ(lstat(source.c_str(), &before), 0) << what;
  ASSERT_EQ(lstat(copy.c_str(), &after), 0) << what;
  EXPECT_EQ(after.st_uid, before.st_uid) << what;
  EXPECT_EQ(after.st_gid, before.st_gid) << what;
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << what;
  EXPECT_EQ(Describe(XattrsAt(copy)), Describe(XattrsAt(source))) << what;
}

TEST_F(GiveRightsOfTest, TheModeComesAlongWithItsSetIdAndStickyBits) {
  for (mode_t mode : {0640, 0664, 0600, 0755, 0444, 0400, 04755, 02755, 06750, 01644}) {
    std::string name = std::to_string(mode);
    Create(Path(name), {geteuid(), getegid(), mode});
    ASSERT_EQ(GiveRights(Path(name), Path(name + ".new")), kGiven) << name;
    struct stat after;
    ASSERT_EQ(lstat(Path(name + ".new").c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, mode) << std::oct << mode;
    ExpectSameRights(Path(name), Path(name + ".new"), name);
  }
}

TEST_F(GiveRightsOfTest, UserAttributesComeAlong) {
  if (!KeepsUserXattrs()) GTEST_SKIP() << scratch_.path() << " keeps no user.* attributes";
  Create(Path("noted"), {geteuid(),
                         getegid(),
                         0644,
                         "",
                         {{"user.note", "a team's file"},
                          {"user.empty", ""},
                          {"user.large", std::string(2000, 'x')}}});
  ASSERT_EQ(GiveRights(Path("noted"), Path("noted.new")), kGiven);
  EXPECT_EQ(XattrsAt(Path("noted.new")).size(), 3u);
  ExpectSameRights(Path("noted"), Path("noted.new"), "user attributes");
}

TEST_F(GiveRightsOfTest, AnAclComesAlongAndTheModeStillShowsItsMask) {
  if (!KeepsAcls()) GTEST_SKIP() << scratch_.path() << " keeps no POSIX ACLs";
  Create(Path("shared"), {geteuid(), getegid(), 0640, kAclNaming4321});
  ASSERT_EQ(GiveRights(Path("shared"), Path("shared.new")), kGiven);
  Xattrs after = XattrsAt(Path("shared.new"));
  EXPECT_EQ(Hex(after[kAclName]), Hex(kAclNaming4321));
  struct stat info;
  ASSERT_EQ(lstat(Path("shared.new").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0660u);
  ExpectSameRights(Path("shared"), Path("shared.new"), "ACL");
}

TEST_F(GiveRightsOfTest, AModeThatCannotBeSetIsAFileThatCannotBeCreated) {
  Create(Path("a.txt"), {geteuid(), getegid(), 0644});
  Descriptor from(open(Path("a.txt").c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  ASSERT_EQ(fstat(from.get(), &info), 0);
  Create(Path("a.txt.new"), {geteuid(), getegid(), 0600});
  // A descriptor that only names the file: no chmod goes through it.
  Descriptor named_only(open(Path("a.txt.new").c_str(), O_PATH | O_CLOEXEC));
  ASSERT_GE(named_only.get(), 0);
  const std::string shown = Path("a.txt.new").string();
  try {
    GiveRightsOf(from.get(), info, named_only.get(), shown);
    ADD_FAILURE() << "no error where the mode could not be set";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
    EXPECT_EQ(error.path(), shown);
    EXPECT_NE(std::string(error.what()).find(shown), std::string::npos) << error.what();
  }
}

// As root, another user's file: everything is kept, and every user may do
// with the new version exactly what they could with the file.
TEST_F(GiveRightsOfTest, RootKeepsAnotherUsersFileAsItWas) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to own files as other users";
  const bool acls = KeepsAcls();
  const std::string capability = kCapability;

  struct Case {
    const char* what;
    FileSetup file;
  } cases[] = {
      {"a plain file", {kOwnerA.uid, kTeam, 0640}},
      {"set-uid and set-gid", {kOwnerA.uid, kTeam, 06755}},
      {"the group denied what others may", {kOwnerA.uid, kElsewhere, 0646}},
      {"an ACL", {kOwnerA.uid, kTeam, 0640, kAclNaming4321}},
      {"attributes of every kind",
       {kOwnerA.uid,
        kTeam,
        0755,
        "",
        {{"user.note", "kept"},
         {"trusted.note", "kept too"},
         {"security.capability", capability}}}},
  };
  int index = 0;
  for (const Case& c : cases) {
    if (!c.file.acl.empty() && !acls) continue;
    std::string name = "root" + std::to_string(index++);
    Create(Path(name), c.file);
    ASSERT_EQ(GiveRights(Path(name), Path(name + ".new")), kGiven) << c.what;
    ExpectSameRights(Path(name), Path(name + ".new"), c.what);
    for (const Person* person : kEveryone) {
      EXPECT_EQ(AccessOf(*person, Path(name + ".new")), AccessOf(*person, Path(name)))
          << c.what << ", " << person->name;
    }
  }
  if (!acls) GTEST_SKIP() << "ran without the ACL case: " << scratch_.path() << " keeps no ACLs";
}

// Another member of a team rewrites a file, or a user a file of a group they
// are not in: what they may not give is left out, and no one gains a right.
TEST_F(GiveRightsOfTest, AnUnprivilegedWriterKeepsTheGroupWhereItMayAndNoOneGains) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to set up files of other users and become them";
  const bool acls = KeepsAcls();
  const bool user_xattrs = KeepsUserXattrs();
  // The writer is named, so that they could write the file in place.
  auto acl_with_writer = [](std::uint16_t group, std::uint16_t others) {
    return AclXattr({{kAclOwner, 6},
                     {kAclNamedUser, 6, kNamedUser.uid},
                     {kAclNamedUser, 6, kWriterB.uid},
                     {kAclOwningGroup, group},
                     {kAclMask, 6},
                     {kAclOthers, others}});
  };
  const uid_t a = kOwnerA.uid;
  const uid_t b = kWriterB.uid;
  const gid_t b_group = kWriterB.gid;
  const std::vector<const Person*> everyone(std::begin(kEveryone), std::end(kEveryone));
  struct Case {
    const char* what;
    FileSetup file;
    // What the new version is given.
    uid_t owner;
    gid_t group;
    mode_t mode;
    Xattrs xattrs;
    // Who may do exactly what they could before; all others may do less.
    std::vector<const Person*> keep;
  } cases[] = {
      {"a team's file", {a, kTeam, 0664}, b, kTeam, 0664, {}, everyone},
      {"a team's set-gid file", {a, kTeam, 02775}, b, kTeam, 02775, {}, everyone},
      {"a team's set-uid file: not set-uid for another owner",
       {a, kTeam, 04775},
       b,
       kTeam,
       0775,
       {},
       everyone},
      {"a group the writer is not in, the file open to all",
       {a, kElsewhere, 0666},
       b,
       b_group,
       0666,
       {},
       everyone},
      {"a group the writer is not in, set-gid: not for another group",
       {a, kElsewhere, 02666},
       b,
       b_group,
       0666,
       {},
       everyone},
      // That group's members are others to the new version: they must not
      // gain the write others had.
      {"a group the writer is not in, denied what others may",
       {a, kElsewhere, 0646},
       b,
       b_group,
       0644,
       {},
       {&kWriterB, &kMemberE}},
      {"an ACL on a team's file",
       {a, kTeam, 0640, acl_with_writer(4, 0)},
       b,
       kTeam,
       0660,
       {{kAclName, acl_with_writer(4, 0)}},
       {&kWriterB, &kMemberC, &kOutsiderD, &kMemberE, &kMateF, &kNamedUser}},
      // B's own group gets nothing through the owning group's entry; user
      // 4321 keeps rw- through the ACL.
      {"an ACL on a file of a group the writer is not in",
       {a, kElsewhere, 0640, acl_with_writer(4, 0)},
       b,
       b_group,
       0660,
       {{kAclName, acl_with_writer(0, 0)}},
       {&kWriterB, &kOutsiderD, &kMateF, &kNamedUser}},
      {"an ACL on a file of a group the writer is not in, others may read",
       {a, kElsewhere, 0664, acl_with_writer(6, 4)},
       b,
       b_group,
       0664,
       {{kAclName, acl_with_writer(4, 4)}},
       {&kWriterB, &kOutsiderD, &kMateF, &kNamedUser}},
      // A copied backup of the writer's own read-only file: its attributes are
      // set before the mode forbids writing them.
      {"the writer's own read-only file with an attribute",
       {b, kTeam, 0444, "", {{"user.note", "mine"}}},
       b,
       kTeam,
       0444,
       {{"user.note", "mine"}},
       everyone},
      {"a team's file with a file capability: not for another owner",
       {a, kTeam, 0775, "", {{"user.note", "ours"}, {"security.capability", kCapability}}},
       b,
       kTeam,
       0775,
       {{"user.note", "ours"}},
       everyone},
  };
  fs::path work = Path("work");
  ASSERT_TRUE(fs::create_directory(work));
  fs::permissions(work, fs::perms::all);
  int index = 0;
  int left_out = 0;
  for (const Case& c : cases) {
    bool has_user_xattr = false;
    for (const auto& [name, value] : c.file.xattrs) has_user_xattr |= name.starts_with("user.");
    if ((!c.file.acl.empty() && !acls) || (has_user_xattr && !user_xattrs)) {
      ++left_out;
      continue;
    }
    std::string name = "member" + std::to_string(index++);
    fs::path source = Path(name);
    fs::path copy = work / (name + ".new");
    Create(source, c.file);
    ASSERT_EQ(AsPerson(kWriterB, [&] { return GiveRights(source, copy); }), kGiven) << c.what;

    struct stat after;
    ASSERT_EQ(lstat(copy.c_str(), &after), 0) << c.what;
    EXPECT_EQ(after.st_uid, c.owner) << c.what;
    EXPECT_EQ(after.st_gid, c.group) << c.what;
    EXPECT_EQ(after.st_mode & 07777, c.mode)
        << c.what << ": " << std::oct << (after.st_mode & 07777);
    EXPECT_EQ(Describe(XattrsAt(copy)), Describe(c.xattrs)) << c.what;
    for (const Person* person : kEveryone) {
      std::string before = AccessOf(*person, source);
      std::string now = AccessOf(*person, copy);
      bool kept = std::find(c.keep.begin(), c.keep.end(), person) != c.keep.end();
      if (kept) {
        EXPECT_EQ(now, before) << c.what << ": " << person->name << " may do other than before";
      } else {
        for (char right : {'r', 'w'}) {
          EXPECT_FALSE(now.find(right) != std::string::npos &&
                       before.find(right) == std::string::npos)
              << c.what << ": " << person->name << " gained " << right << " (" << before << " -> "
              << now << ")";
        }
      }
    }
  }
  if (left_out > 0) {
    GTEST_SKIP() << "ran without " << left_out << " cases: " << scratch_.path()
                 << " keeps no ACLs or no user.* attributes";
  }
}

// Privileges granted on execution go only with the owner and group they were
// granted with, like a set-uid bit, even where the process could set them.
TEST_F(GiveRightsOfTest, AWriterThatMayNotGiveFilesAwayGivesNoFileCapability) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to set file capabilities";
  if (!KeepsUserXattrs()) GTEST_SKIP() << scratch_.path() << " keeps no user.* attributes";
  Create(Path("tool"), {kOwnerA.uid,
                        kTeam,
                        04775,
                        "",
                        {{"user.note", "kept"}, {"security.capability", kCapability}}});
  ASSERT_EQ(InChild([&] {
              if (!DropChown()) return kCouldNotBecome;
              return GiveRights(Path("tool"), Path("tool.new"));
            }),
            kGiven);
  struct stat after;
  ASSERT_EQ(lstat(Path("tool.new").c_str(), &after), 0);
  EXPECT_EQ(after.st_uid, 0u);
  EXPECT_EQ(after.st_gid, getegid());
  // Neither set-uid nor the group's bits beyond what others had.
  EXPECT_EQ(after.st_mode & 07777, 0755u) << std::oct << (after.st_mode & 07777);
  EXPECT_EQ(Describe(XattrsAt(Path("tool.new"))), Describe({{"user.note", "kept"}}));
}

}  // namespace
}  // namespace quillane
