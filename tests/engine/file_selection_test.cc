// Masks and exclusions of the user's: each mask one scan of every folder in
// the order given, one summary line per mask, and the names a run never
// takes whatever the masks say.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/mem_env.h"
#include "replace/file_selection.h"
#include "replace/replace_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {


using testing::CountingNotices;
using testing::FooToBar;
using testing::HostPath;

// The two characters are E5 A4 87 and E4 BB BD in UTF-8. The tests append them after the whole
// name, so a backup of a.txt no longer ends in .txt.
constexpr TextView kBackup = "\xE5\xA4\x87\xE4\xBB\xBD";  // 备份, as names hold it

// Each test gets a fresh in-memory environment, but the runs within one test share it: a second
// run finds the files as the first one left them.
class FileSelectionRunTest : public ::testing::Test {
 protected:
  // Every call builds its own context, so the tallies start anew. They are returned by value
  // because the context ends with the call.
  RunTallies Run(const RunSettings& settings) {
    RunContext run(env_, settings, notices_);
    RunReplaceAll(run);
    return run.tallies();
  }

  MemEnv env_;
  CountingNotices notices_;
};

TEST_F(FileSelectionRunTest, EachMaskIsOneScanInOrderWithASummaryLineOfItsOwn) {
  env_.AddFolder(HostPath("/m/top/sub"));
  env_.WriteFile(HostPath("/m/top/a.xml"), "foo\n");
  env_.WriteFile(HostPath("/m/top/app.config"), "foo foo\n");
  env_.WriteFile(HostPath("/m/top/web.config.xml"), "foo\n");
  env_.WriteFile(HostPath("/m/top/a.txt"), "foo\n");
  // The extension is in capitals while the mask is not; the file is still expected to be taken, so
  // masks match without regard to case.
  env_.WriteFile(HostPath("/m/top/sub/b.XML"), "foo\n");
  RunSettings settings = FooToBar(HostPath("/m/top"), true);
  settings.Masks = {"*.xml", "*config*"};
  const RunTallies tallies = Run(settings);

  // web.config.xml matches both masks: rewritten and counted once, by the
  // first.
  const std::vector<std::pair<Text, std::uint64_t>> counts = {{"*.xml", 3}, {"*config*", 1}};
  // By the first mask: a.xml, web.config.xml and sub/b.XML, which makes 3. That leaves only
  // app.config for the second.
  EXPECT_EQ(tallies.MaskCounts, counts);
  // Places are counted, not files: one in each of the three .xml files and two in app.config.
  EXPECT_EQ(tallies.ReplaceCount, 5u);
  // A rewrite also turns LF into CR LF, so the break shows whether a file was written at all, even
  // apart from its text.
  EXPECT_EQ(env_.FileBytes(HostPath("/m/top/web.config.xml")), "bar\r\n");
  EXPECT_EQ(env_.FileBytes(HostPath("/m/top/a.txt")), "foo\n");
  EXPECT_EQ(env_.FileBytes(HostPath("/m/top/sub/b.XML")), "bar\r\n");
  EXPECT_EQ(TextToUtf8(FormatRunSummary(tallies)),
            "共找到xml文件 3 个\r\n共找到*config*文件 1 个\r\n共替换 5 处");

  // The scans of each folder, mask by mask in the order given.
  std::vector<Text> scanned = env_.EnumeratedPatterns();
  // (A listing of subfolders is its folder's path and a separator.)
  std::erase_if(scanned, [](const Text& pattern) { return pattern.ends_with(kPathSeparator); });
  // Folders are the outer loop and masks the inner one: both masks are done in top before sub is
  // looked at.
  const std::vector<Text> expected = {HostPath("/m/top/*.xml"), HostPath("/m/top/*config*"),
                                      HostPath("/m/top/sub/*.xml"),
                                      HostPath("/m/top/sub/*config*")};
  EXPECT_EQ(scanned, expected);
}

TEST_F(FileSelectionRunTest, TheDefaultMasksGiveTheUsualSummaryHoweverTheyAreGiven) {
  env_.AddFolder(HostPath("/m/top"));
  env_.WriteFile(HostPath("/m/top/a.txt"), "foo\n");
  env_.WriteFile(HostPath("/m/top/b.ini"), "foo\n");
  RunSettings settings = FooToBar(HostPath("/m/top"));
  const Text usual = FormatRunSummary(Run(settings));
  // The first run has already turned both files into bar. Without foo put back, the second run
  // would replace nothing and its summary would differ from the usual one.
  env_.WriteFile(HostPath("/m/top/a.txt"), "foo\n");
  env_.WriteFile(HostPath("/m/top/b.ini"), "foo\n");
  settings.Masks = SplitMaskList("*.txt; *.ini ;*.bat");
  const RunTallies tallies = Run(settings);
  // A typed list that names just the default masks is treated as the defaults, blanks or not, so
  // no counts by mask are kept.
  EXPECT_TRUE(tallies.MaskCounts.empty());
  EXPECT_EQ(FormatRunSummary(tallies), usual);
  // The bat line appears although no such file exists: a default mask with no match still gets its
  // line, with 0.
  EXPECT_EQ(TextToUtf8(usual),
            "共找到txt文件 1 个\r\n共找到ini文件 1 个\r\n共找到bat文件 0 个\r\n共替换 2 处");
}

TEST_F(FileSelectionRunTest, ExclusionsAreNeitherEnteredNorRewritten) {
  env_.AddFolder(HostPath("/m/top/node_modules/deep"));
  env_.AddFolder(HostPath("/m/top/src"));
  env_.WriteFile(HostPath("/m/top/node_modules/x.js"), "foo\n");
  env_.WriteFile(HostPath("/m/top/node_modules/deep/y.js"), "foo\n");
  env_.WriteFile(HostPath("/m/top/src/app.js"), "foo\n");
  env_.WriteFile(HostPath("/m/top/src/app.min.js"), "foo\n");
  // In capitals, and directly in the top folder: the exclusion must match in any case and in every
  // folder scanned.
  env_.WriteFile(HostPath("/m/top/SRC.MIN.JS"), "foo\n");
  RunSettings settings = FooToBar(HostPath("/m/top"), true);
  settings.Masks = {"*.js"};
  settings.Exclusions = {"node_modules", "*.min.js"};
  const RunTallies tallies = Run(settings);
  // Five files match *.js, but only src/app.js is counted: an excluded name is left out of the
  // count as well as of the rewrite.
  EXPECT_EQ(tallies.MaskCounts.at(0).second, 1u);
  EXPECT_EQ(env_.FileBytes(HostPath("/m/top/src/app.js")), "bar\r\n");
  for (const Text& untouched :
       {HostPath("/m/top/node_modules/x.js"), HostPath("/m/top/node_modules/deep/y.js"),
        HostPath("/m/top/src/app.min.js"), HostPath("/m/top/SRC.MIN.JS")}) {
    EXPECT_EQ(env_.FileBytes(untouched), "foo\n") << untouched;
  }
  // Unchanged files alone would not show that the folder stayed unopened. No pattern may name it,
  // neither a mask's scan nor a listing of its subfolders.
  for (const Text& pattern : env_.EnumeratedPatterns()) {
    EXPECT_EQ(pattern.find("node_modules"), Text::npos) << pattern;
  }
}

TEST_F(FileSelectionRunTest, BackupsAndTheRunsOwnNamesAreNeverTaken) {
  env_.AddFolder(HostPath("/m/top/.quillane-undo"));
  env_.WriteFile(HostPath("/m/top/a.txt"), "foo\n");
  env_.WriteFile(HostPath("/m/top/a.txt") + Text(kBackup), "foo\n");
  env_.WriteFile(HostPath("/m/top/.quillane-undo/r.txt"), "foo\n");
  // This name and the next both begin with qln and end in .tmp; only the part between decides
  // whose file it is.
  env_.WriteFile(HostPath("/m/top/qln1A.tmp"), "foo\n");
  env_.WriteFile(HostPath("/m/top/qlnotes.tmp"), "foo\n");
  RunSettings settings = FooToBar(HostPath("/m/top"), true);
  // This mask matches every name, so whatever stays unchanged was held back by the run's own rules
  // and not by the mask.
  settings.Masks = {"*"};
  // With backups on, the run would save a.txt's old text under the very name checked below, and
  // foo there would no longer prove that the existing backup was passed over.
  settings.KeepBackup = false;
  Run(settings);
  EXPECT_EQ(env_.FileBytes(HostPath("/m/top/a.txt")), "bar\r\n");
  EXPECT_EQ(env_.FileBytes(HostPath("/m/top/a.txt") + Text(kBackup)), "foo\n");
  EXPECT_EQ(env_.FileBytes(HostPath("/m/top/.quillane-undo/r.txt")), "foo\n");
  // A name of the user's that merely begins like the run's own is the user's.
  EXPECT_EQ(env_.FileBytes(HostPath("/m/top/qln1A.tmp")), "foo\n");
  EXPECT_EQ(env_.FileBytes(HostPath("/m/top/qlnotes.tmp")), "bar\r\n");
}

struct SummaryNameCase {
  const char* mask;
  const char* name;
};

TEST(SummaryNameTest, AnExtensionMaskIsNamedByItsExtensionAnyOtherByItself) {
  // Only "*." followed by a plain extension is shortened. A second dot, a wildcard in the
  // extension, an empty extension or anything else before the dot keeps the whole mask.
  const SummaryNameCase cases[] = {
      {"*.xml", "xml"}, {"*config*", "*config*"}, {"*.tar.gz", "*.tar.gz"}, {"a?.txt", "a?.txt"},
      {"*.", "*."},     {"*.c?", "*.c?"},
  };
  for (const SummaryNameCase& c : cases) EXPECT_EQ(SummaryNameOf(c.mask), c.name) << c.mask;
}

TEST(SplitMaskListTest, SplitsAtSemicolonsAndDropsBlanksAndEmptyMasks) {
  // The input has five separators' worth of pieces to sort out: blanks around a mask go, the blank
  // inside "a b" stays, and the empty pieces between ";;" and after the last ";" give no mask.
  const std::vector<Text> expected = {"*.xml", "*.conf", "a b"};
  EXPECT_EQ(SplitMaskList(" *.xml;;*.conf ; a b ;"), expected);
  EXPECT_TRUE(SplitMaskList("").empty());
}

}  // namespace
}  // namespace quillane
