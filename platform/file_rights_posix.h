// Giving a file written beside another, its new version or a copied backup,
// the other's rights on Linux: who could read or write the file before can
// after, and no one else.
#pragma once

#include <sys/stat.h>

#include "platform/text.h"

namespace quillane {

// Gives `to_fd`, a regular file this process created owner-only (a temporary),
// the rights of the file open at `from_fd`, whose fstat gave `from`:
// - its owner and group where the process may set them; where it may not give
//   the file away, still its group where it may (a member of the group may);
// - its mode, with the set-uid bit only where the owner was kept and the
//   set-gid bit only where the group was;
// - its access ACL, or none where it has none (whatever the folder's
//   default ACL gave the copy at its creation);
// - its other extended attributes (user.*, trusted.*, security.*), but not
//   those that vouch for the old content (security.ima, security.evm), and
//   file capabilities and ACLs of other forms only where owner and group were
//   both kept.
// Where the group was not kept, the rights meant for it do not go to the
// copy's group: the members of the original's group are others to the copy,
// and the members of the copy's group were others to the original, so both
// get what others got, and no more than the original's group got (in the mode
// and in the ACL's owning group and others entries; the users and groups an
// ACL names keep their rights).
// Whatever the process may not set (an owner, a group, an attribute, even the
// ACL) is left out, never an error: the copy is then narrower than the
// original, never wider. Throws FileError kCannotCreate naming `path` (bytes
// as the file system takes them, shown as UTF-8) only where the mode itself
// cannot be set; the caller then drops the temporary.
//
// Best called once the content is written, before the file is put in place:
// a write clears file capabilities, and a writer without CAP_FSETID also
// clears set-id bits. Until then the temporary stays owner-only.
void GiveRightsOf(int from_fd, const struct stat& from, int to_fd, TextView path);

}  // namespace quillane
