// The window's commands against a fake window: what they read, which boxes
// they show in which order, and what they append, on real folders.

#include "commands/form_commands.h"
#include "commands/preview_commands.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <functional>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_env.h"
#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "replace/replace_run.h"
#include "tests/commands/fake_form.h"
#include "tests/support/slow_env.h"
#include "tests/support/temp_tree.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using testing::FakeForm;
using testing::SlowEnv;
using testing::TempTree;

std::string Notice() {
  return "box [" + Text(kMissingFolderTitle) + "] " + Text(kMissingFolderText) + " (error icon)";
}

std::string Summary(const RunTallies& tallies) {
  return "box [" + Text(kSummaryTitle) + "] " + FormatRunSummary(tallies) + " (no icon)";
}

TEST(InitFormTextsTest, SetsCaptionLabel5AndStartFolder) {
  FakeForm form;
  InitFormTexts(form, "/home/u/Downloads");
  EXPECT_EQ(form.log, (std::vector<std::string>{"caption Quillane\xB9\xA4\xBE\xDF",
                                                "label5 " + Text(kLabel5Caption),
                                                "set folder /home/u/Downloads"}));
  EXPECT_EQ(
      kLabel5Caption,
      "\xD2\xBB\xBC\xFC\xC5\xCC\xCD\xAC\xCA\xB1\xCC\xE6\xBB\xBB(.txt .ini .bat\xC8\xFD\xD6\xD6"
      "\xB8\xF1\xCA\xBD\xB5\xC4\xCE\xC4\xBC\xFE)");
}

TEST(ReadRunSettingsTest, TakesTheTextsExactlyAsTyped) {
  FakeForm form;
  form.texts = {{FormComboBox::kSearch, "  a\tb "},
                {FormComboBox::kReplace, ""},
                {FormComboBox::kFolder, " /d/\xC4\xBF\xC2\xBC/ "}};
  const RunSettings settings = ReadRunSettings(form);
  EXPECT_EQ(settings.SearchText, "  a\tb ");
  EXPECT_EQ(settings.ReplaceText, "");
  EXPECT_EQ(settings.FolderPath, " /d/\xC4\xBF\xC2\xBC/ ");
}

// The Unicode texts go beside the code page ones, which stay as they are
// (a "?" for what the code page cannot hold); the folder has none.
TEST(ReadRunSettingsTest, PassesTheUnicodeTextsBesideTheCodePageOnes) {
  FakeForm form;
  form.texts = {{FormComboBox::kSearch, "?"}, {FormComboBox::kReplace, "\xD6\xD0"}};
  form.unicode_texts = {
      {FormComboBox::kSearch, "한"}, {FormComboBox::kReplace, "中"}, {FormComboBox::kFolder, "/d"}};
  const RunSettings settings = ReadRunSettings(form);
  EXPECT_EQ(settings.SearchText, "?");
  EXPECT_EQ(settings.ReplaceText, "\xD6\xD0");
  EXPECT_EQ(settings.SearchUnicode, "한");
  EXPECT_EQ(settings.ReplaceUnicode, "中");

  form.unicode_texts.clear();
  const RunSettings code_page_only = ReadRunSettings(form);
  EXPECT_FALSE(code_page_only.SearchUnicode.has_value());
  EXPECT_FALSE(code_page_only.ReplaceUnicode.has_value());
}

TEST(ReadRunSettingsTest, EachCheckBoxFillsItsOwnField) {
  struct Case {
    FormCheckBox box;
    bool RunSettings::*field;
  };
  const Case cases[] = {
      {FormCheckBox::kCaseSensitive, &RunSettings::CaseSensitive},
      {FormCheckBox::kKeepBackup, &RunSettings::KeepBackup},
      {FormCheckBox::kWholeWords, &RunSettings::WholeWords},
      {FormCheckBox::kIncludeSubfolders, &RunSettings::IncludeSubfolders},
  };
  for (const Case& ticked : cases) {
    FakeForm form;
    form.checked = {ticked.box};
    const RunSettings settings = ReadRunSettings(form);
    for (const Case& other : cases) {
      EXPECT_EQ(settings.*other.field, other.box == ticked.box)
          << "ticked " << static_cast<int>(ticked.box) << ", field of "
          << static_cast<int>(other.box);
    }
  }
}

TEST(ReplaceAllFromFormTest, EmptyFolderGivesThreeNoticesThenZerosThenAppends) {
  FakeForm form;
  form.texts = {{FormComboBox::kSearch, "foo"}, {FormComboBox::kReplace, ""}};
  ReplaceAllFromForm(form, Env::Default(), form);
  EXPECT_EQ(form.log, (std::vector<std::string>{"busy on", "host run", Notice(), Notice(), Notice(),
                                                "run ended", "busy off", Summary(RunTallies{}),
                                                "append search foo", "append replace "}));
  EXPECT_EQ(FormatRunSummary(RunTallies{}),
            "\xB9\xB2\xD5\xD2\xB5\xBDtxt\xCE\xC4\xBC\xFE 0 \xB8\xF6\r\n"
            "\xB9\xB2\xD5\xD2\xB5\xBDini\xCE\xC4\xBC\xFE 0 \xB8\xF6\r\n"
            "\xB9\xB2\xD5\xD2\xB5\xBD"
            "bat\xCE\xC4\xBC\xFE 0 \xB8\xF6\r\n"
            "\xB9\xB2\xCC\xE6\xBB\xBB 0 \xB4\xA6");
  EXPECT_TRUE(form.lists[FormComboBox::kFolder].empty());
}

TEST(ReplaceAllFromFormTest, RunsOnTheFolderAndReportsItsTallies) {
  TempTree folder;
  folder.Write("a.txt", "foo foo\n");
  folder.Write("b.ini", "Foo\r\n");
  folder.Write("c.dat", "foo");
  FakeForm form;
  form.texts = {{FormComboBox::kSearch, "foo"},
                {FormComboBox::kReplace, "bar"},
                {FormComboBox::kFolder, folder.path().string()}};
  form.checked = {FormCheckBox::kCaseSensitive};
  ReplaceAllFromForm(form, Env::Default(), form);

  RunTallies expected;
  expected.TxtCount = 1;
  expected.IniCount = 1;
  expected.ReplaceCount = 2;
  EXPECT_EQ(form.log, (std::vector<std::string>{"busy on", "host run", "run ended", "busy off",
                                                Summary(expected), "append search foo",
                                                "append replace bar"}));
  EXPECT_EQ(folder.Read("a.txt"), "bar bar\r\n");
  EXPECT_EQ(folder.Read("b.ini"), "Foo\r\n");
  EXPECT_EQ(folder.Read("c.dat"), "foo");
  EXPECT_FALSE(fs::exists(folder.path() / "a.txt\xB1\xB8\xB7\xDD"));
}

TEST(ReplaceAllFromFormTest, AppendsEveryTimeDuplicatesIncluded) {
  TempTree folder;
  FakeForm form;
  form.texts = {{FormComboBox::kSearch, "foo"},
                {FormComboBox::kReplace, "bar"},
                {FormComboBox::kFolder, folder.path().string()}};
  ReplaceAllFromForm(form, Env::Default(), form);
  form.texts[FormComboBox::kReplace] = "";
  ReplaceAllFromForm(form, Env::Default(), form);
  EXPECT_EQ(form.lists[FormComboBox::kSearch], (std::vector<Text>{"foo", "foo"}));
  EXPECT_EQ(form.lists[FormComboBox::kReplace], (std::vector<Text>{"bar", ""}));
}

TEST(ReplaceAllFromFormTest, WholeWordsCheckBoxDecidesWhatIsReplaced) {
  struct Case {
    bool whole_words;
    const char* after;
    std::uint64_t replaced;
  };
  // "_" is a word character; a two-byte character (目录) is not.
  for (const Case& c : {Case{true,
                             "dog concatenate cat_x \xC4\xBF\xC2\xBC"
                             "dog\r\n",
                             2},
                        Case{false,
                             "dog condogenate dog_x \xC4\xBF\xC2\xBC"
                             "dog\r\n",
                             4}}) {
    TempTree folder;
    folder.Write("a.txt",
                 "cat concatenate cat_x \xC4\xBF\xC2\xBC"
                 "cat");
    FakeForm form;
    form.texts = {{FormComboBox::kSearch, "cat"},
                  {FormComboBox::kReplace, "dog"},
                  {FormComboBox::kFolder, folder.path().string()}};
    form.checked = {FormCheckBox::kCaseSensitive};
    if (c.whole_words) form.checked.insert(FormCheckBox::kWholeWords);
    ReplaceAllFromForm(form, Env::Default(), form);
    EXPECT_EQ(folder.Read("a.txt"), c.after) << "whole words " << c.whole_words;
    EXPECT_NE(std::find(form.log.begin(), form.log.end(),
                        Summary({.TxtCount = 1, .ReplaceCount = c.replaced})),
              form.log.end())
        << "whole words " << c.whole_words;
  }
}

TEST(ReplaceAllFromFormTest, FileErrorEndsTheCommandWithoutSummaryOrAppends) {
  TempTree folder;
  folder.Write("a.txt", "foo\n");
  fs::permissions(folder.path() / "a.txt",
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  FakeForm form;
  form.texts = {{FormComboBox::kSearch, "foo"},
                {FormComboBox::kReplace, "bar"},
                {FormComboBox::kFolder, folder.path().string()}};
  EXPECT_THROW(ReplaceAllFromForm(form, Env::Default(), form), FileError);
  EXPECT_EQ(form.log, (std::vector<std::string>{"busy on", "host run", "run ended", "busy off"}));
  EXPECT_TRUE(form.lists.empty());
  EXPECT_EQ(folder.Read("a.txt"), "foo\n");
}

// A run of 200 files in memory whose 21st file and later are opened only once
// `release` is set, so that a test can stop the run while most of it is left.
class LongRunTest : public ::testing::Test {
 protected:
  static constexpr int kFiles = 200;
  static constexpr int kOpenedFreely = 20;

  LongRunTest() {
    for (int i = 0; i < kFiles; ++i) memory_.WriteFile(FilePath(i), "foo\n");
    slow_.SetBeforeOpen([this](TextView path) {
      if (path < FilePath(kOpenedFreely)) return;
      if (path == FilePath(kOpenedFreely)) first_held_in_hand_ = true;
      std::unique_lock lock(mutex_);
      released_.wait(lock, [this] { return release_; });
    });
    form_.texts = {{FormComboBox::kSearch, "foo"},
                   {FormComboBox::kReplace, "bar"},
                   {FormComboBox::kFolder, "/d"}};
  }
  ~LongRunTest() override { Release(); }

  static Text FilePath(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "/d/f%03d.txt", i);
    return name;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  // How many files, from the first on, are rewritten; every later one must be
  // as it was.
  int RewrittenPrefix() {
    int rewritten = 0;
    while (rewritten < kFiles && memory_.FileBytes(FilePath(rewritten)) == "bar\r\n") ++rewritten;
    for (int i = rewritten; i < kFiles; ++i) {
      EXPECT_EQ(memory_.FileBytes(FilePath(i)), "foo\n") << FilePath(i);
    }
    return rewritten;
  }

  MemEnv memory_;
  FaultEnv faults_{memory_};
  SlowEnv slow_{faults_};
  FakeForm form_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  // Set once a worker holds the first file that waits for `release`.
  std::atomic<bool> first_held_in_hand_ = false;
};

TEST_F(LongRunTest, CancelStopsAfterTheFilesInHandAndTheSummarySaysSo) {
  RunProgress seen;
  bool due_at_once = true;
  bool first_tick = true;
  form_.on_tick = [&](HostedRun& run) {
    if (first_tick) due_at_once = run.IsProgressBoxDue(HostedRun::Clock::now());
    first_tick = false;
    // As a user does: once the box is up and shows some progress.
    if (run.IsCancelRequested() || !run.IsProgressBoxDue(HostedRun::Clock::now())) return;
    seen = run.Progress();
    if (seen.FilesDone < 10) return;
    run.Cancel();
    Release();
  };
  ReplaceAllFromForm(form_, slow_, form_);

  EXPECT_FALSE(due_at_once);
  EXPECT_GE(seen.FilesDone, 10u);
  EXPECT_LE(seen.FilesDone, static_cast<std::uint64_t>(kOpenedFreely));
  EXPECT_EQ(seen.Folder, "/d");
  const int rewritten = RewrittenPrefix();
  EXPECT_GE(rewritten, 10);
  // The files opened freely, those the workers had in hand, and the few they
  // start before the run's thread, woken, sees the cancel and drops the rest.
  EXPECT_LT(rewritten, kFiles / 2);
  EXPECT_FALSE(memory_.HasTemporaries());
  const RunTallies counted{.TxtCount = static_cast<std::uint64_t>(rewritten),
                           .ReplaceCount = static_cast<std::uint64_t>(rewritten)};
  const std::string summary = "box [" + Text(kSummaryTitle) + "] " + Text(kCancelledLine) + "\r\n" +
                              FormatRunSummary(counted) + " (no icon)";
  EXPECT_EQ(form_.log,
            (std::vector<std::string>{"busy on", "host run", "run ended", "busy off", summary,
                                      "append search foo", "append replace bar"}));
  EXPECT_EQ(kCancelledLine, "\xCC\xE6\xBB\xBB\xD2\xD1\xC8\xA1\xCF\xFB");
}

// How a user or the session stops a run in hand.
enum class StopBy { kCancel, kClose, kQuit };

bool IsStopRequested(const HostedRun& run, StopBy by) {
  switch (by) {
    case StopBy::kCancel:
      return run.IsCancelRequested();
    case StopBy::kClose:
      return run.IsCloseRequested();
    case StopBy::kQuit:
      return run.IsQuitRequested();
  }
  return false;
}

void RequestStop(HostedRun& run, StopBy by) {
  switch (by) {
    case StopBy::kCancel:
      run.Cancel();
      break;
    case StopBy::kClose:
      run.RequestClose();
      break;
    case StopBy::kQuit:
      run.RequestQuit();
      break;
  }
}

// A close request, or the program told to quit (a session that ends), once
// the run has got through some files: the run stops as after a cancel. After
// a close the command shows the cancelled summary and appends the texts, and
// then the window closes; after a quit it shows and appends nothing, so that
// the quit goes on.
struct StopDuringARunCase {
  const char* name;
  StopBy by;
  std::vector<std::string> log;  // the summary's entry compared by its start
  bool appends;
  friend void PrintTo(const StopDuringARunCase& c, std::ostream* os) { *os << c.name; }
};

class StopDuringARunTest : public LongRunTest,
                           public ::testing::WithParamInterface<StopDuringARunCase> {};

TEST_P(StopDuringARunTest, CancelsTheRunAndShowsOnlyWhatTheRequestAllows) {
  const StopDuringARunCase& c = GetParam();
  form_.on_tick = [&](HostedRun& run) {
    if (run.Progress().FilesDone < 5 || IsStopRequested(run, c.by)) return;
    RequestStop(run, c.by);
    EXPECT_TRUE(run.IsCancelRequested());
    Release();
  };
  ReplaceAllFromForm(form_, slow_, form_);
  const int rewritten = RewrittenPrefix();
  EXPECT_GE(rewritten, 5);
  EXPECT_LT(rewritten, kFiles);
  ASSERT_EQ(form_.log.size(), c.log.size()) << ::testing::PrintToString(form_.log);
  const std::string summary_start = "box [" + Text(kSummaryTitle) + "] ";
  for (std::size_t i = 0; i < c.log.size(); ++i) {
    if (c.log[i].starts_with(summary_start)) {
      EXPECT_TRUE(form_.log[i].starts_with(c.log[i])) << form_.log[i];
    } else {
      EXPECT_EQ(form_.log[i], c.log[i]);
    }
  }
  EXPECT_EQ(form_.lists.empty(), !c.appends);
  EXPECT_FALSE(memory_.HasTemporaries());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StopDuringARunTest,
    ::testing::Values(
        StopDuringARunCase{"Close",
                           StopBy::kClose,
                           {"busy on", "host run", "run ended", "busy off",
                            "box [" + Text(kSummaryTitle) + "] " + Text(kCancelledLine),
                            "append search foo", "append replace bar", "close"},
                           true},
        StopDuringARunCase{
            "Quit", StopBy::kQuit, {"busy on", "host run", "run ended", "busy off"}, false}),
    [](const auto& test) { return std::string(test.param.name); });

// A file error after a close or quit request. The file in hand when the
// request comes cannot be opened; the request waits until a worker really
// holds it: before that, the cancel would drop it unstarted and the run would
// end cancelled, without error. After a close the error passes on (to the
// error box) and the window closes, without a summary; after a quit there
// is no error box either. Either way the files before it are in place, the
// later ones untouched, as after any error.
struct StopThenErrorCase {
  const char* name;
  StopBy by;
  bool error_passes_on;
  std::vector<std::string> log;
  friend void PrintTo(const StopThenErrorCase& c, std::ostream* os) { *os << c.name; }
};

class StopThenErrorTest : public LongRunTest,
                          public ::testing::WithParamInterface<StopThenErrorCase> {};

TEST_P(StopThenErrorTest, EndsAsAfterAnyErrorWithNothingShownBeyondIt) {
  const StopThenErrorCase& c = GetParam();
  const Text failing = FilePath(kOpenedFreely);
  faults_.FailOn(FaultEnv::Operation::kOpen, failing);
  form_.on_tick = [&](HostedRun& run) {
    if (!first_held_in_hand_ || IsStopRequested(run, c.by)) return;
    RequestStop(run, c.by);
    Release();
  };
  std::optional<Text> error_path;
  try {
    ReplaceAllFromForm(form_, slow_, form_);
  } catch (const FileError& error) {
    error_path = error.path();
  }
  EXPECT_EQ(error_path, c.error_passes_on ? std::optional<Text>(failing) : std::nullopt);
  EXPECT_EQ(form_.log, c.log);
  EXPECT_EQ(RewrittenPrefix(), kOpenedFreely);
  EXPECT_FALSE(memory_.HasTemporaries());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StopThenErrorTest,
    ::testing::Values(StopThenErrorCase{"Close",
                                        StopBy::kClose,
                                        true,
                                        {"busy on", "host run", "run ended", "busy off", "close"}},
                      StopThenErrorCase{"Quit",
                                        StopBy::kQuit,
                                        false,
                                        {"busy on", "host run", "run ended", "busy off"}}),
    [](const auto& test) { return std::string(test.param.name); });

// A quit request while the run waits for a notice: the notices it still has
// are not shown, and nothing waits for an answer that will not come.
TEST(ReplaceAllFromFormTest, QuitRequestDuringANoticeSkipsTheOtherNoticesAndTheSummary) {
  FakeForm form;
  form.texts = {{FormComboBox::kSearch, "foo"}};
  form.on_message = [&](TextView) {
    if (form.hosting != nullptr && !form.hosting->IsQuitRequested()) form.hosting->RequestQuit();
  };
  ReplaceAllFromForm(form, Env::Default(), form);
  EXPECT_EQ(form.log,
            (std::vector<std::string>{"busy on", "host run", Notice(), "run ended", "busy off"}));
  EXPECT_TRUE(form.lists.empty());
}

TEST(ReplaceAllFromFormTest, TimeInNoticesDoesNotBringTheProgressBox) {
  // Three notices that the user takes 200 ms each to dismiss. However fast
  // or slow the run itself, it started after `before` and spent at least
  // `in_notices` in them: so at before + in_notices + the delay, less a
  // little, its box is not yet due, while the delay after the summary it is.
  using Clock = HostedRun::Clock;
  FakeForm form;
  form.texts = {{FormComboBox::kSearch, "foo"}};
  std::vector<bool> due_during_notice;
  Clock::duration in_notices{};
  std::optional<bool> due_before_its_time, due_after_its_time;
  const Clock::time_point before = Clock::now();
  form.on_message = [&](TextView) {
    if (form.hosting != nullptr) {
      const Clock::time_point opened = Clock::now();
      due_during_notice.push_back(
          form.hosting->IsProgressBoxDue(opened + std::chrono::seconds(10)));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      in_notices += Clock::now() - opened;
    } else {
      const Clock::time_point summary = Clock::now();
      due_before_its_time = form.last_hosted->IsProgressBoxDue(
          before + in_notices + kProgressBoxDelay - std::chrono::milliseconds(1));
      due_after_its_time = form.last_hosted->IsProgressBoxDue(summary + kProgressBoxDelay);
    }
  };
  ReplaceAllFromForm(form, Env::Default(), form);
  EXPECT_EQ(due_during_notice, (std::vector<bool>{false, false, false}));
  EXPECT_EQ(due_before_its_time, std::optional<bool>(false));
  EXPECT_EQ(due_after_its_time, std::optional<bool>(true));
}

TEST(FormatFilesDoneTest, CountsInDecimal) {
  EXPECT_EQ(FormatFilesDone(0), "\xD2\xD1\xB4\xA6\xC0\xED 0 \xB8\xF6\xCE\xC4\xBC\xFE");
  EXPECT_EQ(FormatFilesDone(20000), "\xD2\xD1\xB4\xA6\xC0\xED 20000 \xB8\xF6\xCE\xC4\xBC\xFE");
  EXPECT_EQ(kProgressTitle, "\xD5\xFD\xD4\xDA\xCC\xE6\xBB\xBB");
  EXPECT_EQ(kUndoProgressTitle, "\xD5\xFD\xD4\xDA\xB3\xB7\xCF\xFA");  // 正在撤销
  EXPECT_EQ(kCancelCaption, "\xC8\xA1\xCF\xFB");
}

TEST(BrowseForFolderTest, ConfirmedPathBecomesFolderTextAndListItem) {
  FakeForm form;
  form.texts[FormComboBox::kFolder] = "/before";
  form.folder_to_pick = "/home/u/\xC4\xBF\xC2\xBC";
  BrowseForFolder(form);
  BrowseForFolder(form);
  const std::string pick = "pick " + Text(kBrowsePrompt);
  EXPECT_EQ(form.log, (std::vector<std::string>{pick, "set folder /home/u/\xC4\xBF\xC2\xBC",
                                                "append folder /home/u/\xC4\xBF\xC2\xBC", pick,
                                                "set folder /home/u/\xC4\xBF\xC2\xBC",
                                                "append folder /home/u/\xC4\xBF\xC2\xBC"}));
  EXPECT_EQ(kBrowsePrompt, "\xD1\xA1\xD4\xF1\xCE\xC4\xBC\xFE\xBC\xD0...");
}

TEST(BrowseForFolderTest, CancelOrEmptyPathChangesNothing) {
  for (const std::optional<Text>& answer : {std::optional<Text>(), std::optional<Text>("")}) {
    FakeForm form;
    form.texts[FormComboBox::kFolder] = "/before";
    form.folder_to_pick = answer;
    BrowseForFolder(form);
    EXPECT_EQ(form.log, (std::vector<std::string>{"pick " + Text(kBrowsePrompt)}));
    EXPECT_EQ(form.texts[FormComboBox::kFolder], "/before");
    EXPECT_TRUE(form.lists.empty());
  }
}

TEST(ErrorBoxTextTest, AppendsAPeriodUnlessTheLastCharacterIsNotAbovePeriod) {
  struct Case {
    Text message;
    Text shown;
  };
  const Case cases[] = {
      // 无法创建文件 "/d/a.txt". Permission denied
      {"\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xCE\xC4\xBC\xFE \"/d/a.txt\". Permission denied",
       "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xCE\xC4\xBC\xFE \"/d/a.txt\". Permission denied."},
      // A reason in the user's language ends in a two-byte character (拒绝).
      {"\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xCE\xC4\xBC\xFE \"/d/a.txt\". \xBE\xDC\xBE\xF8",
       "\xCE\xDE\xB7\xA8\xB4\xB4\xBD\xA8\xCE\xC4\xBC\xFE \"/d/a.txt\". \xBE\xDC\xBE\xF8."},
      {"done.", "done."},
      {"x)", "x)"},   // ")" is below "."
      {"x-", "x-"},   // "-" is just below "."
      {"x ", "x "},   // so is a space
      {"x/", "x/."},  // "/" is just above "."
      {"x0", "x0."},
      {"", ""},
      // A two-byte character is judged by its lead byte, even where its
      // second byte is "." or a space.
      {"\xC4\xBF\xC2\xBC", "\xC4\xBF\xC2\xBC."},
      {"a\xB1.", "a\xB1.."},
      {"a\xB1 ", "a\xB1 ."},
      // ... but "." after a complete two-byte character is a character of
      // its own.
      {"\xC4\xBF.", "\xC4\xBF."},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorBoxText(c.message), c.shown) << c.message;
}

TEST(ShowErrorBoxTest, TitledQuillaneWithErrorIcon) {
  FakeForm form;
  ShowErrorBox(form, "Cannot open file \"/d/a.txt\". Busy");
  EXPECT_EQ(form.log, (std::vector<std::string>{
                          "box [Quillane] Cannot open file \"/d/a.txt\". Busy. (error icon)"}));
}

// The preview window as the commands see it: what it was shown, and what
// the user chooses there (with the main window's controls changed meanwhile,
// if asked, as a modeless window would allow).
class FakePreviewWindow final : public PreviewWindow {
 public:
  explicit FakePreviewWindow(FakeForm& form) : form_(form) {}
  PreviewChoice ShowPreview(PreviewResult& result) override {
    form_.log.push_back("preview window");
    shown.push_back(result);
    if (change_controls) form_.texts[FormComboBox::kSearch] = "changed";
    if (choose) choose(result);
    return choice;
  }
  std::vector<PreviewResult> shown;
  PreviewChoice choice = PreviewChoice::kClose;
  bool change_controls = false;
  // What the user does in the window before choosing.
  std::function<void(PreviewResult&)> choose;

 private:
  FakeForm& form_;
};

std::map<std::string, std::string> TreeBytes(const TempTree& tree) {
  std::map<std::string, std::string> bytes;
  for (const std::string& name : tree.ListAll()) {
    bytes[name] = fs::is_regular_file(tree.Path(name)) ? tree.Read(name) : "<folder>";
  }
  return bytes;
}

std::vector<std::string> Cells(const std::vector<PreviewRow>& rows) {
  std::vector<std::string> cells;
  for (const PreviewRow& row : rows) {
    cells.push_back(PreviewCellText(row, PreviewColumn::kPath) + "|" +
                    PreviewCellText(row, PreviewColumn::kReplaced) + "|" +
                    PreviewCellText(row, PreviewColumn::kNote));
  }
  return cells;
}

const std::string kReplaced2 = "\xCC\xE6\xBB\xBB 2 \xB4\xA6";  // 替换 2 处
const std::string kReplaced1 = "\xCC\xE6\xBB\xBB 1 \xB4\xA6";
const std::string kReplaced0 = "\xCC\xE6\xBB\xBB 0 \xB4\xA6";

class PreviewFromFormTest : public ::testing::Test {
 protected:
  PreviewFromFormTest() {
    folder_.Write("a.txt", "foo foo\r\n");
    folder_.Write("b.ini", "none\n");
    folder_.Write("c.bat", "same\r\n");
    folder_.Write("sub/d.txt", "foo\r\n");
    form_.texts = {{FormComboBox::kSearch, "foo"},
                   {FormComboBox::kReplace, "bar"},
                   {FormComboBox::kFolder, folder_.TextPath()}};
    form_.checked = {FormCheckBox::kCaseSensitive, FormCheckBox::kKeepBackup,
                     FormCheckBox::kIncludeSubfolders};
  }
  TempTree folder_;
  FakeForm form_;
  FakePreviewWindow window_{form_};
};

TEST_F(PreviewFromFormTest, ShowsWhatWouldChangeAndWritesNothing) {
  const auto before = TreeBytes(folder_);
  PreviewFromForm(form_, window_, Env::Default(), form_);

  EXPECT_EQ(TreeBytes(folder_), before);
  EXPECT_EQ(form_.log, (std::vector<std::string>{"busy on", "host run", "run ended", "busy off",
                                                 "preview window"}));
  ASSERT_EQ(window_.shown.size(), 1u);
  const PreviewResult& shown = window_.shown[0];
  EXPECT_EQ(Cells(shown.Rows),
            (std::vector<std::string>{"a.txt|" + kReplaced2 + "|",
                                      "b.ini|" + kReplaced0 + "|" + Text(kOnlyLineBreaksNote),
                                      "sub/d.txt|" + kReplaced1 + "|"}));
  EXPECT_EQ(shown.Rows[2].FolderPath(), folder_.TextPath("sub"));
  EXPECT_EQ(shown.Rows[2].FilePath(), folder_.TextPath("sub/d.txt"));
  const RunTallies expected{.TxtCount = 2, .IniCount = 1, .BatCount = 1, .ReplaceCount = 3};
  EXPECT_EQ(PreviewSummary(shown),
            Text(kPreviewNothingWritten) + "\r\n" + FormatRunSummary(expected));
  EXPECT_EQ(kPreviewNothingWritten,
            "\xD4\xA4\xC0\xC0\xA3\xBA\xCE\xB4\xB8\xC4\xB6\xAF\xC8\xCE\xBA\xCE\xCE\xC4\xBC\xFE");
  EXPECT_TRUE(form_.lists.empty());
}

TEST_F(PreviewFromFormTest, ReplaceAllThereRunsWithTheSameSettingsAndChangesTheListedFiles) {
  window_.choice = PreviewChoice::kReplaceAll;
  window_.change_controls = true;
  const auto before = TreeBytes(folder_);
  PreviewFromForm(form_, window_, Env::Default(), form_);

  ASSERT_EQ(window_.shown.size(), 1u);
  const PreviewResult& shown = window_.shown[0];
  std::set<std::string> listed;
  for (const PreviewRow& row : shown.Rows) listed.insert(Text(row.RelativePath()));
  std::set<std::string> changed;
  for (const auto& [name, bytes] : TreeBytes(folder_)) {
    if (name.ends_with("\xE5\xA4\x87\xE4\xBB\xBD")) continue;  // 备份
    if (name.starts_with(".quillane-undo")) continue;          // kept for an undo
    if (before.count(name) == 0 || before.at(name) != bytes) changed.insert(name);
  }
  EXPECT_EQ(changed, listed);
  EXPECT_EQ(form_.log.back(), "append replace bar");
  EXPECT_EQ(form_.log[form_.log.size() - 2], "append search foo");
  // The real run's summary: its counts are those the preview showed.
  EXPECT_EQ(form_.log[form_.log.size() - 3], Summary(shown.Tallies));
}

TEST_F(PreviewFromFormTest, ReplaceAllAppliesTheTickedChangesAndListsAFileChangedSince) {
  folder_.Write("e.txt", "foo 1\r\nfoo 2\r\nfoo 3\r\n");
  window_.choice = PreviewChoice::kReplaceAll;
  window_.choose = [&](PreviewResult& result) {
    for (PreviewRow& row : result.Rows) {
      if (row.RelativePath() == "sub/d.txt") row.Ticked = false;
      if (row.RelativePath() != "e.txt") continue;
      const RowChanges changes = ChangesOfRow(Env::Default(), result, row);
      ASSERT_EQ(changes.Changes.size(), 3u);
      EXPECT_FALSE(changes.ChangedSincePreview);
      SetChangeTicked(row, changes.Changes[1], false);
      EXPECT_FALSE(IsChangeTicked(row, changes.Changes[1]));
      EXPECT_TRUE(IsChangeTicked(row, changes.Changes[2]));
      EXPECT_EQ(TickedReplacements(row), 2u);
    }
    // Another program writes a file between the preview and "全换".
    folder_.Write("a.txt", "foo edited\r\n");
    folder_.Write("new.txt", "foo\r\n");
  };
  PreviewFromForm(form_, window_, Env::Default(), form_);

  EXPECT_EQ(folder_.Read("a.txt"), "foo edited\r\n");
  EXPECT_EQ(folder_.Read("e.txt"), "bar 1\r\nfoo 2\r\nbar 3\r\n");
  EXPECT_EQ(folder_.Read("sub/d.txt"), "foo\r\n");
  EXPECT_EQ(folder_.Read("new.txt"), "foo\r\n");
  EXPECT_EQ(folder_.Read("b.ini"), "none\r\n");
  const RunTallies done{.TxtCount = 4, .IniCount = 1, .BatCount = 1, .ReplaceCount = 2};
  const std::string left = "a.txt\xA3\xBA" + Text(kChangedSincePreviewNote);
  EXPECT_EQ(
      form_.log[form_.log.size() - 3],
      "box [" + Text(kSummaryTitle) + "] " + FormatRunSummary(done) + "\r\n" + left + " (no icon)");
}

TEST_F(PreviewFromFormTest, AReadOnlyFileIsARowNotAnError) {
  folder_.Write("e.txt", "foo\r\n");
  ASSERT_EQ(chmod(folder_.Path("e.txt").c_str(), 0444), 0);
  PreviewFromForm(form_, window_, Env::Default(), form_);
  ASSERT_EQ(window_.shown.size(), 1u);
  const std::vector<std::string> cells = Cells(window_.shown[0].Rows);
  EXPECT_NE(
      std::find(cells.begin(), cells.end(), "e.txt|" + kReplaced1 + "|" + Text(kReadOnlyNote)),
      cells.end())
      << ::testing::PrintToString(cells);
  EXPECT_EQ(folder_.Read("e.txt"), "foo\r\n");
  chmod(folder_.Path("e.txt").c_str(), 0644);
}

// Opening a file's changes checks the file as it is now, whether the preview
// kept all of its changes or they are found again: a file edited or removed
// since lists none and says so, as "全换" will leave it.
enum class SincePreview { kUntouched, kEdited, kRemoved };
struct OpenedRowCase {
  const char* name;
  int lines;  // each one change; more than kPreviewKeptChanges keeps
  SincePreview since;
};

class OpenedRowTest : public ::testing::TestWithParam<OpenedRowCase> {};

TEST_P(OpenedRowTest, ListsTheChangesOnlyOfTheVersionThePreviewRead) {
  const OpenedRowCase& c = GetParam();
  std::string bytes;
  for (int i = 0; i < c.lines; ++i) bytes += "foo\r\n";
  MemEnv memory;
  memory.WriteFile("/d/a.txt", bytes);
  FakeForm form;
  form.texts = {{FormComboBox::kSearch, "foo"},
                {FormComboBox::kReplace, "bar"},
                {FormComboBox::kFolder, "/d"}};
  form.checked = {FormCheckBox::kCaseSensitive};
  FakePreviewWindow window(form);
  std::optional<RowChanges> opened;
  window.choose = [&](PreviewResult& result) {
    ASSERT_EQ(result.Rows.size(), 1u);
    const PreviewRow& row = result.Rows[0];
    EXPECT_EQ(row.AllChangesKept, static_cast<std::size_t>(c.lines) <= kPreviewKeptChanges.Changes);
    if (c.since == SincePreview::kEdited) memory.WriteFile("/d/a.txt", bytes);
    if (c.since == SincePreview::kRemoved) memory.Remove("/d/a.txt");
    opened = ChangesOfRow(memory, result, row);
  };
  PreviewFromForm(form, window, memory, form);

  ASSERT_TRUE(opened.has_value());
  const bool changed = c.since != SincePreview::kUntouched;
  EXPECT_EQ(opened->ChangedSincePreview, changed);
  EXPECT_EQ(opened->Changes.size(), changed ? 0u : static_cast<std::size_t>(c.lines));
  EXPECT_FALSE(opened->MoreThanListed);
}

INSTANTIATE_TEST_SUITE_P(
    AllKeptOrFoundAgain, OpenedRowTest,
    ::testing::Values(OpenedRowCase{"KeptUntouched", 2, SincePreview::kUntouched},
                      OpenedRowCase{"KeptEdited", 2, SincePreview::kEdited},
                      OpenedRowCase{"KeptRemoved", 2, SincePreview::kRemoved},
                      OpenedRowCase{"FoundAgainUntouched", 40, SincePreview::kUntouched},
                      OpenedRowCase{"FoundAgainEdited", 40, SincePreview::kEdited},
                      OpenedRowCase{"FoundAgainRemoved", 40, SincePreview::kRemoved}),
    [](const auto& test) { return std::string(test.param.name); });

// A preview stopped once it has got through some files writes nothing
// either way; cancelled, its window shows what it found and says so; on a
// close request the window closes without the preview's, and on a quit
// nothing shows.
struct StoppedPreviewCase {
  const char* name;
  StopBy by;
  bool window_shown;
  std::vector<std::string> log;
  friend void PrintTo(const StoppedPreviewCase& c, std::ostream* os) { *os << c.name; }
};

class StoppedPreviewTest : public LongRunTest,
                           public ::testing::WithParamInterface<StoppedPreviewCase> {};

TEST_P(StoppedPreviewTest, WritesNothing) {
  const StoppedPreviewCase& c = GetParam();
  FakePreviewWindow window(form_);
  form_.on_tick = [&](HostedRun& run) {
    if (run.Progress().FilesDone < 5 || IsStopRequested(run, c.by)) return;
    RequestStop(run, c.by);
    Release();
  };
  PreviewFromForm(form_, window, slow_, form_);
  ASSERT_EQ(window.shown.size(), c.window_shown ? 1u : 0u);
  if (c.window_shown) {
    EXPECT_TRUE(PreviewSummary(window.shown[0])
                    .starts_with(Text(kPreviewNothingWritten) + "\r\n" +
                                 Text(kPreviewCancelledLine) + "\r\n"));
    EXPECT_LT(window.shown[0].Rows.size(), static_cast<std::size_t>(kFiles));
  }
  EXPECT_EQ(form_.log, c.log);
  EXPECT_EQ(RewrittenPrefix(), 0);
  EXPECT_TRUE(memory_.CommittedPaths().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Requests, StoppedPreviewTest,
    ::testing::Values(
        StoppedPreviewCase{"Cancel",
                           StopBy::kCancel,
                           true,
                           {"busy on", "host run", "run ended", "busy off", "preview window"}},
        StoppedPreviewCase{"Close",
                           StopBy::kClose,
                           false,
                           {"busy on", "host run", "run ended", "busy off", "close"}},
        StoppedPreviewCase{
            "Quit", StopBy::kQuit, false, {"busy on", "host run", "run ended", "busy off"}}),
    [](const auto& test) { return std::string(test.param.name); });

PreviewRow Row(Text path, std::uint64_t replaced, bool only_line_breaks = false,
               bool read_only = false) {
  PreviewRow row;
  row.SetPaths(std::move(path), "", "");
  row.Replaced = replaced;
  row.OnlyLineBreaks = only_line_breaks;
  row.ReadOnly = read_only;
  return row;
}

TEST(SortPreviewRowsTest, EachColumnBothWaysTiesInTheRunsOrder) {
  const std::vector<PreviewRow> rows = {
      Row("b.txt", 2),
      Row("a.txt", 10),
      Row("c.txt", 0, /*only_line_breaks=*/true),
      Row("d.txt", 2, false, /*read_only=*/true),
  };
  struct Case {
    PreviewColumn column;
    bool ascending;
    std::vector<std::string> order;
  };
  for (const Case& c : std::vector<Case>{
           {PreviewColumn::kPath, true, {"a.txt", "b.txt", "c.txt", "d.txt"}},
           {PreviewColumn::kPath, false, {"d.txt", "c.txt", "b.txt", "a.txt"}},
           // By number, not by text: 10 after 2.
           {PreviewColumn::kReplaced, true, {"c.txt", "b.txt", "d.txt", "a.txt"}},
           {PreviewColumn::kReplaced, false, {"a.txt", "b.txt", "d.txt", "c.txt"}},
           {PreviewColumn::kNote, true, {"b.txt", "a.txt", "c.txt", "d.txt"}},
           {PreviewColumn::kNote, false, {"d.txt", "c.txt", "b.txt", "a.txt"}},
       }) {
    std::vector<PreviewRow> sorted = rows;
    const std::vector<std::size_t> moved_to = SortPreviewRows(sorted, c.column, c.ascending);
    std::vector<std::string> order;
    for (const PreviewRow& row : sorted) order.push_back(Text(row.RelativePath()));
    EXPECT_EQ(order, c.order) << static_cast<int>(c.column) << " " << c.ascending;
    // Each row is said to be where it went.
    ASSERT_EQ(moved_to.size(), rows.size());
    for (std::size_t at = 0; at < rows.size(); ++at) {
      EXPECT_EQ(sorted[moved_to[at]].RelativePath(), rows[at].RelativePath());
    }
  }
}

TEST(PreviewRowsOfTest, PathsRelativeToTheFolderAsTyped) {
  std::vector<PreviewedFile> files(2);
  files[0].Path = "/d/a.txt";
  files[1].Path = "/d/x/y/b.txt";
  std::vector<std::string> relative;
  for (const PreviewRow& row : PreviewRowsOf("/d", files))
    relative.push_back(Text(row.RelativePath()));
  EXPECT_EQ(relative, (std::vector<std::string>{"a.txt", "x/y/b.txt"}));
  files.resize(1);
  files[0].Path = "/a.txt";
  EXPECT_EQ(PreviewRowsOf("/", files)[0].RelativePath(), "a.txt");
  EXPECT_EQ(PreviewCellText(Row("a", 0, true, true), PreviewColumn::kNote),
            Text(kOnlyLineBreaksNote) + " " + Text(kReadOnlyNote));
  files[0].BackupIsTheFile = true;
  PreviewRow joined = PreviewRowsOf("/", files)[0];
  EXPECT_EQ(PreviewCellText(joined, PreviewColumn::kNote), Text(kBackupIsTheFileNote));
}

}  // namespace
}  // namespace quillane
