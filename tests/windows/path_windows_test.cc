// The path rules with the Windows separator "\", whose byte 92 is also a
// possible second byte of a two-byte character of code page 936.

#include <gtest/gtest.h>

#include "platform/path.h"

namespace quillane {
namespace {

// "乗" in code page 936: its second byte is 92, the separator.
constexpr char kTrailSeparatorChar[] = "\x81\x5C";

TEST(WindowsPath, SeparatorIsTheBackslash) { EXPECT_EQ(kPathSeparator, '\\'); }

TEST(WindowsPath, TrailingSeparatorByteAndCharacter) {
  struct Case {
    Text path;
    bool by_byte;
    bool by_character;
  } cases[] = {
      {"C:\\Downloads\\", true, true},
      {"C:\\Downloads", false, false},
      {"C:\\x" + Text(kTrailSeparatorChar), true, false},
      {"C:\\x" + Text(kTrailSeparatorChar) + "\\", true, true},
      {"C:/Downloads/", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndsWithSeparatorByte(c.path), c.by_byte) << c.path;
    EXPECT_EQ(EndsWithSeparatorChar(c.path), c.by_character) << c.path;
  }
}

TEST(WindowsPath, ExtensionStopsAtBackslashAndColonOnly) {
  EXPECT_EQ(ExtractFileExt("C:\\d\\a.b.txt"), ".txt");
  EXPECT_EQ(ExtractFileExt("C:\\dir.d\\file"), "");
  EXPECT_EQ(ExtractFileExt("a.txt:stream"), "");
  // "/" is no separator here, as on the target system.
  EXPECT_EQ(ExtractFileExt("dir.d/file"), ".d/file");
  // A "\" that is the second byte of "乗" does not end the extension.
  EXPECT_EQ(ExtractFileExt("a." + Text(kTrailSeparatorChar)), "." + Text(kTrailSeparatorChar));
}

}  // namespace
}  // namespace quillane
