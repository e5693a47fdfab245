#include "platform/file_rights_posix.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/access_acl_xattr.h"
#include "platform/code_page.h"
#include "platform/file_error.h"

namespace quillane {
namespace {

constexpr mode_t kGroupBits = S_IRWXG;
constexpr uid_t kUnchangedOwner = static_cast<uid_t>(-1);

struct Ownership {
  bool owner_kept;
  bool group_kept;
};

// chown clears the set-id bits and file capabilities, so it comes before
// everything else. A member of the file's group may give it that group even
// where only root may give it the owner.
Ownership GiveOwnership(const struct stat& from, int to_fd) {
  struct stat now;
  if (fstat(to_fd, &now) != 0) return {false, false};
  Ownership kept{now.st_uid == from.st_uid, now.st_gid == from.st_gid};
  if (kept.owner_kept && kept.group_kept) return kept;
  if (fchown(to_fd, from.st_uid, from.st_gid) == 0) return {true, true};
  if (!kept.group_kept) kept.group_kept = fchown(to_fd, kUnchangedOwner, from.st_gid) == 0;
  return kept;
}

// An attribute's value, or nullopt where it cannot be read (gone meanwhile,
// not readable by this process).
std::optional<std::string> XattrOf(int fd, const char* name) {
  std::string value;
  // The value may grow between asking its size and reading it.
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = fgetxattr(fd, name, nullptr, 0);
    if (size < 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(size));
    ssize_t read = fgetxattr(fd, name, value.data(), value.size());
    if (read >= 0) {
      value.resize(static_cast<std::size_t>(read));
      return value;
    }
    if (errno != ERANGE) return std::nullopt;
  }
  return std::nullopt;
}

// The names of a file's attributes, each ended by a NUL, as Linux lists them;
// empty where the file system keeps none.
std::string XattrNamesOf(int fd) {
  std::string names;
  for (int attempt = 0; attempt < 4; ++attempt) {
    ssize_t size = flistxattr(fd, nullptr, 0);
    if (size <= 0) return {};
    names.resize(static_cast<std::size_t>(size));
    ssize_t listed = flistxattr(fd, names.data(), names.size());
    if (listed >= 0) {
      names.resize(static_cast<std::size_t>(listed));
      return names;
    }
    if (errno != ERANGE) return {};
  }
  return {};
}

bool IsCarried(std::string_view name, Ownership ownership) {
  // The access ACL is given on its own, after the mode; a default ACL belongs
  // to directories only.
  if (name == kAccessAclXattrName || name == "system.posix_acl_default") return false;
  // A measure or signature of the old content and attributes: the kernel
  // keeps them, and a copied one would be false for the new version.
  if (name == "security.ima" || name == "security.evm") return false;
  // XFS's and AFS's own records of ACLs and the like, which would undo the
  // ACL given above.
  if (name.starts_with("trusted.SGI_") || name.starts_with("xfsroot.") ||
      name.starts_with("afs.")) {
    return false;
  }
  bool same_ownership = ownership.owner_kept && ownership.group_kept;
  // Privileges granted on execution, like a set-uid bit: only for a file that
  // still belongs to whom they were granted with.
  if (name == "security.capability") return same_ownership;
  // Other forms of ACL (NFSv4, rich ACLs) grant rights to "the owner" and
  // "the group" as well, which would go to whoever now owns the file.
  if (name.starts_with("system.")) return same_ownership;
  return true;
}

// Before the mode: a user.* attribute is set only on a file the process may
// write, and the mode may forbid that.
void GiveXattrsOf(int from_fd, int to_fd, Ownership ownership) {
  const std::string names = XattrNamesOf(from_fd);
  for (std::size_t at = 0; at < names.size();) {
    const char* name = names.c_str() + at;
    at += std::strlen(name) + 1;
    if (!IsCarried(name, ownership)) continue;
    std::optional<std::string> value = XattrOf(from_fd, name);
    // What the process may not set (EPERM, EACCES, ENOTSUP) is left out.
    if (value) (void)fsetxattr(to_fd, name, value->data(), value->size(), 0);
  }
}

}  // namespace

void GiveRightsOf(int from_fd, const struct stat& from, int to_fd, TextView path) {
  const Ownership ownership = GiveOwnership(from, to_fd);
  GiveXattrsOf(from_fd, to_fd, ownership);

  std::optional<std::string> acl_bytes = XattrOf(from_fd, kAccessAclXattrName);
  std::optional<AccessAclXattr> acl;
  if (acl_bytes) acl = AccessAclXattr::FromBytes(*acl_bytes);
  if (acl && !ownership.group_kept) acl->HandOverOwningGroup();

  // With an ACL the mode's group bits are its mask, which may grant more than
  // the owning group's own entry: until the ACL is on the copy (or where it
  // cannot be), the group gets no more than that entry. An ACL of a form not
  // read here grants the group nothing.
  mode_t mode = from.st_mode & 07777;
  std::uint32_t owning_group = acl ? acl->OwningGroupRights() : acl_bytes ? 0 : (mode >> 3) & 07;
  std::uint32_t others = acl ? acl->OthersRights() : mode & 07;
  if (!ownership.owner_kept) mode &= ~S_ISUID;
  if (!ownership.group_kept) {
    // The members of the original's group are others to the copy, and the
    // copy's group were others to the original: see HandOverOwningGroup.
    mode &= ~S_ISGID;
    if (!acl) {
      others &= owning_group;
      owning_group = others;
    }
  }
  mode = (mode & ~(kGroupBits | S_IRWXO)) | owning_group << 3 | others;
  // The folder's default ACL gave the copy one when it was created; a file
  // without one of its own keeps none, or the users that ACL names would
  // gain rights. Where it cannot be removed, the mode below is its mask
  // still: no more than the file's group had.
  if (!acl_bytes) (void)fremovexattr(to_fd, kAccessAclXattrName);
  if (fchmod(to_fd, mode) != 0) {
    throw FileError(FileErrorKind::kCannotCreate, path, TextFromUtf8(std::strerror(errno)),
                    TextFromUtf8(path));
  }

  // Last, as it sets the mode's group bits to its mask again. Never left out
  // where the group was not kept, or the users it names would lose access.
  if (acl) (void)fsetxattr(to_fd, kAccessAclXattrName, acl->bytes().data(), acl->bytes().size(), 0);
}

}  // namespace quillane
