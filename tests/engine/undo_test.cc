// Runs that keep their old versions, and their undo, over the in-memory Env:
// a run and its undo give back the tree as it was, names, bytes, inodes,
// times and rights; runs are undone newest first; nothing changed since a
// run is ever written over; damaged, newer and escaping records are refused
// with nothing touched; only the last runs are kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/fault_env.h"
#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "platform/path.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "replace/undo_place.h"
#include "replace/undo_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {

using testing::CountingNotices;
using testing::FooToBar;

// Paths are written with "/"; the Env takes the host's separator.
Text OnHost(std::string_view path) {
  Text host(path);
  std::replace(host.begin(), host.end(), '/', kPathSeparator);
  return host;
}

const Text kTop = OnHost("/m/top");
const Text kUndoFolder = kTop + kPathSeparator + Text(kUndoFolderName);

Text Backup(std::string_view path) { return OnHost(path) + Text(kBackupSuffix); }

// Each file as a later look at it tells it: its bytes, and its stamp (inode,
// time) and permission bits, as the Env gives them.
using Tree = std::map<Text, std::tuple<Text, std::uint64_t, std::int64_t, std::uint32_t>>;

Tree TreeOf(MemEnv& env) {
  Tree tree;
  for (const Text& path : env.AllPaths()) {
    std::optional<Text> bytes = env.FileBytes(path);
    if (!bytes) continue;
    const std::size_t separator = path.rfind(kPathSeparator);
    std::shared_ptr<Folder> folder = env.OpenFolder(path.substr(0, separator));
    std::optional<FileStamp> stamp = folder->StampOf(path.substr(separator + 1));
    tree[path] = {*bytes, stamp->Inode, stamp->ModifiedSeconds, stamp->PermissionBits};
  }
  return tree;
}

RunSettings KeepingUndo(RunSettings settings) {
  settings.KeepUndo = true;
  return settings;
}

void RunOver(MemEnv& env, const RunSettings& settings) {
  CountingNotices notices;
  RunContext run(env, settings, notices);
  ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
}

UndoOutcome Undo(MemEnv& env, bool preview = false) { return UndoNewestRun(env, kTop, preview); }

struct RoundTripCase {
  const char* name;
  std::function<void(MemEnv&)> write_tree;
  std::function<void(RunSettings&)> settings;
  bool second_names;
  std::size_t open_file_limit;  // a small one makes batches of a few files
  friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

void LfAndCrLfFiles(MemEnv& env) {
  env.WriteFile(OnHost("/m/top/lf.txt"), "foo\nfoo two\n");
  env.WriteFile(OnHost("/m/top/crlf.ini"), "foo\r\nend\r\n");
  env.WriteFile(OnHost("/m/top/untouched.bat"), "nothing here\r\n");
  env.SetPermissionBits(OnHost("/m/top/lf.txt"), 0640);
}

void BackupsThereBefore(MemEnv& env) {
  LfAndCrLfFiles(env);
  env.WriteFile(Backup("/m/top/lf.txt"), "an older backup\r\n");
  env.WriteFile(Backup("/m/top/crlf.ini"), "another older one\r\n");
}

void SeveralFolders(MemEnv& env) {
  for (const char* folder : {"/m/top", "/m/top/one", "/m/top/one/two", "/m/top/three"}) {
    for (const char* name : {"/a.txt", "/b.ini", "/c.bat"}) {
      env.WriteFile(OnHost(std::string(folder) + name), std::string(folder) + " foo\r\n");
    }
  }
  env.WriteFile(Backup("/m/top/one/b.ini"), "older\r\n");
}

void Utf16Files(MemEnv& env) {
  // "foo\r\n" in UTF-16 LE with its mark, and in UTF-16 BE without LF after.
  env.WriteFile(OnHost("/m/top/le.txt"), Text("\xFF\xFE"
                                              "f\0o\0o\0\r\0\n\0",
                                              12));
  env.WriteFile(OnHost("/m/top/be.txt"), Text("\xFE\xFF\0f\0o\0o\0\n", 10));
  env.WriteFile(OnHost("/m/top/utf8.txt"),
                "\xEF\xBB\xBF"
                "foo \xE4\xB8\xAD\n");
}

const RoundTripCase kRoundTrips[] = {
    {"LfAndCrLfWithBackups", LfAndCrLfFiles, [](RunSettings&) {}, false, 1024},
    {"LfAndCrLfBackupsAsSecondNames", LfAndCrLfFiles, [](RunSettings&) {}, true, 1024},
    {"NoBackups", LfAndCrLfFiles, [](RunSettings& s) { s.KeepBackup = false; }, true, 1024},
    {"BackupsThereBefore", BackupsThereBefore, [](RunSettings&) {}, false, 1024},
    {"BackupsThereBeforeSecondNames", BackupsThereBefore, [](RunSettings&) {}, true, 1024},
    {"SeveralFoldersSmallBatches", SeveralFolders,
     [](RunSettings& s) { s.IncludeSubfolders = true; }, true, 40},
    {"Utf16AndUtf8", Utf16Files, [](RunSettings&) {}, false, 1024},
    {"IgnoringCase", LfAndCrLfFiles,
     [](RunSettings& s) {
       s.SearchText = "FOO";
       s.CaseSensitive = false;
     },
     true, 1024},
};

class UndoRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(UndoRoundTrip, RunThenUndoGivesBackTheTreeAsItWas) {
  const RoundTripCase& c = GetParam();
  MemEnv env;
  c.write_tree(env);
  if (c.second_names) env.GiveSecondNames();
  env.SetOpenFileLimit(c.open_file_limit);
  const Tree before = TreeOf(env);
  RunSettings settings = KeepingUndo(FooToBar(kTop));
  c.settings(settings);
  RunOver(env, settings);
  ASSERT_NE(TreeOf(env), before) << "the run changes nothing";

  const UndoOutcome preview = Undo(env, /*preview=*/true);
  const Tree after_run = TreeOf(env);
  const UndoOutcome outcome = Undo(env);
  ASSERT_TRUE(outcome.HadRun);
  EXPECT_EQ(TreeOf(env), before);
  EXPECT_FALSE(env.Exists(kUndoFolder));
  EXPECT_EQ(outcome.FilesLeft + outcome.BackupsLeft, 0u);
  EXPECT_GT(outcome.FilesBack, 0u);
  // The preview said what the undo did, and touched nothing.
  EXPECT_EQ(preview.FilesBack, outcome.FilesBack);
  EXPECT_EQ(preview.BackupsRemoved, outcome.BackupsRemoved);
  EXPECT_EQ(preview.BackupsRestored, outcome.BackupsRestored);
  EXPECT_GT(preview.KeptBytes, 0u);
  Undo(env, /*preview=*/true);
  EXPECT_FALSE(Undo(env).HadRun) << "a run undone twice";
  (void)after_run;
}

INSTANTIATE_TEST_SUITE_P(Trees, UndoRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(Undo, SeveralRunsAreUndoneNewestFirst) {
  MemEnv env;
  env.GiveSecondNames();
  BackupsThereBefore(env);
  const Tree before = TreeOf(env);
  RunOver(env, KeepingUndo(FooToBar(kTop)));
  const Tree after_first = TreeOf(env);
  RunSettings second = KeepingUndo(FooToBar(kTop));
  second.SearchText = "bar";
  second.ReplaceText = "baz";
  RunOver(env, second);

  std::vector<KeptRunSummary> runs = ListKeptRuns(env, kTop);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].Settings.SearchText, "bar");
  EXPECT_EQ(runs[1].Settings.SearchText, "foo");
  EXPECT_EQ(runs[1].Files, 2u);
  EXPECT_EQ(runs[1].Backups, 2u);

  EXPECT_EQ(Undo(env).Run, runs[0].Run);
  Tree after_undo = TreeOf(env);
  // The undo folder's own names aside, the tree is as the first run left it.
  std::erase_if(after_undo, [](const auto& file) { return file.first.starts_with(kUndoFolder); });
  Tree expected = after_first;
  std::erase_if(expected, [](const auto& file) { return file.first.starts_with(kUndoFolder); });
  EXPECT_EQ(after_undo, expected);
  EXPECT_EQ(Undo(env).Run, runs[1].Run);
  EXPECT_EQ(TreeOf(env), before);
}

// Stops after a given number of entries, and records what it was told.
class StoppingObserver final : public UndoObserver {
 public:
  explicit StoppingObserver(std::uint64_t stop_after) : stop_after_(stop_after) {}
  void OnEntryDone(std::uint64_t entries_done, TextView folder) override {
    told.emplace_back(entries_done, Text(folder));
  }
  bool ShouldStop() const override { return told.size() >= stop_after_; }
  std::vector<std::pair<std::uint64_t, Text>> told;

 private:
  std::uint64_t stop_after_;
};

// An undo stopped between two entries keeps what it put back, and the next
// one ends where one undo never stopped ends.
TEST(Undo, AStoppedUndoGoesOnWhereItStopped) {
  for (std::uint64_t stop_after : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(stop_after);
    MemEnv env;
    env.GiveSecondNames();
    BackupsThereBefore(env);
    const Tree before = TreeOf(env);
    RunOver(env, KeepingUndo(FooToBar(kTop)));
    StoppingObserver observer(stop_after);
    const UndoOutcome stopped = UndoNewestRun(env, kTop, /*preview=*/false, &observer);
    EXPECT_TRUE(stopped.Stopped);
    EXPECT_EQ(stopped.Items.size(), stop_after);
    for (std::size_t i = 0; i < observer.told.size(); ++i) {
      EXPECT_EQ(observer.told[i].first, i + 1);
      EXPECT_EQ(observer.told[i].second, kTop);
    }
    ASSERT_EQ(ListKeptRuns(env, kTop).size(), 1u);
    const UndoOutcome rest = Undo(env);
    EXPECT_FALSE(rest.Stopped);
    EXPECT_EQ(stopped.FilesBack + rest.FilesBack, 2u);
    EXPECT_EQ(stopped.BackupsRestored + rest.BackupsRestored, 2u);
    EXPECT_EQ(TreeOf(env), before);
  }
}

// An undo cut short at any removal of its run's records and old versions
// (the files all back by then) is finished by the next: nothing of the run
// is left, and the undo folder goes.
TEST(Undo, AnUndoCutShortWhileItRemovesItsRunIsFinishedByTheNext) {
  std::vector<Text> kept_names;
  {
    MemEnv env;
    BackupsThereBefore(env);
    RunOver(env, KeepingUndo(FooToBar(kTop)));
    for (const Text& path : env.AllPaths()) {
      if (path.starts_with(kUndoFolder + kPathSeparator)) kept_names.push_back(path);
    }
  }
  ASSERT_GT(kept_names.size(), 2u);  // a record, its end and old versions
  for (const Text& cut_at : kept_names) {
    SCOPED_TRACE(cut_at);
    MemEnv env;
    BackupsThereBefore(env);
    const Tree before = TreeOf(env);
    RunOver(env, KeepingUndo(FooToBar(kTop)));
    FaultEnv faults(env);
    faults.FailOn(FaultEnv::Operation::kCommit, cut_at);
    EXPECT_THROW(UndoNewestRun(faults, kTop, /*preview=*/false), FileError);
    for (int undo = 0; Undo(env).HadRun; ++undo) ASSERT_LT(undo, 1);
    EXPECT_EQ(TreeOf(env), before);
    EXPECT_FALSE(env.Exists(kUndoFolder));
  }
}

// Anything another program did after the run is kept as it did it, and
// reported; the rest of the run is undone.
TEST(Undo, WhatChangedSinceTheRunIsLeftAndReported) {
  struct Change {
    const char* name;
    std::function<void(MemEnv&)> change;
    Text path;
    UndoAction reported;
  };
  const Change kChanges[] = {
      {"FileEdited", [](MemEnv& env) { env.WriteFile(OnHost("/m/top/lf.txt"), "edited\n"); },
       OnHost("/m/top/lf.txt"), UndoAction::kFileChanged},
      {"FileRemoved", [](MemEnv& env) { env.Remove(OnHost("/m/top/lf.txt")); },
       OnHost("/m/top/lf.txt"), UndoAction::kFileChanged},
      {"BackupEdited", [](MemEnv& env) { env.WriteFile(Backup("/m/top/lf.txt"), "mine\n"); },
       Backup("/m/top/lf.txt"), UndoAction::kBackupLeft},
      {"KeptVersionRemoved",
       [](MemEnv& env) {
         for (const Text& path : env.AllPaths()) {
           if (path.starts_with(kUndoFolder + kPathSeparator + "kept-") &&
               env.FileBytes(path) == "foo\nfoo two\n") {
             env.Remove(path);
           }
         }
       },
       OnHost("/m/top/lf.txt"), UndoAction::kKeptVersionGone},
  };
  for (const Change& c : kChanges) {
    SCOPED_TRACE(c.name);
    MemEnv env;
    LfAndCrLfFiles(env);
    const Tree before = TreeOf(env);
    RunOver(env, KeepingUndo(FooToBar(kTop)));
    c.change(env);
    Tree expected = TreeOf(env);
    const std::optional<Text> changed = env.FileBytes(c.path);

    const UndoOutcome outcome = Undo(env);
    ASSERT_TRUE(outcome.HadRun);
    EXPECT_EQ(env.FileBytes(c.path), changed) << "a change since the run was written over";
    auto reported = std::find_if(outcome.Items.begin(), outcome.Items.end(),
                                 [&](const UndoItem& item) { return item.Path == c.path; });
    ASSERT_NE(reported, outcome.Items.end());
    EXPECT_EQ(reported->Action, c.reported);
    // Every other file of the run is back.
    EXPECT_EQ(env.FileBytes(OnHost("/m/top/crlf.ini")), "foo\r\nend\r\n");
    EXPECT_EQ(TreeOf(env).count(OnHost("/m/top/crlf.ini")), 1u);
    EXPECT_EQ(TreeOf(env).at(OnHost("/m/top/crlf.ini")), before.at(OnHost("/m/top/crlf.ini")));
    EXPECT_FALSE(env.Exists(Backup("/m/top/crlf.ini")));
    EXPECT_FALSE(env.Exists(kUndoFolder));
  }
}

TEST(Undo, ARunWithoutKeepingLeavesNothingToUndo) {
  MemEnv env;
  LfAndCrLfFiles(env);
  RunOver(env, FooToBar(kTop));
  EXPECT_FALSE(env.Exists(kUndoFolder));
  const Tree after = TreeOf(env);
  EXPECT_FALSE(Undo(env).HadRun);
  EXPECT_EQ(TreeOf(env), after);
}

TEST(Undo, APreviewOfARunKeepsNothing) {
  MemEnv env;
  LfAndCrLfFiles(env);
  CountingNotices notices;
  RunSettings settings = KeepingUndo(FooToBar(kTop));
  PreviewList preview;
  RunContext run(env, settings, notices, nullptr, &preview);
  RunReplaceAll(run);
  EXPECT_FALSE(env.Exists(kUndoFolder));
}

const Text kStateFolder = OnHost("/home/u/.local/state/quillane");

// A top folder that cannot hold the undo folder, with its files, and the
// user's state folder.
void ReadOnlyTopFolder(MemEnv& env) {
  env.AddFolder(kTop, kAttrReadOnly);
  BackupsThereBefore(env);
  env.WriteFile(OnHost("/m/top/sub/deep.txt"), "foo below\n");
  env.SetStateFolder(kStateFolder);
}

Text StateUndoFolder(MemEnv& env, TextView top) {
  std::shared_ptr<Folder> folder = env.OpenFolder(top);
  return kStateFolder + kPathSeparator + StateUndoFolderName(*folder).value();
}

// Its runs are kept in the state folder, under a name of the top folder's
// own: listed, undone to the tree as it was, and gone from there with the
// last of them.
TEST(Undo, ATopFolderThatCannotHoldTheUndoFolderKeepsItsRunsInTheStateFolder) {
  MemEnv env;
  ReadOnlyTopFolder(env);
  const Tree before = TreeOf(env);
  RunOver(env, KeepingUndo(FooToBar(kTop, /*include_subfolders=*/true)));
  EXPECT_FALSE(env.Exists(kUndoFolder));
  const Text kept_in = StateUndoFolder(env, kTop);
  EXPECT_TRUE(env.Exists(kept_in + kPathSeparator + UndoRecordName(1, 1)));
  EXPECT_EQ(*env.FileBytes(OnHost("/m/top/sub/deep.txt")), "bar below\r\n");
  ASSERT_EQ(ListKeptRuns(env, kTop).size(), 1u);
  EXPECT_EQ(ListKeptRuns(env, kTop)[0].Files, 3u);

  const UndoOutcome undone = Undo(env);
  EXPECT_TRUE(undone.HadRun);
  EXPECT_EQ(undone.FilesBack, 3u);
  EXPECT_EQ(undone.BackupsRestored, 2u);
  EXPECT_EQ(undone.BackupsRemoved, 1u);
  EXPECT_EQ(TreeOf(env), before);
  EXPECT_FALSE(env.Exists(kept_in));
  EXPECT_TRUE(env.Exists(kStateFolder));
  EXPECT_FALSE(Undo(env).HadRun);
}

// Without a state folder such a run keeps nothing, and rewrites its files
// all the same.
TEST(Undo, WithoutAStateFolderARunThatCannotKeepKeepsNothing) {
  MemEnv env;
  ReadOnlyTopFolder(env);
  env.SetStateFolder("");
  RunOver(env, KeepingUndo(FooToBar(kTop, /*include_subfolders=*/true)));
  EXPECT_EQ(*env.FileBytes(OnHost("/m/top/sub/deep.txt")), "bar below\r\n");
  EXPECT_TRUE(ListKeptRuns(env, kTop).empty());
  EXPECT_FALSE(Undo(env).HadRun);
  EXPECT_FALSE(env.Exists(kStateFolder));
}

// The state folder knows a folder by which folder it is, not by its path: a
// folder renamed keeps its runs, one put in its place has none.
TEST(Undo, TheStateFolderKnowsAFolderNotItsPath) {
  MemEnv env;
  ReadOnlyTopFolder(env);
  RunOver(env, KeepingUndo(FooToBar(kTop)));
  const Text renamed = OnHost("/m/renamed");
  env.Rename(kTop, renamed);
  env.AddFolder(kTop, kAttrReadOnly);
  env.WriteFile(OnHost("/m/top/lf.txt"), "bar\r\nbar two\r\n");
  EXPECT_TRUE(ListKeptRuns(env, kTop).empty());
  EXPECT_FALSE(Undo(env).HadRun);
  EXPECT_EQ(*env.FileBytes(OnHost("/m/top/lf.txt")), "bar\r\nbar two\r\n");

  ASSERT_EQ(ListKeptRuns(env, renamed).size(), 1u);
  const UndoOutcome undone = UndoNewestRun(env, renamed, /*preview=*/false);
  EXPECT_EQ(undone.FilesBack, 2u);
  EXPECT_EQ(*env.FileBytes(OnHost("/m/renamed/lf.txt")), "foo\nfoo two\n");
}

TEST(Undo, TheLastTenRunsAreKept) {
  MemEnv env;
  LfAndCrLfFiles(env);
  RunSettings there = KeepingUndo(FooToBar(kTop));
  RunSettings back = there;
  std::swap(back.SearchText, back.ReplaceText);
  for (int run = 0; run < 11; ++run) RunOver(env, run % 2 == 0 ? there : back);
  std::vector<KeptRunSummary> runs = ListKeptRuns(env, kTop);
  ASSERT_EQ(runs.size(), kKeptRuns);
  EXPECT_EQ(runs.front().Run, 11u);
  EXPECT_EQ(runs.back().Run, 2u);
  // No old version of the dropped run is left behind.
  for (const Text& path : env.AllPaths()) {
    EXPECT_FALSE(path.starts_with(kUndoFolder + kPathSeparator + "kept-000001-")) << path;
  }
  for (std::size_t undo = 0; undo < kKeptRuns; ++undo) ASSERT_TRUE(Undo(env).HadRun);
  // Back to where the first run left the files: "bar".
  EXPECT_EQ(env.FileBytes(OnHost("/m/top/lf.txt")), "bar\r\nbar two\r\n");
  EXPECT_FALSE(Undo(env).HadRun);
}

// The undo folder is no folder of the run's: never listed, scanned or
// counted, whatever names its files have.
TEST(Undo, TheUndoFolderIsNeverScanned) {
  MemEnv env;
  LfAndCrLfFiles(env);
  env.WriteFile(kUndoFolder + OnHost("/looks.txt"), "foo\n");
  CountingNotices notices;
  RunSettings settings = KeepingUndo(FooToBar(kTop, /*include_subfolders=*/true));
  RunContext run(env, settings, notices);
  RunReplaceAll(run);
  EXPECT_EQ(run.tallies().TxtCount, 1u);
  EXPECT_EQ(env.FileBytes(kUndoFolder + OnHost("/looks.txt")), "foo\n");
  // Only the run's own look at its records lists it, never with a mask of
  // the run's.
  for (const Text& pattern : env.EnumeratedPatterns()) {
    if (!pattern.starts_with(kUndoFolder)) continue;
    EXPECT_EQ(pattern, kUndoFolder + kPathSeparator + "*");
  }
}

// A record that cannot be trusted is refused before anything is touched.
TEST(Undo, RecordsThatCannotBeTrustedAreRefused) {
  struct BadRecord {
    const char* name;
    std::function<Text(const Text& record)> spoil;
  };
  const BadRecord kBadRecords[] = {
      {"Truncated", [](const Text& record) { return record.substr(0, record.size() / 2); }},
      {"ByteChanged",
       [](const Text& record) {
         Text spoiled = record;
         spoiled[spoiled.size() / 2] ^= 1;
         return spoiled;
       }},
      {"NewerVersion",
       [](const Text& record) {
         return "quillane-undo-record 3\n" + record.substr(record.find('\n') + 1);
       }},
      {"PathOutside",
       [](const Text&) {
         UndoBatchRecord record;
         record.Header.Run = 1;
         record.Header.Batch = 2;
         record.Entries.push_back(
             {UndoEntry::Kind::kFile, "../outside.txt", KeptVersionName(1, 1), {}, {}});
         return FormatUndoRecord(record);
       }},
      {"AbsolutePath",
       [](const Text&) {
         UndoBatchRecord record;
         record.Header.Run = 1;
         record.Header.Batch = 2;
         record.Entries.push_back({UndoEntry::Kind::kBackupCreated, "/etc/passwd", "", {}, {}});
         return FormatUndoRecord(record);
       }},
  };
  for (const BadRecord& bad : kBadRecords) {
    SCOPED_TRACE(bad.name);
    MemEnv env;
    LfAndCrLfFiles(env);
    env.WriteFile(OnHost("/m/outside.txt"), "not the run's\n");
    // Two batches, so that the spoilt record is not the last one, which a
    // crash before its barrier may leave torn.
    env.SetOpenFileLimit(40);
    for (int i = 0; i < 8; ++i) {
      env.WriteFile(OnHost("/m/top/more" + std::to_string(i) + ".txt"), "foo\n");
    }
    RunOver(env, KeepingUndo(FooToBar(kTop)));
    const Text first = kUndoFolder + kPathSeparator + UndoRecordName(1, 1);
    ASSERT_TRUE(env.Exists(kUndoFolder + kPathSeparator + UndoRecordName(1, 2)));
    env.WriteFile(first, bad.spoil(*env.FileBytes(first)));
    const Tree spoilt = TreeOf(env);
    try {
      Undo(env);
      ADD_FAILURE() << "undone";
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kReadFailed);
      EXPECT_NE(error.message().find(Text(kUndoFolderName)), Text::npos) << error.message();
    }
    EXPECT_EQ(TreeOf(env), spoilt) << "something was touched";
  }
}

// While one program holds the folder's undo records (a run keeping versions,
// or an undo), another's undo is refused: no file goes back twice.
TEST(Undo, ASecondUndoAtOnceIsRefused) {
  MemEnv env;
  LfAndCrLfFiles(env);
  RunOver(env, KeepingUndo(FooToBar(kTop)));
  std::shared_ptr<Folder> undo_folder = env.OpenFolder(kUndoFolder);
  ASSERT_TRUE(undo_folder->TakeExclusiveLock(false));
  const Tree held = TreeOf(env);
  EXPECT_THROW(Undo(env), FileError);
  EXPECT_EQ(TreeOf(env), held);
  undo_folder.reset();
  EXPECT_TRUE(Undo(env).HadRun);
}

// A full disk while an old version is copied stops the run at that file:
// every file is old or new, none half written, and the undo takes back
// exactly those that are new.
TEST(Undo, ACopyThatRunsOutOfRoomStopsTheRun) {
  MemEnv env;
  env.RefuseLinks();  // another file system: the old versions are copied
  const Text kFiles[] = {OnHost("/m/top/a.txt"), OnHost("/m/top/b.txt"), OnHost("/m/top/c.txt")};
  for (const Text& file : kFiles) env.WriteFile(file, "foo " + file + "\n");
  const Tree before = TreeOf(env);
  FaultEnv faults(env);
  faults.FailWritesAfter(kUndoFolder + kPathSeparator + KeptVersionName(1, 2), 3);
  CountingNotices notices;
  RunSettings settings = KeepingUndo(FooToBar(kTop));
  RunContext run(faults, settings, notices);
  try {
    RunReplaceAll(run);
    ADD_FAILURE() << "the run went on without the file's old version";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kWriteFailed);
  }
  int new_files = 0;
  for (const Text& file : kFiles) {
    const Text now = *env.FileBytes(file);
    const Text old_bytes = std::get<0>(before.at(file));
    ASSERT_TRUE(now == old_bytes || now == "bar " + file + "\r\n") << now;
    new_files += now != old_bytes;
  }
  EXPECT_LT(new_files, 3);
  while (Undo(env).HadRun) {
  }
  // A copy put back is the old bytes with the old rights, in a file of its
  // own: another inode.
  auto bytes_and_rights = [](const Tree& tree) {
    std::map<Text, std::pair<Text, std::uint32_t>> kept;
    for (const auto& [path, file] : tree) kept[path] = {std::get<0>(file), std::get<3>(file)};
    return kept;
  };
  EXPECT_EQ(bytes_and_rights(TreeOf(env)), bytes_and_rights(before));
}

// A version kept as a copy (no links: another file system) comes back with
// its bytes, its rights and its own time; only its inode is another.
TEST(Undo, ACopyComesBackWithItsOwnTime) {
  MemEnv env;
  env.RefuseLinks();
  BackupsThereBefore(env);
  env.SetModifiedTime(OnHost("/m/top/lf.txt"), 1'000'000'000);
  env.SetModifiedTime(Backup("/m/top/crlf.ini"), 1'100'000'000);
  const Tree before = TreeOf(env);
  RunOver(env, KeepingUndo(FooToBar(kTop)));
  EXPECT_NE(std::get<2>(TreeOf(env).at(OnHost("/m/top/lf.txt"))), 1'000'000'000);
  ASSERT_EQ(Undo(env).FilesBack, 2u);
  Tree after = TreeOf(env);
  ASSERT_EQ(after.size(), before.size());
  for (auto& [path, file] : after) {
    SCOPED_TRACE(path);
    ASSERT_EQ(before.count(path), 1u);
    const auto& [bytes, inode, time, rights] = before.at(path);
    EXPECT_EQ(std::get<0>(file), bytes);
    EXPECT_EQ(std::get<2>(file), time);
    EXPECT_EQ(std::get<3>(file), rights);
  }
}

}  // namespace
}  // namespace quillane
