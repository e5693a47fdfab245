/*
 * Refuses moves, removals and private files for a host whose Folder does not override them, by
 * throwing kCannotCreate with the path of the entry `name`, never that of a move's destination.
 */
#include "platform/env.h"

#include "platform/file_error.h"

namespace quillane {
namespace {

constexpr TextView kNotOnThisHost = "not supported on this host";

}  // namespace

void Folder::MoveInto(TextView name, Folder& into, TextView new_name) {
  (void)into;
  (void)new_name;
  throw FileError(FileErrorKind::kCannotCreate, PathOf(name), kNotOnThisHost);
}

void Folder::RemoveEntry(TextView name) {
  throw FileError(FileErrorKind::kCannotCreate, PathOf(name), kNotOnThisHost);
}

std::unique_ptr<FileReplacement> Folder::BeginPrivateFile(TextView name) {
  throw FileError(FileErrorKind::kCannotCreate, PathOf(name), kNotOnThisHost);
}

}  // namespace quillane
