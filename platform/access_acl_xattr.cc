/*
 * Validates an ACL value once and then reads and edits single entries inside its bytes. FromBytes
 * is the gate: after it, the entries divide evenly and the owner, owning group and others have
 * exactly one each, so the accessors search by tag without error handling. Edits change permission
 * fields alone, so the size, order and ids stay as given.
 */
#include "platform/access_acl_xattr.h"

#include <cstddef>

namespace quillane {
namespace {

// Linux's own numbers, from <linux/posix_acl_xattr.h> and <linux/posix_acl.h>.
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderSize = 4;
constexpr std::size_t kEntrySize = 8;  // u16 tag, u16 permissions, u32 id
constexpr std::uint16_t kTagOwner = 0x01;
constexpr std::uint16_t kTagNamedUser = 0x02;
constexpr std::uint16_t kTagOwningGroup = 0x04;
constexpr std::uint16_t kTagNamedGroup = 0x08;
constexpr std::uint16_t kTagMask = 0x10;
constexpr std::uint16_t kTagOthers = 0x20;

// Starts at the highest byte, so 02 00 00 00 gives 2 on a host of either byte order.
std::uint32_t LittleEndianAt(std::string_view bytes, std::size_t at, std::size_t size) {
  std::uint32_t value = 0;
  for (std::size_t i = size; i-- > 0;) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  }
  return value;
}

std::size_t EntryCount(std::string_view bytes) { return (bytes.size() - kHeaderSize) / kEntrySize; }

std::size_t EntryAt(std::size_t entry) { return kHeaderSize + entry * kEntrySize; }

std::uint16_t TagAt(std::string_view bytes, std::size_t entry) {
  return static_cast<std::uint16_t>(LittleEndianAt(bytes, EntryAt(entry), 2));
}

}  // namespace

std::optional<AccessAclXattr> AccessAclXattr::FromBytes(std::string_view bytes) {
  // The length test comes first because the subtraction is unsigned and would wrap for shorter
  // input. A value with three entries has 4 + 3 * 8 = 28 bytes.
  if (bytes.size() < kHeaderSize || (bytes.size() - kHeaderSize) % kEntrySize != 0 ||
      LittleEndianAt(bytes, 0, kHeaderSize) != kVersion) {
    return std::nullopt;
  }
  int owners = 0, owning_groups = 0, others = 0, masks = 0;
  for (std::size_t entry = 0; entry < EntryCount(bytes); ++entry) {
    switch (TagAt(bytes, entry)) {
      case kTagOwner:
        ++owners;
        break;
      case kTagOwningGroup:
        ++owning_groups;
        break;
      case kTagOthers:
        ++others;
        break;
      case kTagMask:
        ++masks;
        break;
      case kTagNamedUser:
      case kTagNamedGroup:
        break;
      default:
        return std::nullopt;
    }
  }
  // Named users and groups are not counted, so any number of them passes, with or without a mask.
  if (owners != 1 || owning_groups != 1 || others != 1 || masks > 1) return std::nullopt;
  return AccessAclXattr(std::string(bytes));
}

std::uint32_t AccessAclXattr::RightsOf(std::uint16_t tag) const {
  for (std::size_t entry = 0; entry < EntryCount(bytes_); ++entry) {
    if (TagAt(bytes_, entry) == tag) return LittleEndianAt(bytes_, EntryAt(entry) + 2, 2) & 07;
  }
  return 07;  // only a mask may be absent, and then nothing is masked
}

void AccessAclXattr::SetRightsOf(std::uint16_t tag, std::uint32_t rights) {
  for (std::size_t entry = 0; entry < EntryCount(bytes_); ++entry) {
    if (TagAt(bytes_, entry) != tag) continue;
    bytes_[EntryAt(entry) + 2] = static_cast<char>(rights & 07);
    bytes_[EntryAt(entry) + 3] = 0;
  }
}

std::uint32_t AccessAclXattr::OwningGroupRights() const {
  // Rights 7 under a mask of 5 come out as 5; without a mask the 07 from RightsOf leaves them
  // whole.
  return RightsOf(kTagOwningGroup) & RightsOf(kTagMask);
}

std::uint32_t AccessAclXattr::OthersRights() const { return RightsOf(kTagOthers); }

void AccessAclXattr::HandOverOwningGroup() {
  // Both old values are read before either is written. Others 5, group 6 and mask 4 give 5 & (6 &
  // 4) = 4 for both entries.
  std::uint32_t others = OthersRights() & OwningGroupRights();
  SetRightsOf(kTagOwningGroup, others);
  SetRightsOf(kTagOthers, others);
}

}  // namespace quillane
