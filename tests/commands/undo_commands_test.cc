// The undo command against a fake window, over the in-memory Env: what the
// undo window is shown, what the undo puts back, the summary after it, and
// an undo stopped by the progress box's cancel.

#include "commands/undo_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/mem_env.h"
#include "replace/file_rewrite.h"
#include "tests/commands/fake_form.h"

namespace quillane {
namespace {

using testing::FakeForm;

// Each fixture test that has something to undo first runs a real replace through ReplaceAll, then
// calls UndoFromForm and compares the folder with a snapshot taken before the replace. The fake
// form supplies the input, hosts the runs and keeps a log; the fake undo window writes to that
// same log, so one list shows the order of runs, window and summary box. The window's answer has
// to be set before UndoFromForm is called. Expected texts are written in UTF-8 and go through Cp,
// since the program's own texts are in another encoding.
Text Cp(std::string_view utf8) { return TextFromUtf8(utf8); }

// Gives the log entry expected for a summary box. Only the message is converted; the title
// constant is used as it is.
std::string SummaryBox(std::string_view utf8_text) {
  return "box [" + Text(kSummaryTitle) + "] " + Cp(utf8_text) + " (no icon)";
}

class FakeUndoWindow final : public UndoWindow {
 public:
  explicit FakeUndoWindow(FakeForm& form) : form_(form) {}
  UndoChoice ShowUndo(UndoPreview& preview) override {
    form_.log.push_back("undo window");
    // Keeps a copy, so a test can still read the preview after the command has returned.
    shown.push_back(preview);
    return choice;
  }
  std::vector<UndoPreview> shown;
  // Tests that must leave the folder alone set kClose; otherwise the undo goes ahead.
  UndoChoice choice = UndoChoice::kUndo;

 private:
  FakeForm& form_;
};

// The rows' cells, sorted: the order within files and within backups is the run's.
std::vector<std::string> Cells(const std::vector<UndoRow>& rows) {
  std::vector<std::string> cells;
  for (const UndoRow& row : rows) {
    cells.push_back(UndoCellText(row, UndoColumn::kPath) + "|" +
                    UndoCellText(row, UndoColumn::kAction));
  }
  std::sort(cells.begin(), cells.end());
  return cells;
}

// Held as a Text so that a path literal can be joined to it with +.
const Text kBackup(kBackupSuffix);

// The bytes of every file below /d but the undo folder's.
std::map<Text, Text> Files(MemEnv& env) {
  std::map<Text, Text> files;
  for (const Text& path : env.AllPaths()) {
    // The undo folder comes and goes with a run, so counting it would make the folder differ from
    // its snapshot for reasons other than the user's files.
    if (path.find(kUndoFolderName) != Text::npos) continue;
    if (std::optional<Text> bytes = env.FileBytes(path)) files[path] = *bytes;
  }
  return files;
}

// The files cover three outcomes of a replace with backups: a.txt gets a new backup, which an undo
// deletes; b.ini has an older backup, which an undo must restore; c.bat has no match and must
// never show up in the preview.
class UndoFromFormTest : public ::testing::Test {
 protected:
  UndoFromFormTest() {
    env_.WriteFile("/d/a.txt", "foo\r\n");
    env_.WriteFile("/d/b.ini", "foo foo\r\n");
    env_.WriteFile("/d/b.ini" + kBackup, "an older backup\r\n");
    env_.WriteFile("/d/c.bat", "nothing\r\n");
    form_.texts = {{FormComboBox::kSearch, "foo"},
                   {FormComboBox::kReplace, "bar"},
                   {FormComboBox::kFolder, "/d"}};
    form_.checked = {FormCheckBox::kCaseSensitive, FormCheckBox::kKeepBackup};
    // Has to come after the last WriteFile and before any replace, as this is the state an undo is
    // measured against.
    before_ = Files(env_);
  }
  // Clears the log and lists so that a test sees only what the undo adds. The progress titles
  // stay, which is why the first test expects the replace's title ahead of the undo's two.
  void ReplaceAll() {
    ReplaceAllFromForm(form_, env_, form_);
    form_.log.clear();
    form_.lists.clear();
  }

  MemEnv env_;
  FakeForm form_;
  // Holds a reference to form_, so it must be declared after it.
  FakeUndoWindow window_{form_};
  std::map<Text, Text> before_;
};

TEST_F(UndoFromFormTest, ShowsTheUndoThenPutsTheFolderBackAndSummarises) {
  EXPECT_FALSE(HasRunToUndo(env_, "/d"));
  ReplaceAll();
  // Without this check, a replace that changed nothing would let the later comparison with before_
  // pass.
  ASSERT_NE(Files(env_), before_);
  EXPECT_TRUE(HasRunToUndo(env_, "/d"));

  UndoFromForm(form_, window_, env_, form_);

  const std::string summary =
      "已撤销 2 个文件\r\n0 个文件在替换后已改动，未撤销\r\n删除备份 1 个，还原备份 1 个";
  // Two hosted runs: the first only looks and fills the preview, the second, after the window's
  // answer, does the undo.
  EXPECT_EQ(form_.log, (std::vector<std::string>{"busy on", "host run", "run ended", "busy off",
                                                 "undo window", "busy on", "host run", "run ended",
                                                 "busy off", SummaryBox(summary)}));
  // The look and the undo itself say so in the progress box; the run before
  // them did not.
  EXPECT_EQ(form_.progress_titles,
            (std::vector<Text>{Text(kProgressTitle), Text(kUndoProgressTitle),
                               Text(kUndoProgressTitle)}));
  ASSERT_EQ(window_.shown.size(), 1u);
  const UndoPreview& shown = window_.shown[0];
  EXPECT_EQ(Cells(shown.Rows), (std::vector<std::string>{
                                   "a.txt|" + Cp("还原"),
                                   "a.txt" + kBackup + "|" + Cp("删除备份"),
                                   "b.ini|" + Cp("还原"),
                                   "b.ini" + kBackup + "|" + Cp("还原备份"),
                               }));
  // Searched by path because the order of rows is not fixed.
  const auto a = std::find_if(shown.Rows.begin(), shown.Rows.end(),
                              [](const UndoRow& row) { return row.RelativePath == "a.txt"; });
  ASSERT_NE(a, shown.Rows.end());
  EXPECT_EQ(a->FilePath, "/d/a.txt");
  EXPECT_EQ(a->FolderPath, "/d");
  EXPECT_EQ(UndoPreviewSummary(shown.Outcome),
            Cp("预览：未改动任何文件\r\n") + Cp(summary) + Cp("\r\n旧版本共占 ") +
                std::to_string(shown.Outcome.KeptBytes) + Cp(" 字节"));
  // 5 + 9 + 17 = 31 bytes: the two files as they were and the older backup. The new backup of
  // a.txt adds nothing, as undo deletes it.
  EXPECT_EQ(shown.Outcome.KeptBytes, Text("foo\r\nfoo foo\r\nan older backup\r\n").size());
  EXPECT_EQ(Files(env_), before_);
  EXPECT_FALSE(HasRunToUndo(env_, "/d"));
  EXPECT_TRUE(form_.lists.empty());
}

// The undo window describes the run it takes back with the run's own
// options, the pattern options included.
TEST_F(UndoFromFormTest, TheUndoWindowDescribesTheRunWithItsOptions) {
  form_.texts[FormComboBox::kSearch] = "f(o+)";
  form_.texts[FormComboBox::kReplace] = "b$1";
  // Replaces the fixture's ticks, so case sensitivity and backups are off and the description
  // below names neither.
  form_.checked = {FormCheckBox::kIncludeSubfolders};
  form_.options = {.Regex = true, .PreserveCase = true, .Masks = "*.txt;*.ini", .Exclusions = "c*"};
  ReplaceAll();
  // The group takes "oo", so b$1 gives "boo".
  EXPECT_EQ(*env_.FileBytes("/d/a.txt"), "boo\r\n");
  window_.choice = UndoChoice::kClose;
  UndoFromForm(form_, window_, env_, form_);
  ASSERT_EQ(window_.shown.size(), 1u);
  const RunSettings& run = window_.shown[0].Outcome.Settings;
  EXPECT_TRUE(run.Regex);
  EXPECT_TRUE(run.PreserveCase);
  EXPECT_EQ(run.Masks, (std::vector<Text>{"*.txt", "*.ini"}));
  EXPECT_EQ(run.Exclusions, (std::vector<Text>{"c*"}));
  EXPECT_EQ(UndoRunDescription(run),
            Cp("替换：f(o+) → b$1\r\n选项：包括子文件夹，正则表达式，保留大小写\r\n"
               "文件类型：*.txt;*.ini\r\n排除：c*"));
}

TEST(UndoRunDescription, NamesWhatTheRunHad) {
  struct Case {
    const char* name;
    RunSettings settings;
    std::string expected;  // UTF-8
  };
  RunSettings plain;
  plain.SearchText = "a";
  plain.ReplaceText = "b";
  RunSettings none = plain;
  none.CaseSensitive = false;
  none.KeepBackup = false;
  RunSettings every = plain;
  // With the two options that are on by default, this turns on all the options the description can
  // name here.
  every.WholeWords = every.IncludeSubfolders = every.Regex = every.PreserveCase = true;
  every.Masks = {"*.xml"};
  every.Exclusions = {"old", "*.bak"};
  // Masks equal to the defaults get no file type line, although the list is not empty.
  RunSettings default_masks = plain;
  default_masks.Masks = {"*.txt", "*.ini", "*.bat"};
  RunSettings masks_only = none;
  masks_only.Masks = {"*.conf", "*.cfg"};
  const Case kCases[] = {
      {"TheDefaults", plain, "替换：a → b\r\n选项：区分大小写，保存备份"},
      {"NoOptions", none, "替换：a → b"},
      {"Everything", every,
       "替换：a → "
       "b\r\n选项：区分大小写，保存备份，仅替换字词，包括子文件夹，正则表达式，保留大小写\r\n"
       "文件类型：*.xml\r\n排除：old;*.bak"},
      {"TheDefaultMasks", default_masks, "替换：a → b\r\n选项：区分大小写，保存备份"},
      {"MasksOnly", masks_only, "替换：a → b\r\n文件类型：*.conf;*.cfg"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UndoRunDescription(c.settings), Cp(c.expected));
  }
}

// A folder that cannot hold the undo folder has its runs in the state
// folder: 撤销 is enabled for it, and takes the run back from there.
TEST_F(UndoFromFormTest, TakesBackARunKeptInTheStateFolder) {
  // Both calls must precede the replace, which picks the place for its undo data while it runs.
  // The read-only folder still has its files rewritten.
  env_.AddFolder("/d", kAttrReadOnly);
  env_.SetStateFolder("/home/u/state");
  ReplaceAll();
  EXPECT_FALSE(env_.Exists("/d/" + Text(kUndoFolderName)));
  EXPECT_EQ(*env_.FileBytes("/d/a.txt"), "bar\r\n");
  EXPECT_TRUE(HasRunToUndo(env_, "/d"));

  UndoFromForm(form_, window_, env_, form_);
  ASSERT_EQ(window_.shown.size(), 1u);
  EXPECT_EQ(window_.shown[0].Outcome.FilesBack, 2u);
  EXPECT_EQ(Files(env_), before_);
  EXPECT_FALSE(HasRunToUndo(env_, "/d"));
}

TEST_F(UndoFromFormTest, CloseInTheUndoWindowTouchesNothing) {
  ReplaceAll();
  const std::map<Text, Text> after_run = Files(env_);
  window_.choice = UndoChoice::kClose;
  UndoFromForm(form_, window_, env_, form_);
  // The window is the last entry, so no second run and no summary box followed.
  EXPECT_EQ(form_.log.back(), "undo window");
  EXPECT_EQ(Files(env_), after_run);
  EXPECT_TRUE(HasRunToUndo(env_, "/d"));
}

TEST_F(UndoFromFormTest, NothingToUndoSaysSo) {
  // A folder without a run and a folder that does not exist get the same message, and neither
  // opens the window.
  for (const char* folder : {"/d", "/no such folder"}) {
    SCOPED_TRACE(folder);
    form_.texts[FormComboBox::kFolder] = folder;
    form_.log.clear();
    UndoFromForm(form_, window_, env_, form_);
    EXPECT_EQ(form_.log.back(), SummaryBox("没有可撤销的替换"));
    EXPECT_TRUE(window_.shown.empty());
    EXPECT_FALSE(HasRunToUndo(env_, folder));
  }
}

TEST_F(UndoFromFormTest, AFileEditedSinceTheRunKeepsItsEditAndIsCounted) {
  ReplaceAll();
  env_.WriteFile("/d/a.txt", "edited by hand\r\n");
  UndoFromForm(form_, window_, env_, form_);
  ASSERT_EQ(window_.shown.size(), 1u);
  // The backup of a.txt was not edited, yet it stays along with its file: hence 0 backups deleted,
  // while b.ini and its older backup are restored as usual.
  EXPECT_EQ(Cells(window_.shown[0].Rows), (std::vector<std::string>{
                                              "a.txt|" + Cp("已改动，未撤销"),
                                              "a.txt" + kBackup + "|" + Cp("备份已改动，未撤销"),
                                              "b.ini|" + Cp("还原"),
                                              "b.ini" + kBackup + "|" + Cp("还原备份"),
                                          }));
  EXPECT_EQ(
      form_.log.back(),
      SummaryBox(
          "已撤销 1 个文件\r\n1 个文件在替换后已改动，未撤销\r\n删除备份 0 个，还原备份 1 个"));
  EXPECT_EQ(env_.FileBytes("/d/a.txt"), "edited by hand\r\n");
  EXPECT_EQ(env_.FileBytes("/d/b.ini"), "foo foo\r\n");
}

// Holds the first entry the undo puts back until the test lets it go.
class HeldMoveEnv final : public EnvWrapper {
 public:
  explicit HeldMoveEnv(Env& inner) : EnvWrapper(inner) {}
  std::shared_ptr<Folder> Wrap(std::shared_ptr<Folder> folder) override {
    return std::make_shared<HeldFolder>(*this, std::move(folder));
  }
  // Atomic because the tick reads it without the mutex while the undo's thread sets it.
  std::atomic<bool> in_hand = false;
  void Release() {
    std::lock_guard lock(mutex_);
    // Set under the mutex, so the notification cannot fall between the waiter's test of the flag
    // and its sleep. It stays true, so later moves pass without waiting.
    released_ = true;
    changed_.notify_all();
  }

 private:
  class HeldFolder final : public FolderWrapper {
   public:
    HeldFolder(HeldMoveEnv& env, std::shared_ptr<Folder> target)
        : FolderWrapper(env, std::move(target)), env_(env) {}
    void MoveInto(TextView name, Folder& into, TextView new_name) override {
      // The move is done before the flag goes up, so a cancel sent on seeing it finds one entry
      // already back. Release must come from another thread, since this one blocks here.
      FolderWrapper::MoveInto(name, into, new_name);
      env_.in_hand = true;
      std::unique_lock lock(env_.mutex_);
      env_.changed_.wait(lock, [this] { return env_.released_; });
    }

   private:
    HeldMoveEnv& env_;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
};

TEST_F(UndoFromFormTest, CancelStopsBetweenTwoFilesAndTheNextUndoEndsTheJob) {
  ReplaceAll();
  HeldMoveEnv held(env_);
  form_.on_tick = [&](HostedRun& run) {
    // Ticks before the first move do nothing, and neither do those after the cancel.
    if (!held.in_hand || run.IsCancelRequested()) return;
    // Cancel comes before Release; the other way round, the undo could start on a second file
    // before it saw the request.
    run.Cancel();
    held.Release();
  };
  UndoFromForm(form_, window_, held, form_);
  EXPECT_EQ(form_.log.back(),
            SummaryBox("撤销已取消\r\n已撤销 1 个文件\r\n0 个文件在替换后已改动，未撤销\r\n"
                       "删除备份 0 个，还原备份 0 个"));
  // Exactly one file is back: which one the undo takes first follows how the
  // run's commits fell into batches, which is the run's own timing.
  const bool a_back = env_.FileBytes("/d/a.txt") == "foo\r\n";
  const bool b_back = env_.FileBytes("/d/b.ini") == "foo foo\r\n";
  // Unequal means one is back and the other is not, whichever came first.
  EXPECT_NE(a_back, b_back);
  EXPECT_TRUE(HasRunToUndo(env_, "/d"));

  // The next undo goes straight to env_, with no hold and no cancel. It counts only what was left:
  // one file and both backups.
  form_.on_tick = nullptr;
  UndoFromForm(form_, window_, env_, form_);
  EXPECT_EQ(
      form_.log.back(),
      SummaryBox(
          "已撤销 1 个文件\r\n0 个文件在替换后已改动，未撤销\r\n删除备份 1 个，还原备份 1 个"));
  EXPECT_EQ(Files(env_), before_);
  EXPECT_FALSE(HasRunToUndo(env_, "/d"));
}

}  // namespace
}  // namespace quillane
