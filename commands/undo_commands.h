// The undo as every window shows it: the command behind "撤销", which looks at
// what an undo of the folder in the box would do, shows that in the undo
// window and performs it there at the user's word, hosted like a run; and
// what that window and the summary after it show. A window supplies only
// the UndoWindow itself, and keeps its button enabled by HasRunToUndo.
#pragma once

#include <vector>

#include "commands/form_commands.h"
#include "platform/env.h"
#include "platform/text.h"
#include "replace/run_notices.h"
#include "replace/undo_run.h"

namespace quillane {

// 撤销: the main window's button, the undo window's title and its button.
inline constexpr TextView kUndoCaption = "\xB3\xB7\xCF\xFA";
inline constexpr TextView kUndoCloseCaption = "\xB9\xD8\xB1\xD5";  // 关闭

// Whether `folder` has a run kept for undo, or undo records that cannot be
// read (the undo then says why): what enables the button. Never throws.
bool HasRunToUndo(Env& env, TextView folder);

// The list's columns, in their order on the screen.
enum class UndoColumn { kPath, kAction };
inline constexpr int kUndoColumnCount = 2;
// 文件, 操作
Text UndoColumnTitle(UndoColumn column);

// One row: a file or backup of the run, and what the undo does with it.
struct UndoRow {
  Text RelativePath;  // below the folder
  Text FilePath;      // whole
  Text FolderPath;    // the folder it is in
  UndoAction Action = UndoAction::kFileBack;
};

// "还原", "已改动，未撤销", "旧版本已不在，未撤销", "删除备份", "还原备份",
// "备份已改动，未撤销".
Text UndoActionText(UndoAction action);
Text UndoCellText(const UndoRow& row, UndoColumn column);

// The rows of an undo of `folder`, in its order.
std::vector<UndoRow> UndoRowsOf(TextView folder, const std::vector<UndoItem>& items);

// What the undo would do, as its window shows it.
struct UndoPreview {
  UndoOutcome Outcome;
  std::vector<UndoRow> Rows;
};

// The summary after an undo, lines joined by CR LF: "撤销已取消" first when it
// was stopped, then "已撤销 N 个文件", "M 个文件在替换后已改动，未撤销" and
// "删除备份 X 个，还原备份 Y 个".
Text UndoSummary(const UndoOutcome& outcome);
// The undo window's top lines: "预览：未改动任何文件", UndoSummary's lines as the
// undo would give them, and "旧版本共占 N 字节".
Text UndoPreviewSummary(const UndoOutcome& outcome);

// What the undo window says of the run it takes back, lines joined by
// CR LF: "替换：A → B" with the run's texts, then, where the run had them,
// "选项：" and its options as the window's boxes name them (区分大小写,
// 保存备份, 仅替换字词, 包括子文件夹, 正则表达式, 保留大小写, joined by "，"),
// "文件类型：" and its masks unless they are the default ones, and "排除："
// and its exclusions (each list joined by ";").
Text UndoRunDescription(const RunSettings& settings);

enum class UndoChoice { kClose, kUndo };

// The undo window, titled kUndoCaption, owned by the main window and modal
// to it: UndoRunDescription of the run and UndoPreviewSummary on top, then
// the rows in a list; buttons kUndoCaption and kUndoCloseCaption. Returns
// once it is closed, with the choice.
class UndoWindow {
 public:
  virtual ~UndoWindow() = default;
  virtual UndoChoice ShowUndo(UndoPreview& preview) = 0;
};

// Undo (the button 撤销):
//  1. looks at what an undo of the view's FolderPath would do, hosted by the
//     view (progress box and cancel as for a run); busy while it works;
//     nothing is touched;
//  2. with nothing to undo there, says so ("没有可撤销的替换", titled 提示);
//     else shows it in `window`;
//  3. when the user chose "撤销" there, performs the undo, hosted the same
//     way, and shows UndoSummary titled 提示 (or, when another program undid
//     the run meanwhile, that there is nothing to undo).
// A FileError (a record refused, a file that cannot be put back) ends the
// command as it ends "全换". A close request while it works closes the window
// after what the command shows; a quit request ends it with nothing shown.
void UndoFromForm(FormView& view, UndoWindow& window, Env& env, RunNotices& notices);

}  // namespace quillane
