// A file's POSIX access ACL in the form Linux gives and takes it, the value of
// the extended attribute system.posix_acl_access: read and edited as bytes, so
// that rights can be carried from one file to another without libacl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillane {

inline constexpr char kAccessAclXattrName[] = "system.posix_acl_access";

class AccessAclXattr {
 public:
  // nullopt for bytes that are not such a value: a version word of 2, then
  // entries of tag, permissions and id, little-endian, one each for the owner,
  // the owning group and others.
  static std::optional<AccessAclXattr> FromBytes(std::string_view bytes);

  // The rwx bits the owning group is granted: its own entry as limited by the
  // mask. With an ACL the mode's group bits are the mask, which may grant more.
  std::uint32_t OwningGroupRights() const;
  // The rwx bits of others, which are also the mode's.
  std::uint32_t OthersRights() const;

  // For a copy whose owning group is not the original's: the members of the
  // original's group are others to the copy, and the members of the copy's
  // group were others to the original. Both get what others got, but no more
  // than the original's group got; the users and groups the ACL names keep
  // their rights.
  void HandOverOwningGroup();

  const std::string& bytes() const { return bytes_; }

 private:
  explicit AccessAclXattr(std::string bytes) : bytes_(std::move(bytes)) {}

  std::uint32_t RightsOf(std::uint16_t tag) const;
  void SetRightsOf(std::uint16_t tag, std::uint32_t rights);

  std::string bytes_;
};

}  // namespace quillane
