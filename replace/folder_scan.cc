/*
 * Turns a folder into work for the pipeline, and a folder tree into a list that can be walked
 * again. `ScanFolder` filters the names that match one mask and submits them as one batch.
 * `ListSubfolders` records each subfolder with its parent's index, and `ListedFolderOpener`
 * follows those indexes to open each one from its parent's handle.
 */
#include "replace/folder_scan.h"

#include <algorithm>

#include "platform/env.h"
#include "platform/path.h"
#include "replace/file_queue.h"
#include "replace/undo_record.h"

namespace quillane {
namespace {

void ListBelow(RunContext& run, Folder& folder, std::size_t index,
               std::vector<ListedFolder>& list) {
  Text base(folder.Path());
  if (EndsWithSeparatorChar(base)) base.pop_back();
  base.push_back(kPathSeparator);
  for (DirEntry& entry : folder.ListSubfolders()) {
    if (run.IsCancelRequested()) return;
    if (entry.Attributes != kAttrDirectory || entry.Name == "." || entry.Name == ".." ||
        entry.Name == kUndoFolderName) {
      continue;
    }
    if (!run.selection().EntersFolder(entry.Name)) continue;
    // The braces evaluate left to right, so the name is read before `entry` is moved away. From
    // here on the entry is reached through its place in the list, and that index becomes the
    // `Parent` of whatever lies below.
    list.push_back({base + entry.Name, index, std::move(entry)});
    const std::size_t listed = list.size() - 1;
    std::shared_ptr<Folder> subfolder = folder.OpenSubfolder(list[listed].Entry, list[listed].Path);
    if (subfolder) ListBelow(run, *subfolder, listed, list);
  }
}

}  // namespace

bool ScanFolder(RunContext& run, const std::shared_ptr<Folder>& folder, TextView mask,
                std::unordered_set<Text>* taken,
                const std::shared_ptr<const FolderListing>& listing) {
  if (!folder) {
    // The notice comes where a run one file at a time would give it: after
    // every file before it is done, and never after a file that failed.
    run.pipeline().Drain();
    run.notices().ReportMissingFolder();
    return false;
  }
  const FileSelection& selection = run.selection();
  const std::vector<Text>& masks = selection.Masks();
  const std::size_t mask_index =
      static_cast<std::size_t>(std::find(masks.begin(), masks.end(), mask) - masks.begin());
  // A mask that is not in the list has index `masks.size()`, and its files get their kind from
  // their names.
  const bool by_mask = !selection.HasDefaultMasks() && mask_index < masks.size();
  std::vector<RewritePipeline::HandedOver> entries;
  for (Text& name : listing ? listing->NamesMatching(mask) : folder->ListNames(mask)) {
    if (!selection.TakesFile(name)) continue;
    // With masks "*.txt" and "a*", "a.txt" is inserted by the first scan, so the second scan's
    // insert fails and skips it.
    if (taken != nullptr && !taken->insert(name).second) continue;
    const FileKind kind = by_mask ? FileKind::kOfMask : KindOfName(name);
    entries.push_back({std::move(name), kind, mask_index});
  }
  // Handed over at once; a cancel request drops those not started yet, and
  // hands nothing more over.
  if (!run.IsCancelRequested()) run.pipeline().Submit(folder, std::move(entries), listing);
  return true;
}

void ListSubfolders(RunContext& run, Folder& folder, std::vector<ListedFolder>& list) {
  ListBelow(run, folder, ListedFolder::kRunFolder, list);
}

std::shared_ptr<Folder> ListedFolderOpener::Open(std::size_t index) {
  const ListedFolder& listed = list_[index];
  while (!open_.empty() && open_.back().first != listed.Parent) open_.pop_back();
  std::shared_ptr<Folder> parent;
  if (listed.Parent == ListedFolder::kRunFolder) {
    parent = run_folder_;
  } else if (!open_.empty()) {
    parent = open_.back().second;
  }
  std::shared_ptr<Folder> folder;
  if (parent) folder = parent->OpenSubfolder(listed.Entry, listed.Path);
  // A null folder is kept in the chain too, so that its descendants find a null parent and come
  // out null as well.
  open_.emplace_back(index, folder);
  return folder;
}

}  // namespace quillane
