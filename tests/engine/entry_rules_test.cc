// The names of the temporaries a run makes, on every host: which names are
// one, of which kind, and that every name the hosts make is told as one.
#include "platform/entry_rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace quillane {
namespace {

enum class Kind { kNone, kTemporary, kSecondName, kWindows };

struct NameCase {
  std::string_view name;
  Kind kind;
};

constexpr NameCase kNameCases[] = {
    {".quillane-a1B2c3", Kind::kTemporary},
    {".quillane-link-Zz09aA", Kind::kSecondName},
    {"qln1.tmp", Kind::kWindows},
    {"qlnF.tmp", Kind::kWindows},
    {"qln1A2B.tmp", Kind::kWindows},
    {"qlnFFFF.tmp", Kind::kWindows},
    // Near misses: the user's own names, which a run takes like any other.
    {".quillane-a1B2c", Kind::kNone},         // five after the prefix
    {".quillane-a1B2c3d", Kind::kNone},       // seven
    {".quillane-a1-2c3", Kind::kNone},        // not a letter or digit
    {".quillane-link-a1B2c", Kind::kNone},    // five after the second name's prefix
    {".quillane-link-a1B2c3d", Kind::kNone},  // seven
    {"quillane-a1B2c3", Kind::kNone},         // no dot
    {".Quillane-a1B2c3", Kind::kNone},        // another case
    {".quillane-undo", Kind::kNone},          // the undo folder is not a temporary
    {"qln.tmp", Kind::kNone},                 // no digits
    {"qln12345.tmp", Kind::kNone},            // five digits
    {"qln1a.tmp", Kind::kNone},               // lower-case digit: never made
    {"QLN1A.TMP", Kind::kNone},               // never made so
    {"qlnotes.tmp", Kind::kNone},
    {"qlnXYZ.tmp", Kind::kNone},
    {"qln1.tmp.txt", Kind::kNone},
    {"aqln1.tmp", Kind::kNone},
    {"qln1.tm", Kind::kNone},
    {"", Kind::kNone},
};

TEST(EntryRulesTest, TemporaryNamesAreToldByTheirExactForm) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsTemporaryName(c.name), c.kind == Kind::kTemporary);
    EXPECT_EQ(IsSecondName(c.name), c.kind == Kind::kSecondName);
    EXPECT_EQ(IsWindowsTemporaryName(c.name), c.kind == Kind::kWindows);
    EXPECT_EQ(IsRunsTemporary(c.name), c.kind != Kind::kNone);
  }
}

TEST(EntryRulesTest, EveryWindowsTemporaryNameMadeIsToldAsOne) {
  EXPECT_EQ(WindowsTemporaryName(1), "qln1.tmp");
  EXPECT_EQ(WindowsTemporaryName(0x1A2B), "qln1A2B.tmp");
  EXPECT_EQ(WindowsTemporaryName(0xFFFF), "qlnFFFF.tmp");
  for (std::uint32_t number = 1; number <= 0xFFFF; ++number) {
    const Text name = WindowsTemporaryName(static_cast<std::uint16_t>(number));
    ASSERT_TRUE(IsWindowsTemporaryName(name)) << name;
    ASSERT_FALSE(IsTemporaryName(name) || IsSecondName(name)) << name;
  }
}

}  // namespace
}  // namespace quillane
