/*
 * Checks the model of lines that tests measure against: text is split at LF, CR or CR LF, and
 * joined again with CR LF after every line, the last included. A table of cases runs through
 * splitting, joining and the test for written form, and a separate test follows the reader's
 * position.
 */
#include "tests/lines/line_model.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

struct LineCase {
  const char* name;
  Text data;
  std::vector<TextView> lines;
  Text written;
  // Names the case in test output, rather than dumping its bytes.
  friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

class LineModelTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineModelTest, ReadsAndWritesByTheRules) {
  const LineCase& c = GetParam();
  EXPECT_EQ(SplitLines(c.data), c.lines);
  EXPECT_EQ(JoinLines(SplitLines(c.data)), c.written);
  // Text is in written form exactly when splitting and joining leave it unchanged: "a\r\nb\r\n"
  // is, "x" is not, for want of a final break.
  EXPECT_EQ(IsWrittenForm(c.data), c.data == c.written);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LineModelTest,
    ::testing::Values(LineCase{"Empty", "", {}, ""}, LineCase{"NoFinalBreak", "x", {"x"}, "x\r\n"},
                      LineCase{"LoneLf", "a\nb", {"a", "b"}, "a\r\nb\r\n"},
                      LineCase{"CrLf", "a\r\nb\r\n", {"a", "b"}, "a\r\nb\r\n"},
                      LineCase{"LoneCr", "a\rb\r", {"a", "b"}, "a\r\nb\r\n"},
                      LineCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
                      LineCase{"EmptyLines", "\r\n\r\n", {"", ""}, "\r\n\r\n"},
                      LineCase{"CrCrLf", "a\r\r\n", {"a", ""}, "a\r\n\r\n"},
                      LineCase{"TwoByteText",
                               "\xD6\xD0\n\xCE\xC4",
                               {"\xD6\xD0", "\xCE\xC4"},
                               "\xD6\xD0\r\n\xCE\xC4\r\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(LineReader, ConsumedCountsEachLineWithItsBreak) {
  LineReader reader("ab\r\nc\nd");
  TextView line;
  std::vector<std::size_t> consumed;
  while (reader.Next(line)) consumed.push_back(reader.Consumed());
  // "ab" and its CR LF make 4 bytes, "c" and LF bring it to 6, and "d", which has no break, to 7.
  EXPECT_EQ(consumed, (std::vector<std::size_t>{4, 6, 7}));
}

}  // namespace
}  // namespace quillane
