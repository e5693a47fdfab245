/*
 * Scans real folders in a temporary tree, one mask at a time, and checks which files are counted
 * and rewritten and how missing folders are reported. A second group lists the folders below a
 * given one and checks their order and which of them are skipped. Each test lays out its tree
 * first and then builds a run on it, so that counts and notices start at zero for that run. Paths
 * are compared as the run reports them, which also shows how folder and name were joined.
 */
#include "replace/folder_scan.h"

#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/code_page.h"
#include "platform/file_error.h"
#include "tests/support/run_settings.h"
#include "tests/support/temp_tree.h"
#include "tests/support/test_run.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using testing::FooToBar;
using testing::TempTree;
using testing::TestRun;

// The tree is on disk, not in memory, because these tests depend on real permissions, links and
// names of arbitrary bytes.
class ScanFolderTest : public ::testing::Test {
 protected:
  TempTree tree_;
};

TEST_F(ScanFolderTest, CountsByExactExtensionAndRewritesEveryMatch) {
  tree_.Write("d/a.txt", "foo\n");
  tree_.Write("d/a.b.txt", "foo\n");
  tree_.Write("d/README.TXT", "foo\n");
  tree_.Write("d/.hidden.txt", "foo\n");
  // The name has no dot, so *.txt must not match it although it ends in the same letters.
  tree_.Write("d/txt", "foo\n");
  tree_.Write("d/a.ini", "foo\n");
  tree_.MakeFolder("d/notes.txt");
  TestRun run(FooToBar(tree_.TextPath("d")));

  run.Scan(run.context().settings().FolderPath, "*.txt");

  // notes.txt is a folder: counted, then passed over by the rewrite.
  EXPECT_EQ(run.tallies().TxtCount, 4u);
  EXPECT_EQ(run.tallies().IniCount, 0u);
  // Four files were rewritten with one place each; the folder adds nothing here.
  EXPECT_EQ(run.tallies().ReplaceCount, 4u);
  for (const char* name : {"d/a.txt", "d/a.b.txt", "d/README.TXT", "d/.hidden.txt"}) {
    EXPECT_EQ(tree_.Read(name), "bar\r\n") << name;
  }
  EXPECT_EQ(tree_.Read("d/txt"), "foo\n");
  EXPECT_EQ(tree_.Read("d/a.ini"), "foo\n");
  EXPECT_TRUE(fs::is_directory(tree_.Path("d/notes.txt")));
  EXPECT_EQ(run.missing_folders(), 0);
}

TEST_F(ScanFolderTest, ATypedTrailingSeparatorIsNotDoubled) {
  tree_.Write("d/ro.txt", "foo\n");
  // The file is made read-only so that the rewrite throws: the error carries the joined path,
  // which is what this test is after.
  fs::permissions(tree_.Path("d/ro.txt"), fs::perms::owner_read);
  TestRun run(FooToBar(tree_.TextPath("d") + "/"));
  try {
    run.Scan(run.context().settings().FolderPath, "*.txt");
    // FAIL returns from the test, so the tally check below is reached only through the catch.
    FAIL() << "the read-only file was rewritten";
  } catch (const FileError& error) {
    // The folder was given as "d/". Joining it with another separator would give "d//ro.txt" here.
    EXPECT_EQ(error.path(), tree_.TextPath("d/ro.txt"));
  }
  EXPECT_EQ(run.tallies().TxtCount, 1u);  // counted before it was rewritten
}

TEST_F(ScanFolderTest, AMissingFolderIsReportedOnceAndCountsNothing) {
  tree_.Write("file.txt", "foo\n");
  // Three ways to have no folder: a name that does not exist, a name that is a file, and an empty
  // path.
  for (const Text& folder : {tree_.TextPath("absent"), tree_.TextPath("file.txt"), Text()}) {
    // A new run for each path keeps the notice count at 1; a shared one would add them up.
    TestRun run(FooToBar(folder));
    EXPECT_FALSE(run.Scan(folder, "*.txt"));
    EXPECT_EQ(run.missing_folders(), 1) << folder;
    EXPECT_EQ(run.tallies().TxtCount, 0u);
  }
  EXPECT_EQ(tree_.Read("file.txt"), "foo\n");
}

TEST_F(ScanFolderTest, AFolderTypedAsALinkIsScanned) {
  tree_.Write("real/a.bat", "foo\n");
  // The target is relative to the link's own place, so it resolves wherever the temporary tree
  // lies. A link is followed when it is the folder given, unlike one found while listing
  // subfolders.
  fs::create_directory_symlink("real", tree_.Path("link"));
  TestRun run(FooToBar(tree_.TextPath("link")));
  run.Scan(run.context().settings().FolderPath, "*.bat");
  EXPECT_EQ(run.tallies().BatCount, 1u);
  EXPECT_EQ(tree_.Read("real/a.bat"), "bar\r\n");
}

TEST_F(ScanFolderTest, EveryNameIsReachedWhateverItsBytes) {
  tree_.Write("d/\xF0\x9F\x98\x80.txt", "foo\n");  // an emoji, which code page 936 lacks
  tree_.Write("d/\xB0.txt", "foo\n");              // not UTF-8
  tree_.Write("d/中文.txt", "foo\n");
  // E4 B8 AD 2E: read as code page 936 characters, AD 2E would be one and
  // hide the ".".
  tree_.Write("d/中.txt", "foo\n");
  TestRun run(FooToBar(tree_.TextPath("d")));
  run.Scan(run.context().settings().FolderPath, "*.txt");
  // All four names end in the bytes of ".txt", and that is enough: a name need not be valid in any
  // encoding to be matched, opened and rewritten.
  EXPECT_EQ(run.tallies().TxtCount, 4u);
  for (const char* name : {"d/中文.txt", "d/中.txt", "d/\xF0\x9F\x98\x80.txt", "d/\xB0.txt"}) {
    EXPECT_EQ(tree_.Read(name), "bar\r\n") << name;
  }
}

class ListSubfoldersTest : public ::testing::Test {
 protected:
  // Lists below `folder` and gives the entries relative to the tree.
  std::vector<std::string> List(const Text& folder) {
    TestRun run(FooToBar(folder));
    std::vector<Text> list = run.ListSubfoldersOf(folder);
    std::vector<std::string> relative;
    const std::string prefix = tree_.root().string() + "/";
    for (const std::string& path : list) {
      // This cannot be an ASSERT, which needs a function returning void. After a mismatch the loop
      // goes on, and the cut below may then give a meaningless rest.
      EXPECT_TRUE(path.starts_with(prefix)) << path;
      relative.push_back(path.substr(prefix.size()));
    }
    return relative;
  }

  TempTree tree_;
};

TEST_F(ListSubfoldersTest, ListsPlainFoldersDepthFirstInPreOrder) {
  // The folder x.txt looks like a file by its name; it must be listed all the same, while the real
  // file a/file.txt must not.
  for (const char* folder : {"a/b/c", "a/d", "e", "x.txt", "中文/f"}) tree_.MakeFolder(folder);
  tree_.Write("a/file.txt", "");
  const std::vector<std::string> listed = List(tree_.TextPath());

  // The order of siblings is up to the file system, so the set of entries is compared sorted and
  // the nesting is checked apart, on the list as it came.
  std::vector<std::string> sorted = listed;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted,
            (std::vector<std::string>{"a", "a/b", "a/b/c", "a/d", "e", "x.txt", "中文", "中文/f"}));
  // Pre-order: everything below a folder follows it directly, before any
  // entry outside it.
  for (std::size_t i = 0; i < listed.size(); ++i) {
    // The separator keeps a sibling that merely begins with the same letters, such as "ab" beside
    // "a", from counting as below it.
    const std::string below = listed[i] + "/";
    // For "a" in the list a, a/b, a/b/c, a/d, e, this moves on to e. A later entry beginning with
    // "a/" would mean that the folder's block was broken up.
    std::size_t end = i + 1;
    while (end < listed.size() && listed[end].starts_with(below)) ++end;
    for (std::size_t j = end; j < listed.size(); ++j) {
      EXPECT_FALSE(listed[j].starts_with(below)) << listed[j] << " is apart from " << listed[i];
    }
  }
}

TEST_F(ListSubfoldersTest, HiddenReadOnlyAndLinkedFoldersAreNeitherListedNorEntered) {
  // The hidden and the read-only folder each hold another one, so entering either would show even
  // if it were not listed itself.
  for (const char* folder : {"plain", ".hidden/inside", "readonly/inside"})
    tree_.MakeFolder(folder);
  // Read and execute rights remain, so the folder could still be listed: it is left out for being
  // read-only, not because it cannot be opened.
  fs::permissions(tree_.Path("readonly"), fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directory_symlink("plain", tree_.Path("link"));
  EXPECT_EQ(List(tree_.TextPath()), std::vector<std::string>{"plain"});
}

TEST_F(ListSubfoldersTest, ATrailingSeparatorGivesTheSameEntries) {
  tree_.MakeFolder("one/two");
  // A doubled separator would show here as "/one", since only one separator is cut off with the
  // root.
  EXPECT_EQ(List(tree_.TextPath() + "/"), (std::vector<std::string>{"one", "one/two"}));
  EXPECT_TRUE(List(tree_.TextPath("absent")).empty());
}

}  // namespace
}  // namespace quillane
