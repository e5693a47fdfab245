/*
 * Checks how a file's encoding is decided from its first bytes. A table of heads runs twice, once
 * whole through DetectEncoding and once in pieces through an EncodingDetector, and both must
 * agree. The single tests then pin down when a detector decides: Feed gives nullopt while the
 * answer is open and repeats the decision once it is made, and Finish answers for a head that
 * ended undecided.
 */
#include "replace/encoding_detector.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

// Also the answer for an empty head, for plain ASCII and for bytes that are not valid UTF-8.
constexpr FileEncoding kGbk{TextEncoding::kCodePage936, false};
constexpr FileEncoding kUtf8{TextEncoding::kUtf8, false};
constexpr FileEncoding kUtf8Bom{TextEncoding::kUtf8, true};
constexpr FileEncoding kLeBom{TextEncoding::kUtf16Le, true};
constexpr FileEncoding kBeBom{TextEncoding::kUtf16Be, true};

struct Detection {
  const char* name;
  // A std::string, so that a head can hold NULs; rows with a NUL pass their length, as a bare
  // literal would end at the first one.
  std::string head;
  FileEncoding expected;
  friend void PrintTo(const Detection& c, std::ostream* os) { *os << c.name; }
};

std::string Ascii(std::size_t size) {
  // Whole 12-byte lines are added past the size, then cut: Ascii(5000) builds 417 lines, 5004
  // bytes, and drops the last 4.
  std::string text;
  while (text.size() < size) text += "plain line\r\n";
  text.resize(size);
  return text;
}

// `count` bytes of valid UTF-8 made of three-byte characters and "a"s.
std::string ValidUtf8(std::size_t count) {
  std::string text;
  while (text.size() + 3 <= count) text += "中";
  // The "a"s fill the 0 to 2 bytes too few for another character, so the text never ends inside
  // one: a count of 7 gives two characters and one "a".
  text.append(count - text.size(), 'a');
  return text;
}

class DetectEncodingTest : public ::testing::TestWithParam<Detection> {};

TEST_P(DetectEncodingTest, DecidesFromTheHead) {
  const Detection& c = GetParam();
  EXPECT_EQ(DetectEncoding(c.head), c.expected);
}

TEST_P(DetectEncodingTest, GivesTheSameDecisionFedInPieces) {
  const Detection& c = GetParam();
  // The small sizes split marks and characters at different places; 4096 passes the short heads
  // whole and cuts the 5006-byte one after its 4096th byte.
  for (std::size_t piece : {1u, 2u, 3u, 7u, 4096u}) {
    EncodingDetector detector;
    std::optional<FileEncoding> decided;
    for (std::size_t at = 0; at < c.head.size() && !decided; at += piece) {
      decided = detector.Feed(TextView(c.head).substr(at, piece));
    }
    // An empty head never enters the loop, so its answer comes from Finish alone.
    EXPECT_EQ(decided ? *decided : detector.Finish(), c.expected) << "pieces of " << piece;
  }
}

// Some literals are split in two because a hex escape takes every hex digit after it: "\xBF"
// followed directly by "abc" would read as one escape.
INSTANTIATE_TEST_SUITE_P(
    Heads, DetectEncodingTest,
    ::testing::Values(Detection{"Empty", "", kGbk}, Detection{"AsciiOnly", "foo\r\nbar", kGbk},
                      Detection{"Utf8Mark",
                                "\xEF\xBB\xBF"
                                "abc",
                                kUtf8Bom},
                      Detection{"Utf8MarkAlone", "\xEF\xBB\xBF", kUtf8Bom},
                      // Invalid bytes behind the mark do not undo it.
                      Detection{"Utf8MarkThenInvalid", "\xEF\xBB\xBF\xD6\xD0", kUtf8Bom},
                      Detection{"Utf16LeMark",
                                std::string("\xFF\xFE"
                                            "a\0",
                                            4),
                                kLeBom},
                      Detection{"Utf16BeMark", std::string("\xFE\xFF\0a", 4), kBeBom},
                      Detection{"Utf16LeMarkAlone", "\xFF\xFE", kLeBom},
                      // A head cut short of a mark is text: not valid UTF-8.
                      Detection{"HalfUtf8Mark", "\xEF\xBB", kGbk},
                      Detection{"FirstByteOfLeMark", "\xFF", kGbk},
                      Detection{"MarkLaterIsNoMark", "a\xFF\xFE", kGbk},
                      Detection{"ChineseInUtf8", "中foo", kUtf8},
                      Detection{"ChineseInCodePage",
                                "\xD6\xD0"
                                "foo",
                                kGbk},
                      Detection{"AccentInCodePageLooksLikeNoUtf8", "caf\xA8\xA6", kGbk},
                      Detection{"Utf8CutByTheEndOfTheFile", "abc\xE4\xB8", kGbk},
                      Detection{"Utf8AfterFiveKilobytesOfAscii", Ascii(5000) + "中foo", kUtf8},
                      Detection{"CodePageAfterFiveKilobytesOfAscii", Ascii(5000) + "\xD6\xD0",
                                kGbk},
                      Detection{"InvalidAfterTheEvidenceIsNotLookedAt",
                                "x" + ValidUtf8(EncodingDetector::kUtf8Evidence) + "\xFF", kUtf8},
                      Detection{"InvalidJustInsideTheEvidence",
                                ValidUtf8(EncodingDetector::kUtf8Evidence - 1) + "\xFF", kGbk},
                      Detection{"EncodedSurrogateIsInvalid", "a\xED\xA0\x80", kGbk},
                      Detection{"OverlongIsInvalid", "a\xC0\x80", kGbk},
                      Detection{"BeyondUnicodeIsInvalid", "\xF4\x90\x80\x80", kGbk},
                      Detection{"FourByteCharacter", "\xF0\x9F\x98\x80", kUtf8},
                      // A NUL settles it: what follows is never looked at.
                      Detection{"NulBeforeUtf8", std::string("ab\0中", 6), kGbk},
                      Detection{"NulInsideTheUtf8Evidence", std::string("中\0中", 7), kGbk},
                      Detection{"NulAfterAMark", std::string("\xFF\xFE\0\0", 4), kLeBom}));

TEST(EncodingDetector, AnAsciiHeadIsDecidedAtItsFirstNul) {
  EncodingDetector detector;
  EXPECT_EQ(detector.Feed("abcd"), std::nullopt);
  EXPECT_EQ(detector.Feed(std::string(4096, '\0')), kGbk);
  // A valid UTF-8 character after the decision does not reopen it.
  EXPECT_EQ(detector.Feed("\xE4\xB8\xAD"), kGbk);
}

TEST(EncodingDetector, AnAsciiHeadNeedsNoDecisionYet) {
  EncodingDetector detector;
  EXPECT_EQ(detector.Feed(Ascii(64 * 1024)), std::nullopt);
  EXPECT_TRUE(detector.IsAsciiSoFar());
  EXPECT_EQ(detector.Feed("\xE4\xB8\xAD"), std::nullopt);  // too little evidence yet
  EXPECT_FALSE(detector.IsAsciiSoFar());
  // The one character is complete, so the end of the head settles for UTF-8 even with little
  // evidence; a character cut short there gives the code page instead.
  EXPECT_EQ(detector.Finish(), kUtf8);
}

TEST(EncodingDetector, DecidesOnceTheEvidenceIsInAndKeepsToIt) {
  EncodingDetector detector;
  // The evidence is counted from the first non-ASCII byte: "ab" adds nothing, so one byte is still
  // wanting, and the ASCII "a" fed next supplies it.
  EXPECT_EQ(detector.Feed("ab" + ValidUtf8(EncodingDetector::kUtf8Evidence - 1)), std::nullopt);
  EXPECT_EQ(detector.Feed("a"), kUtf8);
  EXPECT_EQ(detector.Feed("\xFF"), kUtf8);
  EXPECT_EQ(detector.Finish(), kUtf8);
}

TEST(EncodingDetector, AnInvalidByteDecidesAtOnce) {
  EncodingDetector detector;
  // D6 opens a two-byte UTF-8 character, but D0 is no continuation byte (80 to BF), so Feed
  // decides without waiting for more.
  EXPECT_EQ(detector.Feed("abc\xD6\xD0"), kGbk);
  EXPECT_EQ(detector.Finish(), kGbk);
}

TEST(EncodingDetector, AMarkSplitOverPiecesWaitsForItsLastByte) {
  EncodingDetector detector;
  // EF may begin the mark or an ordinary three-byte character, so nothing can be decided yet,
  // though the head is already not ASCII.
  EXPECT_EQ(detector.Feed("\xEF"), std::nullopt);
  EXPECT_FALSE(detector.IsAsciiSoFar());
  EXPECT_EQ(detector.Feed("\xBB"), std::nullopt);
  EXPECT_EQ(detector.Feed("\xBF"
                          "x"),
            kUtf8Bom);
}

}  // namespace
}  // namespace quillane
