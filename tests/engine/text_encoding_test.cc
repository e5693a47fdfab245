/*
 * Checks the conversion of UTF-8 text to the bytes of a chosen encoding, the marks of those
 * encodings and the upper-casing of single code points. The conversion cases are a table run
 * through one parameterized test, in which a missing result means that the text cannot be
 * expressed or is not valid UTF-8. The other two tests compare fixed values directly.
 */
#include "platform/text_encoding.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

struct Encoded {
  const char* name;
  std::string utf8;
  TextEncoding encoding;
  // nullopt stands for a refusal and differs from an empty string, which is the proper result for
  // empty text.
  std::optional<std::string> expected;
  friend void PrintTo(const Encoded& c, std::ostream* os) { *os << c.name; }
};

class EncodeUnicodeTextTest : public ::testing::TestWithParam<Encoded> {};

TEST_P(EncodeUnicodeTextTest, GivesTheBytesOfTheEncodingOrNothing) {
  EXPECT_EQ(EncodeUnicodeText(GetParam().utf8, GetParam().encoding), GetParam().expected);
}

using std::nullopt;
using std::string;
constexpr TextEncoding kGbk = TextEncoding::kCodePage936;
constexpr TextEncoding kUtf8 = TextEncoding::kUtf8;
constexpr TextEncoding kLe = TextEncoding::kUtf16Le;
constexpr TextEncoding kBe = TextEncoding::kUtf16Be;

// UTF-16 results are given with their length because they can contain zero bytes. The emoji is
// U+1F600: less 0x10000 that is 0xF600, whose upper ten bits give D83D and lower ten DE00, stored
// as 3D D8 00 DE in little-endian order. Among the invalid inputs, ED A0 80 would decode to the
// surrogate D800, and C0 80 is an overlong form of zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, EncodeUnicodeTextTest,
    ::testing::Values(Encoded{"ChineseInCodePage", "中文", kGbk, string("\xD6\xD0\xCE\xC4")},
                      Encoded{"ChineseInUtf8", "中文", kUtf8, string("\xE4\xB8\xAD\xE6\x96\x87")},
                      Encoded{"ChineseInUtf16Le", "中a", kLe, string("\x2D\x4E\x61\x00", 4)},
                      Encoded{"ChineseInUtf16Be", "中a", kBe, string("\x4E\x2D\x00\x61", 4)},
                      // The fault this guards against: "한" became "?" and then matched
                      // every "?" of the files.
                      Encoded{"KoreanIsNotInCodePage", "한", kGbk, nullopt},
                      Encoded{"KoreanAmongAsciiIsNotInCodePage", "why 한?", kGbk, nullopt},
                      Encoded{"EmojiIsNotInCodePage", "😀", kGbk, nullopt},
                      Encoded{"ThaiIsNotInCodePage", "ไทย", kGbk, nullopt},
                      Encoded{"KoreanInUtf8", "한", kUtf8, string("\xED\x95\x9C")},
                      Encoded{"EmojiIsASurrogatePairLe", "😀", kLe, string("\x3D\xD8\x00\xDE", 4)},
                      Encoded{"EmojiIsASurrogatePairBe", "😀", kBe, string("\xD8\x3D\xDE\x00", 4)},
                      Encoded{"QuestionMarkStaysItself", "?", kGbk, string("?")},
                      Encoded{"EmptyInCodePage", "", kGbk, string()},
                      Encoded{"EmptyInUtf16", "", kLe, string()},
                      Encoded{"InvalidUtf8InCodePage", "a\xFF", kGbk, nullopt},
                      Encoded{"InvalidUtf8InUtf8", "a\xFF", kUtf8, nullopt},
                      Encoded{"CutUtf8InUtf8", "\xE4\xB8", kUtf8, nullopt},
                      Encoded{"SurrogateInUtf8IsInvalid", "\xED\xA0\x80", kLe, nullopt},
                      Encoded{"InvalidUtf8InUtf16", "\xC0\x80", kBe, nullopt}));

TEST(ByteOrderMark, IsTheMarkOfEachUnicodeEncodingAndNoneForTheCodePage) {
  EXPECT_EQ(ByteOrderMark(kUtf8), "\xEF\xBB\xBF");
  EXPECT_EQ(ByteOrderMark(kLe), "\xFF\xFE");
  EXPECT_EQ(ByteOrderMark(kBe), "\xFE\xFF");
  EXPECT_EQ(ByteOrderMark(kGbk), "");
  // The length depends on the flag as well as on the encoding: UTF-8 without its mark has 0 bytes
  // to skip, with it 3.
  EXPECT_EQ(BomLength({kUtf8, true}), 3u);
  EXPECT_EQ(BomLength({kUtf8, false}), 0u);
  EXPECT_EQ(BomLength({kLe, true}), 2u);
  EXPECT_EQ(BomLength({kBe, true}), 2u);
  EXPECT_EQ(BomLength({kGbk, false}), 0u);
}

// Characters that are upper case already or have no case come back as they are. The Greek result
// is the Greek capital U+0391, not the Latin "A" it looks like.
TEST(UpperCaseCodePoint, FollowsTheUnicodeCaseMapping) {
  EXPECT_EQ(UpperCaseCodePoint(U'a'), U'A');
  EXPECT_EQ(UpperCaseCodePoint(U'Z'), U'Z');
  EXPECT_EQ(UpperCaseCodePoint(U'1'), U'1');
  EXPECT_EQ(UpperCaseCodePoint(U'é'), U'É');
  EXPECT_EQ(UpperCaseCodePoint(U'α'), U'Α');
  EXPECT_EQ(UpperCaseCodePoint(U'ж'), U'Ж');
  EXPECT_EQ(UpperCaseCodePoint(U'ａ'), U'Ａ');
  EXPECT_EQ(UpperCaseCodePoint(U'中'), U'中');
  EXPECT_EQ(UpperCaseCodePoint(U'É'), U'É');
}

}  // namespace
}  // namespace quillane
