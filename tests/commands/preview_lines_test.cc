// How a window shows one side of a change: decoded from the file's encoding
// into UTF-16, each match or replacement marked in UTF-16 units, a long line
// cut around its first match with "…" where cut.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "commands/preview_commands.h"

namespace quillane {
namespace {

using Marks = std::vector<std::pair<std::size_t, std::size_t>>;

// Runs ShowLine over a table of short changes, both sides of each, then over two long lines that
// have to be cut. ChangeOf makes the input, a piece that starts at byte 0 and covers its whole
// line. A match is four byte offsets, old begin and end, then new begin and end. The expected
// marks are half-open ranges in the shown text, so they count a leading "…".
LineChange ChangeOf(Text old_line, Text new_line, std::vector<MatchPlace> matches) {
  LineChange change;
  change.LineNumber = 1;
  change.Matches = std::move(matches);
  change.Old = {.Bytes = old_line, .From = 0, .Size = old_line.size()};
  change.New = {.Bytes = new_line, .From = 0, .Size = new_line.size()};
  return change;
}

struct ShownCase {
  const char* Name;
  TextEncoding Encoding;
  LineChange Change;
  std::u16string OldText;
  Marks OldMarks;
  std::u16string NewText;
  Marks NewMarks;
  friend void PrintTo(const ShownCase& c, std::ostream* os) { *os << c.Name; }
};

// Literals are split where a hex escape meets a, b or f, which are hex digits and would join the
// escape. The UTF-16 lines give their length, 6, because they hold zero bytes.
std::vector<ShownCase> Cases() {
  LineChange cut_by_the_engine = ChangeOf("xx foo", "xx bar", {{102, 105, 102, 105}});
  // Match offsets count from the start of the line, not of the piece: 102 - 99 = 3 is where "foo"
  // begins in the six bytes held, and the leading "…" moves it to 4. The piece ends at 99 + 6 =
  // 105, short of 500, hence the closing "…".
  cut_by_the_engine.Old.From = cut_by_the_engine.New.From = 99;
  cut_by_the_engine.Old.Size = cut_by_the_engine.New.Size = 500;
  // In the first case two characters take four bytes and the space one, so byte 5 becomes unit 3;
  // the new side's bytes 5 to 9 are two characters, units 3 to 5.
  return {
      {"CodePage936",
       TextEncoding::kCodePage936,
       // 中文 foo -> 中文 汉字
       ChangeOf("\xD6\xD0\xCE\xC4 foo", "\xD6\xD0\xCE\xC4 \xBA\xBA\xD7\xD6", {{5, 8, 5, 9}}),
       u"中文 foo",
       {{3, 6}},
       u"中文 汉字",
       {{3, 5}}},
      {"Utf8TwoMatchesAndAnEmptyReplacement",
       TextEncoding::kUtf8,
       ChangeOf("\xC3\xA9"
                "a-a",
                "\xC3\xA9-", {{2, 3, 2, 2}, {4, 5, 3, 3}}),
       u"éa-a",
       {{1, 2}, {3, 4}},
       u"é-",
       {{1, 1}, {2, 2}}},
      {"Utf16BeyondTheBasicPlane",
       TextEncoding::kUtf16Le,
       // U+1F600 then "a" -> U+1F600 then "b"
       ChangeOf(Text("\x3D\xD8\x00\xDE"
                     "a\0",
                     6),
                Text("\x3D\xD8\x00\xDE"
                     "b\0",
                     6),
                {{4, 6, 4, 6}}),
       u"\U0001F600a",
       {{2, 3}},
       u"\U0001F600b",
       {{2, 3}}},
      {"BytesThatAreNoCharacter",
       TextEncoding::kUtf8,
       ChangeOf("\xFF"
                "foo",
                "\xFF"
                "bar",
                {{1, 4, 1, 4}}),
       u"\uFFFDfoo",
       {{1, 4}},
       u"\uFFFDbar",
       {{1, 4}}},
      {"CutByTheEngine",
       TextEncoding::kUtf8,
       cut_by_the_engine,
       u"…xx foo…",
       {{4, 7}},
       u"…xx bar…",
       {{4, 7}}},
  };
}

class ShowLineTest : public ::testing::TestWithParam<ShownCase> {};

TEST_P(ShowLineTest, DecodesAndMarksEachMatch) {
  const ShownCase& c = GetParam();
  const ShownLine old_side = ShowLine(c.Encoding, c.Change, LineSide::kOld);
  EXPECT_EQ(old_side.Text, c.OldText);
  EXPECT_EQ(old_side.Marks, c.OldMarks);
  const ShownLine new_side = ShowLine(c.Encoding, c.Change, LineSide::kNew);
  EXPECT_EQ(new_side.Text, c.NewText);
  EXPECT_EQ(new_side.Marks, c.NewMarks);
}

INSTANTIATE_TEST_SUITE_P(Cases, ShowLineTest, ::testing::ValuesIn(Cases()),
                         [](const auto& param_info) { return std::string(param_info.param.Name); });

TEST(ShowLineTest, ALongLineIsCutAroundItsFirstMatch) {
  const Text old_line = Text(10000, 'x') + "foo" + Text(10000, 'y');
  const Text new_line = Text(10000, 'x') + "bar" + Text(10000, 'y');
  const LineChange change = ChangeOf(old_line, new_line, {{10000, 10003, 10000, 10003}});
  const ShownLine shown = ShowLine(TextEncoding::kUtf8, change, LineSide::kOld);
  ASSERT_EQ(shown.Text.size(), kShownLineChars + 2);
  EXPECT_EQ(shown.Text.front(), u'…');
  EXPECT_EQ(shown.Text.back(), u'…');
  ASSERT_EQ(shown.Marks.size(), 1u);
  const auto [begin, end] = shown.Marks[0];
  EXPECT_EQ(shown.Text.substr(begin, end - begin), u"foo");
  // One unit for the "…", then a quarter of the window kept ahead of the match.
  EXPECT_EQ(begin, 1 + kShownLineChars / 4);
}

TEST(ShowLineTest, AMatchCutAwayIsNotMarked) {
  const Text old_line = Text(3000, 'x') + "foo";
  // The second match begins at 3000, past the cut; the first stays at 0, so nothing was cut in
  // front.
  const LineChange change = ChangeOf(old_line, old_line, {{0, 1, 0, 1}, {3000, 3003, 3000, 3003}});
  const ShownLine shown = ShowLine(TextEncoding::kUtf8, change, LineSide::kOld);
  EXPECT_EQ(shown.Marks, (Marks{{0, 1}}));
  EXPECT_EQ(shown.Text.back(), u'…');
}

}  // namespace
}  // namespace quillane
