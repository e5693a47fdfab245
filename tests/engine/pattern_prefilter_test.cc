// The text a pattern requires of every match, and the search for it in a
// file's own bytes that passes over lines without it: the text read from
// the pattern, and a table of patterns and lines in every encoding whose
// rewrite must equal PCRE2's own substitution on every decoded line, so
// that no line with a match is ever passed over.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/text_encoding.h"
#include "replace/line_pattern.h"
#include "replace/line_stream.h"
#include "replace/pattern_line_matcher.h"
#include "replace/required_literal.h"
#include "replace/text_rules.h"
#include "replace/unicode_rules.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace quillane {
namespace {

struct LiteralCase {
  const char* pattern;
  bool caseless;
  const char* text;
  const char* ascii;
};

const LiteralCase kLiteralCases[] = {
    {"foo", false, "foo", "foo"},
    {"f(o)o", false, "foo", "foo"},
    {"(?:ab)(?<n>cd)(?P<m>e)(?'o'f)", false, "abcdef", "abcdef"},
    {"ab(cd)*ef", false, "ab", "ab"},
    {"ab(cd)?efg", false, "efg", "efg"},
    {"ab(cd\\d)+xy", false, "ab", "ab"},
    {"a(b(c)*d)e", false, "ab", "ab"},
    {"a(b(c)*de)f", false, "def", "def"},
    {"fo+bar", false, "bar", "bar"},
    {"fooo?x", false, "foo", "foo"},
    {"abc{2}d", false, "ab", "ab"},
    {"ab{x", false, "ab", "ab"},
    {"x\\d+yz", false, "yz", "yz"},
    {"\\.ini\\b", false, ".ini", ".ini"},
    {"\\x41bc", false, "bc", "bc"},
    {"\\pLab", false, "ab", "ab"},
    {"a\\g-1bc", false, "bc", "bc"},
    {"[|]", false, "", ""},
    {"[]ab]cd[[:alpha:]]e", false, "cd", "cd"},
    {"a.b^c$de", false, "de", "de"},
    {"a|b", false, "", ""},
    {"(foo|bar)baz", false, "", ""},
    {"(?i)foo", false, "", ""},
    {"foo(?i)ba", false, "foo", "foo"},
    {"xy(?=ab)", false, "xy", "xy"},
    {"(ab(?=c)d)", false, "", ""},
    {"\\Qa.b\\E", false, "", ""},
    {"(*UTF)abc", false, "", ""},
    // Wrapped for whole words, ")?(" makes what comes before it optional.
    {"foo)?(bar", false, "", ""},
    {"中文x", false, "中文x", "x"},
    {"ab中文", false, "ab中文", "ab"},
    {"\xEF\xBF\xBD"
     "ab",
     false, "ab", "ab"},
    // Blind to case: no non-ASCII letter, no "k" or "s" (the Kelvin sign
    // and the long s match them).
    {"foo", true, "foo", "foo"},
    {"task", true, "ta", "ta"},
    {"Abc中文de", true, "abc", "abc"},
    {"", false, "", ""},
};

void PrintTo(const LiteralCase& c, std::ostream* out) {
  *out << c.pattern << (c.caseless ? " (caseless)" : "");
}

class RequiredLiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(RequiredLiteralTest, IsTheLongestRunEveryMatchHolds) {
  const LiteralCase& c = GetParam();
  const RequiredLiteral literal = RequiredLiteralOf(c.pattern, c.caseless);
  EXPECT_EQ(literal.Text, c.text);
  EXPECT_EQ(literal.Ascii, c.ascii);
  EXPECT_EQ(literal.CaseBlind, c.caseless);
}

INSTANTIATE_TEST_SUITE_P(Table, RequiredLiteralTest, ::testing::ValuesIn(kLiteralCases));

// PCRE2's own global substitution on one line (UTF-8), or nullopt where it
// fails.
std::optional<std::string> Substitute(const std::string& pattern, const std::string& replacement,
                                      bool caseless, const std::string& line) {
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> code(
      pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                    PCRE2_UTF | PCRE2_UCP | (caseless ? PCRE2_CASELESS : 0), &error, &error_offset,
                    nullptr),
      pcre2_code_free);
  if (!code) return std::nullopt;
  std::string out(line.size() * 8 + 256, '\0');
  PCRE2_SIZE out_size = out.size();
  const int done =
      pcre2_substitute(code.get(), reinterpret_cast<PCRE2_SPTR>(line.data()), line.size(), 0,
                       PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_UNSET_EMPTY, nullptr, nullptr,
                       reinterpret_cast<PCRE2_SPTR>(replacement.data()), replacement.size(),
                       reinterpret_cast<PCRE2_UCHAR*>(out.data()), &out_size);
  if (done < 0) return std::nullopt;
  out.resize(out_size);
  return out;
}

class CollectingSink final : public ContentSink {
 public:
  void BeginAt(std::uint64_t) override {}
  void Append(TextView bytes) override { written.append(bytes); }
  std::string written;
};

template <typename Rules>
std::string Stream(const std::string& file, const LinePattern& pattern,
                   const std::vector<Text>& literals, std::size_t chunk) {
  CollectingSink sink;
  PatternLineMatcher<Rules> matcher(pattern, literals);
  LineStream<Rules, PatternLineMatcher<Rules>> lines(matcher, PrefixHandling::kWriteEverything,
                                                     sink);
  for (std::size_t at = 0; at < file.size(); at += chunk) {
    lines.Feed(TextView(file).substr(at, chunk));
  }
  lines.Finish();
  return sink.written;
}

struct PrefilterCase {
  const char* pattern;
  const char* replacement;
  bool caseless;
  bool whole_words = false;
};

// Required text before, inside and after groups, in optional and repeated
// parts, none at all (alternations), blind to case, and of two-byte
// characters.
const PrefilterCase kPrefilterCases[] = {
    {"f(o)o", "b$1r", false},   {"foo", "bar", false},
    {"(fo)o", "<$1>", false},   {"x(foo)", "<$1>", false},
    {"ab(cd)*ef", "_", false},  {"ab(cd)?ef", "_", false},
    {"(ab)+c", "_", false},     {"fo+", "_", false},
    {"colou?r", "_", false},    {"fo{0,2}x", "_", false},
    {"foo|bar", "_", false},    {"(a|b)c", "_", false},
    {"[fb]oo", "_", false},     {"foo", "bar", true},
    {"f(o)O", "$1", true},      {"ks", "_", true},
    {"Sk(a)", "$1", true},      {"中文", "Z", false},
    {"中(文)+", "<$1>", false}, {"(中)文x", "<$1>", false},
    {"文x", "Y", true},         {"丂@", "Q", false},
    {"@", "Q", false},          {"\\.ini", "Q", false},
    {"foo", "Q", false, true},  {"foo)?(bar", "<$1>", false, true},
};

void PrintTo(const PrefilterCase& c, std::ostream* out) {
  *out << c.pattern << " -> " << c.replacement << (c.caseless ? " (caseless)" : "")
       << (c.whole_words ? " (whole words)" : "");
}

// Lines that hold the text, parts of it, other cases of it, the Kelvin sign
// and the long s, Chinese, and "丂" (81 40 in code page 936: its second byte
// is "@").
const char* const kLines[] = {
    "foo",
    "xfoo bar",
    "FOO Foo fOo",
    "fo o",
    "f",
    "abcdcdef",
    "abef",
    "abcdef",
    "ababc",
    "ac bc",
    "ks KS \u212A\u017F",
    "Sk\u212Aa \u017Fka",
    "中文中文文x",
    "中文文文x",
    "中文X",
    "丂@ 丂",
    "a.ini b.INI",
    "",
    "bar boo foo",
    "bar x",
    "foobar",
    "x\u212Ay",
    "color",
    "colour",
    "fx",
    "fox",
    "x\u212A\u017Fy",
};

template <typename Rules>
void ExpectAgreement(const PrefilterCase& c, TextEncoding encoding) {
  const std::shared_ptr<const LinePattern> pattern = LinePattern::Compile(
      c.pattern, c.replacement, {.IgnoreCase = c.caseless, .WholeWords = c.whole_words});
  const std::string reference_pattern =
      c.whole_words ? std::string("(?<![A-Za-z0-9_])(?:") + c.pattern + ")(?![A-Za-z0-9_])"
                    : std::string(c.pattern);
  std::vector<Text> literals;
  for (const ReplacementPiece& piece : pattern->Replacement()) {
    literals.push_back(EncodeUnicodeText(piece.Literal, encoding).value());
  }
  std::string file;
  std::string expected;
  for (const char* line : kLines) {
    std::optional<std::string> old_line = EncodeUnicodeText(line, encoding);
    if (!old_line) continue;  // not in this encoding
    std::optional<std::string> new_line = EncodeUnicodeText(
        Substitute(reference_pattern, c.replacement, c.caseless, line).value(), encoding);
    ASSERT_TRUE(new_line) << line;
    file += *old_line + EncodeUnicodeText("\n", encoding).value();
    expected += *new_line + EncodeUnicodeText("\r\n", encoding).value();
  }
  for (std::size_t chunk : {std::size_t{3}, file.size() + 1}) {
    EXPECT_EQ(Stream<Rules>(file, *pattern, literals, chunk), expected)
        << "encoding " << static_cast<int>(encoding) << ", pieces of " << chunk;
  }
}

class PrefilterTest : public ::testing::TestWithParam<PrefilterCase> {};

TEST_P(PrefilterTest, PassesOverNoLineWithAMatch) {
  ExpectAgreement<CodePage936Rules>(GetParam(), TextEncoding::kCodePage936);
  ExpectAgreement<Utf8Rules>(GetParam(), TextEncoding::kUtf8);
  ExpectAgreement<Utf16LeRules>(GetParam(), TextEncoding::kUtf16Le);
  ExpectAgreement<Utf16BeRules>(GetParam(), TextEncoding::kUtf16Be);
}

INSTANTIATE_TEST_SUITE_P(Table, PrefilterTest, ::testing::ValuesIn(kPrefilterCases));

}  // namespace
}  // namespace quillane
