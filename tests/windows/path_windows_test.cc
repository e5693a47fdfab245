// The path rules with the Windows separator "\" on paths in the engine's
// form, UTF-8: no byte of a multi-byte character is ever a separator or a
// ".", so "乗" (whose code page 936 form ends in byte 92) is a character like
// any other, and names compare by the system's case mapping.

#include <gtest/gtest.h>

#include "platform/path.h"
#include "platform/wildcard.h"

namespace quillane {
namespace {

constexpr char kJou[] = "\xE4\xB9\x97";        // 乗, whose code page 936 form is 0x81 0x5C
constexpr char kKorean[] = "\xED\x95\x9C";     // 한
constexpr char kEmoji[] = "\xF0\x9F\x98\x80";  // 😀

TEST(WindowsPath, SeparatorIsTheBackslash) { EXPECT_EQ(kPathSeparator, '\\'); }

TEST(WindowsPath, TrailingSeparatorByteAndCharacter) {
  struct Case {
    Text path;
    bool ends_with_separator;
  } cases[] = {
      {"C:\\Downloads\\", true},
      {"C:\\Downloads", false},
      {"C:\\x" + Text(kJou), false},
      {"C:\\x" + Text(kJou) + "\\", true},
      {"C:\\" + Text(kEmoji), false},
      {"C:/Downloads/", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EndsWithSeparatorByte(c.path), c.ends_with_separator) << c.path;
    EXPECT_EQ(EndsWithSeparatorChar(c.path), c.ends_with_separator) << c.path;
  }
}

TEST(WindowsPath, ExtensionStopsAtBackslashAndColonOnly) {
  EXPECT_EQ(ExtractFileExt("C:\\d\\a.b.txt"), ".txt");
  EXPECT_EQ(ExtractFileExt("C:\\dir.d\\file"), "");
  EXPECT_EQ(ExtractFileExt("a.txt:stream"), "");
  // "/" is no separator here, as on the target system.
  EXPECT_EQ(ExtractFileExt("dir.d/file"), ".d/file");
  EXPECT_EQ(ExtractFileExt("a." + Text(kJou)), "." + Text(kJou));
  EXPECT_EQ(ExtractFileExt(Text(kKorean) + ".txt"), ".txt");
  EXPECT_EQ(ExtractFileExt(Text(kEmoji) + ".ini" + Text(kEmoji)), ".ini" + Text(kEmoji));
}

// A "?" is one character of the name, however many bytes it has in UTF-8.
TEST(WindowsPath, MasksWalkCharactersAndFoldCaseBeyondAscii) {
  EXPECT_TRUE(MatchesMask("?.txt", Text(kEmoji) + ".txt"));
  EXPECT_TRUE(MatchesMask("?.txt", Text(kKorean) + ".TXT"));
  EXPECT_FALSE(MatchesMask("??.txt", Text(kEmoji) + ".txt"));
  EXPECT_TRUE(MatchesMask("\xC3\xA9*", "\xC3\x89t\xC3\xA9.ini"));       // é* matches Été.ini
  EXPECT_TRUE(MatchesMask("*.txt", "\xD0\x94\xD0\xB0.TXT"));            // Да.TXT
  EXPECT_FALSE(MatchesMask("*.txt", "a.txt\xE5\xA4\x87\xE4\xBB\xBD"));  // a.txt备份
}

}  // namespace
}  // namespace quillane
