#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

TEST(CodePage, LeadBytesAreTheUpperRangeBar0x80And0xFF) {
  EXPECT_FALSE(IsLeadByte(0x7F));
  EXPECT_FALSE(IsLeadByte(0x80));
  EXPECT_TRUE(IsLeadByte(0x81));
  EXPECT_TRUE(IsLeadByte(0xFE));
  EXPECT_FALSE(IsLeadByte(0xFF));
}

TEST(CodePage, CharacterStartsAreFoundByWalkingFromTheStart) {
  // "中" is D6 D0; in "\xD6\xD6\xD0" the walk pairs D6 D6, so D0 stands alone.
  const Text text =
      "a\xD6\xD0"
      "b\xD6\xD6\xD0";
  std::vector<bool> starts;
  for (std::size_t pos = 0; pos < text.size(); ++pos) starts.push_back(IsCharStart(text, pos));
  EXPECT_EQ(starts, (std::vector<bool>{true, true, false, true, true, false, true}));
  // A lead byte at the very end is a character of one byte.
  EXPECT_EQ(CharLengthAt("a\xD6", 1), 1u);
  EXPECT_EQ(CharLengthAt("\xD6"
                         "a",
                         0),
            2u);
}

struct UpperCase {
  const char* name;
  Text input;
  Text expected;
  // Names the case in test output, rather than dumping its bytes.
  friend void PrintTo(const UpperCase& c, std::ostream* os) { *os << c.name; }
};

class UpperCaseTextTest : public ::testing::TestWithParam<UpperCase> {};

TEST_P(UpperCaseTextTest, MapsWholeCharactersAndKeepsLengths) {
  Text upper = UpperCaseText(GetParam().input);
  EXPECT_EQ(upper, GetParam().expected);
  EXPECT_EQ(upper.size(), GetParam().input.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UpperCaseTextTest,
    ::testing::Values(UpperCase{"Ascii", "abc XYZ 09_", "ABC XYZ 09_"},
                      UpperCase{"FullWidthLatin", "\xA3\xE1\xA3\xFA",
                                "\xA3\xC1\xA3\xDA"},                  // ａｚ -> ＡＺ
                      UpperCase{"Greek", "\xA6\xC1", "\xA6\xA1"},     // α -> Α
                      UpperCase{"Cyrillic", "\xA7\xD1", "\xA7\xA1"},  // а -> А
                      UpperCase{"HanziUnchanged", "\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4"},  // 中文
                      // 0x81 0x61 is one character whose second byte happens to be "a".
                      UpperCase{"SecondByteIsNotAscii",
                                "\x81"
                                "a"
                                "a",
                                "\x81"
                                "aA"},
                      UpperCase{"LoneLeadByteAtEnd", "a\x81", "A\x81"},
                      UpperCase{"EmptyText", "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(CodePage, ConvertsBetweenTextAndUtf8) {
  EXPECT_EQ(TextFromUtf8("中文 abc"), "\xD6\xD0\xCE\xC4 abc");
  EXPECT_EQ(TextToUtf8("\xD6\xD0\xCE\xC4 abc"), "中文 abc");
  EXPECT_EQ(TextFromUtf8("\xE2\x82\xAC"), "\x80");  // the euro sign is one byte
}

TEST(CodePage, WhatTheCodePageCannotHoldBecomesAQuestionMark) {
  EXPECT_EQ(TextFromUtf8("a\xF0\x9F\x98\x80z"), "a?z");  // an emoji
  EXPECT_EQ(TextFromUtf8("a\xFFz"), "a?z");              // not UTF-8 at all
  EXPECT_EQ(TextToUtf8("a\xFF"
                       "z"),
            "a\xEF\xBF\xBDz");
  // An unpaired lead byte does not take the following letter with it.
  EXPECT_EQ(TextToUtf8("\x81 z"), "\xEF\xBF\xBD z");
}

TEST(CodePage, ExactConversionRefusesWhatWouldNotComeBack) {
  EXPECT_EQ(ExactTextFromUtf8("备份.txt"), Text("\xB1\xB8\xB7\xDD.txt"));
  EXPECT_EQ(ExactTextFromUtf8("\xF0\x9F\x98\x80.txt"), std::nullopt);
  EXPECT_EQ(ExactTextFromUtf8("bad\xC3.txt"), std::nullopt);
  EXPECT_EQ(ExactTextToUtf8("\xB1\xB8\xB7\xDD"), std::string("备份"));
  EXPECT_EQ(ExactTextToUtf8("x\xFF"), std::nullopt);
}

}  // namespace
}  // namespace quillane
