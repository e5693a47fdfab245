#include "platform/path.h"

#include <gtest/gtest.h>

#include "platform/wildcard.h"

namespace quillane {
namespace {

TEST(Path, ExtractFileExtTakesTheLastDotThatStartsACharacter) {
  EXPECT_EQ(ExtractFileExt("a.b.txt"), ".txt");
  EXPECT_EQ(ExtractFileExt("README.TXT"), ".TXT");
  EXPECT_EQ(ExtractFileExt("txt"), "");
  EXPECT_EQ(ExtractFileExt(".ini"), ".ini");
  EXPECT_EQ(ExtractFileExt("name."), ".");
  EXPECT_EQ(ExtractFileExt("\xD6\xD0\xCE\xC4.bat"), ".bat");
  EXPECT_EQ(ExtractFileExt("dir.d/file"), "");  // a separator after the dot
  EXPECT_EQ(ExtractFileExt("a.txt:stream"), "");
}

TEST(Path, TrailingSeparatorTests) {
  const Text separator(1, kPathSeparator);
  EXPECT_TRUE(EndsWithSeparatorByte("d" + separator));
  EXPECT_TRUE(EndsWithSeparatorChar("d" + separator));
  EXPECT_FALSE(EndsWithSeparatorByte("d"));
  EXPECT_FALSE(EndsWithSeparatorChar(""));
  // The separator byte as the second byte of a two-byte character counts for
  // the byte test only.
  const Text tail_is_separator_byte = "d\x81" + separator;
  EXPECT_TRUE(EndsWithSeparatorByte(tail_is_separator_byte));
  EXPECT_FALSE(EndsWithSeparatorChar(tail_is_separator_byte));
}

struct MaskCase {
  const char* mask;
  const char* name;
  bool matches;
};

TEST(Wildcard, MatchesLikeTheTargetFileSystem) {
  const MaskCase cases[] = {
      {"*.txt", "a.txt", true},
      {"*.txt", "README.TXT", true},
      {"*.txt", ".txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.txt", "a.b.txt", true},
      {"*.txt", "atxt", false},
      {"*.ini", "\xD6\xD0.ini", true},
      {"*.txt", "\xA3\xE1.TXT", true},
      {"?.bat", "\xD6\xD0.bat", true},  // "?" takes a whole two-byte character
      {"?.bat", "ab.bat", false},
      {"*.*", "sub", true},
      {"*.*", "a.b", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"*", "", true},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(MatchesMask(c.mask, c.name), c.matches) << c.mask << " vs " << c.name;
  }
}

}  // namespace
}  // namespace quillane
