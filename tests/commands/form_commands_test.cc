// The window's commands against a fake window: what they read, which boxes
// they show in which order, and what they append, on real folders.

#include "commands/form_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/file_error.h"
#include "replace/replace_run.h"
#include "tests/support/temp_tree.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

const char* BoxName(FormComboBox box) {
  switch (box) {
    case FormComboBox::kSearch:
      return "search";
    case FormComboBox::kReplace:
      return "replace";
    case FormComboBox::kFolder:
      return "folder";
  }
  return "?";
}

// Records every call in order, as one line each, and answers from its fields.
class FakeForm final : public FormView, public RunNotices {
 public:
  std::map<FormComboBox, Text> texts;
  std::map<FormComboBox, std::string> unicode_texts;  // UTF-8, where the toolkit has them
  std::map<FormComboBox, std::vector<Text>> lists;
  std::set<FormCheckBox> checked;
  std::optional<Text> folder_to_pick;
  std::vector<std::string> log;

  void ShowMessage(TextView text, TextView title, MessageIcon icon) override {
    log.push_back("box [" + Text(title) + "] " + Text(text) +
                  (icon == MessageIcon::kError ? " (error icon)" : " (no icon)"));
  }
  void SetCaption(TextView caption) override { log.push_back("caption " + Text(caption)); }
  void SetLabel5Caption(TextView caption) override { log.push_back("label5 " + Text(caption)); }
  Text ComboText(FormComboBox box) const override {
    auto found = texts.find(box);
    return found == texts.end() ? Text() : found->second;
  }
  std::optional<std::string> ComboUnicodeText(FormComboBox box) const override {
    auto found = unicode_texts.find(box);
    if (found == unicode_texts.end()) return std::nullopt;
    return found->second;
  }
  void SetComboText(FormComboBox box, TextView text) override {
    texts[box] = Text(text);
    log.push_back(std::string("set ") + BoxName(box) + " " + Text(text));
  }
  void AppendToList(FormComboBox box, TextView item) override {
    lists[box].push_back(Text(item));
    log.push_back(std::string("append ") + BoxName(box) + " " + Text(item));
  }
  bool IsChecked(FormCheckBox box) const override { return checked.count(box) != 0; }
  std::optional<Text> PickFolder(TextView prompt) override {
    log.push_back("pick " + Text(prompt));
    return folder_to_pick;
  }
  void SetBusy(bool busy) override { log.push_back(busy ? "busy on" : "busy off"); }
  void ReportMissingFolder() override { ShowMissingFolderBox(*this); }
};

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
  EXPECT_EQ(form.log, (std::vector<std::string>{"busy on", Notice(), Notice(), Notice(), "busy off",
                                                Summary(RunTallies{}), "append search foo",
                                                "append replace "}));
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
  EXPECT_EQ(form.log, (std::vector<std::string>{"busy on", "busy off", Summary(expected),
                                                "append search foo", "append replace bar"}));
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
    EXPECT_EQ(Tallies.ReplaceCount, c.replaced) << "whole words " << c.whole_words;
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
  EXPECT_EQ(form.log, (std::vector<std::string>{"busy on", "busy off"}));
  EXPECT_TRUE(form.lists.empty());
  EXPECT_EQ(folder.Read("a.txt"), "foo\n");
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
      {"Cannot create file \"/d/a.txt\". Permission denied",
       "Cannot create file \"/d/a.txt\". Permission denied."},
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

}  // namespace
}  // namespace quillane
