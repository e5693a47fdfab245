// A preview's row as the window reads and changes it: its paths held as one,
// its choice apart and copied with it, and its count of replacements
// following the ticks.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/preview_commands.h"

namespace quillane {
namespace {

// A change on line `line` whose matches are ordinals [first, first + count).
LineChange ChangeOf(std::uint64_t line, std::uint64_t first, std::size_t count) {
  LineChange change;
  change.LineNumber = line;
  change.FirstMatch = first;
  change.Matches.resize(count);
  return change;
}

// A file of three changes: one match on line 1, two on line 2, one on line 3.
PreviewRow RowOfFourMatches() {
  PreviewRow row;
  row.SetPaths("/d/a.txt", "/d", "/d");
  row.Replaced = 4;
  row.KeepChanges({ChangeOf(1, 0, 1), ChangeOf(2, 1, 2), ChangeOf(3, 3, 1)});
  row.AllChangesKept = true;
  return row;
}

TEST(PreviewRowTest, TheFoldersAndTheRelativePathArePartsOfTheWholePath) {
  struct Case {
    std::string file_path, folder_path, run_folder;
    std::string folder, relative;
  };
  for (const Case& c : std::vector<Case>{
           {"/d/a.txt", "/d", "/d", "/d", "a.txt"},
           {"/d/x/y/b.txt", "/d/x/y", "/d", "/d/x/y", "x/y/b.txt"},
           // A folder that ends with its separator, as the root does.
           {"/a.txt", "/", "/", "/", "a.txt"},
           {"/d/x/c.txt", "/d/x", "/d/", "/d/x", "x/c.txt"},
           // Reached from elsewhere: the whole path.
           {"/e/a.txt", "/e", "/d", "/e", "/e/a.txt"},
       }) {
    PreviewRow row;
    row.SetPaths(c.file_path, c.folder_path, c.run_folder);
    EXPECT_EQ(row.FilePath(), c.file_path);
    EXPECT_EQ(row.FolderPath(), c.folder) << c.file_path;
    EXPECT_EQ(row.RelativePath(), c.relative) << c.file_path;
    // They outlast a move of the row, and of the vector it is in.
    std::vector<PreviewRow> rows;
    rows.push_back(std::move(row));
    rows.resize(100);
    EXPECT_EQ(rows[0].RelativePath(), c.relative);
    EXPECT_EQ(rows[0].FolderPath(), c.folder);
  }
}

TEST(PreviewRowTest, ItsStampTellsVersionsApartAsTheWholeStampDoes) {
  const FileStamp read{.Device = 1,
                       .Inode = 2,
                       .Size = 3,
                       .ModifiedSeconds = 4,
                       .ModifiedNanoseconds = 5,
                       .ChangedSeconds = 6,
                       .ChangedNanoseconds = 7,
                       .PermissionBits = 0644,
                       .Owner = 8,
                       .Group = 9,
                       .Names = 1};
  PreviewRow row;
  row.Stamp = VersionStamp::Of(read);
  EXPECT_TRUE(row.Stamp.AsFileStamp().IsSameVersion(read));
  // Each part of a version, changed alone, makes another version.
  for (auto change : std::vector<void (*)(FileStamp&)>{
           [](FileStamp& s) { ++s.Device; }, [](FileStamp& s) { ++s.Inode; },
           [](FileStamp& s) { ++s.Size; }, [](FileStamp& s) { ++s.ModifiedSeconds; },
           [](FileStamp& s) { ++s.ModifiedNanoseconds; }, [](FileStamp& s) { ++s.ChangedSeconds; },
           [](FileStamp& s) { ++s.ChangedNanoseconds; }}) {
    FileStamp now = read;
    change(now);
    EXPECT_FALSE(row.Stamp.AsFileStamp().IsSameVersion(now));
  }
}

TEST(PreviewRowTest, ACopyHasTheChangesAndAChoiceOfItsOwn) {
  PreviewRow row = RowOfFourMatches();
  const std::vector<LineChange> changes = row.KeptChanges();
  SetChangeTicked(row, changes[0], false);
  PreviewRow copy = row;
  EXPECT_EQ(copy.RelativePath(), "a.txt");
  ASSERT_EQ(copy.KeptChanges().size(), 3u);
  EXPECT_EQ(copy.KeptChanges()[1].FirstMatch, 1u);
  EXPECT_FALSE(IsChangeTicked(copy, changes[0]));
  SetChangeTicked(copy, changes[1], false);
  EXPECT_EQ(copy.UntickedMatches(), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(row.UntickedMatches(), std::vector<std::uint64_t>{0}) << "the copy's choice leaked";
  copy = row;
  EXPECT_EQ(copy.UntickedMatches(), std::vector<std::uint64_t>{0});
  // A row without changes or choice copies as one.
  PreviewRow bare;
  bare.SetPaths("/d/b.txt", "/d", "/d");
  const PreviewRow bare_copy = bare;
  EXPECT_TRUE(bare_copy.KeptChanges().empty());
  EXPECT_TRUE(bare_copy.UntickedMatches().empty());
  EXPECT_EQ(bare_copy.RelativePath(), "b.txt");
}

TEST(PreviewRowTest, TheReplacementsShownAreThoseReplaceAllWillMake) {
  const auto shown = [](const PreviewRow& row) {
    return PreviewCellText(row, PreviewColumn::kReplaced);
  };
  const auto replaced = [](int count) {
    return "\xCC\xE6\xBB\xBB " + std::to_string(count) + " \xB4\xA6";  // 替换 N 处
  };
  PreviewRow row = RowOfFourMatches();
  const std::vector<LineChange> changes = row.KeptChanges();
  EXPECT_EQ(shown(row), replaced(4));
  SetChangeTicked(row, changes[1], false);  // its two matches
  EXPECT_EQ(shown(row), replaced(2));
  EXPECT_EQ(ReplacementsToMake(row), 2u);
  row.Ticked = false;
  EXPECT_EQ(shown(row), replaced(0)) << "an unticked file gets nothing";
  EXPECT_EQ(ReplacementsToMake(row), 0u);
  row.Ticked = true;
  EXPECT_EQ(shown(row), replaced(2)) << "ticked again, with its changes as they were";
  SetChangeTicked(row, changes[0], false);
  SetChangeTicked(row, changes[2], false);
  EXPECT_EQ(shown(row), replaced(0));
  EXPECT_FALSE(IsRowApplied(row));
  SetChangeTicked(row, changes[1], true);
  EXPECT_EQ(shown(row), replaced(2));
}

TEST(PreviewRowTest, SortingByReplacementsTakesTheCountsShown) {
  std::vector<PreviewRow> rows(3);
  rows[0] = RowOfFourMatches();                               // 4, then 1
  SetChangeTicked(rows[0], rows[0].KeptChanges()[1], false);  // 4 - 2
  SetChangeTicked(rows[0], rows[0].KeptChanges()[2], false);  // - 1 = 1
  rows[1].SetPaths("/d/b.txt", "/d", "/d");
  rows[1].Replaced = 3;
  rows[2].SetPaths("/d/c.txt", "/d", "/d");
  rows[2].Replaced = 9;
  rows[2].Ticked = false;  // 0
  SortPreviewRows(rows, PreviewColumn::kReplaced, true);
  std::vector<std::string> order;
  for (const PreviewRow& row : rows) order.push_back(Text(row.RelativePath()));
  EXPECT_EQ(order, (std::vector<std::string>{"c.txt", "a.txt", "b.txt"}));
}

}  // namespace
}  // namespace quillane
