// The engine's text routines and line model against the plain reference
// implementations, over many generated inputs built from the bytes where the
// rules bite: letters in both cases, lead bytes that are also second bytes,
// full-width and Greek letters, breaks. The fuzzers explore further; this
// keeps the comparison in every ordinary, sanitizer and memcheck run.

#include <gtest/gtest.h>

#include <random>

#include "platform/code_page.h"
#include "reference/reference_text.h"
#include "tests/lines/line_model.h"
#include "tests/lines/text_search.h"

namespace quillane {
namespace {

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char byte : bytes) {
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
    hex.push_back(' ');
  }
  return hex;
}

class Generator {
 public:
  explicit Generator(unsigned start) : random_(start) {}

  std::string Text(std::size_t max_length, bool with_breaks) {
    static constexpr std::string_view kPieces[] = {
        "a",    "A",    "b",        "_",        " ",        "0",        "\xA3",     "\xC1", "\xE1",
        "\x81", "\xFE", "\xA3\xE1", "\xA3\xC1", "\xA6\xC1", "\xA6\xA1", "\xD6\xD0", "ab",   "AB"};
    static constexpr std::string_view kBreaks[] = {"\r\n", "\r", "\n", "\n\r"};
    std::size_t length = std::uniform_int_distribution<std::size_t>(0, max_length)(random_);
    std::string text;
    while (text.size() < length) {
      if (with_breaks && random_() % 6 == 0) {
        text.append(kBreaks[random_() % std::size(kBreaks)]);
      } else {
        text.append(kPieces[random_() % std::size(kPieces)]);
      }
    }
    return text;
  }

  bool Flip() { return random_() % 2 == 0; }

 private:
  std::mt19937 random_;
};

constexpr int kCases = 20000;

TEST(ReferenceAgreement, ReplaceCountedAndItsTally) {
  Generator generate(1);
  for (int i = 0; i < kCases; ++i) {
    std::string line = generate.Text(40, false);
    std::string search = generate.Text(4, false);
    std::string replace = generate.Text(3, false);
    ReplaceFlags flags{
        .ReplaceAll = generate.Flip(), .IgnoreCase = generate.Flip(), .WholeWords = i % 4 == 0};
    reference::ReplaceOutcome expected = reference::ReplaceCounted(
        line, search, replace, flags.ReplaceAll, flags.IgnoreCase, flags.WholeWords);
    std::uint64_t replaced = 0;
    std::string actual = ReplaceCounted(line, search, replace, flags, &replaced);
    ASSERT_EQ(Hex(actual), Hex(expected.line))
        << "line " << Hex(line) << "search " << Hex(search) << "all " << flags.ReplaceAll
        << " ignore case " << flags.IgnoreCase << " whole words " << flags.WholeWords;
    ASSERT_EQ(replaced, expected.replaced_at.size()) << Hex(line);
  }
}

TEST(ReferenceAgreement, ContainsText) {
  Generator generate(2);
  for (int i = 0; i < kCases; ++i) {
    std::string line = generate.Text(30, false);
    std::string search = generate.Text(4, false);
    ASSERT_EQ(ContainsText(search, line), reference::ContainsText(search, line))
        << "line " << Hex(line) << "search " << Hex(search);
  }
}

TEST(ReferenceAgreement, LinesReadThenWritten) {
  Generator generate(3);
  for (int i = 0; i < kCases; ++i) {
    std::string data = generate.Text(30, true);
    std::vector<std::string> expected = reference::SplitLines(data);
    std::vector<TextView> lines = SplitLines(data);
    ASSERT_EQ(std::vector<std::string>(lines.begin(), lines.end()), expected) << Hex(data);
    std::string written = JoinLines(lines);
    ASSERT_EQ(written, reference::JoinLines(expected)) << Hex(data);
    ASSERT_EQ(SplitLines(written), lines) << Hex(data);
    ASSERT_EQ(IsWrittenForm(data), written == data) << Hex(data);
  }
}

TEST(ReferenceAgreement, UpperCaseKeepsLengthAndCharacterStarts) {
  Generator generate(4);
  for (int i = 0; i < kCases; ++i) {
    std::string text = generate.Text(30, false);
    std::string upper = UpperCaseText(text);
    ASSERT_EQ(Hex(upper), Hex(reference::UpperCase(text))) << Hex(text);
    ASSERT_EQ(reference::CharStarts(upper), reference::CharStarts(text)) << Hex(text);
  }
}

}  // namespace
}  // namespace quillane
