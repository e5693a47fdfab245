// A run and its undo on the Windows host: the run keeps its old versions in
// a hidden ".quillane-undo" (or, where the folder cannot hold it, below
// %LOCALAPPDATA%\Quillane), and the undo gives every file back as it was:
// the same file (its index), its bytes, attribute word and last-write time;
// a file edited since keeps its edit.

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "platform/env.h"
#include "platform/wide_path_windows.h"
#include "replace/replace_run.h"
#include "replace/undo_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"
#include "tests/support/scratch_folder.h"
#include "tests/support/windows_files.h"
#include "tests/windows/undo_tree_windows.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using testing::AttributesOf;
using testing::HostPath;
using testing::KeepingUndo;
using testing::ReadBytes;
using testing::RunThisProgramAgain;
using testing::ScratchFolder;
using testing::SetOldTime;
using testing::TreeOf;
using testing::WriteBytes;

constexpr TextView kBackup = "\xE5\xA4\x87\xE4\xBB\xBD";  // 备份
constexpr TextView kUndoFolder = ".quillane-undo";

Text TextOf(const fs::path& path) {
  const std::u8string name = path.u8string();
  return Text(name.begin(), name.end());
}

void RunToTheEnd(const RunSettings& settings) {
  testing::CountingNotices notices;
  RunContext run(Env::Default(), settings, notices);
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
}

TEST(WindowsUndo, ARunKeepsItsVersionsHiddenAndTheUndoGivesEveryFileBack) {
  for (const bool keep_backup : {true, false}) {
    SCOPED_TRACE(keep_backup ? "with backups" : "without backups");
    ScratchFolder root("undo");
    WriteUndoTree(root);
    const auto before = TreeOf(root);
    RunToTheEnd(KeepingUndo(root.text(), keep_backup));

    const DWORD kept = AttributesOf(root / kUndoFolder);
    ASSERT_NE(kept, INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(kept & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_TRUE(kept & FILE_ATTRIBUTE_HIDDEN);
    const std::vector<KeptRunSummary> runs = ListKeptRuns(Env::Default(), root.text());
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].Files, 5u);  // untouched.txt too: its LF becomes CR LF
    EXPECT_EQ(runs[0].Backups, keep_backup ? 4u : 0u);
    EXPECT_EQ(ReadBytes(root / "lf.txt"), "bar\r\nbar two\r\n");

    const UndoOutcome outcome = UndoNewestRun(Env::Default(), root.text(), /*preview=*/false);
    EXPECT_EQ(outcome.FilesBack, 5u);
    EXPECT_EQ(outcome.FilesLeft, 0u);
    EXPECT_EQ(outcome.BackupsRemoved, keep_backup ? 3u : 0u);
    EXPECT_EQ(outcome.BackupsRestored, keep_backup ? 1u : 0u);
    EXPECT_EQ(TreeOf(root), before);
    EXPECT_EQ(AttributesOf(root / kUndoFolder), INVALID_FILE_ATTRIBUTES) << "goes when empty";
    EXPECT_TRUE(ListKeptRuns(Env::Default(), root.text()).empty());
  }
}

TEST(WindowsUndo, AFileEditedSinceTheRunKeepsItsEditAndIsReported) {
  ScratchFolder root("undo-edit");
  WriteUndoTree(root);
  const auto before = TreeOf(root);
  RunToTheEnd(KeepingUndo(root.text(), /*keep_backup=*/true));
  WriteBytes(root / "lf.txt", "my own edit\r\n");

  const UndoOutcome preview = UndoNewestRun(Env::Default(), root.text(), /*preview=*/true);
  EXPECT_EQ(preview.FilesLeft, 1u);
  EXPECT_EQ(ReadBytes(root / "crlf.ini"), "bar\r\n") << "a preview touches nothing";

  const UndoOutcome outcome = UndoNewestRun(Env::Default(), root.text(), /*preview=*/false);
  EXPECT_EQ(outcome.FilesBack, 4u);
  EXPECT_EQ(outcome.FilesLeft, 1u);
  bool reported = false;
  for (const UndoItem& item : outcome.Items) {
    if (item.Path == root / "lf.txt") reported = item.Action == UndoAction::kFileChanged;
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(ReadBytes(root / "lf.txt"), "my own edit\r\n");
  // Its backup stays, the one old version of it left.
  EXPECT_EQ(ReadBytes(root / ("lf.txt" + Text(kBackup))), "foo\r\nfoo two\r\n");
  const auto after = TreeOf(root);
  for (const char* name : {"crlf.ini", "had-backup.bat", "sub\\le.txt"}) {
    EXPECT_EQ(after.at(name), before.at(name)) << name;
  }
  EXPECT_EQ(after.count("crlf.ini" + Text(kBackup)), 0u);
  EXPECT_EQ(AttributesOf(root / kUndoFolder), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsUndo, RunsAreUndoneNewestFirst) {
  ScratchFolder root("undo-two");
  WriteUndoTree(root);
  const auto before = TreeOf(root);
  RunToTheEnd(KeepingUndo(root.text(), /*keep_backup=*/false));
  RunSettings second = KeepingUndo(root.text(), /*keep_backup=*/false);
  second.SearchText = "bar";
  second.ReplaceText = "baz";
  RunToTheEnd(second);
  ASSERT_EQ(ListKeptRuns(Env::Default(), root.text()).size(), 2u);

  EXPECT_EQ(UndoNewestRun(Env::Default(), root.text(), false).FilesBack, 4u);
  EXPECT_EQ(ReadBytes(root / "lf.txt"), "bar\r\nbar two\r\n");
  EXPECT_EQ(UndoNewestRun(Env::Default(), root.text(), false).FilesBack, 5u);
  EXPECT_EQ(TreeOf(root), before);
  EXPECT_FALSE(UndoNewestRun(Env::Default(), root.text(), false).HadRun);
}

// A file of two names cannot lend its old version a third: the run keeps a
// copy, which comes back with the file's bytes and last-write time, as a new
// file; the other name keeps the old file as it was.
TEST(WindowsUndo, AFileOfTwoNamesIsKeptAsACopyWithItsTime) {
  ScratchFolder root("undo-copy");
  WriteBytes(root / "a.txt", "foo\r\n");
  SetOldTime(root / "a.txt");
  ASSERT_TRUE(CreateHardLinkW(HostPath(root / "other.dat").c_str(),
                              HostPath(root / "a.txt").c_str(), nullptr));
  const auto before = TreeOf(root);
  RunToTheEnd(KeepingUndo(root.text(), /*keep_backup=*/false));
  ASSERT_EQ(ReadBytes(root / "a.txt"), "bar\r\n");

  const UndoOutcome outcome = UndoNewestRun(Env::Default(), root.text(), /*preview=*/false);
  EXPECT_EQ(outcome.FilesBack, 1u);
  const auto after = TreeOf(root);
  const auto& [bytes, index, attributes, written] = after.at("a.txt");
  EXPECT_EQ(bytes, "foo\r\n");
  EXPECT_EQ(written, std::get<3>(before.at("a.txt")));
  EXPECT_NE(index, std::get<1>(before.at("a.txt"))) << "a copy is a file of its own";
  EXPECT_EQ(after.at("other.dat"), before.at("other.dat"));
  EXPECT_EQ(AttributesOf(root / kUndoFolder), INVALID_FILE_ATTRIBUTES);
}

// Points LOCALAPPDATA somewhere else for as long as it lives.
class LocalAppDataAt {
 public:
  explicit LocalAppDataAt(const Text& path) {
    DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size > 0) {
      std::wstring value(size, L'\0');
      value.resize(GetEnvironmentVariableW(L"LOCALAPPDATA", value.data(), size));
      saved_ = value;
    }
    SetEnvironmentVariableW(L"LOCALAPPDATA", WideFromUtf8(path).c_str());
  }
  ~LocalAppDataAt() {
    SetEnvironmentVariableW(L"LOCALAPPDATA", saved_ ? saved_->c_str() : nullptr);
  }

 private:
  std::optional<std::wstring> saved_;
};

// A top folder that cannot hold the undo folder (a file has its name) keeps
// the run's versions in the user's state folder, keyed by the folder, and
// the undo finds them there.
TEST(WindowsUndo, ATopFolderThatCannotHoldThemUsesTheStateFolder) {
  ScratchFolder state("undo-state");
  ScratchFolder root("undo-top");
  const LocalAppDataAt local_app_data(state / "profile");
  WriteBytes(root / kUndoFolder, "in the way");
  WriteBytes(root / "a.txt", "foo\r\n");
  SetOldTime(root / "a.txt");
  const auto before = TreeOf(root);
  RunToTheEnd(KeepingUndo(root.text(), /*keep_backup=*/false));
  EXPECT_EQ(ReadBytes(root / "a.txt"), "bar\r\n");

  const Text state_folder = state / "profile\\Quillane";
  std::vector<Text> kept;
  for (const fs::directory_entry& entry :
       fs::directory_iterator(fs::path(HostPath(state_folder)))) {
    kept.push_back(TextOf(entry.path().filename()));
  }
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].starts_with("undo-")) << kept[0];
  ASSERT_EQ(ListKeptRuns(Env::Default(), root.text()).size(), 1u);

  const UndoOutcome outcome = UndoNewestRun(Env::Default(), root.text(), /*preview=*/false);
  EXPECT_EQ(outcome.FilesBack, 1u);
  EXPECT_EQ(TreeOf(root), before);
  EXPECT_EQ(AttributesOf(state_folder + "\\" + kept[0]), INVALID_FILE_ATTRIBUTES);
}

// The lock of a folder's undo records holds across processes: another
// program is refused it while this one holds it, and gets it once this one
// lets go. Run again as that other program, the case takes the lock itself
// and ends the process at once with what it found: kTaken, kRefused, or
// kNoFolder when it could not reach the undo folder.
constexpr DWORD kTaken = 11;
constexpr DWORD kRefused = 10;
constexpr DWORD kNoFolder = 12;
TEST(WindowsUndo, TheLockOfTheUndoFolderHoldsAcrossProcesses) {
  constexpr wchar_t kProbe[] = L"QUILLANE_TEST_LOCK_PROBE";
  wchar_t probe[4096];
  const DWORD probe_length = GetEnvironmentVariableW(kProbe, probe, 4096);
  if (probe_length > 0 && probe_length < 4096) {
    std::shared_ptr<Folder> top =
        Env::Default().OpenFolder(Utf8FromWide(std::wstring_view(probe, probe_length)));
    std::shared_ptr<Folder> undo = top ? top->OpenPrivateSubfolder(kUndoFolder, false) : nullptr;
    ExitProcess(!undo ? kNoFolder : undo->TakeExclusiveLock(false) ? kTaken : kRefused);
  }
  ScratchFolder root("undo-lock");
  std::shared_ptr<Folder> top = Env::Default().OpenFolder(root.text());
  ASSERT_TRUE(top);
  std::shared_ptr<Folder> undo = top->OpenPrivateSubfolder(kUndoFolder, true);
  ASSERT_TRUE(undo);
  ASSERT_TRUE(undo->TakeExclusiveLock(false));
  const char* self = "WindowsUndo.TheLockOfTheUndoFolderHoldsAcrossProcesses";
  EXPECT_EQ(RunThisProgramAgain(kProbe, root.text(), self), kRefused);
  undo.reset();
  EXPECT_EQ(RunThisProgramAgain(kProbe, root.text(), self), kTaken);
}

}  // namespace
}  // namespace quillane
