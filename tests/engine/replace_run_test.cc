/*
 * Runs the whole replacement on real files in a temporary tree and checks the bytes, the backups,
 * the counts and the notices it leaves. Each case writes files below "top", takes its settings
 * from the fixture, adjusts them and calls Run, which stores the counts and notices in the fixture
 * for the checks that follow. Files are visited by mask, txt before ini before bat, and a folder
 * is finished before its subfolders; the cases that make a file read-only use the point where the
 * run stops to prove that order. The last case formats a set of counts without any run.
 */
#include "replace/replace_run.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/file_error.h"
#include "replace/file_rewrite.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"
#include "tests/support/tallied_run.h"
#include "tests/support/temp_tree.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using testing::CountingNotices;
using testing::TempTree;

class RunReplaceAllTest : public ::testing::Test {
 protected:
  // Only names "top" without creating it: the folder exists once a test has written something
  // below it.
  RunSettings Settings(bool include_subfolders) const {
    return testing::FooToBar(tree_.TextPath("top"), include_subfolders);
  }

  // Each call builds a new RunContext. The counts reach tallies_ even when the run throws, and the
  // error still passes on to the caller; notices_ is shared, so its counts add up over several
  // runs.
  void Run(const RunSettings& settings) {
    RunContext run(Env::Default(), settings, notices_);
    testing::RunKeepingTallies(run, tallies_);
  }

  TempTree tree_;
  CountingNotices notices_;
  RunTallies tallies_;  // the last run's
};

TEST_F(RunReplaceAllTest, RewritesTheFolderAndItsSubfolders) {
  tree_.Write("top/a.txt", "foo\n");
  tree_.Write("top/sub/c.bat", "foo foo\n");
  tree_.Write("top/sub/deeper/d.ini", "x\n");
  tree_.Write("top/other.doc", "foo\n");
  Run(Settings(true));
  EXPECT_EQ(tallies_.TxtCount, 1u);
  EXPECT_EQ(tallies_.IniCount, 1u);
  EXPECT_EQ(tallies_.BatCount, 1u);
  EXPECT_EQ(tallies_.ReplaceCount, 3u);
  EXPECT_EQ(tree_.Read("top/a.txt"), "bar\r\n");
  // The backup holds the old words with converted line breaks, not the original bytes.
  EXPECT_EQ(tree_.Read("top/a.txt备份"), "foo\r\n");
  EXPECT_EQ(tree_.Read("top/sub/c.bat"), "bar bar\r\n");
  EXPECT_EQ(tree_.Read("top/sub/deeper/d.ini"), "x\r\n");
  // d.ini is rewritten for its line break alone; with no replacement in it, no backup is made.
  EXPECT_FALSE(tree_.Exists("top/sub/deeper/d.ini备份"));
  EXPECT_EQ(tree_.Read("top/other.doc"), "foo\n");
  EXPECT_EQ(notices_.missing_folders, 0);
}

TEST_F(RunReplaceAllTest, WithoutTheOptionSubfoldersAreLeftAlone) {
  tree_.Write("top/a.txt", "foo\n");
  tree_.Write("top/sub/b.txt", "foo\n");
  Run(Settings(false));
  EXPECT_EQ(tallies_.TxtCount, 1u);
  EXPECT_EQ(tree_.Read("top/sub/b.txt"), "foo\n");
}

TEST_F(RunReplaceAllTest, AMissingFolderGivesThreeNoticesAndZeroTallies) {
  // Stale values, so that the zeros below must have been written by the run and not merely left
  // over.
  tallies_ = {5, 5, 5, 5};
  Run(Settings(true));
  EXPECT_EQ(notices_.missing_folders, 3);
  EXPECT_EQ(tallies_.TxtCount + tallies_.IniCount + tallies_.BatCount + tallies_.ReplaceCount, 0u);
}

// 300 files and 256 matches are both past what one byte holds: they would wrap to 44 and 0.
TEST_F(RunReplaceAllTest, EachRunCountsFromZeroAndCountsDoNotWrap) {
  for (int i = 0; i < 300; ++i) tree_.Write("top/f" + std::to_string(i) + ".txt", "foo\n");
  tree_.Write("top/many.ini", std::string(256, 'x') + "\n");
  RunSettings settings = Settings(false);
  settings.SearchText = "x";
  Run(settings);
  EXPECT_EQ(tallies_.TxtCount, 300u);
  EXPECT_EQ(tallies_.ReplaceCount, 256u);
  Run(settings);
  EXPECT_EQ(tallies_.TxtCount, 300u);
  EXPECT_EQ(tallies_.IniCount, 1u);
  // The first run turned every x into bar, so the second finds none; a count carried over would
  // still show 256.
  EXPECT_EQ(tallies_.ReplaceCount, 0u);
}

TEST_F(RunReplaceAllTest, AnErrorStopsTheRunAtThatFileWithMasksInOrder) {
  tree_.Write("top/a.txt", "foo\n");
  tree_.Write("top/b.ini", "foo\n");
  tree_.Write("top/c.bat", "foo\n");
  // A file its owner may only read makes the run fail there.
  fs::permissions(tree_.Path("top/b.ini"), fs::perms::owner_read);
  EXPECT_THROW(Run(Settings(false)), FileError);
  EXPECT_EQ(tree_.Read("top/a.txt"), "bar\r\n");  // its mask came first
  EXPECT_EQ(tree_.Read("top/b.ini"), "foo\n");
  EXPECT_EQ(tree_.Read("top/c.bat"), "foo\n");  // its mask never came
  EXPECT_EQ(tallies_.TxtCount, 1u);
  // The failing file is counted before its rewrite is tried, so it shows up here although its
  // content is unchanged.
  EXPECT_EQ(tallies_.IniCount, 1u);
  EXPECT_EQ(tallies_.BatCount, 0u);
}

// A run killed after a file's backup went in place as a second name of the
// file, before the file took its new version, leaves the backup a hard link
// of the file. The next run copies the backup (a second name would be the
// live file) over that name, which takes a name from the file: a change of
// the run's own, not another program's.
TEST_F(RunReplaceAllTest, ABackupThatIsASecondNameOfTheFileIsReplacedByACopy) {
  tree_.Write("top/a.txt", "foo\n");
  const std::string backup_name = "top/a.txt" + std::string(kBackupSuffix);
  const fs::path backup = tree_.Path(backup_name);
  // Sets up the state described above: both names lead to one file, with a link count of 2.
  fs::create_hard_link(tree_.Path("top/a.txt"), backup);
  Run(Settings(false));
  EXPECT_EQ(tree_.Read("top/a.txt"), "bar\r\n");
  EXPECT_EQ(tree_.Read(backup_name), "foo\r\n");
  // One link each means two separate files, so the new version can't show through the backup.
  EXPECT_EQ(fs::hard_link_count(tree_.Path("top/a.txt")), 1u);
  EXPECT_EQ(fs::hard_link_count(backup), 1u);
  EXPECT_EQ(tallies_.ReplaceCount, 1u);
}

TEST_F(RunReplaceAllTest, TheFolderIsDoneBeforeItsSubfolders) {
  tree_.Write("top/sub/a.txt", "foo\n");
  tree_.Write("top/z.bat", "foo\n");
  fs::permissions(tree_.Path("top/sub/a.txt"), fs::perms::owner_read);
  EXPECT_THROW(Run(Settings(true)), FileError);
  EXPECT_EQ(tree_.Read("top/z.bat"), "bar\r\n");
}

// An empty search text matches nothing, but the rewrite still converts the line breaks and adds
// the missing last one. With no replacement there is no backup.
TEST_F(RunReplaceAllTest, AnEmptySearchTextStillRewritesEveryFile) {
  tree_.Write("top/a.txt", "foo\nbar");
  RunSettings settings = Settings(false);
  settings.SearchText.clear();
  Run(settings);
  EXPECT_EQ(tree_.Read("top/a.txt"), "foo\r\nbar\r\n");
  EXPECT_EQ(tallies_.ReplaceCount, 0u);
  EXPECT_FALSE(tree_.Exists("top/a.txt备份"));
}

// The "cat" inside "concatenate" has letters on both sides and stays, so the count is 2, not 3.
TEST_F(RunReplaceAllTest, WholeWordsLeavesPartsOfWordsAlone) {
  tree_.Write("top/a.txt", "cat concatenate cat\n");
  RunSettings settings = Settings(false);
  settings.SearchText = "cat";
  settings.ReplaceText = "dog";
  settings.WholeWords = true;
  Run(settings);
  EXPECT_EQ(tree_.Read("top/a.txt"), "dog concatenate dog\r\n");
  EXPECT_EQ(tallies_.ReplaceCount, 2u);
}

TEST_F(RunReplaceAllTest, ARelativeFolderIsResolvedAgainstTheCurrentDirectory) {
  tree_.Write("top/a.txt", "foo\n");
  const fs::path previous = fs::current_path();
  fs::current_path(tree_.root());
  RunSettings settings = Settings(false);
  settings.FolderPath = "top";
  Run(settings);
  // The current directory belongs to the whole process, so it is put back right after the run for
  // the tests that follow.
  fs::current_path(previous);
  EXPECT_EQ(tree_.Read("top/a.txt"), "bar\r\n");
  EXPECT_EQ(notices_.missing_folders, 0);
}

TEST(FormatRunSummary, FourLinesWithoutAFinalBreak) {
  RunTallies tallies{.TxtCount = 300, .IniCount = 0, .BatCount = 1, .ReplaceCount = 256};
  // A count of zero still gets its line. The bat line is split into two literals because `b` and
  // `a` would otherwise be read as digits of the hex escape before them.
  EXPECT_EQ(FormatRunSummary(tallies),
            "\xB9\xB2\xD5\xD2\xB5\xBDtxt\xCE\xC4\xBC\xFE 300 \xB8\xF6\r\n"
            "\xB9\xB2\xD5\xD2\xB5\xBDini\xCE\xC4\xBC\xFE 0 \xB8\xF6\r\n"
            "\xB9\xB2\xD5\xD2\xB5\xBD"
            "bat\xCE\xC4\xBC\xFE 1 \xB8\xF6\r\n"
            "\xB9\xB2\xCC\xE6\xBB\xBB 256 \xB4\xA6");
}

}  // namespace
}  // namespace quillane
