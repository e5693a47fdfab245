#include "replace/folder_scan.h"

#include "platform/env.h"
#include "platform/path.h"
#include "replace/file_rewrite.h"

namespace quillane {

void ScanFolder(TextView folder, TextView mask, const RunSettings& settings, RunNotices& notices) {
  ReplacementBatch batch(Env::Default());
  CommitAlsoOnError(batch, [&] { ScanFolder(folder, mask, settings, notices, batch); });
}

void ScanFolder(TextView folder, TextView mask, const RunSettings& settings, RunNotices& notices,
                ReplacementBatch& batch) {
  Env& env = Env::Default();
  std::optional<std::uint32_t> attributes = env.GetAttributes(folder);
  if (!attributes || (*attributes & kAttrDirectory) == 0) {
    notices.ReportMissingFolder();
    return;
  }
  Text base(folder);
  if (!EndsWithSeparatorByte(base)) base.push_back(kPathSeparator);
  for (const DirEntry& entry : env.FindEntries(base + Text(mask), kAttrAnyFile)) {
    TextView extension = ExtractFileExt(entry.Name);
    if (extension == ".txt") {
      ++Tallies.TxtCount;
    } else if (extension == ".ini") {
      ++Tallies.IniCount;
    } else if (extension == ".bat") {
      ++Tallies.BatCount;
    }
    RewriteFile(base + entry.Name, settings.SearchText, settings.ReplaceText,
                settings.CaseSensitive, settings.KeepBackup, settings.WholeWords, batch);
  }
}

void ListSubfolders(TextView folder, std::vector<Text>& list) {
  Text base(folder);
  if (EndsWithSeparatorChar(base)) base.pop_back();
  base.push_back(kPathSeparator);
  for (const DirEntry& entry : Env::Default().FindEntries(base + "*.*", kAttrDirectory)) {
    if (entry.Attributes != kAttrDirectory || entry.Name == "." || entry.Name == "..") continue;
    list.push_back(base + entry.Name);
    ListSubfolders(list.back(), list);
  }
}

}  // namespace quillane
