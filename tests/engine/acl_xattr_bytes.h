// POSIX access ACLs as Linux stores them in system.posix_acl_access, written
// out by the tests themselves: a version word of 2, then entries of tag,
// permissions and id, all little-endian, in the kernel's order (owner, named
// users, owning group, named groups, mask, others).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace quillane::testing {

enum AclTag : std::uint16_t {
  kAclOwner = 0x01,
  kAclNamedUser = 0x02,
  kAclOwningGroup = 0x04,
  kAclNamedGroup = 0x08,
  kAclMask = 0x10,
  kAclOthers = 0x20,
};

struct AclEntry {
  std::uint16_t tag;
  std::uint16_t rights;           // rwx as 4, 2, 1
  std::uint32_t id = 0xFFFFFFFF;  // what Linux gives the unnamed entries
};

inline std::string AclXattr(std::initializer_list<AclEntry> entries, std::uint32_t version = 2) {
  std::string bytes;
  auto append = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
  };
  append(version, 4);
  for (const AclEntry& entry : entries) {
    append(entry.tag, 2);
    append(entry.rights, 2);
    append(entry.id, 4);
  }
  return bytes;
}

}  // namespace quillane::testing
