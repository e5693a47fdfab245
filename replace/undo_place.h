// Where the runs of a folder are kept for undo: in the undo folder at its top,
// or, for a folder that cannot hold one (a read-only top folder), in the
// user's state folder under a name of the folder's own; and how a version
// crosses to another volume and back, as a copy.
#pragma once

#include <memory>
#include <optional>

#include "platform/env.h"
#include "platform/text.h"

namespace quillane {

struct UndoPlace {
  std::shared_ptr<Folder> Holder;  // the top folder, or the state folder
  Text Name;                       // the undo folder's entry in Holder
  std::shared_ptr<Folder> Undo;
};

// The name of the undo folder of the folder `top` is in the state folder:
// "undo-" and its volume and index. Renamed, the folder keeps it, as it
// keeps its files; a folder put in its place has a name of its own. A
// folder made later where a removed one was may come to the same index on
// the same volume: its files are then not the versions the records stamp,
// and an undo leaves them as they are. Nullopt where the host cannot say
// which folder `top` is.
std::optional<Text> StateUndoFolderName(const Folder& top);

// The undo folder `top` has: its own if there is one, else the state
// folder's for it; nullopt for neither. Reads only.
std::optional<UndoPlace> OpenUndoPlace(Env& env, const std::shared_ptr<Folder>& top);

// OpenUndoPlace's, or else a new one: at the top where the top takes it,
// else in the state folder (made for the user alone, where it is missing);
// nullopt where neither can be had. A new folder's name is durable in its
// holder when this returns.
std::optional<UndoPlace> MakeUndoPlace(Env& env, const std::shared_ptr<Folder>& top);

// Makes the new version `copy`, still empty, hold every byte of `source`
// (sharing their storage where the file system offers that), and closes it.
// Throws FileError.
void CopyWhole(FileSource& source, FileReplacement& copy);

}  // namespace quillane
