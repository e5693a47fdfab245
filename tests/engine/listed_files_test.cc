// A run over the files a list names: exactly those files rewritten, each
// reached from the run's folder and never through a link, and every name
// that reaches no plain file reported for what it is, with nothing touched.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "replace/listed_files.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {

using testing::CountingNotices;
using testing::FooToBar;

// One notice as received: the position in the list, counted from 0, the path and the reason. The
// defaulted comparison covers all three, so whole lists of reports can be compared at once.
struct Reported {
  std::size_t Index;
  Text Path;
  ListedPathProblem Problem;
  bool operator==(const Reported&) const = default;
};

class RecordingListedNotices final : public ListedPathNotices {
 public:
  void ReportListedPath(std::size_t index, TextView path, ListedPathProblem problem) override {
    // The path arrives as a view, so it is copied to remain valid after the call.
    Reports.push_back({index, Text(path), problem});
  }
  std::vector<Reported> Reports;
};

class ListedFilesTest : public ::testing::Test {
 protected:
  ListedFilesTest() {
    env_.WriteFile("/m/top/a.txt", "foo\r\n");
    env_.WriteFile("/m/top/sub/b.conf", "foo foo\r\n");
    env_.WriteFile("/m/top/untouched.txt", "foo\r\n");
    env_.WriteFile("/m/outside.txt", "foo\r\n");
  }

  // Replaces settings_ entirely, so a test that needs other search text must build its own
  // context. If the run throws, tallies_ is not assigned and keeps its former value.
  RunEnd Run(const std::vector<Text>& paths, Text folder = "/m/top",
             PreviewReport* preview = nullptr) {
    settings_ = FooToBar(std::move(folder));
    RunContext run(env_, settings_, notices_, nullptr, preview);
    const RunEnd end = RunReplaceListed(run, paths, listed_);
    tallies_ = run.tallies();
    return end;
  }

  MemEnv env_;
  RunSettings settings_;
  CountingNotices notices_;
  RecordingListedNotices listed_;
  RunTallies tallies_;
};

TEST_F(ListedFilesTest, RewritesExactlyTheListedFilesWhateverTheirExtension) {
  EXPECT_EQ(Run({"/m/top/sub/b.conf", "/m/top/a.txt"}), RunEnd::kFinished);
  EXPECT_EQ(env_.FileBytes("/m/top/a.txt"), "bar\r\n");
  // The old bytes are kept under the file's full name with the backup suffix, written here as its
  // UTF-8 bytes.
  EXPECT_EQ(env_.FileBytes("/m/top/a.txt\xE5\xA4\x87\xE4\xBB\xBD"), "foo\r\n");
  EXPECT_EQ(env_.FileBytes("/m/top/sub/b.conf"), "bar bar\r\n");
  EXPECT_EQ(env_.FileBytes("/m/top/untouched.txt"), "foo\r\n");
  // In the list's order; only the .txt is counted by kind, as a run counts.
  const std::vector<Text> committed = env_.CommittedPaths();
  // Calling back() on an empty list is undefined, so the test must stop here if nothing was
  // committed.
  ASSERT_FALSE(committed.empty());
  // a.txt was listed last and is committed last, although it lies in the upper folder and would
  // come first by name.
  EXPECT_EQ(committed.back(), "/m/top/a.txt");
  EXPECT_EQ(tallies_.TxtCount, 1u);
  // Two places in b.conf and one in a.txt: the places in a file count even when its kind has no
  // tally.
  EXPECT_EQ(tallies_.ReplaceCount, 3u);
  EXPECT_TRUE(listed_.Reports.empty());
  // No folder is scanned: only the lookups of the two folders' entries, by
  // their names and their subfolders.
  for (const Text& pattern : env_.EnumeratedPatterns()) {
    EXPECT_TRUE(pattern.ends_with("/*") || pattern.ends_with("/")) << pattern;
  }
}

TEST_F(ListedFilesTest, DotPartsAndRepeatedSeparatorsAreDropped) {
  // The second path even ends in a separator after a file name; it still reaches the file.
  EXPECT_EQ(Run({"/m/top/./sub//b.conf", "/m//top/a.txt/"}), RunEnd::kFinished);
  EXPECT_TRUE(listed_.Reports.empty());
  EXPECT_EQ(env_.FileBytes("/m/top/sub/b.conf"), "bar bar\r\n");
  EXPECT_EQ(env_.FileBytes("/m/top/a.txt"), "bar\r\n");
}

TEST_F(ListedFilesTest, EveryNameThatReachesNoPlainFileIsReportedAndLeftAlone) {
  env_.AddFolder("/m/top/link", kAttrReparsePoint);
  // The file does exist behind the link, so the report must name the link as the reason and not a
  // missing file.
  env_.WriteFile("/m/top/link/c.txt", "foo\r\n");
  // The system attribute makes this entry something other than a plain file; the .txt name lets it
  // show up in the count by kind.
  env_.WriteFile("/m/top/fifo.txt", "foo\r\n", kAttrSystem);
  env_.WriteFile("/m/top/file.txt", "foo\r\n");
  env_.WriteFile("/m/top/.quillane-undo/kept.txt", "foo\r\n");
  env_.WriteFile("/m/top/.quillane-a1b2c3", "foo\r\n");
  env_.WriteFile("/m/top/qln1A.tmp", "foo\r\n");
  struct Case {
    Text Path;
    ListedPathProblem Problem;
  };
  // The reason depends on where the walk down from the run's folder stops. A part that is absent,
  // or a file where a folder is needed, gives kMissing; an existing folder, the run's own
  // included, gives kNotPlainFile; a path that climbs out with ".." is outside even though it
  // begins with the folder's name.
  const Case cases[] = {
      {"", ListedPathProblem::kEmpty},
      {"/m/outside.txt", ListedPathProblem::kOutsideFolder},
      {"/m/top/../outside.txt", ListedPathProblem::kOutsideFolder},
      {"m/top/a.txt", ListedPathProblem::kOutsideFolder},  // relative against absolute
      {"/m/top/link/c.txt", ListedPathProblem::kThroughLink},
      {"/m/top/absent.txt", ListedPathProblem::kMissing},
      {"/m/top/absent/a.txt", ListedPathProblem::kMissing},
      {"/m/top/file.txt/a.txt", ListedPathProblem::kMissing},
      {"/m/top/fifo.txt", ListedPathProblem::kNotPlainFile},
      {"/m/top/sub", ListedPathProblem::kNotPlainFile},
      {"/m/top/.quillane-undo/kept.txt", ListedPathProblem::kOwnFile},
      {"/m/top/.quillane-a1b2c3", ListedPathProblem::kOwnFile},
      {"/m/top/qln1A.tmp", ListedPathProblem::kOwnFile},
      {"/m/top", ListedPathProblem::kNotPlainFile},
  };
  std::vector<Text> paths;
  std::vector<Reported> expected;
  for (const Case& one : cases) {
    // The size before the path is added is that path's index, so this line must come before the
    // next one.
    expected.push_back({paths.size(), one.Path, one.Problem});
    paths.push_back(one.Path);
  }
  EXPECT_EQ(Run(paths), RunEnd::kFinished);
  // One report for each path, in the order of the list and with the path as it was given: a bad
  // path does not stop those after it.
  EXPECT_EQ(listed_.Reports, expected);
  EXPECT_TRUE(env_.CommittedPaths().empty());
  EXPECT_EQ(env_.FileBytes("/m/outside.txt"), "foo\r\n");
  EXPECT_EQ(env_.FileBytes("/m/top/link/c.txt"), "foo\r\n");
  EXPECT_EQ(env_.FileBytes("/m/top/fifo.txt"), "foo\r\n");
  EXPECT_EQ(env_.FileBytes("/m/top/.quillane-undo/kept.txt"), "foo\r\n");
  // The FIFO is counted as a run counts it; nothing is replaced.
  EXPECT_EQ(tallies_.TxtCount, 1u);
  EXPECT_EQ(tallies_.ReplaceCount, 0u);
  // A folder missing inside a listed path is a problem of that path only; this notice is for the
  // run's own folder.
  EXPECT_EQ(notices_.missing_folders, 0);
}

// As in a scan: only the run's own names are refused, not every name that
// begins like one.
TEST_F(ListedFilesTest, ANameThatOnlyBeginsLikeTheRunsOwnIsTheUsers) {
  env_.WriteFile("/m/top/.quillane-notes.txt", "foo\r\n");
  env_.WriteFile("/m/top/qlnotes.tmp", "foo\r\n");
  EXPECT_EQ(Run({"/m/top/.quillane-notes.txt", "/m/top/qlnotes.tmp"}), RunEnd::kFinished);
  EXPECT_TRUE(listed_.Reports.empty());
  EXPECT_EQ(env_.FileBytes("/m/top/.quillane-notes.txt"), "bar\r\n");
  EXPECT_EQ(env_.FileBytes("/m/top/qlnotes.tmp"), "bar\r\n");
}

TEST_F(ListedFilesTest, AFileListedTwiceIsTakenOnce) {
  // With fo replaced by foo, a second pass would turn foo into fooo. The usual foo to bar would
  // hide a repeat, since bar holds nothing more to replace.
  env_.WriteFile("/m/top/a.txt", "fo\r\n");
  settings_ = FooToBar("/m/top");
  settings_.SearchText = "fo";
  settings_.ReplaceText = "foo";
  RunContext run(env_, settings_, notices_);
  RunReplaceListed(run, {"/m/top/a.txt", "/m/top/./a.txt"}, listed_);
  EXPECT_EQ(env_.FileBytes("/m/top/a.txt"), "foo\r\n");
  // The two spellings reach the same file. Only the second is reported, at index 1 and as it was
  // written, with its dot part.
  EXPECT_EQ(listed_.Reports,
            (std::vector<Reported>{{1, "/m/top/./a.txt", ListedPathProblem::kRepeated}}));
  EXPECT_EQ(run.tallies().TxtCount, 1u);
}

TEST_F(ListedFilesTest, AReadOnlyFileEndsTheRunThereAsInARun) {
  env_.WriteFile("/m/top/r.txt", "foo\r\n", kAttrReadOnly);
  try {
    // The read-only file stands in the middle: the one before it stays rewritten, the one after it
    // is never reached.
    Run({"/m/top/a.txt", "/m/top/r.txt", "/m/top/sub/b.conf"});
    FAIL() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
    EXPECT_EQ(error.path(), "/m/top/r.txt");
  }
  EXPECT_EQ(env_.FileBytes("/m/top/a.txt"), "bar\r\n");
  EXPECT_EQ(env_.FileBytes("/m/top/r.txt"), "foo\r\n");
  EXPECT_EQ(env_.FileBytes("/m/top/sub/b.conf"), "foo foo\r\n");
}

TEST_F(ListedFilesTest, AMissingFolderGivesOneNoticeAndNothingIsLookedAt) {
  // The second file exists but lies outside the absent folder. It gets no report of its own,
  // because the run's folder is checked before any listed path.
  EXPECT_EQ(Run({"/m/absent/a.txt", "/m/top/a.txt"}, "/m/absent"), RunEnd::kFinished);
  EXPECT_EQ(notices_.missing_folders, 1);
  EXPECT_TRUE(listed_.Reports.empty());
  EXPECT_TRUE(env_.EnumeratedPatterns().empty());
  EXPECT_EQ(env_.FileBytes("/m/top/a.txt"), "foo\r\n");
}

TEST_F(ListedFilesTest, APreviewListsWhatTheRunWouldChangeAndWritesNothing) {
  PreviewList preview;
  Run({"/m/top/a.txt", "/m/top/sub/b.conf"}, "/m/top", &preview);
  // The entries are indexed below, so the test must stop here if the number is wrong.
  ASSERT_EQ(preview.Files.size(), 2u);
  EXPECT_EQ(preview.Files[0].Path, "/m/top/a.txt");
  EXPECT_EQ(preview.Files[1].Path, "/m/top/sub/b.conf");
  // Both places in the file are counted, as the real run would replace them, though nothing is
  // written.
  EXPECT_EQ(preview.Files[1].Replaced, 2u);
  EXPECT_TRUE(env_.CommittedPaths().empty());
  // A preview leaves no backup behind either.
  EXPECT_FALSE(env_.Exists("/m/top/a.txt\xE5\xA4\x87\xE4\xBB\xBD"));
}

}  // namespace
}  // namespace quillane
