// Parting a backup from its file when it is the file under a second name:
// whatever is written to the file must never reach its backup.
#pragma once

#include "platform/env.h"
#include "platform/text.h"

namespace quillane {

// Makes entry `backup_name` of `folder`, where it is entry `name` under a
// second name (Folder::AreOneFile), a file of its own: a copy of it (sharing
// its storage where the file system offers that), with its rights, made
// durable and then put in place in one step, so that a crash leaves the
// second name or the copy. Nothing happens where the two are not one file.
// Throws FileError (kCannotOpen, kReadFailed, kCannotCreate, kWriteFailed);
// the two are then still one file.
void SplitSecondName(Env& env, Folder& folder, TextView name, TextView backup_name);

}  // namespace quillane
