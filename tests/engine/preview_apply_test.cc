// An applied preview over the in-memory Env: a preview that keeps every
// change, a choice of files and changes, and the run that applies it, which
// does exactly what was chosen, leaves what changed since, and never opens a
// file the preview did not list.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/mem_env.h"
#include "replace/file_rewrite.h"
#include "replace/preview_plan.h"
#include "replace/replace_run.h"
#include "replace/run_preview.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {

using testing::CountingNotices;
using testing::FooToBar;

// Bounds far above what these small trees need, so that no change is dropped for lack of room;
// PlanOf depends on that.
const ChangeBounds kEverything{.LineBytes = 1 << 20, .Changes = 1 << 20, .Bytes = 1 << 30};

// Maps each path in the Env to its bytes. Comparing two snapshots shows a file that appeared or
// vanished as well as one whose bytes differ, so a stray backup fails a test too.
std::map<Text, std::optional<Text>> Snapshot(const MemEnv& env) {
  std::map<Text, std::optional<Text>> snapshot;
  for (const Text& path : env.AllPaths()) snapshot[path] = env.FileBytes(path);
  return snapshot;
}

// Counts the files opened for reading, by path.
class OpenCountingEnv final : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  // Records the path before passing the call on, so an open that fails or finds nothing is counted
  // as well.
  class CountingFolder final : public FolderWrapper {
   public:
    CountingFolder(OpenCountingEnv& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), env_(env) {}
    std::unique_ptr<FileSource> OpenSource(TextView name) override {
      {
        // Held only for the insert and released before the real open, so opens on different
        // threads don't wait for one another's file access.
        std::lock_guard lock(env_.mutex_);
        env_.opened_.insert(PathOf(name));
      }
      return FolderWrapper::OpenSource(name);
    }

   private:
    OpenCountingEnv& env_;
  };

  // The wrapped folder keeps a reference to this Env and writes to its set, so the Env must
  // outlive each folder it wraps.
  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<CountingFolder>(*this, std::move(folder));
  }
  // Returns a copy made under the lock. As it is a set, a file opened twice appears once.
  std::set<Text> Opened() {
    std::lock_guard lock(mutex_);
    return opened_;
  }

 private:
  std::mutex mutex_;
  std::set<Text> opened_;
};

// Runs the replacement with a PreviewList to fill instead of a plan to follow, and hands back the
// files it listed. The explicit move is needed because a member of a local is not moved implicitly
// on return.
std::vector<PreviewedFile> Preview(Env& env, const RunSettings& settings) {
  PreviewList preview;
  CountingNotices notices;
  RunContext run(env, settings, notices, RunParts{.Preview = &preview, .KeptChanges = kEverything});
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  return std::move(preview.Files);
}

// Collects the paths a run reports as changed since the preview, in the order reported. The view
// is copied into a Text, so the list stays valid after the call.
struct LeftFiles final : PlanReport {
  void OnChangedSincePreview(TextView path) override { Paths.emplace_back(path); }
  std::vector<Text> Paths;
};

struct Applied {
  RunTallies Tallies;
  std::vector<Text> Left;
};

// Runs the replacement under `plan`. The run holds pointers to the plan and to `left`, so both
// have to live until it ends; the tallies and the paths are copied out before the locals go.
Applied Apply(Env& env, const RunSettings& settings, const PreviewPlan& plan) {
  LeftFiles left;
  CountingNotices notices;
  RunContext run(env, settings, notices, RunParts{.Plan = &plan, .Left = &left});
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  return {run.tallies(), left.Paths};
}

// Every file of `files`, but those in `unticked_files`, with every match but
// those of the lines in `unticked_lines` (path -> line numbers).
PreviewPlan PlanOf(const std::vector<PreviewedFile>& files,
                   const std::set<Text>& unticked_files = {},
                   const std::map<Text, std::set<std::uint64_t>>& unticked_lines = {}) {
  PreviewPlan plan;
  for (const PreviewedFile& file : files) {
    // An unticked file gets no entry at all, so to the run it looks the same as a file the preview
    // never listed.
    if (unticked_files.count(file.Path) != 0) continue;
    // Unticked lines are looked up among the kept changes, so a change that was dropped could not
    // be skipped and would be applied unnoticed.
    EXPECT_TRUE(file.AllChangesKept) << file.Path;
    // An empty skip list means every match of the file is replaced; only the unticked ones are
    // added below.
    PlannedFile planned{.Stamp = file.Stamp, .Matches = {}};
    const auto lines = unticked_lines.find(file.Path);
    for (const LineChange& change : file.KeptChanges) {
      if (lines == unticked_lines.end() || lines->second.count(change.LineNumber) == 0) continue;
      for (std::size_t i = 0; i < change.Matches.size(); ++i) {
        planned.Matches.Skipped.push_back(change.FirstMatch + i);
      }
    }
    plan.Files[file.Path] = planned;
  }
  return plan;
}

struct TreeFile {
  Text Path;
  Text Bytes;
};

// One row of the table: a tree, the settings, what the user unticks, and the outcome. Line numbers
// in UntickedLines count from 1.
struct ChoiceCase {
  const char* Name;
  std::vector<TreeFile> Files;
  RunSettings Settings;
  std::set<Text> UntickedFiles;
  std::map<Text, std::set<std::uint64_t>> UntickedLines;
  // Every file after the apply (backups included); the others as they were.
  std::map<Text, Text> Expected;
  // Counts matches, not lines: the Regex case expects 2 from a single ticked line.
  std::uint64_t Replaced;
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in place of a
  // dump of its bytes.
  friend void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.Name; }
};

// Takes and returns the settings by value, as the two helpers below do, so that they can be nested
// inside one table row.
RunSettings Regex(RunSettings settings, Text search, Text replace) {
  settings.Regex = true;
  settings.SearchText = std::move(search);
  settings.ReplaceText = std::move(replace);
  return settings;
}

// Hex escapes fix the exact bytes searched for, whatever encoding this source file is saved in.
RunSettings Chinese(RunSettings settings) {
  settings.SearchText = "\xD6\xD0\xCE\xC4";   // 中文 in code page 936
  settings.ReplaceText = "\xBA\xBA\xD7\xD6";  // 汉字
  return settings;
}

// Without backups, a row's Expected needs to list only the files themselves.
RunSettings WithoutBackup(RunSettings settings) {
  settings.KeepBackup = false;
  return settings;
}

std::vector<ChoiceCase> Cases() {
  // The length is given because the text holds NUL bytes, at which a plain C string would end: 2
  // for the mark, 18 for the first line, 6 for the second and 10 for the third make 36. The mark
  // is a literal of its own because the `f` after it would otherwise be read as another digit of
  // the hex escape.
  const Text u16_le(
      "\xFF\xFE"
      "f\0o\0o\0 \0f\0o\0o\0\r\0\n\0"
      "x\0\r\0\n\0"
      "f\0o\0o\0\r\0\n\0",
      36);
  const Text u16_le_applied(
      "\xFF\xFE"
      "f\0o\0o\0 \0f\0o\0o\0\r\0\n\0"
      "x\0\r\0\n\0"
      "b\0a\0r\0\r\0\n\0",
      36);
  return {
      {"SomeFilesAndSomeLines",
       {{"/m/a.txt", "foo one\r\nkeep\r\nfoo two foo\nfoo three"},
        {"/m/b.ini", "foo\r\n"},
        {"/m/c.bat", "no match\r\n"}},
       FooToBar("/m"),
       {"/m/b.ini"},
       {{"/m/a.txt", {3}}},
       {{"/m/a.txt", "bar one\r\nkeep\r\nfoo two foo\r\nbar three\r\n"},
        {"/m/a.txt\xE5\xA4\x87\xE4\xBB\xBD", "foo one\r\nkeep\r\nfoo two foo\r\nfoo three\r\n"}},
       2},
      {"EveryLineOfAFileUnticked",
       {{"/m/a.txt", "foo\r\n"}, {"/m/b.txt", "foo\r\nfoo\r\n"}},
       WithoutBackup(FooToBar("/m")),
       {},
       {{"/m/b.txt", {1, 2}}},
       {{"/m/a.txt", "bar\r\n"}, {"/m/b.txt", "foo\r\nfoo\r\n"}},
       1},
      {"Regex",
       {{"/m/a.txt", "k1=v1 k2=v2\r\nk3=v3\r\n"}},
       WithoutBackup(Regex(FooToBar("/m"), "(k\\d)=(v\\d)", "$2:$1")),
       {},
       {{"/m/a.txt", {2}}},
       {{"/m/a.txt", "v1:k1 v2:k2\r\nk3=v3\r\n"}},
       2},
      {"CodePage936",
       {{"/m/a.txt", "\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\r\n\xB9\xFA\xD6\xD0\xCE\xC4\r\n"}},
       WithoutBackup(Chinese(FooToBar("/m"))),
       {},
       {{"/m/a.txt", {1}}},
       {{"/m/a.txt", "\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\r\n\xB9\xFA\xBA\xBA\xD7\xD6\r\n"}},
       1},
      {"Utf8AndUtf16",
       {{"/m/a.txt",
         "\xEF\xBB\xBF"
         "\xE4\xB8\xAD foo\r\nfoo\r\n"},
        {"/m/b.txt", u16_le}},
       WithoutBackup(FooToBar("/m")),
       {},
       {{"/m/a.txt", {2}}, {"/m/b.txt", {1}}},
       {{"/m/a.txt",
         "\xEF\xBB\xBF"
         "\xE4\xB8\xAD bar\r\nfoo\r\n"},
        {"/m/b.txt", u16_le_applied}},
       2},
  };
}

// The instantiated suite is called Cases/PreviewApplyTest, so it doesn't clash with the plain
// TESTs below, which use the bare name with another fixture.
class PreviewApplyTest : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(PreviewApplyTest, ReplacesExactlyTheTickedChangesAndLeavesEveryOtherByte) {
  const ChoiceCase& c = GetParam();
  MemEnv memory;
  for (const TreeFile& file : c.Files) memory.WriteFile(file.Path, file.Bytes);
  const std::vector<PreviewedFile> files = Preview(memory, c.Settings);
  // Starts from the tree as it stands and overrides only the paths the row names, so a file the
  // row doesn't mention must keep its bytes and no further file may appear.
  auto expected = Snapshot(memory);
  for (const auto& [path, bytes] : c.Expected) expected[path] = bytes;

  const Applied applied =
      Apply(memory, c.Settings, PlanOf(files, c.UntickedFiles, c.UntickedLines));
  EXPECT_EQ(Snapshot(memory), expected);
  EXPECT_EQ(applied.Tallies.ReplaceCount, c.Replaced);
  // Nothing was written between preview and apply, so each planned file must still match its
  // stamp.
  EXPECT_TRUE(applied.Left.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PreviewApplyTest, ::testing::ValuesIn(Cases()),
                         [](const auto& param_info) { return std::string(param_info.param.Name); });

// Mixes what a run treats differently: nested folders, a UTF-8 mark, UTF-16, upper-case FOO that
// matches only when case is ignored, and c.txt, which has no match but has bare \n breaks that a
// rewrite would change.
std::vector<TreeFile> MixedTree() {
  return {
      {"/m/a.txt", "foo foo\r\nx\r\nfoo"},
      {"/m/c.txt", "line\nbreaks\n"},
      {"/m/d.ini", "x=FOO"},
      {"/m/e.bat", "FOO\r\n"},
      {"/m/sub/i.txt", "foofoo food\r\n"},
      {"/m/sub/j.bat",
       "\xEF\xBB\xBF"
       "foo\n"},
      {"/m/u16.txt", Text("\xFF\xFE"
                          "f\0o\0o\0\r\0\n\0",
                          12)},
  };
}

// Gives two identical trees the same settings, one through a preview and a plan with nothing
// unticked, the other through an ordinary run, and expects no difference between them.
TEST(PreviewApplyTest, AnUntouchedChoiceDoesByteForByteWhatAPlainRunDoes) {
  for (const bool ignore_case : {false, true}) {
    MemEnv previewed;
    MemEnv plain;
    for (const TreeFile& file : MixedTree()) {
      previewed.WriteFile(file.Path, file.Bytes);
      plain.WriteFile(file.Path, file.Bytes);
    }
    RunSettings settings = FooToBar("/m", true);
    settings.CaseSensitive = !ignore_case;
    const Applied applied = Apply(previewed, settings, PlanOf(Preview(previewed, settings)));
    CountingNotices notices;
    RunContext run(plain, settings, notices);
    ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
    EXPECT_EQ(Snapshot(previewed), Snapshot(plain));
    // Equal bytes can't tell a file left alone from one rewritten with the same content; the
    // committed paths can.
    EXPECT_EQ(previewed.CommittedPaths(), plain.CommittedPaths());
    // The summary text holds all four counts, so one comparison covers them.
    EXPECT_EQ(FormatRunSummary(applied.Tallies), FormatRunSummary(run.tallies()));
  }
}

TEST(PreviewApplyTest, LeavesAFileEditedSinceAndTouchesNoFileAddedSince) {
  MemEnv memory;
  for (const TreeFile& file : MixedTree()) memory.WriteFile(file.Path, file.Bytes);
  const RunSettings settings = FooToBar("/m", true);
  const PreviewPlan plan = PlanOf(Preview(memory, settings));
  // These edits come after the plan was made: one planned file changes, two unplanned files with
  // matches appear, and one planned file is removed.
  memory.WriteFile("/m/sub/i.txt", "edited foo\r\n");
  memory.WriteFile("/m/new.txt", "foo\r\n");
  memory.WriteFile("/m/sub/new.ini", "foo\r\n");
  memory.Remove("/m/c.txt");

  // Wrapped only now, so the opens made by the preview are not counted.
  OpenCountingEnv env(memory);
  const Applied applied = Apply(env, settings, plan);
  // The removed c.txt is not reported: only a file that is still there with other content counts
  // as left.
  EXPECT_EQ(applied.Left, (std::vector<Text>{"/m/sub/i.txt"}));
  EXPECT_EQ(memory.FileBytes("/m/sub/i.txt"), "edited foo\r\n");
  EXPECT_FALSE(memory.Exists("/m/sub/i.txt\xE5\xA4\x87\xE4\xBB\xBD"));
  EXPECT_EQ(memory.FileBytes("/m/new.txt"), "foo\r\n");
  EXPECT_EQ(memory.FileBytes("/m/sub/new.ini"), "foo\r\n");
  EXPECT_EQ(memory.FileBytes("/m/a.txt"), "bar bar\r\nx\r\nbar\r\n");
  // The edited i.txt may be opened, as it is in the plan; the two new files may not.
  for (const Text& path : env.Opened()) {
    EXPECT_TRUE(plan.Files.count(path) != 0) << path << " was opened";
  }
  EXPECT_EQ(env.Opened().count("/m/new.txt"), 0u);
  // The files found are counted as a run counts them; the replacements are
  // those made.
  EXPECT_EQ(applied.Tallies.TxtCount, 4u);
  // Three in a.txt, one in j.bat and one in u16.txt; the foo in the edited i.txt adds nothing. The
  // four txt files above are a.txt, i.txt, new.txt and u16.txt, so files that were not rewritten
  // count as found.
  EXPECT_EQ(applied.Tallies.ReplaceCount, 3u + 1u + 1u);
}

TEST(PreviewApplyTest, FindsTheChangesAgainAndSaysWhenTheFileChanged) {
  MemEnv memory;
  Text bytes;
  for (int line = 1; line <= 100; ++line) bytes += line % 3 == 0 ? "a foo b foo\r\n" : "x\r\n";
  memory.WriteFile("/m/a.txt", bytes);
  PreviewList preview;
  CountingNotices notices;
  const RunSettings settings = FooToBar("/m");
  RunContext run(memory, settings, notices,
                 RunParts{.Preview = &preview, .KeptChanges = ChangeBounds{.Changes = 5}});
  ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  ASSERT_EQ(preview.Files.size(), 1u);
  const PreviewedFile& file = preview.Files[0];
  EXPECT_FALSE(file.AllChangesKept);
  ASSERT_EQ(file.KeptChanges.size(), 5u);

  // The preview stopped keeping after 5 changes; the second search has room for all 33 and has to
  // find the same ones.
  BoundedChangeList again(kEverything);
  std::vector<char> buffer;
  ASSERT_TRUE(
      FindChangesAgain(memory, run.options(), "/m", "a.txt", file.Stamp, again, 4096, buffer));
  ASSERT_EQ(again.Changes.size(), 33u);
  for (std::size_t i = 0; i < again.Changes.size(); ++i) {
    const LineChange& change = again.Changes[i];
    EXPECT_EQ(change.LineNumber, 3 * (i + 1));
    // Each earlier changed line holds two matches, so the numbers go 0, 2, 4 and so on, still
    // counted from the start of the file.
    EXPECT_EQ(change.FirstMatch, 2 * i);
    EXPECT_EQ(change.Old.Bytes, "a foo b foo");
    EXPECT_EQ(change.New.Bytes, "a bar b bar");
    // Both words have three letters, so the places in the old and the new line coincide.
    EXPECT_EQ(change.Matches, (std::vector<MatchPlace>{{2, 5, 2, 5}, {8, 11, 8, 11}}));
    if (i < 5) {
      EXPECT_EQ(change.LineNumber, file.KeptChanges[i].LineNumber);
      EXPECT_EQ(change.Matches, file.KeptChanges[i].Matches);
    }
  }
  // The added line holds a match, yet the old stamp no longer fits, so the search must refuse and
  // hand back no changes rather than numbers that belong to other content.
  memory.WriteFile("/m/a.txt", bytes + "foo\r\n");
  BoundedChangeList stale(kEverything);
  EXPECT_FALSE(
      FindChangesAgain(memory, run.options(), "/m", "a.txt", file.Stamp, stale, 4096, buffer));
  EXPECT_TRUE(stale.Changes.empty());
}

// The files of a run together keep no more than the run's bound, however
// their rewrites interleave; a file beyond it keeps nothing and is read
// again whole.
TEST(PreviewApplyTest, TheFilesOfARunShareOneBound) {
  MemEnv memory;
  for (int file = 0; file < 40; ++file) {
    memory.WriteFile("/m/f" + std::to_string(file) + ".txt", "foo 1\r\nfoo 2\r\n");
  }
  PreviewList preview;
  CountingNotices notices;
  const RunSettings settings = FooToBar("/m");
  const std::size_t run_bytes = 2048;
  RunContext run(memory, settings, notices,
                 RunParts{.Preview = &preview, .KeptChanges = ChangeBounds{.RunBytes = run_bytes}});
  ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  ASSERT_EQ(preview.Files.size(), 40u);
  std::size_t kept = 0;
  std::size_t whole = 0;
  std::vector<char> buffer;
  for (const PreviewedFile& file : preview.Files) {
    // Summed over all files, including any not kept whole, because the bound applies to the run
    // and not to one file.
    for (const LineChange& change : file.KeptChanges) kept += KeptBytesOf(change);
    if (file.AllChangesKept) {
      ++whole;
      continue;
    }
    BoundedChangeList again(kEverything);
    // Drops the leading "/m/", as the folder is passed separately from the name.
    ASSERT_TRUE(FindChangesAgain(memory, run.options(), "/m", file.Path.substr(3), file.Stamp,
                                 again, 4096, buffer));
    EXPECT_EQ(again.Changes.size(), 2u) << file.Path;
  }
  EXPECT_LE(kept, run_bytes);
  // Which files are kept whole depends on how the workers interleave, so only the range is
  // checked. Both ends matter: with none or all 40 whole, the shared bound would not have been
  // exercised.
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, 40u);
}

// A line longer than the bound keeps the bytes before its first match up
// to the bound, and up to twice the bound from there, cut where a code unit
// ends; every part kept is the line's own bytes at the place it says.
TEST(PreviewApplyTest, KeepsALongLineAroundItsFirstMatch) {
  struct LongLine {
    Text Bytes;  // the file
    std::size_t Unit;
    Text Line;  // its first line, the one with the match
  };
  // 2004 characters with the match at 1000, far more on either side than the bound lets through.
  const Text ascii_line = Text(1000, 'x') + "foo" + Text(1001, 'y');
  Text utf16_line;
  // Widens each ASCII character to a little-endian UTF-16 unit, so sizes and offsets double.
  for (const char c : ascii_line) utf16_line += Text(1, c) + Text(1, '\0');
  for (const LongLine& file :
       {LongLine{ascii_line + "\r\n", 1, ascii_line},
        LongLine{Text("\xFF\xFE") + utf16_line + Text("\r\0\n\0", 4), 2, utf16_line}}) {
    MemEnv memory;
    memory.WriteFile("/m/a.txt", file.Bytes);
    PreviewList preview;
    CountingNotices notices;
    const RunSettings settings = FooToBar("/m");
    // Odd on purpose of the check: in UTF-16, a cut at exactly 101 bytes would split a unit.
    const std::size_t bound = 101;
    RunContext run(memory, settings, notices,
                   RunParts{.Preview = &preview, .KeptChanges = ChangeBounds{.LineBytes = bound}});
    ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
    ASSERT_EQ(preview.Files.size(), 1u);
    ASSERT_EQ(preview.Files[0].KeptChanges.size(), 1u);
    const LineChange& change = preview.Files[0].KeptChanges[0];
    const KeptLine& old_line = change.Old;
    // Size is that of the full line without its break, even though Bytes holds only a part.
    EXPECT_EQ(old_line.Size, file.Line.size());
    EXPECT_EQ(old_line.From % file.Unit, 0u);
    EXPECT_EQ(old_line.Bytes.size() % file.Unit, 0u);
    // At most one bound before the match and two from it on, 303 bytes here.
    EXPECT_LE(old_line.Bytes.size(), 3 * bound);
    EXPECT_EQ(old_line.Bytes, file.Line.substr(old_line.From, old_line.Bytes.size()));
    ASSERT_EQ(change.Matches.size(), 1u);
    const MatchPlace& match = change.Matches[0];
    // Offsets count bytes from the start of the line, not of the kept part, and leave out the byte
    // order mark: 1000 in ASCII, 2000 in UTF-16.
    EXPECT_EQ(match.OldBegin, 1000 * file.Unit);
    EXPECT_LE(old_line.From, match.OldBegin);
    EXPECT_GE(old_line.From + old_line.Bytes.size(), match.OldEnd);
    EXPECT_FALSE(old_line.IsWhole());
  }
}

}  // namespace
}  // namespace quillane
