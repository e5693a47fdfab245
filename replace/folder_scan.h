// Walking the folders of a run: the files of one folder that match one mask,
// counted by extension and handed to the rewrite, and the subfolders below a
// folder, each reached again only from its own parent's handle.
#pragma once

#include <cstddef>
#include <limits>
#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"
#include "replace/folder_listing.h"
#include "replace/run_context.h"

namespace quillane {

// Scans `folder` (null where the folder does not exist) with `mask` ("*.txt",
// "*.ini" or "*.bat") and returns whether it exists:
//  - When it does not, reports it once through the run's notices (after
//    every file handed over before is done) and returns false.
//  - Enumerates the folder with `mask` asking for every attribute, so hidden
//    and system files and matching directories are included (by their names
//    alone: see Folder::ListNames), or takes the names from `listing`, the
//    listing of the folder made for a preview, which it hands on with them
//    (see RewriteFile). The folder's
//    matching entries are all read before the first is rewritten, so what a
//    rewrite creates is never visited.
//  - Hands each entry, in the file system's order, to the run's pipeline,
//    with the summary counter it adds to: TxtCount, IniCount or BatCount
//    when its extension is exactly ".txt", ".ini" or ".bat" (case counts, so
//    "README.TXT" matches the mask but is not counted), none otherwise. The
//    pipeline adds the counts in that order, and the rewrite passes over what
//    is not a plain file (a directory named "notes.txt" is counted and left
//    alone).
//  - A cancel request is honoured at each entry: the entries not started
//    yet (see RewritePipeline::Cancel) and those left are neither counted
//    nor touched.
// A FileError of the run's (the first in its order) ends the scan and passes
// on.
// With `taken`, the names handed over by the folder's earlier scans: those
// are passed over (a file that several masks match is rewritten and counted
// once, by the first), and the names this scan hands over are added.
bool ScanFolder(RunContext& run, const std::shared_ptr<Folder>& folder, TextView mask,
                std::unordered_set<Text>* taken = nullptr,
                const std::shared_ptr<const FolderListing>& listing = nullptr);

// A subfolder as ListSubfolders found it: its path as shown, and how it is
// reached again: as entry `Entry` of the folder listed at `Parent`, or of the
// run's folder.
struct ListedFolder {
  static constexpr std::size_t kRunFolder = std::numeric_limits<std::size_t>::max();
  Text Path;
  std::size_t Parent = kRunFolder;
  DirEntry Entry;
};

// Appends to `list` every qualifying subfolder below `folder`, at any depth,
// depth first and in pre-order: a folder comes right before the folders below
// it, and those before its next sibling. A subfolder qualifies only if its
// attributes are the directory bit and nothing else: hidden (dot) folders,
// read-only folders and links to folders are neither listed nor entered; one
// that is no longer the folder listed when it is opened to be listed (see
// Folder::OpenSubfolder) is listed, but nothing below it. Paths are
// `folder`'s path with one trailing separator character dropped, then the
// separator and the name. A cancel request ends the listing where it is.
void ListSubfolders(RunContext& run, Folder& folder, std::vector<ListedFolder>& list);

// Opens the folders of a list from ListSubfolders one after another, in the
// list's order, each from its parent's handle: so a folder renamed away or
// swapped for a link after it was listed is never entered, and whatever was
// below it is out of reach too. Holds the handles of the folders above the
// one last opened, and nothing else.
class ListedFolderOpener {
 public:
  ListedFolderOpener(std::shared_ptr<Folder> run_folder, const std::vector<ListedFolder>& list)
      : run_folder_(std::move(run_folder)), list_(list) {}

  // The folder at `index`, which must come after the one opened before; null
  // where it is no longer the folder listed, or its parent is not.
  std::shared_ptr<Folder> Open(std::size_t index);

 private:
  std::shared_ptr<Folder> run_folder_;
  const std::vector<ListedFolder>& list_;
  // The chain of folders from the run's folder down to the last one opened.
  std::vector<std::pair<std::size_t, std::shared_ptr<Folder>>> open_;
};

}  // namespace quillane
