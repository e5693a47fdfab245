/*
 * Finds or makes the undo folder that belongs to a top folder, and copies a version's bytes where
 * a second name will not do. Both lookups try the top folder first and the state folder second,
 * and making one begins with looking for one, so a folder that exists in either place is used
 * again. `top` must not be null, since the state folder's name is derived from it.
 */
#include "replace/undo_place.h"

#include <cstdio>

#include "replace/undo_record.h"

namespace quillane {
namespace {

std::optional<UndoPlace> Open(const std::shared_ptr<Folder>& holder, TextView name, bool create) {
  if (!holder) return std::nullopt;
  std::shared_ptr<Folder> undo = holder->OpenPrivateSubfolder(name, create);
  if (!undo) return std::nullopt;
  return UndoPlace{holder, Text(name), std::move(undo)};
}

}  // namespace

std::optional<Text> StateUndoFolderName(const Folder& top) {
  const std::optional<FileId> id = top.Id();
  if (!id) return std::nullopt;
  char name[64];
  // In hex: volume 2049 and index 4660 give "undo-801-1234".
  std::snprintf(name, sizeof name, "undo-%llx-%llx", static_cast<unsigned long long>(id->Volume),
                static_cast<unsigned long long>(id->Index));
  return Text(name);
}

std::optional<UndoPlace> OpenUndoPlace(Env& env, const std::shared_ptr<Folder>& top) {
  if (std::optional<UndoPlace> own = Open(top, kUndoFolderName, false)) return own;
  const std::optional<Text> name = StateUndoFolderName(*top);
  if (!name) return std::nullopt;
  return Open(env.OpenStateFolder(false), *name, false);
}

std::optional<UndoPlace> MakeUndoPlace(Env& env, const std::shared_ptr<Folder>& top) {
  if (std::optional<UndoPlace> kept = OpenUndoPlace(env, top)) return kept;
  std::optional<UndoPlace> made = Open(top, kUndoFolderName, true);
  if (!made) {
    const std::optional<Text> name = StateUndoFolderName(*top);
    if (name) made = Open(env.OpenStateFolder(true), *name, true);
  }
  if (made) env.MakeDurable({made->Holder.get()});
  return made;
}

void CopyWhole(FileSource& source, FileReplacement& copy) {
  if (!copy.ShareBytesOf(source)) {
    // The source may have been read before, and the copy needs it from the first byte.
    source.Rewind();
    char piece[1 << 16];
    for (std::size_t got; (got = source.Read(piece, sizeof piece)) > 0;) {
      copy.Append(TextView(piece, got));
    }
  }
  copy.Close();
}

}  // namespace quillane
