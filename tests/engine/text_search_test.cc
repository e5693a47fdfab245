/*
 * Checks replacing and finding text in single lines of code page 936, where a character takes one
 * or two bytes and a second byte can look like a letter. A table drives ReplaceCounted through its
 * flags and through matches on and off character boundaries. ContainsText is tested apart because
 * it follows looser rules. The last test holds a reused LineReplacer against ReplaceCounted, so it
 * relies on the table for what is correct.
 */
#include "tests/lines/text_search.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

// Flags not named here stay off, so this set is case-sensitive and matches inside words. With
// ReplaceFlags{} only the first match is replaced.
constexpr ReplaceFlags kAll{.ReplaceAll = true};
constexpr ReplaceFlags kAllIgnoreCase{.ReplaceAll = true, .IgnoreCase = true};
constexpr ReplaceFlags kWholeWords{.ReplaceAll = true, .WholeWords = true};

struct ReplaceCase {
  const char* name;
  Text line;
  Text search;
  Text replacement;
  ReplaceFlags flags;
  Text expected;
  std::uint64_t replaced;
  // Names the case in test output, rather than dumping its bytes.
  friend void PrintTo(const ReplaceCase& c, std::ostream* os) { *os << c.name; }
};

class ReplaceCountedTest : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceCountedTest, ReplacesAndCounts) {
  const ReplaceCase& c = GetParam();
  // Starts at 7 rather than 0 to show that the count is added to what the caller had, and that a
  // line without a match leaves it alone.
  std::uint64_t replaced = 7;
  EXPECT_EQ(ReplaceCounted(c.line, c.search, c.replacement, c.flags, &replaced), c.expected);
  EXPECT_EQ(replaced, 7 + c.replaced);
}

// Matches are taken from the left and the search goes on behind each one: in "aaa" the "aa" at 0
// is replaced, one "a" is left, and the result is "ba" with a count of 1. For whole words, digits
// and the underscore belong to the word, so "cat_" and "1cat" stay while "cat." changes. Bytes
// above ASCII are written as escapes, in a literal of their own wherever the next letter is a hex
// digit.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplaceCountedTest,
    ::testing::Values(
        ReplaceCase{"NoOverlap", "aaa", "aa", "b", kAll, "ba", 1},
        ReplaceCase{"ReplacementIsNotRescanned", "aa", "a", "aa", kAll, "aaaa", 2},
        ReplaceCase{"SameTextStillCounts", "foo foo", "foo", "foo", kAll, "foo foo", 2},
        ReplaceCase{"IgnoreCase", "abcabc", "ABC", "X", kAllIgnoreCase, "XX", 2},
        ReplaceCase{"CaseSensitive", "abcabc", "ABC", "X", kAll, "abcabc", 0},
        ReplaceCase{"KeepsTheOriginalAroundIgnoredCase", "xAbCy", "abc", "-", kAllIgnoreCase, "x-y",
                    1},
        ReplaceCase{"EmptyLine", "", "a", "b", kAll, "", 0},
        ReplaceCase{"EmptySearch", "abc", "", "x", kAll, "abc", 0},
        ReplaceCase{"FirstOnly", "aXa", "a", "b", ReplaceFlags{}, "bXa", 1},
        ReplaceCase{"MatchAtTheEnd", "xfoo", "foo", "", kAll, "x", 1},
        ReplaceCase{"LongerThanLine", "ab", "abc", "x", kAll, "ab", 0},
        // D6 41 is one character whose second byte is "A".
        ReplaceCase{"NotOnASecondByte",
                    "\xD6"
                    "A",
                    "A", "X", kAll,
                    "\xD6"
                    "A",
                    0},
        ReplaceCase{"OnlyOnACharacterStart",
                    "\xD6"
                    "AA",
                    "A", "X", kAll,
                    "\xD6"
                    "AX",
                    1},
        ReplaceCase{"TwoByteSearch",
                    "a\xD6\xD0"
                    "b\xD6\xD0",
                    "\xD6\xD0", "\xCE\xC4", kAll,
                    "a\xCE\xC4"
                    "b\xCE\xC4",
                    2},
        // The line walks as D0D6 D0 "a" D6D0: only the last D6D0 is a character.
        ReplaceCase{"TwoByteSearchOffBoundary",
                    "\xD0\xD6\xD0"
                    "a\xD6\xD0",
                    "\xD6\xD0", "X", kAll,
                    "\xD0\xD6\xD0"
                    "aX",
                    1},
        ReplaceCase{"FullWidthIgnoreCase", "\xA3\xE1\xA3\xE2", "\xA3\xC1", "X", kAllIgnoreCase,
                    "X\xA3\xE2", 1},
        ReplaceCase{"FullWidthCaseSensitive", "\xA3\xE1", "\xA3\xC1", "X", kAll, "\xA3\xE1", 0},
        ReplaceCase{"IgnoreCaseLeavesSecondBytes",
                    "\x81"
                    "a",
                    "A", "X", kAllIgnoreCase,
                    "\x81"
                    "a",
                    0},
        // After a match the search begins anew, and its first byte counts as a
        // character start even where a walk of the whole line would pair it.
        ReplaceCase{"ResumesAsIfTheLineBeganThere", "\xB0\xB0\xB0\xB0", "\xB0", "X", kAll, "XXXX",
                    4},
        ReplaceCase{"WholeWords", "cat concatenate cat_ cat. 1cat", "cat", "dog", kWholeWords,
                    "dog concatenate cat_ dog. 1cat", 2},
        ReplaceCase{"WholeWordsBesideTwoByteCharacters",
                    "\xD6\xD0"
                    "cat\xCE\xC4",
                    "cat", "dog", kWholeWords,
                    "\xD6\xD0"
                    "dog\xCE\xC4",
                    1},
        // The "a" before "cat" is the second byte of 81 61, not a letter.
        ReplaceCase{"WholeWordsSecondByteIsNoLetter",
                    "\x81"
                    "acat",
                    "cat", "dog", kWholeWords,
                    "\x81"
                    "adog",
                    1},
        ReplaceCase{"WholeWordsAdjacentMatches", "cat cat", "cat", "dog", kWholeWords, "dog dog",
                    2},
        ReplaceCase{"WholeWordsIgnoreCase", "CAT Cats cat", "cat", "dog",
                    ReplaceFlags{.ReplaceAll = true, .IgnoreCase = true, .WholeWords = true},
                    "dog Cats dog", 2}),
    [](const auto& test) { return std::string(test.param.name); });

// The search text comes first, as in the call to ContainsText; ReplaceCase has the line first.
struct ContainsCase {
  Text search;
  Text line;
  bool contains;
};

// Unlike ReplaceCounted, this finds "a" in the second byte of D6 41 and does not match full-width
// letters across case. An empty search is never found, not even in an empty line. "[" and "{"
// differ by 0x20 just as "A" and "a" do, so lowering by that bit without a range check would make
// them equal.
TEST(ContainsText, IgnoresAsciiCaseOnlyAndCharacterBoundaries) {
  const ContainsCase cases[] = {
      {"ABC", "xabcx", true},
      {"abc", "xABCx", true},
      {"abc", "xabx", false},
      {"", "abc", false},
      {"", "", false},
      {"a",
       "\xD6"
       "A",
       true},                           // the second byte of a character counts here
      {"\xA3\xC1", "\xA3\xE1", false},  // full-width letters are not lowered
      {"[", "{", false},                // only "A" to "Z" change
  };
  for (const ContainsCase& c : cases) {
    EXPECT_EQ(ContainsText(c.search, c.line), c.contains) << c.search << " in " << c.line;
  }
}

TEST(LineReplacer, ReusedAcrossLinesGivesTheSameAsReplaceCounted) {
  const Text lines[] = {"abcABC", "",
                        "xx\xD6"
                        "Axabc",
                        "ABC"};
  // Built once for all the lines, so anything it carried over from one line to the next would show
  // as a difference. The lines vary in length, with an empty one among them, and in the third the
  // "A" after D6 is a second byte and must stay.
  LineReplacer replacer("abc", "-", kAllIgnoreCase);
  for (const Text& line : lines) {
    // Text already in the output has to survive, since the result is appended: the first line
    // gives "prefix:--".
    Text out = "prefix:";
    replacer.AppendReplaced(line, out);
    EXPECT_EQ(out, "prefix:" + ReplaceCounted(line, "abc", "-", kAllIgnoreCase));
  }
}

}  // namespace
}  // namespace quillane
