// The main window's commands as every toolkit shares them: what the buttons
// read from the controls, which boxes they show in which order, and what they
// add to the drop-down lists. A window implements FormView and calls these
// from its handlers; nothing here knows Qt or Win32.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/hosted_run.h"
#include "platform/env.h"
#include "platform/text.h"
#include "replace/preview_plan.h"
#include "replace/run_notices.h"
#include "replace/run_records.h"

namespace quillane {

// The window's own texts, in code page 936.
inline constexpr TextView kApplicationTitle = "Quillane";             // also the error box's title
inline constexpr TextView kFormCaption = "Quillane\xB9\xA4\xBE\xDF";  // Quillane工具
inline constexpr TextView kLabel5Caption =  // 一键盘同时替换(.txt .ini .bat三种格式的文件)
    "\xD2\xBB\xBC\xFC\xC5\xCC\xCD\xAC\xCA\xB1\xCC\xE6\xBB\xBB(.txt .ini .bat"
    "\xC8\xFD\xD6\xD6\xB8\xF1\xCA\xBD\xB5\xC4\xCE\xC4\xBC\xFE)";
inline constexpr TextView kSummaryTitle = "\xCC\xE1\xCA\xBE";  // 提示
inline constexpr TextView kBrowsePrompt =
    "\xD1\xA1\xD4\xF1\xCE\xC4\xBC\xFE\xBC\xD0...";  // 选择文件夹...

// The masks a run takes by default, as the options' mask box shows them.
inline constexpr TextView kDefaultMaskList = "*.txt;*.ini;*.bat";

// What the options ("选项…") add to a run; each left as it is, the run is the
// plain one. Texts in UTF-8 (masks are matched against names, which the
// engine holds in UTF-8 on Windows and as their bytes on Linux).
struct FormOptions {
  bool Regex = false;                   // 正则表达式: the search text is a pattern
  bool PreserveCase = false;            // 保留大小写
  Text Masks = Text(kDefaultMaskList);  // 文件类型: masks separated by ";"
  Text Exclusions;                      // 排除: names and masks separated by ";"
};

// Label5's caption for the options: kLabel5Caption with the default masks,
// else the masks in force: "一键盘同时替换(*.xml *.conf的文件)".
Text Label5CaptionFor(const FormOptions& options);

// The combo boxes: richedit1, richedit2 and Folder.
enum class FormComboBox { kSearch, kReplace, kFolder };
// CheckBox1 to CheckBox4.
enum class FormCheckBox { kCaseSensitive, kKeepBackup, kWholeWords, kIncludeSubfolders };

enum class MessageIcon { kNone, kError };

// Modal message boxes with a single OK button.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows the box and returns when the user has dismissed it. `text` may hold
  // CR LF line breaks.
  virtual void ShowMessage(TextView text, TextView title, MessageIcon icon) = 0;
};

// The main window as the commands see it. Its message boxes are owned by the
// window, so the window takes no input while one is open.
class FormView : public MessageBoxes {
 public:
  virtual void SetCaption(TextView caption) = 0;
  virtual void SetLabel5Caption(TextView caption) = 0;

  // The box's current text, exactly as typed.
  virtual Text ComboText(FormComboBox box) const = 0;
  virtual void SetComboText(FormComboBox box, TextView text) = 0;
  // The box's text as typed, in UTF-8, where the toolkit holds it in Unicode;
  // nullopt (the default) when only ComboText's code page form is at hand.
  virtual std::optional<std::string> ComboUnicodeText(FormComboBox) const { return std::nullopt; }
  // Folder's text as a path of the host, in the file system's own bytes; by
  // default its code page form. A window that gives the path's own bytes here
  // takes Folder's texts in SetComboText, AppendToList and PickFolder in the
  // same form.
  virtual Text FolderPath() const { return ComboText(FormComboBox::kFolder); }
  // Adds `item` as the new last item of the box's drop-down list, also when it
  // is empty or already listed; the box's current text stays as it is.
  virtual void AppendToList(FormComboBox box, TextView item) = 0;

  virtual bool IsChecked(FormCheckBox box) const = 0;
  // The options the user set in "选项…"; by default none.
  virtual FormOptions Options() const { return {}; }

  // A modal chooser for file-system folders, with `prompt` and no folder
  // preselected. nullopt when the user cancels.
  virtual std::optional<Text> PickFolder(TextView prompt) = 0;

  // Switches the busy cursor on and off. Calls come in pairs, on then off.
  virtual void SetBusy(bool busy) = 0;

  // Runs `run.Work()` on a thread of its own and returns once it has ended.
  // Meanwhile the window keeps painting and takes no input, as if a modal box
  // were open; its close request calls run.RequestClose(), and a quit request
  // of the program (its event loop told to end) calls run.RequestQuit() and
  // keeps events flowing until the run has ended, the quit honoured after
  // HostRun returns. Every kProgressRefresh it looks at the run: once
  // run.IsProgressBoxDue(), it shows the modal progress box, titled
  // run.ProgressTitle(), with FormatFilesDone(run.Progress().FilesDone) and the
  // folder in hand, and one button, kCancelCaption, which Escape presses and
  // which calls run.Cancel(). The box goes when the run has ended.
  virtual void HostRun(HostedRun& run) = 0;
  // Runs `call` on the window's thread and returns once it has: how the run's
  // thread shows a notice while HostRun is in hand.
  virtual void CallOnWindowThread(const std::function<void()>& call) = 0;
  // Closes the window once the command in hand has ended (after the error box
  // that ends it, if one does), as its close request does outside a run.
  virtual void CloseWindow() = 0;
};

// At creation: the caption, Label5's caption, and `start_folder` (the host's
// stand-in for "C:\Downloads", e.g. the user's download folder) in Folder.
void InitFormTexts(FormView& view, TextView start_folder);

// The run's settings from the controls: the three texts as typed, nothing
// trimmed; CheckBox1 case-sensitive, CheckBox2 keep backup, CheckBox3 whole
// words, CheckBox4 include subfolders; and the options (a mask list that
// holds no mask at all is the default one).
RunSettings ReadRunSettings(const FormView& view);

// Replace all (Button1):
//  1. reads the settings and runs RunReplaceAll on `env`, hosted by the view
//     (HostRun), with `notices` (normally the window itself, through
//     ShowMissingFolderBox) called on the window's thread; busy while it works;
//  2. shows FormatRunSummary of the run's tallies titled kSummaryTitle, without icon;
//     after a cancelled run kCancelledLine and CR LF come first;
//  3. after that box, appends the current search text to its list and then
//     the current replacement text to its list. Folder's list is untouched.
// A FileError from the run ends the run and this command: the busy cursor
// goes off, nothing is shown or appended, and the error passes on to the one
// place of the event loop that shows it (ShowErrorBox).
// A close request during the run ends with CloseWindow, in either case.
// A quit request during the run (HostedRun::RequestQuit) ends the command once
// the run has ended: no notice after the request, no summary, no error box and
// nothing appended, so that the program's quit goes on at once.
void ReplaceAllFromForm(FormView& view, Env& env, RunNotices& notices);
// The same with `settings` instead of the controls' (the preview window's
// "全换"); the texts appended are the settings' own. With `plan`, the run
// applies a preview (RunParts::Plan), and its summary is
// RunSummaryWithLeftFiles.
void ReplaceAllWithSettings(FormView& view, Env& env, RunNotices& notices,
                            const RunSettings& settings, const PreviewPlan* plan = nullptr);

// The summary after a run: a first line after a cancel, FormatRunSummary's
// four, then one line for each file an applied preview left since it changed
// after the preview, relative to `folder`: "PATH：预览后已改动，未替换", at
// most kLeftFilesListed of them and then "……（共 N 个）".
inline constexpr std::size_t kLeftFilesListed = 20;
Text RunSummaryWithLeftFiles(RunEnd end, const RunTallies& tallies, TextView folder,
                             const std::vector<Text>& left);

// The notice of a missing folder: kMissingFolderText titled
// kMissingFolderTitle, error icon.
void ShowMissingFolderBox(MessageBoxes& boxes);

// Browse (Button3): asks PickFolder with kBrowsePrompt. On a confirmed
// non-empty path, Folder's text becomes the path and the path is appended to
// Folder's list, duplicates kept. On cancel or an empty path nothing changes.
void BrowseForFolder(FormView& view);

// The text of the error box for an error message: the message with "."
// appended unless its last character, found by the code page's walk, starts
// with a byte not above "." (byte 46), so "x." and "x)" stay as they are and
// "x" and "...目录" get a ".". A two-byte character is judged by its lead
// byte, so it always gets one. An empty message stays empty.
Text ErrorBoxText(TextView message);

// The box that reports an error that ended a command: ErrorBoxText(message)
// titled kApplicationTitle, error icon.
void ShowErrorBox(MessageBoxes& boxes, TextView message);

}  // namespace quillane
