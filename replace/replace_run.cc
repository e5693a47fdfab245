#include "replace/replace_run.h"

#include <string>
#include <vector>

#include "platform/env.h"
#include "replace/folder_scan.h"
#include "replace/replacement_batch.h"

namespace quillane {
namespace {

void ScanWithEveryMask(TextView folder, const RunSettings& settings, RunNotices& notices,
                       ReplacementBatch& batch) {
  for (TextView mask : kFileMasks) ScanFolder(folder, mask, settings, notices, batch);
}

}  // namespace

void RunReplaceAll(const RunSettings& settings, RunNotices& notices) {
  Tallies = {};
  ReplacementBatch batch(Env::Default());
  CommitAlsoOnError(batch, [&] {
    ScanWithEveryMask(settings.FolderPath, settings, notices, batch);
    if (!settings.IncludeSubfolders) return;
    std::vector<Text> subfolders;
    ListSubfolders(settings.FolderPath, subfolders);
    for (const Text& subfolder : subfolders) ScanWithEveryMask(subfolder, settings, notices, batch);
  });
}

Text FormatRunSummary(const RunTallies& tallies) {
  constexpr TextView kFound = "\xB9\xB2\xD5\xD2\xB5\xBD";      // 共找到
  constexpr TextView kFiles = "\xCE\xC4\xBC\xFE ";             // 文件 (and a space)
  constexpr TextView kPieces = " \xB8\xF6";                    // " 个"
  constexpr TextView kReplaced = "\xB9\xB2\xCC\xE6\xBB\xBB ";  // 共替换 (and a space)
  constexpr TextView kPlaces = " \xB4\xA6";                    // " 处"
  Text summary;
  auto add_file_line = [&](TextView kind, std::uint64_t count) {
    summary.append(kFound).append(kind).append(kFiles).append(std::to_string(count));
    summary.append(kPieces).append("\r\n");
  };
  add_file_line("txt", tallies.TxtCount);
  add_file_line("ini", tallies.IniCount);
  add_file_line("bat", tallies.BatCount);
  summary.append(kReplaced).append(std::to_string(tallies.ReplaceCount)).append(kPlaces);
  return summary;
}

}  // namespace quillane
