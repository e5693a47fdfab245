// A backup is never a name of its live file, on real files: neither after a
// run that stopped part-way through a batch whose backups were in place, nor
// after a run that meets such a pair left by a killed one.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/file_error.h"
#include "replace/replace_run.h"
#include "replace/run_context.h"
#include "replace/run_preview.h"
#include "tests/support/acting_env.h"
#include "tests/support/recording_notices.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_run.h"

namespace quillane {
namespace {

using testing::ActingEnv;
using testing::TempTree;

const std::string kBackup = "备份";

// Whether the two paths are one file, and either has other names.
struct Names {
  bool one_file;
  nlink_t links;
};
Names NamesOf(const std::string& file, const std::string& other) {
  struct stat a, b;
  if (stat(file.c_str(), &a) != 0 || stat(other.c_str(), &b) != 0) return {false, 0};
  return {a.st_dev == b.st_dev && a.st_ino == b.st_ino, a.st_nlink};
}

// Ten files of CR LF lines, whose backups are the old files under second
// names; the fourth is saved by an editor just before its new version goes
// in place, after every backup of the batch went in place.
TEST(BackupApart, AStoppedBatchLeavesNoBackupThatIsItsFile) {
  TempTree tree;
  for (int i = 0; i < 10; ++i) tree.Write("f" + std::to_string(i) + ".txt", "foo\r\n");
  const Text edited = tree.TextPath("f3.txt");
  ActingEnv env(Env::Default(), ActingEnv::When::kBeforeCommit, [&](TextView path) {
    if (path == edited) std::ofstream(tree.Path("f3.txt"), std::ios::app) << "saved\r\n";
  });
  try {
    testing::TestRun(testing::FooToBar(Text()), env).Scan(tree.TextPath(), "*.txt");
    ADD_FAILURE() << "the editor's change went unnoticed";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kChanged);
    EXPECT_EQ(error.path(), edited);
  }
  // Its backup went in place with the batch's others, before it was refused.
  EXPECT_TRUE(tree.Exists("f3.txt" + kBackup));
  for (int i = 0; i < 10; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    if (!tree.Exists(name + kBackup)) continue;
    Names names = NamesOf(tree.Path(name), tree.Path(name + kBackup));
    EXPECT_FALSE(names.one_file) << name << ": its backup is the file";
    EXPECT_EQ(names.links, 1u) << name;
    // A backup of the old lines, or, for a file left as it is, of the file
    // as it is (an edit in place reached the second name while it was one).
    const std::string file_now = tree.Read(name);
    EXPECT_EQ(tree.Read(name + kBackup), file_now == "bar\r\n" ? "foo\r\n" : file_now) << name;
  }
  EXPECT_EQ(tree.Read("f3.txt"), "foo\r\nsaved\r\n");
}

struct JoinedCase {
  const char* name;
  std::string before;
  bool keep_backup;
  std::string after;
  friend void PrintTo(const JoinedCase& c, std::ostream* os) { *os << c.name; }
};

class JoinedBackupTest : public ::testing::TestWithParam<JoinedCase> {
 protected:
  // The file, and its backup as a second name of it, as a run killed
  // between the backup's rename and the file's leaves them.
  void MakeJoinedPair() {
    tree_.Write("a.txt", GetParam().before);
    ASSERT_EQ(link(tree_.Path("a.txt").c_str(), tree_.Path("a.txt" + kBackup).c_str()), 0);
  }
  RunSettings Settings() const {
    RunSettings settings = testing::FooToBar(tree_.TextPath());
    settings.KeepBackup = GetParam().keep_backup;
    return settings;
  }
  TempTree tree_;
};

TEST_P(JoinedBackupTest, TheNextRunPartsThemFirst) {
  const JoinedCase& c = GetParam();
  MakeJoinedPair();
  const RunSettings settings = Settings();
  testing::CountingNotices notices;
  RunContext run(Env::Default(), settings, notices);
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  Names names = NamesOf(tree_.Path("a.txt"), tree_.Path("a.txt" + kBackup));
  EXPECT_FALSE(names.one_file);
  EXPECT_EQ(names.links, 1u);
  EXPECT_EQ(tree_.Read("a.txt"), c.after);
  EXPECT_EQ(tree_.Read("a.txt" + kBackup), c.before);
}

TEST_P(JoinedBackupTest, APreviewListsThePairAndLeavesIt) {
  MakeJoinedPair();
  const RunSettings settings = Settings();
  testing::CountingNotices notices;
  PreviewList preview;
  RunContext run(Env::Default(), settings, notices, nullptr, &preview);
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  ASSERT_EQ(preview.Files.size(), 1u);
  EXPECT_TRUE(preview.Files[0].BackupIsTheFile);
  EXPECT_TRUE(NamesOf(tree_.Path("a.txt"), tree_.Path("a.txt" + kBackup)).one_file);
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, JoinedBackupTest,
    ::testing::Values(JoinedCase{"NoBackupKept", "foo\r\n", false, "bar\r\n"},
                      JoinedCase{"NothingToReplace", "nothing\r\n", true, "nothing\r\n"},
                      JoinedCase{"BackupMadeAgain", "foo\r\n", true, "bar\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillane
