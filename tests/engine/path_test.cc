#include "platform/path.h"

#include <gtest/gtest.h>

#include "platform/wildcard.h"

namespace quillane {
namespace {

TEST(Path, ExtractFileExtTakesTheLastDot) {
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
  // A Linux name is bytes: a byte before the separator does not pair with it
  // (Windows, where it does, has tests of its own).
  const Text tail_is_separator_byte = "d\x81" + separator;
  EXPECT_TRUE(EndsWithSeparatorByte(tail_is_separator_byte));
  EXPECT_TRUE(EndsWithSeparatorChar(tail_is_separator_byte));
  EXPECT_TRUE(EndsWithSeparatorChar("/d/\xE4\xB8\xAD/"));  // 中 in UTF-8
}

TEST(Path, ExtensionsOfUtf8NamesAreFoundByteWise) {
  // A code page 936 walk would pair the last byte of each character with "."
  // (AD 2E, 87 2E) and find no extension.
  EXPECT_EQ(ExtractFileExt("\xE4\xB8\xAD.txt"), ".txt");         // 中.txt
  EXPECT_EQ(ExtractFileExt("/d/\xE5\xA4\x87.ini"), ".ini");      // 备.ini
  EXPECT_EQ(ExtractFileExt("\xF0\x9F\x98\x80.bat"), ".bat");     // 😀.bat
  EXPECT_EQ(ExtractFileExt("\xE4\xB8\xAD.d/\xE4\xB8\xAD"), "");  // 中.d/中
  EXPECT_EQ(ExtractFileExt("\xFF.txt\xFF"), ".txt\xFF");         // not UTF-8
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
      {"?.bat", "\xE4\xB8\xAD.bat", true},  // "?" takes a whole UTF-8 character: 中
      {"?.bat", "\xE4\xB8.bat", false},     // but not two bytes that are not one
      {"*.txt", "\xE4\xB8\xAD.txt", true},  // nor a "." after one: 中.txt
      {"*.txt", "\xB0.TXT", true},          // not UTF-8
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
