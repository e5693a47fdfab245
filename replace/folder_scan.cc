#include "replace/folder_scan.h"

#include "platform/env.h"
#include "platform/path.h"

namespace quillane {
namespace {

FileKind KindOf(TextView extension) {
  if (extension == ".txt") return FileKind::kTxt;
  if (extension == ".ini") return FileKind::kIni;
  if (extension == ".bat") return FileKind::kBat;
  return FileKind::kOther;
}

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
    // The notice comes where a run one file at a time would give it: after
    // every file before it is done, and never after a file that failed.
    run.pipeline().Drain();
    run.notices().ReportMissingFolder();
    return false;
  }
  Text base(folder);
  if (!EndsWithSeparatorByte(base)) base.push_back(kPathSeparator);
  for (const DirEntry& entry : run.env().FindEntries(base + Text(mask), kAttrAnyFile)) {
    if (run.IsCancelRequested()) break;
    run.pipeline().Submit(base + entry.Name, KindOf(ExtractFileExt(entry.Name)), folder);
  }
  return true;
}

void ListSubfolders(RunContext& run, TextView folder, std::vector<Text>& list) {
  if (IsExistingFolder(run.env(), folder)) ListSubfoldersOfExisting(run, folder, list);
}

}  // namespace quillane
