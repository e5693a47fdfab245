// The engine's text routines, and the whole-line forms of its rules that the
// tests state in tests/lines, against the plain reference implementations,
// over many generated inputs built from the bytes where the
// rules bite: letters in both cases, lead bytes that are also second bytes,
// full-width and Greek letters, breaks. The fuzzers explore further; this
// keeps the comparison in every ordinary, sanitizer and memcheck run.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "reference/reference_text.h"
#include "replace/byte_scan.h"
#include "replace/stream_finder.h"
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

// Where the search text first occurs in `data`, ASCII letters blind to
// case, by the reference's lowering and a plain find; `data.size()` if nowhere.
std::size_t ReferenceFirstOccurrence(std::string_view data, std::string_view search) {
  const std::size_t at = reference::LowerAscii(data).find(reference::LowerAscii(search));
  return at == std::string::npos ? data.size() : at;
}

std::size_t FindCaseBlind(std::string_view data, std::string_view search) {
  const std::string lowered = reference::LowerAscii(search);
  return FindBytesCaseBlind(data.data(), data.size(), lowered.data(), lowered.size());
}

// The product's case-blind search, each letter of the search text in either
// case at either end and in the middle, inside and past the vector blocks,
// and bytes whose bit 0x20 differs though they are no letters.
TEST(ReferenceAgreement, FindBytesCaseBlindKnownCases) {
  const std::string far(20, 'x');
  struct Case {
    std::string data;
    std::string search;
    std::size_t at;
  };
  const Case cases[] = {
      {"xfoo", "foo", 1},
      {"xFoo", "foo", 1},
      {"xfOo", "foo", 1},
      {"xfoO", "foo", 1},
      {"xFOO", "FoO", 1},
      {far + "FOO", "foo", 20},
      {far + "foO", "foo", 20},
      {far + "Foo", "FOO", 20},
      {std::string(13, 'x') + "abC" + far, "abc", 13},
      {std::string(15, 'x') + "aBc" + far, "ABC", 15},
      {far + "A" + far, "a", 20},
      {far + "a" + far, "A", 20},
      {far + "fo", "foo", far.size() + 2},
      {far + "@", "`", far.size() + 1},            // 0x40 is no letter: it never becomes 0x60
      {far + "{" + far, "[", 2 * far.size() + 1},  // nor 0x7B 0x5B
      {far + "\xC1", "\xE1", far.size() + 1},      // a second byte, not a letter
      {far + "\xA3\xC1", "\xA3\xE1", far.size() + 2},
      {far + "x\xA3\xC1" + "A" + far,
       "\xC1"
       "a",
       22},  // from a second byte on
      {"ab", "abc", 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindCaseBlind(c.data, c.search), c.at) << Hex(c.data) << "search " << Hex(c.search);
    EXPECT_EQ(ReferenceFirstOccurrence(c.data, c.search), c.at) << Hex(c.data);
  }
}

// A search text taken from the data itself, its letters' case flipped at
// random, is found often; one made up is found now and then.
std::string SearchFor(Generator& generate, std::mt19937& random, const std::string& data) {
  if (data.empty() || random() % 3 == 0) {
    std::string search = generate.Text(4, false);
    return search.empty() ? "a" : search;
  }
  const std::size_t start = random() % data.size();
  std::string search = data.substr(start, 1 + random() % 5);
  for (char& byte : search) {
    if (random() % 2 == 0 && ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z'))) {
      byte = static_cast<char>(byte ^ 0x20);
    }
  }
  return search;
}

TEST(ReferenceAgreement, FindBytesCaseBlind) {
  Generator generate(5);
  std::mt19937 random(5);
  for (int i = 0; i < kCases; ++i) {
    std::string data = generate.Text(80, false);
    std::string search = SearchFor(generate, random, data);
    ASSERT_EQ(FindCaseBlind(data, search), ReferenceFirstOccurrence(data, search))
        << "data " << Hex(data) << "search " << Hex(search);
  }
}

// Lines fed to StreamFinder in pieces of random sizes (empty ones too): after
// each line it says whether that line or an earlier one holds the search text.
TEST(ReferenceAgreement, StreamFinderInPieces) {
  Generator generate(6);
  std::mt19937 random(6);
  for (int i = 0; i < kCases / 4; ++i) {
    std::vector<std::string> lines(1 + random() % 4);
    for (std::string& line : lines) line = generate.Text(60, false);
    const std::string search = SearchFor(generate, random, lines[random() % lines.size()]);
    StreamFinder finder(search);
    bool found_so_far = false;
    for (const std::string& line : lines) {
      found_so_far = found_so_far || reference::ContainsText(search, line);
      bool found = false;
      std::size_t at = 0;
      do {
        const std::size_t piece = std::min<std::size_t>(line.size() - at, random() % 20);
        at += piece;
        found = finder.Feed(TextView(line).substr(at - piece, piece), at == line.size());
      } while (at < line.size());
      ASSERT_EQ(found, found_so_far) << "line " << Hex(line) << "search " << Hex(search);
    }
  }
}

// The line form in tests/lines; the run's own search is StreamFinder, above.
TEST(ReferenceAgreement, TestsLineFormOfContainsText) {
  Generator generate(2);
  for (int i = 0; i < kCases; ++i) {
    std::string line = generate.Text(30, false);
    std::string search = generate.Text(4, false);
    ASSERT_EQ(ContainsText(search, line), reference::ContainsText(search, line))
        << "line " << Hex(line) << "search " << Hex(search);
  }
}

// The line model in tests/lines, the whole-file statement of the rule the
// run streams by (its rewrite is held to the reference in the chunked
// rewrite fuzzers and the engine's rewrite tests).
TEST(ReferenceAgreement, TestsLineModelReadThenWritten) {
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
