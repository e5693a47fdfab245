#include "commands/preview_commands.h"

#include <algorithm>
#include <exception>
#include <numeric>
#include <string>
#include <tuple>

#include "commands/command_scopes.h"
#include "commands/hosted_run.h"
#include "platform/path.h"
#include "replace/run_preview.h"

namespace quillane {
Text RelativeToFolder(TextView folder, TextView path) {
  if (folder.empty() || !path.starts_with(folder)) return Text(path);
  TextView rest = path.substr(folder.size());
  if (!EndsWithSeparatorByte(folder) && !rest.empty() && rest.front() == kPathSeparator) {
    rest.remove_prefix(1);
  }
  return Text(rest);
}

Text PreviewColumnTitle(PreviewColumn column) {
  switch (column) {
    case PreviewColumn::kPath:
      return "\xCE\xC4\xBC\xFE";  // 文件
    case PreviewColumn::kReplaced:
      return "\xCC\xE6\xBB\xBB";  // 替换
    case PreviewColumn::kNote:
      return "\xB1\xB8\xD7\xA2";  // 备注
  }
  return Text();
}

Text PreviewCellText(const PreviewRow& row, PreviewColumn column) {
  switch (column) {
    case PreviewColumn::kPath:
      return row.RelativePath;
    case PreviewColumn::kReplaced: {
      Text text("\xCC\xE6\xBB\xBB ");  // 替换 (and a space)
      text.append(std::to_string(row.Replaced));
      text.append(" \xB4\xA6");  // " 处"
      return text;
    }
    case PreviewColumn::kNote: {
      Text text;
      if (row.OnlyLineBreaks) text.append(kOnlyLineBreaksNote);
      if (row.ReadOnly) text.append(text.empty() ? "" : " ").append(kReadOnlyNote);
      if (row.BackupIsTheFile) text.append(text.empty() ? "" : " ").append(kBackupIsTheFileNote);
      return text;
    }
  }
  return Text();
}

std::vector<PreviewRow> PreviewRowsOf(TextView run_folder,
                                      const std::vector<PreviewedFile>& files) {
  std::vector<PreviewRow> rows;
  rows.reserve(files.size());
  for (const PreviewedFile& file : files) {
    PreviewRow& row = rows.emplace_back();
    row.RelativePath = RelativeToFolder(run_folder, file.Path);
    row.FilePath = file.Path;
    row.FolderPath = file.FolderPath;
    row.Replaced = file.Replaced;
    row.OnlyLineBreaks = file.OnlyLineBreaks;
    row.ReadOnly = file.ReadOnly;
    row.BackupIsTheFile = file.BackupIsTheFile;
    row.Encoding = file.Encoding;
  }
  return rows;
}

std::vector<std::size_t> SortPreviewRows(std::vector<PreviewRow>& rows, PreviewColumn column,
                                         bool ascending) {
  auto key_less = [&rows, column](std::size_t a_at, std::size_t b_at) {
    const PreviewRow& a = rows[a_at];
    const PreviewRow& b = rows[b_at];
    switch (column) {
      case PreviewColumn::kPath:
        return a.RelativePath < b.RelativePath;
      case PreviewColumn::kReplaced:
        return a.Replaced < b.Replaced;
      case PreviewColumn::kNote:
        return std::tie(a.ReadOnly, a.OnlyLineBreaks) < std::tie(b.ReadOnly, b.OnlyLineBreaks);
    }
    return false;
  };
  std::vector<std::size_t> order(rows.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  if (ascending) {
    std::stable_sort(order.begin(), order.end(), key_less);
  } else {
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return key_less(b, a); });
  }
  std::vector<PreviewRow> sorted;
  sorted.reserve(rows.size());
  std::vector<std::size_t> moved_to(rows.size());
  for (std::size_t at = 0; at < order.size(); ++at) {
    moved_to[order[at]] = at;
    sorted.push_back(std::move(rows[order[at]]));
  }
  rows = std::move(sorted);
  return moved_to;
}

Text PreviewSummary(const PreviewResult& result) {
  Text summary(kPreviewNothingWritten);
  summary.append("\r\n");
  if (result.End == RunEnd::kCancelled) summary.append(kPreviewCancelledLine).append("\r\n");
  summary.append(FormatRunSummary(result.Tallies));
  return summary;
}

void PreviewFromForm(FormView& view, PreviewWindow& window, Env& env, RunNotices& notices) {
  PreviewResult result;
  result.Settings = ReadRunSettings(view);
  PreviewList found;
  {
    HostedRun run(view, env, result.Settings, notices, &found);
    CloseWhenRequested close_when_requested(view, run);
    try {
      BusyScope busy(view);
      result.End = run.Run();
    } catch (const std::exception&) {
      // The program is going, and nothing was written: no box holds it up.
      if (run.IsQuitRequested()) return;
      throw;
    }
    if (run.IsCloseRequested() || run.IsQuitRequested()) return;
    result.Tallies = run.Tallies();
  }
  result.Rows = PreviewRowsOf(result.Settings.FolderPath, found.Files);
  found.Files.clear();
  found.Files.shrink_to_fit();
  if (window.ShowPreview(result) == PreviewChoice::kReplaceAll) {
    ReplaceAllWithSettings(view, env, notices, result.Settings);
  }
}

}  // namespace quillane
