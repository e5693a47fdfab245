// The ANSI code page as the Windows host reports it; the suite runs under a
// system whose ANSI code page is 936.

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/code_page.h"

namespace quillane {
namespace {

TEST(WindowsCodePage, SystemCodePageIs936) { ASSERT_EQ(GetACP(), 936u); }

TEST(WindowsCodePage, LeadBytesAreThoseOf936) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    EXPECT_EQ(IsLeadByte(static_cast<unsigned char>(byte)), byte >= 0x81 && byte <= 0xFE) << byte;
  }
}

TEST(WindowsCodePage, UpperCasesByCharacter) {
  struct Case {
    const char* input;
    const char* expected;
  } cases[] = {
      {"abcxyz", "ABCXYZ"},
      {"ABC 123 _-", "ABC 123 _-"},
      {"\xA3\xE1\xA3\xFA", "\xA3\xC1\xA3\xDA"},  // full-width "ａｚ" to "ＡＺ"
      {"\xA6\xC1", "\xA6\xA1"},                  // Greek "α" to "Α"
      {"\xA7\xD1", "\xA7\xA1"},                  // Cyrillic "а" to "А"
      {"\x81\x61", "\x81\x61"},                  // second byte "a" of a two-byte character
      {"\xD6\xD0"
       "a",
       "\xD6\xD0"
       "A"},               // "中" then "a"
      {"a\xB1", "A\xB1"},  // a lead byte at the very end
  };
  for (const Case& c : cases) EXPECT_EQ(UpperCaseText(c.input), c.expected) << c.input;
}

TEST(WindowsCodePage, UpperCasingKeepsEveryCharacterWhereItWas) {
  Text all;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      all.push_back(static_cast<char>(lead));
      all.push_back(static_cast<char>(trail));
    }
  }
  for (unsigned byte = 1; byte < 0x80; ++byte) all.push_back(static_cast<char>(byte));
  Text upper = UpperCaseText(all);
  ASSERT_EQ(upper.size(), all.size());
  for (std::size_t at = 0; at < all.size(); at += CharLengthAt(all, at)) {
    ASSERT_EQ(CharLengthAt(upper, at), CharLengthAt(all, at)) << at;
  }
}

TEST(WindowsCodePage, ConvertsToAndFromUtf8) {
  EXPECT_EQ(TextFromUtf8("\xE5\xA4\x87\xE4\xBB\xBD"), "\xB1\xB8\xB7\xDD");  // 备份
  EXPECT_EQ(TextToUtf8("\xB1\xB8\xB7\xDD"), "\xE5\xA4\x87\xE4\xBB\xBD");
  EXPECT_EQ(ExactTextFromUtf8("x\xE5\xA4\x87"), std::optional<Text>("x\xB1\xB8"));
  // "한" (Hangul) is not in code page 936.
  EXPECT_EQ(ExactTextFromUtf8("\xED\x95\x9C"), std::nullopt);
  EXPECT_EQ(TextFromUtf8("a\xED\x95\x9C"), "a?");
  EXPECT_EQ(ExactTextToUtf8("\xB1"), std::nullopt);
}

}  // namespace
}  // namespace quillane
