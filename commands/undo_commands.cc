#include "commands/undo_commands.h"

#include <exception>
#include <string>

#include "commands/command_scopes.h"
#include "commands/hosted_run.h"
#include "commands/preview_commands.h"
#include "platform/code_page.h"
#include "platform/file_error.h"
#include "platform/path.h"
#include "replace/file_selection.h"

namespace quillane {
namespace {

Text Utf8(std::string_view text) { return TextFromUtf8(text); }

Text FolderOf(TextView path) {
  const std::size_t separator = path.rfind(kPathSeparator);
  return separator == TextView::npos ? Text() : Text(path.substr(0, separator));
}

// The undo (or its preview) hosted by the view; nullopt when the program is
// told to quit or the window to close meanwhile, when nothing is to be shown.
std::optional<UndoOutcome> HostedUndo(FormView& view, Env& env, RunNotices& notices,
                                      const RunSettings& settings, bool preview) {
  HostedRun run(view, env, settings, notices);
  CloseWhenRequested close_when_requested(view, run);
  UndoOutcome outcome;
  try {
    BusyScope busy(view);
    outcome = run.Undo(preview);
  } catch (const std::exception&) {
    if (run.IsQuitRequested()) return std::nullopt;
    throw;
  }
  if (run.IsQuitRequested()) return std::nullopt;
  // A close request during the real undo still shows its summary first, as
  // after a run; after the look it shows nothing more.
  if (run.IsCloseRequested() && preview) return std::nullopt;
  return outcome;
}

void ShowNothingToUndo(FormView& view) {
  view.ShowMessage(Utf8("没有可撤销的替换"), kSummaryTitle, MessageIcon::kNone);
}

}  // namespace

bool HasRunToUndo(Env& env, TextView folder) {
  if (folder.empty()) return false;
  try {
    return !ListKeptRuns(env, folder).empty();
  } catch (const FileError&) {
    // Something is kept there that cannot be read: the undo says what.
    return true;
  }
}

Text UndoColumnTitle(UndoColumn column) {
  return Utf8(column == UndoColumn::kPath ? "文件" : "操作");
}

Text UndoActionText(UndoAction action) {
  switch (action) {
    case UndoAction::kFileBack:
      return Utf8("还原");
    case UndoAction::kFileChanged:
      return Utf8("已改动，未撤销");
    case UndoAction::kKeptVersionGone:
      return Utf8("旧版本已不在，未撤销");
    case UndoAction::kBackupRemoved:
      return Utf8("删除备份");
    case UndoAction::kBackupRestored:
      return Utf8("还原备份");
    case UndoAction::kBackupLeft:
      return Utf8("备份已改动，未撤销");
  }
  return Text();
}

Text UndoCellText(const UndoRow& row, UndoColumn column) {
  return column == UndoColumn::kPath ? row.RelativePath : UndoActionText(row.Action);
}

std::vector<UndoRow> UndoRowsOf(TextView folder, const std::vector<UndoItem>& items) {
  std::vector<UndoRow> rows;
  rows.reserve(items.size());
  for (const UndoItem& item : items) {
    rows.push_back({.RelativePath = RelativeToFolder(folder, item.Path),
                    .FilePath = item.Path,
                    .FolderPath = FolderOf(item.Path),
                    .Action = item.Action});
  }
  return rows;
}

Text UndoSummary(const UndoOutcome& outcome) {
  Text summary;
  if (outcome.Stopped) summary.append(Utf8("撤销已取消\r\n"));
  summary.append(Utf8("已撤销 " + std::to_string(outcome.FilesBack) + " 个文件\r\n"));
  summary.append(Utf8(std::to_string(outcome.FilesLeft) + " 个文件在替换后已改动，未撤销\r\n"));
  summary.append(Utf8("删除备份 " + std::to_string(outcome.BackupsRemoved) + " 个，还原备份 " +
                      std::to_string(outcome.BackupsRestored) + " 个"));
  return summary;
}

Text UndoPreviewSummary(const UndoOutcome& outcome) {
  Text summary(kPreviewNothingWritten);
  summary.append("\r\n").append(UndoSummary(outcome));
  summary.append(Utf8("\r\n旧版本共占 " + std::to_string(outcome.KeptBytes) + " 字节"));
  return summary;
}

Text UndoRunDescription(const RunSettings& settings) {
  Text description = Utf8("替换：") + settings.SearchText + Utf8(" → ") + settings.ReplaceText;
  const std::pair<bool, const char*> kOptions[] = {
      {settings.CaseSensitive, "区分大小写"}, {settings.KeepBackup, "保存备份"},
      {settings.WholeWords, "仅替换字词"},    {settings.IncludeSubfolders, "包括子文件夹"},
      {settings.Regex, "正则表达式"},         {settings.PreserveCase, "保留大小写"},
  };
  std::string options;
  for (const auto& [on, name] : kOptions) {
    if (!on) continue;
    if (!options.empty()) options += "，";
    options += name;
  }
  if (!options.empty()) description += Utf8("\r\n选项：" + options);
  // Masks are held as names are, which the windows give in UTF-8.
  const auto add_list = [&description](const char* label, const std::vector<Text>& masks) {
    if (masks.empty()) return;
    std::string joined;
    for (const Text& mask : masks) joined += (joined.empty() ? "" : ";") + mask;
    description += Utf8(std::string("\r\n") + label + joined);
  };
  // The default masks are no option of the run's: the window gives them too.
  if (settings.Masks != SplitMaskList(kDefaultMaskList)) add_list("文件类型：", settings.Masks);
  add_list("排除：", settings.Exclusions);
  return description;
}

void UndoFromForm(FormView& view, UndoWindow& window, Env& env, RunNotices& notices) {
  RunSettings settings;
  settings.FolderPath = view.FolderPath();
  UndoPreview preview;
  {
    std::optional<UndoOutcome> looked = HostedUndo(view, env, notices, settings, true);
    if (!looked) return;
    preview.Outcome = std::move(*looked);
  }
  if (!preview.Outcome.HadRun) {
    ShowNothingToUndo(view);
    return;
  }
  // A look cut short by the cancel shows only part of the undo: nothing to
  // offer then.
  if (preview.Outcome.Stopped) return;
  preview.Rows = UndoRowsOf(settings.FolderPath, preview.Outcome.Items);
  if (window.ShowUndo(preview) != UndoChoice::kUndo) return;
  std::optional<UndoOutcome> done = HostedUndo(view, env, notices, settings, false);
  if (!done) return;
  if (!done->HadRun) {
    ShowNothingToUndo(view);
    return;
  }
  view.ShowMessage(UndoSummary(*done), kSummaryTitle, MessageIcon::kNone);
}

}  // namespace quillane
