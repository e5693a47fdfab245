// The preview as every window shows it: the command behind "预览", which runs
// a preview hosted like a real run, and what the preview window shows: its
// summary, its rows, their cells and their order. A window supplies only the
// PreviewWindow itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "commands/form_commands.h"
#include "commands/shown_change.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/text_encoding.h"
#include "replace/replace_run.h"
#include "replace/run_notices.h"
#include "replace/run_records.h"

namespace quillane {

// The preview's texts, in code page 936.
inline constexpr TextView kPreviewCaption = "\xD4\xA4\xC0\xC0";  // 预览: the button and the window
// The window's first line: 预览：未改动任何文件
inline constexpr TextView kPreviewNothingWritten =
    "\xD4\xA4\xC0\xC0\xA3\xBA\xCE\xB4\xB8\xC4\xB6\xAF\xC8\xCE\xBA\xCE\xCE\xC4\xBC\xFE";
inline constexpr TextView kPreviewCancelledLine =
    "\xD4\xA4\xC0\xC0\xD2\xD1\xC8\xA1\xCF\xFB";                              // 预览已取消
inline constexpr TextView kOnlyLineBreaksNote = "\xBD\xF6\xBB\xBB\xD0\xD0";  // 仅换行
inline constexpr TextView kReadOnlyNote = "\xD6\xBB\xB6\xC1";                // 只读
// 备份即文件: the backup is still the file itself, which a run parts first.
inline constexpr TextView kBackupIsTheFileNote = "\xB1\xB8\xB7\xDD\xBC\xB4\xCE\xC4\xBC\xFE";
inline constexpr TextView kPreviewReplaceAllCaption = "\xC8\xAB\xBB\xBB";  // 全换
inline constexpr TextView kPreviewCloseCaption = "\xB9\xD8\xB1\xD5";       // 关闭

// The list's columns, in their order on the screen.
enum class PreviewColumn { kPath, kReplaced, kNote };
inline constexpr int kPreviewColumnCount = 3;
// 文件, 替换, 备注
Text PreviewColumnTitle(PreviewColumn column);

// One row: a file a real run would change, or stop at.
struct PreviewRow {
  Text RelativePath;  // below the run's folder, as the run reached it
  Text FilePath;      // whole, as the run showed it
  Text FolderPath;    // the folder the file is in
  std::uint64_t Replaced = 0;
  bool OnlyLineBreaks = false;
  bool ReadOnly = false;
  bool BackupIsTheFile = false;
  TextEncoding Encoding = TextEncoding::kCodePage936;
  // What the user chose in the window: "全换" leaves the file alone unless
  // it is ticked, and leaves out each of its changes unticked (by index in
  // Changes; indices past the end are ticked).
  bool Ticked = true;
  std::vector<bool> UntickedChanges;
  // Its changes, in order: the first few the preview kept, or all of them
  // when AllChangesShown (PreviewResult::ShowAllChanges finds the rest).
  std::vector<ShownChange> Changes;
  bool AllChangesShown = true;
};

// The cell's text: the relative path, "替换 N 处", or the notes that apply
// ("仅换行", "只读", "备份即文件", those that apply joined by a space, or
// nothing).
Text PreviewCellText(const PreviewRow& row, PreviewColumn column);

// `path` below `folder`, as a run builds paths: the folder's path, then a
// separator unless it ends with one, then the rest; a path elsewhere whole.
Text RelativeToFolder(TextView folder, TextView path);

// The rows of `files`, as a preview over `run_folder` (the path the run was
// given) reported them, in the run's order.
std::vector<PreviewRow> PreviewRowsOf(TextView run_folder, const std::vector<PreviewedFile>& files);

// Orders `rows` by `column`: paths byte for byte, replacements by number,
// notes read-only last; rows that tie keep their order, so sorting by one
// column and then another orders by both. Returns where each row went: the
// row that was at i is now at the result's [i].
std::vector<std::size_t> SortPreviewRows(std::vector<PreviewRow>& rows, PreviewColumn column,
                                         bool ascending);

// What a preview found, and what it was asked, so that "全换" runs with the
// very same settings.
struct PreviewResult {
  RunSettings Settings;
  RunEnd End = RunEnd::kFinished;
  RunTallies Tallies;
  std::vector<PreviewRow> Rows;
  // Fills in the rest of a row's changes when the user opens it; may be
  // empty when every row has all of them.
  std::function<void(PreviewRow&)> ShowAllChanges;
};

// The lines at the top of the window, joined by CR LF: kPreviewNothingWritten,
// kPreviewCancelledLine after a cancelled preview, then FormatRunSummary's four.
Text PreviewSummary(const PreviewResult& result);

enum class PreviewChoice { kClose, kReplaceAll };

// The preview window, titled kPreviewCaption, owned by the main window and
// modal to it: PreviewSummary on top, then the rows in a list sortable by each
// column (may reorder `result.Rows`), a double click on a row showing its
// FolderPath in the system's file manager; buttons kPreviewReplaceAllCaption
// and kPreviewCloseCaption. Returns once it is closed, with the choice.
class PreviewWindow {
 public:
  virtual ~PreviewWindow() = default;
  virtual PreviewChoice ShowPreview(PreviewResult& result) = 0;
};

// Preview (the button 预览):
//  1. reads the settings as ReplaceAllFromForm does and runs a preview with
//     them on `env`, hosted by the view (progress box and cancel as for a run),
//     with `notices` on the window's thread; busy while it works. Nothing is
//     written anywhere.
//  2. shows the result in `window`; nothing is appended to any list.
//  3. when the user chose "全换" there, ReplaceAllWithSettings with the same
//     settings.
// A FileError ends the command as it ends "全换" (only a file that cannot be
// opened or read is one: a read-only one is a row). A close request during
// the preview closes the window without showing the result; a quit request
// (HostedRun::RequestQuit) ends the command with nothing shown, errors
// included.
void PreviewFromForm(FormView& view, PreviewWindow& window, Env& env, RunNotices& notices);

}  // namespace quillane
