// Previews over the in-memory Env: a preview changes nothing and attempts to
// create nothing, and a real run with the same settings afterwards gives the
// same counts and changes exactly the files the preview listed.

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
#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "replace/run_preview.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {

using testing::CountingNotices;
using testing::FooToBar;

// Attributes comes last and defaults to none, so the rows of a tree can leave it out.
struct TreeFile {
  Text Path;
  Text Bytes;
  std::uint32_t Attributes = 0;
};

// A row as a case expects it: "/m/a.txt 2", with " L" where only the line
// breaks change and " R" where the file is read-only.
Text RowOf(const PreviewedFile& file) {
  // The count is written even when it is zero, because a file can be listed without a replacement:
  // "line\nbreaks\n" gives "/m/c.txt 0 L". When both marks apply, " L" comes before " R".
  Text row = file.Path + " " + std::to_string(file.Replaced);
  if (file.OnlyLineBreaks) row += " L";
  if (file.ReadOnly) row += " R";
  return row;
}

// Counts every call that would create something, so that a preview is seen
// to attempt nothing, not only to leave nothing behind.
class CreationCountingEnv final : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;

  // Counts on behalf of the Env that made it, then forwards each call unchanged, so a real run
  // through this wrapper still does its work.
  class CountingFolder final : public FolderWrapper {
   public:
    CountingFolder(CreationCountingEnv& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), counts_(env) {}
    std::unique_ptr<FileReplacement> BeginReplacement(TextView name, const FileSource& original,
                                                      ReplacementRole role) override {
      // Counted before the call is forwarded, so an attempt that ends in an exception is counted
      // too.
      ++counts_.creations;
      return FolderWrapper::BeginReplacement(name, original, role);
    }
    std::unique_ptr<FileReplacement> BeginSecondName(TextView name, TextView source_name,
                                                     const FileSource& source) override {
      ++counts_.creations;
      return FolderWrapper::BeginSecondName(name, source_name, source);
    }
    void RemoveAbandonedTemporaries() override {
      ++counts_.clean_ups;
      FolderWrapper::RemoveAbandonedTemporaries();
    }

   private:
    // A reference, so the Env must outlive the folders it has wrapped.
    CreationCountingEnv& counts_;
  };

  // Ties the new folder to this Env, so that the calls on different folders add up in the same
  // totals.
  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<CountingFolder>(*this, std::move(folder));
  }
  void MakeDurable(const std::vector<const Folder*>& folders) override {
    ++durable_calls;
    EnvWrapper::MakeDurable(folders);
  }

  // Atomic, so that calls made from more than one thread are counted without loss. The tests read
  // the totals only after RunReplaceAll has returned.
  std::atomic<int> creations{0};
  std::atomic<int> clean_ups{0};
  std::atomic<int> durable_calls{0};
};

// A path for which FileBytes gives no value still gets a key. Comparing two snapshots therefore
// shows paths that came or went as well as bytes that changed. Attributes are not part of it.
std::map<Text, std::optional<Text>> Snapshot(const MemEnv& env) {
  std::map<Text, std::optional<Text>> snapshot;
  for (const Text& path : env.AllPaths()) snapshot[path] = env.FileBytes(path);
  return snapshot;
}

// The length is compared first because the subtraction is unsigned: for a path shorter than the
// suffix it would wrap round to a huge position and substr would throw.
bool IsBackup(const Text& path) {
  return path.size() >= kBackupSuffix.size() &&
         TextView(path).substr(path.size() - kBackupSuffix.size()) == kBackupSuffix;
}

// Name is also the last part of the test's name, so it must be unique among the cases and hold
// only letters and digits or the like, without spaces.
struct PreviewCase {
  const char* Name;
  std::vector<TreeFile> Files;
  RunSettings Settings;
  std::vector<Text> Rows;  // in the run's order
  friend void PrintTo(const PreviewCase& c, std::ostream* os) { *os << c.Name; }
};

// This helper and the two below take the settings by value and return the changed copy, so they
// can be nested around FooToBar in one expression.
RunSettings WithSubfolders(RunSettings settings) {
  settings.IncludeSubfolders = true;
  return settings;
}
RunSettings IgnoringCaseWholeWords(RunSettings settings) {
  settings.CaseSensitive = false;
  settings.WholeWords = true;
  return settings;
}
RunSettings WithoutBackup(RunSettings settings) {
  settings.KeepBackup = false;
  return settings;
}

// One file for each way a run can treat what it finds. Bytes holding a zero are given with their
// length, as a plain literal would end at the first zero: the UTF-16 file is 2 bytes of mark and 5
// characters of 2 bytes, 12 in all. The mark of j.bat stands in a literal of its own because the
// "f" of "foo" is a hex digit and would be read into the escape.
std::vector<TreeFile> MixedTree() {
  return {
      {"/m/a.txt", "foo foo\r\n"},
      {"/m/b.txt", "no match\r\n"},         // unchanged
      {"/m/c.txt", "line\nbreaks\n"},       // only its line breaks change
      {"/m/d.ini", "x=foo"},                // the last line gets its CR LF
      {"/m/e.bat", "FOO\r\n"},              // a backup only, file unchanged
      {"/m/f.TXT", "foo\r\n"},              // matched by the mask, not counted
      {"/m/g.log", "foo\r\n"},              // matched by no mask
      {"/m/h.txt", Text("foo\0\r\n", 6)},   // not text
      {"/m/sub/i.txt", "foofoo food\r\n"},  // below: only with subfolders
      {"/m/sub/deeper/j.bat",
       "\xEF\xBB\xBF"
       "foo\n"},                        // UTF-8 with its mark
      {"/m/.hidden/k.txt", "foo\r\n"},  // never entered
      {"/m/u16.txt", Text("\xFF\xFE"
                          "f\0o\0o\0\r\0\n\0",
                          12)},
  };
}

// Within a folder the rows go .txt, .ini, .bat, and subfolders follow, which is why u16.txt stands
// before d.ini. Settings move files in and out of the list: "foofoo food" counts 3 as plain text
// but has no whole word "foo", so i.txt drops out under whole words, while "FOO" in e.bat joins
// once case is ignored. A missing folder is no failure of the run: it ends with an empty list.
std::vector<PreviewCase> Cases() {
  return {
      {"TopFolderOnly",
       MixedTree(),
       FooToBar("/m"),
       {"/m/a.txt 2", "/m/c.txt 0 L", "/m/f.TXT 1", "/m/u16.txt 1", "/m/d.ini 1"}},
      {"WithSubfolders",
       MixedTree(),
       WithSubfolders(FooToBar("/m")),
       {"/m/a.txt 2", "/m/c.txt 0 L", "/m/f.TXT 1", "/m/u16.txt 1", "/m/d.ini 1", "/m/sub/i.txt 3",
        "/m/sub/deeper/j.bat 1"}},
      {"IgnoringCaseWholeWords",
       MixedTree(),
       WithSubfolders(IgnoringCaseWholeWords(FooToBar("/m"))),
       {"/m/a.txt 2", "/m/c.txt 0 L", "/m/f.TXT 1", "/m/u16.txt 1", "/m/d.ini 1", "/m/e.bat 1",
        "/m/sub/deeper/j.bat 1"}},
      {"WithoutBackups",
       MixedTree(),
       WithoutBackup(FooToBar("/m")),
       {"/m/a.txt 2", "/m/c.txt 0 L", "/m/f.TXT 1", "/m/u16.txt 1", "/m/d.ini 1"}},
      {"NothingToChange",
       {{"/m/a.txt", "bar\r\n"}, {"/m/b.ini", ""}, {"/m/c.bat", "\r\n\r\n"}},
       WithSubfolders(FooToBar("/m")),
       {}},
      {"MissingFolder", MixedTree(), WithSubfolders(FooToBar("/absent")), {}},
  };
}

class RunPreviewTest : public ::testing::TestWithParam<PreviewCase> {};

// Both runs work on the same tree, so the preview has to come first: the real run changes the
// files. The preview is checked against the snapshot and the expected rows, then its counts and
// paths are held against what the real run did.
TEST_P(RunPreviewTest, ThenARealRunChangesExactlyTheListedFilesWithTheSameCounts) {
  const PreviewCase& preview_case = GetParam();
  MemEnv memory;
  for (const TreeFile& file : preview_case.Files) {
    memory.WriteFile(file.Path, file.Bytes, file.Attributes);
  }
  // Added after the files, this gives the hidden attribute to the folder that k.txt lies in. In a
  // case without that file it makes an empty hidden folder.
  memory.AddFolder("/m/.hidden", kAttrHidden);
  // What a killed run would have left: a preview leaves it too.
  memory.WriteFile("/m/.quillane-abc123", "half", kAttrHidden);
  // Taken once the leftover is in place, so the comparison after the preview also shows that the
  // leftover is still there.
  const auto before = Snapshot(memory);
  CreationCountingEnv env(memory);

  PreviewList preview;
  CountingNotices preview_notices;
  // Handing over a PreviewList is what makes this run a preview. The real run below is built with
  // the same Env and settings but without the list.
  RunContext preview_run(env, preview_case.Settings, preview_notices, nullptr, &preview);
  ASSERT_EQ(RunReplaceAll(preview_run), RunEnd::kFinished);

  EXPECT_EQ(Snapshot(memory), before);
  EXPECT_TRUE(memory.CommittedPaths().empty());
  // The three totals have to be read here, before the real run, which goes through the same
  // wrapper and can raise them.
  EXPECT_EQ(env.creations, 0);
  EXPECT_EQ(env.clean_ups, 0);
  EXPECT_EQ(env.durable_calls, 0);
  std::vector<Text> rows;
  std::uint64_t replaced = 0;
  for (const PreviewedFile& file : preview.Files) {
    rows.push_back(RowOf(file));
    replaced += file.Replaced;
  }
  EXPECT_EQ(rows, preview_case.Rows);
  // The rows must account for the whole tally: in TopFolderOnly 2 + 0 + 1 + 1 + 1 = 5, and with
  // subfolders 3 and 1 more, 9.
  EXPECT_EQ(replaced, preview_run.tallies().ReplaceCount);

  CountingNotices run_notices;
  RunContext real_run(env, preview_case.Settings, run_notices);
  ASSERT_EQ(RunReplaceAll(real_run), RunEnd::kFinished);
  const RunTallies& previewed = preview_run.tallies();
  const RunTallies& done = real_run.tallies();
  EXPECT_EQ(previewed.TxtCount, done.TxtCount);
  EXPECT_EQ(previewed.IniCount, done.IniCount);
  EXPECT_EQ(previewed.BatCount, done.BatCount);
  EXPECT_EQ(previewed.ReplaceCount, done.ReplaceCount);
  // In MissingFolder there are no rows to compare, so this is what shows that both runs told of
  // the missing folder equally often.
  EXPECT_EQ(preview_notices.missing_folders, run_notices.missing_folders);

  std::set<Text> listed;
  for (const PreviewedFile& file : preview.Files) listed.insert(file.Path);
  std::set<Text> changed;
  // The walk is over what exists afterwards, so a leftover that the real run cleared away is not
  // taken for a change. A path counts when it has bytes and is either new or different from
  // before. Backups are set aside since the preview lists the file and not its backup.
  for (const auto& [path, bytes] : Snapshot(memory)) {
    auto old = before.find(path);
    if (bytes && !IsBackup(path) && (old == before.end() || old->second != bytes)) {
      changed.insert(path);
    }
  }
  // Sets, so only membership is compared here; the order was already checked with the rows.
  EXPECT_EQ(changed, listed);
}

INSTANTIATE_TEST_SUITE_P(Trees, RunPreviewTest, ::testing::ValuesIn(Cases()),
                         [](const auto& test_info) { return std::string(test_info.param.Name); });

// A read-only file stops a real run; a preview lists it as such, whether or
// not its bytes would change, and goes on past it.
TEST(RunPreviewReadOnlyTest, ListsReadOnlyFilesAndBackupsWhereARealRunWouldStop) {
  MemEnv env;
  env.WriteFile("/m/a.txt", "foo\r\n");
  env.WriteFile("/m/b.txt", "foo\r\n", kAttrReadOnly);
  // Nothing in this file would be replaced, yet its row is expected as "0 R".
  env.WriteFile("/m/c.txt", "unchanged\r\n", kAttrReadOnly);
  env.WriteFile("/m/d.txt", "foo\r\n");
  // d.txt itself can be written. Its row gets the " R" from this backup, which a real run could
  // not replace.
  env.WriteFile("/m/d.txt" + Text(kBackupSuffix), "old backup", kAttrReadOnly);
  // Comes after the read-only files, so its row shows that the preview went on to the end.
  env.WriteFile("/m/e.txt", "foo\r\n");
  const auto before = Snapshot(env);
  const RunSettings settings = FooToBar("/m");

  PreviewList preview;
  CountingNotices notices;
  RunContext preview_run(env, settings, notices, nullptr, &preview);
  ASSERT_EQ(RunReplaceAll(preview_run), RunEnd::kFinished);
  EXPECT_EQ(Snapshot(env), before);
  std::vector<Text> rows;
  for (const PreviewedFile& file : preview.Files) rows.push_back(RowOf(file));
  EXPECT_EQ(rows, (std::vector<Text>{"/m/a.txt 1", "/m/b.txt 1 R", "/m/c.txt 0 R", "/m/d.txt 1 R",
                                     "/m/e.txt 1"}));
  // All five .txt files count, including c.txt with no replacement; the backup does not.
  EXPECT_EQ(preview_run.tallies().TxtCount, 5U);

  RunContext real_run(env, settings, notices);
  // a.txt can be written, so b.txt is the first file in the run's order that stops it. The failure
  // is recorded only if the call returns; an exception of another type leaves the block and fails
  // the test by itself.
  try {
    RunReplaceAll(real_run);
    ADD_FAILURE() << "the real run went past a read-only file";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
    EXPECT_EQ(error.path(), "/m/b.txt");
  }
}

// The run's folder read-only: it is scanned all the same, and nothing is
// attempted in it.
TEST(RunPreviewReadOnlyTest, APreviewOfAReadOnlyFolderWritesNothing) {
  MemEnv memory;
  memory.AddFolder("/m", kAttrReadOnly);
  memory.WriteFile("/m/a.txt", "foo\n");
  // The same attribute as on the run's own folder, but one level down, with a file that does hold
  // a match.
  memory.AddFolder("/m/locked", kAttrReadOnly);
  memory.WriteFile("/m/locked/b.txt", "foo\r\n");
  const auto before = Snapshot(memory);
  CreationCountingEnv env(memory);
  PreviewList preview;
  CountingNotices notices;
  const RunSettings settings = WithSubfolders(FooToBar("/m"));
  RunContext run(env, settings, notices, nullptr, &preview);
  ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  EXPECT_EQ(Snapshot(memory), before);
  EXPECT_EQ(env.creations, 0);
  // Only a.txt is listed: the read-only subfolder is passed over even with subfolders included,
  // although b.txt in it contains "foo". The size is asserted because the next lines index the
  // list.
  ASSERT_EQ(preview.Files.size(), 1U);
  EXPECT_EQ(preview.Files[0].Path, "/m/a.txt");
  // Plain ASCII without a mark is reported as the code page.
  EXPECT_EQ(preview.Files[0].Encoding, TextEncoding::kCodePage936);
}

TEST(RunPreviewEncodingTest, EachRowCarriesItsFilesEncoding) {
  MemEnv env;
  env.WriteFile("/m/a.txt",
                "\xEF\xBB\xBF"
                "foo\r\n");
  env.WriteFile("/m/b.txt", Text("\xFE\xFF\0f\0o\0o\0\r\0\n", 12));
  // C4 would open a two-byte UTF-8 character, but E3 cannot continue one, so these bytes are not
  // UTF-8. The next file has no mark either and is known as UTF-8 by its bytes alone.
  env.WriteFile("/m/c.txt", "\xC4\xE3 foo\r\n");      // 你 in code page 936
  env.WriteFile("/m/d.txt", "\xE4\xBD\xA0 foo\r\n");  // 你 in UTF-8
  PreviewList preview;
  CountingNotices notices;
  const RunSettings settings = FooToBar("/m");
  RunContext run(env, settings, notices, nullptr, &preview);
  RunReplaceAll(run);
  // Each file holds a "foo", so each gets a row. Keyed by path, the comparison does not depend on
  // their order.
  std::map<Text, TextEncoding> encodings;
  for (const PreviewedFile& file : preview.Files) encodings[file.Path] = file.Encoding;
  EXPECT_EQ(encodings, (std::map<Text, TextEncoding>{{"/m/a.txt", TextEncoding::kUtf8},
                                                     {"/m/b.txt", TextEncoding::kUtf16Be},
                                                     {"/m/c.txt", TextEncoding::kCodePage936},
                                                     {"/m/d.txt", TextEncoding::kUtf8}}));
}

}  // namespace
}  // namespace quillane

namespace quillane {
namespace {

// A folder where nothing may be created (a folder without write rights):
// whatever a real run would create there stops it, and only that.
class NoCreationEnv final : public EnvWrapper {
 public:
  using EnvWrapper::EnvWrapper;
  class Locked final : public FolderWrapper {
   public:
    using FolderWrapper::FolderWrapper;
    // The one answer that differs from the wrapped folder. The files themselves carry no read-only
    // attribute, so an " R" in the rows below can come only from here.
    bool MayCreateEntries() override { return false; }
  };
  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<Locked>(*this, std::move(folder));
  }
};

TEST(RunPreviewReadOnlyTest, InAFolderWhereNothingMayBeCreatedWhatWouldBeWrittenIsReadOnly) {
  MemEnv memory;
  memory.WriteFile("/m/a.txt", "foo\r\n");   // a new version
  memory.WriteFile("/m/b.txt", "same\r\n");  // nothing at all
  memory.WriteFile("/m/c.txt", "FOO\r\n");   // a backup only
  memory.WriteFile("/m/d.txt", "same");      // its line break
  NoCreationEnv env(memory);
  PreviewList preview;
  CountingNotices notices;
  const RunSettings settings = FooToBar("/m");
  RunContext run(env, settings, notices, nullptr, &preview);
  ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  // b.txt has no row, since nothing would be written for it. c.txt is listed with 0 replacements
  // because its backup could not be created, and d.txt, which only lacks its last line break, gets
  // both marks as "0 L R".
  std::vector<Text> rows;
  for (const PreviewedFile& file : preview.Files) rows.push_back(RowOf(file));
  EXPECT_EQ(rows, (std::vector<Text>{"/m/a.txt 1 R", "/m/c.txt 0 R", "/m/d.txt 0 L R"}));
}

}  // namespace
}  // namespace quillane
