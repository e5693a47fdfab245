/*
 * Tests the parsing, reading and changing of a POSIX access ACL held as raw attribute bytes. Each
 * test builds its input with AclXattr, which writes the bytes independently of the class under
 * test, and passes them through AccessAclXattr::FromBytes, whose result is empty for bytes it
 * refuses. From an accepted ACL the tests then read the rights of the owning group and of others,
 * or call HandOverOwningGroup and compare the resulting bytes with a second hand-built ACL. The
 * cases sit in tables, and each failure message carries the case's description.
 */
#include "platform/access_acl_xattr.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/engine/acl_xattr_bytes.h"

namespace quillane {
namespace {

using testing::AclXattr;
using enum testing::AclTag;

TEST(AccessAclXattr, RefusesBytesNotInTheKernelsForm) {
  // A version word of 4 bytes and five entries of 8 bytes give 44 bytes. The torn case below cuts
  // 3 of them, leaving 41, so its last entry has only 5 bytes.
  const std::string valid = AclXattr({{kAclOwner, 6},
                                      {kAclNamedUser, 6, 4321},
                                      {kAclOwningGroup, 4},
                                      {kAclMask, 6},
                                      {kAclOthers, 0}});
  // Shows that the uncut bytes are accepted, so that the refusal of the torn case can be put down
  // to the cut.
  ASSERT_TRUE(AccessAclXattr::FromBytes(valid));
  // The tag 0x06 in one case is kAclNamedUser and kAclOwningGroup together (0x02 | 0x04): tags
  // must match as whole values, not bit by bit.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"a version alone is no ACL", AclXattr({})},
      {"version 1", AclXattr({{kAclOwner, 6}, {kAclOwningGroup, 4}, {kAclOthers, 0}}, 1)},
      {"a torn entry", valid.substr(0, valid.size() - 3)},
      {"an unknown tag",
       AclXattr({{kAclOwner, 6}, {0x40, 6, 1}, {kAclOwningGroup, 4}, {kAclOthers, 0}})},
      {"two tags in one",
       AclXattr({{kAclOwner, 6}, {0x06, 6, 1}, {kAclOwningGroup, 4}, {kAclOthers, 0}})},
      {"no owning group",
       AclXattr({{kAclOwner, 6}, {kAclNamedGroup, 4, 7}, {kAclMask, 6}, {kAclOthers, 0}})},
      {"two owning groups",
       AclXattr({{kAclOwner, 6}, {kAclOwningGroup, 4}, {kAclOwningGroup, 6}, {kAclOthers, 0}})},
      {"no others", AclXattr({{kAclOwner, 6}, {kAclOwningGroup, 4}})},
      {"two masks", AclXattr({{kAclOwner, 6},
                              {kAclNamedUser, 6, 1},
                              {kAclOwningGroup, 4},
                              {kAclMask, 6},
                              {kAclMask, 4},
                              {kAclOthers, 0}})},
  };
  for (const Case& c : cases) EXPECT_FALSE(AccessAclXattr::FromBytes(c.bytes)) << c.what;
}

TEST(AccessAclXattr, TheOwningGroupGetsItsEntryAsLimitedByTheMask) {
  struct Case {
    const char* what;
    std::string bytes;
    // The entry's rights ANDed with the mask's, where there is a mask: 4 & 6 is 4, 7 & 1 is 1, and
    // 5 without a mask stays 5.
    std::uint32_t owning_group;
    // The mask does not apply to others: in the second case they keep 4 under a mask of 1, where
    // masking would give 0.
    std::uint32_t others;
  } cases[] = {
      // setfacl -m u:4321:rw- on a file of mode 0640: the mode shows the mask.
      {"mask wider than the group",
       AclXattr({{kAclOwner, 6},
                 {kAclNamedUser, 6, 4321},
                 {kAclOwningGroup, 4},
                 {kAclMask, 6},
                 {kAclOthers, 0}}),
       4, 0},
      {"mask narrower than the group",
       AclXattr({{kAclOwner, 7},
                 {kAclNamedGroup, 5, 9},
                 {kAclOwningGroup, 7},
                 {kAclMask, 1},
                 {kAclOthers, 4}}),
       1, 4},
      {"no mask", AclXattr({{kAclOwner, 6}, {kAclOwningGroup, 5}, {kAclOthers, 1}}), 5, 1},
  };
  for (const Case& c : cases) {
    std::optional<AccessAclXattr> acl = AccessAclXattr::FromBytes(c.bytes);
    // Ends the test at a refused case, since the lines below dereference the optional.
    ASSERT_TRUE(acl) << c.what;
    EXPECT_EQ(acl->OwningGroupRights(), c.owning_group) << c.what;
    EXPECT_EQ(acl->OthersRights(), c.others) << c.what;
  }
}

// In each case both entries end as group & mask & others. In the last one that is 6 & 4 & 6 = 4;
// leaving out the mask would give 6.
TEST(AccessAclXattr, AHandedOverGroupGetsWhatOthersGotAndOthersNoMoreThanTheGroup) {
  struct Case {
    const char* what;
    std::string before;
    std::string after;
  } cases[] = {
      {"others got nothing: neither group gets anything",
       AclXattr({{kAclOwner, 6},
                 {kAclNamedUser, 6, 4321},
                 {kAclOwningGroup, 4},
                 {kAclMask, 6},
                 {kAclOthers, 0}}),
       AclXattr({{kAclOwner, 6},
                 {kAclNamedUser, 6, 4321},
                 {kAclOwningGroup, 0},
                 {kAclMask, 6},
                 {kAclOthers, 0}})},
      {"others could read: both groups can",
       AclXattr({{kAclOwner, 6},
                 {kAclNamedGroup, 6, 77},
                 {kAclOwningGroup, 6},
                 {kAclMask, 6},
                 {kAclOthers, 4}}),
       AclXattr({{kAclOwner, 6},
                 {kAclNamedGroup, 6, 77},
                 {kAclOwningGroup, 4},
                 {kAclMask, 6},
                 {kAclOthers, 4}})},
      // The original's group was denied what others had; as others to the
      // copy its members must not gain it.
      {"others more than the group: others limited to the group",
       AclXattr({{kAclOwner, 6},
                 {kAclNamedUser, 6, 5},
                 {kAclOwningGroup, 4},
                 {kAclMask, 6},
                 {kAclOthers, 6}}),
       AclXattr({{kAclOwner, 6},
                 {kAclNamedUser, 6, 5},
                 {kAclOwningGroup, 4},
                 {kAclMask, 6},
                 {kAclOthers, 4}})},
      {"the mask limits what the group had",
       AclXattr({{kAclOwner, 6},
                 {kAclNamedUser, 6, 5},
                 {kAclOwningGroup, 6},
                 {kAclMask, 4},
                 {kAclOthers, 6}}),
       AclXattr({{kAclOwner, 6},
                 {kAclNamedUser, 6, 5},
                 {kAclOwningGroup, 4},
                 {kAclMask, 4},
                 {kAclOthers, 4}})},
  };
  for (const Case& c : cases) {
    std::optional<AccessAclXattr> acl = AccessAclXattr::FromBytes(c.before);
    ASSERT_TRUE(acl) << c.what;
    // Changes the ACL in place, so the bytes are read only afterwards.
    acl->HandOverOwningGroup();
    // Comparing the whole string also checks that the version, the owner, the named entries, the
    // mask and the order of entries came through unchanged.
    EXPECT_EQ(acl->bytes(), c.after) << c.what;
  }
}

}  // namespace
}  // namespace quillane
