#include "commands/form_commands.h"

#include <cstddef>

#include "platform/code_page.h"
#include "replace/replace_run.h"

namespace quillane {
namespace {

// Keeps the busy cursor on for the life of the scope, errors included.
class BusyScope {
 public:
  explicit BusyScope(FormView& view) : view_(view) { view_.SetBusy(true); }
  ~BusyScope() { view_.SetBusy(false); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  FormView& view_;
};

}  // namespace

void InitFormTexts(FormView& view, TextView start_folder) {
  view.SetCaption(kFormCaption);
  view.SetLabel5Caption(kLabel5Caption);
  view.SetComboText(FormComboBox::kFolder, start_folder);
}

RunSettings ReadRunSettings(const FormView& view) {
  RunSettings settings;
  settings.SearchText = view.ComboText(FormComboBox::kSearch);
  settings.ReplaceText = view.ComboText(FormComboBox::kReplace);
  settings.SearchUnicode = view.ComboUnicodeText(FormComboBox::kSearch);
  settings.ReplaceUnicode = view.ComboUnicodeText(FormComboBox::kReplace);
  settings.FolderPath = view.ComboText(FormComboBox::kFolder);
  settings.CaseSensitive = view.IsChecked(FormCheckBox::kCaseSensitive);
  settings.KeepBackup = view.IsChecked(FormCheckBox::kKeepBackup);
  settings.WholeWords = view.IsChecked(FormCheckBox::kWholeWords);
  settings.IncludeSubfolders = view.IsChecked(FormCheckBox::kIncludeSubfolders);
  return settings;
}

void ReplaceAllFromForm(FormView& view, Env& env, RunNotices& notices) {
  const RunSettings settings = ReadRunSettings(view);
  {
    BusyScope busy(view);
    RunContext run(env, settings, notices);
    RunReplaceAll(run);
  }
  view.ShowMessage(FormatRunSummary(Tallies), kSummaryTitle, MessageIcon::kNone);
  view.AppendToList(FormComboBox::kSearch, view.ComboText(FormComboBox::kSearch));
  view.AppendToList(FormComboBox::kReplace, view.ComboText(FormComboBox::kReplace));
}

void ShowMissingFolderBox(MessageBoxes& boxes) {
  boxes.ShowMessage(kMissingFolderText, kMissingFolderTitle, MessageIcon::kError);
}

void BrowseForFolder(FormView& view) {
  const std::optional<Text> path = view.PickFolder(kBrowsePrompt);
  if (!path || path->empty()) return;
  view.SetComboText(FormComboBox::kFolder, *path);
  view.AppendToList(FormComboBox::kFolder, *path);
}

Text ErrorBoxText(TextView message) {
  Text text(message);
  if (message.empty()) return text;
  std::size_t last = 0;
  for (std::size_t pos = 0; pos < message.size(); pos += CharLengthAt(message, pos)) last = pos;
  if (static_cast<unsigned char>(message[last]) > '.') text.push_back('.');
  return text;
}

void ShowErrorBox(MessageBoxes& boxes, TextView message) {
  boxes.ShowMessage(ErrorBoxText(message), kApplicationTitle, MessageIcon::kError);
}

}  // namespace quillane
