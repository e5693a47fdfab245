// The count of line breaks that a preview passes over between its
// candidates, against a plain count: runs of CR, LF and other bytes of every
// length, at every alignment, a CR at the end and a CR LF split by it, in
// each encoding's code units.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "replace/change_recorder.h"
#include "replace/text_rules.h"
#include "replace/unicode_rules.h"

namespace quillane {
namespace {

// Each LF, and each CR not followed by an LF (a CR at the end counts), in
// units of `unit` bytes.
template <typename Rules>
std::uint64_t PlainCount(const Rules& rules, const std::string& bytes) {
  constexpr std::size_t kUnit = Rules::kUnitSize;
  std::uint64_t breaks = 0;
  for (std::size_t at = 0; at + kUnit <= bytes.size(); at += kUnit) {
    const bool lf_next = at + 2 * kUnit <= bytes.size() && rules.IsLf(bytes.data() + at + kUnit);
    if (rules.IsLf(bytes.data() + at)) ++breaks;
    if (rules.IsCr(bytes.data() + at) && !lf_next) ++breaks;
  }
  return breaks;
}

template <typename Rules>
void ExpectCountsAsPlain(const Rules& rules, std::string_view cr, std::string_view lf,
                         std::string_view other) {
  std::mt19937 random(24);
  const std::string_view units[] = {cr, lf, other, other, other};
  for (int round = 0; round < 3000; ++round) {
    // Some long enough for many blocks, and past 255 blocks of a lane.
    const std::size_t count = round % 50 == 0 ? 5000 : random() % 80;
    std::string bytes = "....";  // room for an offset
    for (std::size_t i = 0; i < count; ++i) bytes += units[random() % std::size(units)];
    const std::size_t offset = (random() % 3) * Rules::kUnitSize;
    const std::string piece = bytes.substr(offset);
    SCOPED_TRACE(::testing::Message() << "round " << round << ", " << piece.size() << " bytes");
    EXPECT_EQ(CountBreaks(rules, piece.data(), piece.size()), PlainCount(rules, piece));
  }
}

TEST(CountBreaksTest, CountsEachBreakAsAPlainCountDoes) {
  ExpectCountsAsPlain(CodePage936Rules(), "\r", "\n", "x");
  ExpectCountsAsPlain(Utf8Rules(), "\r", "\n", "\xE4");
  ExpectCountsAsPlain(Utf16LeRules(), std::string_view("\r\0", 2), std::string_view("\n\0", 2),
                      std::string_view("\0\r", 2));
}

TEST(CountBreaksTest, AllLineFeedsAndAllCarriageReturns) {
  for (std::size_t size : {0, 1, 15, 16, 17, 33, 255 * 16 + 17, 4096 * 2 + 3}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(CountBreaks(CodePage936Rules(), std::string(size, '\n').data(), size), size);
    EXPECT_EQ(CountBreaks(CodePage936Rules(), std::string(size, '\r').data(), size), size);
    std::string crlf;
    for (std::size_t i = 0; i < size; ++i) crlf += "\r\n";
    EXPECT_EQ(CountBreaks(CodePage936Rules(), crlf.data(), crlf.size()), size);
    // Cut between a CR and its LF: the CR counts, as LineStream takes the LF
    // after it as the same break's second half.
    if (size > 0) {
      EXPECT_EQ(CountBreaks(CodePage936Rules(), crlf.data(), crlf.size() - 1), size);
    }
  }
}

}  // namespace
}  // namespace quillane
