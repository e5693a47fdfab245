#include "replace/folder_scan.h"

#include "platform/env.h"
#include "platform/path.h"
#include "replace/file_rewrite.h"

namespace quillane {
namespace {

void ListSubfoldersOfExisting(RunContext& run, TextView folder, std::vector<Text>& list) {
  Text base(folder);
  if (EndsWithSeparatorChar(base)) base.pop_back();
  base.push_back(kPathSeparator);
  for (const DirEntry& entry : run.env().FindEntries(base + "*.*", kAttrDirectory)) {
    if (run.IsCancelRequested()) return;
    if (entry.Attributes != kAttrDirectory || entry.Name == "." || entry.Name == "..") continue;
    list.push_back(base + entry.Name);
    ListSubfoldersOfExisting(run, list.back(), list);
  }
}

}  // namespace

bool IsExistingFolder(Env& env, TextView folder) {
  std::optional<std::uint32_t> attributes = env.GetAttributes(folder);
  return attributes && (*attributes & kAttrDirectory) != 0;
}

bool ScanFolder(RunContext& run, TextView folder, TextView mask) {
  if (!IsExistingFolder(run.env(), folder)) {
    run.notices().ReportMissingFolder();
    return false;
  }
  Text base(folder);
  if (!EndsWithSeparatorByte(base)) base.push_back(kPathSeparator);
  RunTallies& tallies = run.tallies();
  for (const DirEntry& entry : run.env().FindEntries(base + Text(mask), kAttrAnyFile)) {
    if (run.IsCancelRequested()) break;
    TextView extension = ExtractFileExt(entry.Name);
    if (extension == ".txt") {
      ++tallies.TxtCount;
    } else if (extension == ".ini") {
      ++tallies.IniCount;
    } else if (extension == ".bat") {
      ++tallies.BatCount;
    }
    tallies.ReplaceCount += RewriteFile(run, base + entry.Name);
    run.FileDone(folder);
  }
  return true;
}

void ListSubfolders(RunContext& run, TextView folder, std::vector<Text>& list) {
  if (IsExistingFolder(run.env(), folder)) ListSubfoldersOfExisting(run, folder, list);
}

}  // namespace quillane
