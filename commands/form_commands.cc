/*
 * Carries out the main window's commands against the abstract FormView, so the same steps serve
 * every toolkit. For a replace, the controls are read once into a RunSettings, a HostedRun works
 * from it, and the summary box and drop-down lists are then filled from those same settings. Texts
 * shown are in code page 936, so anything composed in UTF-8 is converted first. Errors from a run
 * pass through to the caller, which reports them through ShowErrorBox.
 */
#include "commands/form_commands.h"

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

#include "commands/command_scopes.h"
#include "commands/preview_commands.h"
#include "platform/code_page.h"
#include "replace/file_selection.h"
#include "replace/replace_run.h"

namespace quillane {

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
  // Taken through FolderPath, not ComboText, because a window may override it to give the path in
  // the file system's own bytes.
  settings.FolderPath = view.FolderPath();
  settings.CaseSensitive = view.IsChecked(FormCheckBox::kCaseSensitive);
  settings.KeepBackup = view.IsChecked(FormCheckBox::kKeepBackup);
  settings.WholeWords = view.IsChecked(FormCheckBox::kWholeWords);
  settings.IncludeSubfolders = view.IsChecked(FormCheckBox::kIncludeSubfolders);
  // Every run of the window can be taken back (run_folder --undo).
  settings.KeepUndo = true;
  const FormOptions options = view.Options();
  settings.Regex = options.Regex;
  settings.PreserveCase = options.PreserveCase;
  settings.Masks = SplitMaskList(options.Masks);
  settings.Exclusions = SplitMaskList(options.Exclusions);
  return settings;
}

Text Label5CaptionFor(const FormOptions& options) {
  const std::vector<Text> masks = SplitMaskList(options.Masks);
  // The split lists are compared, not the raw strings, and order counts: "*.ini;*.txt;*.bat" gets
  // a caption of its own.
  if (masks.empty() || masks == SplitMaskList(kDefaultMaskList)) return Text(kLabel5Caption);
  std::string caption = "一键盘同时替换(";
  for (std::size_t index = 0; index < masks.size(); ++index) {
    if (index > 0) caption += ' ';
    caption += masks[index];
  }
  caption += "的文件)";
  // The masks are UTF-8, so the caption is joined in UTF-8 and converted once, whole.
  return TextFromUtf8(caption);
}

void ReplaceAllFromForm(FormView& view, Env& env, RunNotices& notices) {
  ReplaceAllWithSettings(view, env, notices, ReadRunSettings(view));
}

namespace {

// The files an applied preview left, in the run's order.
class LeftFiles final : public PlanReport {
 public:
  void OnChangedSincePreview(TextView path) override { Paths.emplace_back(path); }
  std::vector<Text> Paths;
};

}  // namespace

Text RunSummaryWithLeftFiles(RunEnd end, const RunTallies& tallies, TextView folder,
                             const std::vector<Text>& left) {
  Text summary;
  // With `left` empty, as after a run without a plan, the result is just this optional line and
  // the tallies.
  if (end == RunEnd::kCancelled) summary.append(kCancelledLine).append("\r\n");
  summary.append(FormatRunSummary(tallies));
  for (std::size_t index = 0; index < left.size() && index < kLeftFilesListed; ++index) {
    summary.append("\r\n").append(RelativeToFolder(folder, left[index]));
    summary.append("\xA3\xBA").append(kChangedSincePreviewNote);  // "："
  }
  // The number is the full total, not the remainder: 23 left files give 20 lines and then a line
  // saying 23, while exactly 20 give no such line.
  if (left.size() > kLeftFilesListed) {
    summary.append("\r\n\xA1\xAD\xA1\xAD\xA3\xA8\xB9\xB2 ");  // "……（共 "
    summary.append(std::to_string(left.size()));
    summary.append(" \xB8\xF6\xA3\xA9");  // " 个）"
  }
  return summary;
}

void ReplaceAllWithSettings(FormView& view, Env& env, RunNotices& notices,
                            const RunSettings& settings, const PreviewPlan* plan) {
  LeftFiles left;
  HostedRun run(view, env, settings, notices,
                RunParts{.Plan = plan, .Left = plan != nullptr ? &left : nullptr});
  // Declared after `run`, which it refers to, so it is destroyed first. Its close request
  // therefore comes after the summary box and the list entries, and also on the early returns and
  // on an error.
  CloseWhenRequested close_when_requested(view, run);
  RunEnd end = RunEnd::kFinished;
  try {
    // The inner scope turns the busy cursor off before the catch block or the summary box is
    // reached.
    BusyScope busy(view);
    end = run.Run();
  } catch (const std::exception&) {
    // The program is going: every file is either as it was or as it is meant
    // to be, and a box now would only hold the quit up.
    if (run.IsQuitRequested()) return;
    throw;
  }
  if (run.IsQuitRequested()) return;
  // HostRun has returned by now, so the run's thread is no longer adding to the tallies or to
  // `left`. A cancelled run gets here too, and its texts are still listed.
  view.ShowMessage(RunSummaryWithLeftFiles(end, run.Tallies(), settings.FolderPath, left.Paths),
                   kSummaryTitle, MessageIcon::kNone);
  view.AppendToList(FormComboBox::kSearch, settings.SearchText);
  view.AppendToList(FormComboBox::kReplace, settings.ReplaceText);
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
  // Walks from the front because a trail byte cannot be told from a single-byte character when
  // reading backwards. `last` ends at the start of the final character.
  for (std::size_t pos = 0; pos < message.size(); pos += CharLengthAt(message, pos)) last = pos;
  // The cast matters where char is signed: lead byte 0xC4 would compare as -60 and get no period,
  // whereas as 196 it does. A final ")" is 41, so nothing is added.
  if (static_cast<unsigned char>(message[last]) > '.') text.push_back('.');
  return text;
}

void ShowErrorBox(MessageBoxes& boxes, TextView message) {
  boxes.ShowMessage(ErrorBoxText(message), kApplicationTitle, MessageIcon::kError);
}

}  // namespace quillane
