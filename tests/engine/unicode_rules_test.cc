#include "replace/unicode_rules.h"

#include <gtest/gtest.h>

#include "platform/text_encoding.h"

#include <string>
#include <vector>

namespace quillane {
namespace {

using std::string;

// Character starts by CharLength walked forward from the start, the text
// ending with the line.
template <typename Rules>
std::vector<std::size_t> ForwardStarts(const Rules& rules, const string& text) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < text.size();) {
    starts.push_back(at);
    at += rules.CharLength(text.data() + at, text.size() - at, true);
  }
  return starts;
}

template <typename Rules>
void ExpectLookBackAgreesWithForwardWalk(const string& text) {
  Rules rules;
  // Only the text itself is readable: a sequence cut by its end is bytes of
  // their own, as at the end of a line. Held in a buffer of its exact size,
  // so a sanitizer sees any read past it.
  std::vector<char> exact(text.begin(), text.end());
  std::vector<std::size_t> starts = ForwardStarts(rules, text);
  std::size_t last = 0;
  for (std::size_t to = 0; to < text.size(); ++to) {
    for (std::size_t start : starts) {
      if (start <= to) last = start;
    }
    EXPECT_EQ(rules.CharStartAtOrBefore(exact.data(), exact.size(), 0, to), last) << "at " << to;
  }
  EXPECT_EQ(rules.CharStartAtOrBefore(exact.data(), exact.size(), 0, text.size()), text.size());
}

TEST(Utf8Rules, CharactersAreValidSequencesAndEveryOtherByteStandsAlone) {
  Utf8Rules rules;
  struct Case {
    string bytes;
    bool ends;
    std::size_t length;
  };
  for (const Case& c :
       {Case{"a", true, 1}, Case{"é", true, 2}, Case{"中", true, 3}, Case{"😀", true, 4},
        Case{"\xFF"
             "a",
             true, 1},
        Case{"\x80"
             "a",
             true, 1},
        Case{"\xE4\xB8"
             "a",
             true, 1},
        Case{"\xED\xA0\x80", true, 1}, Case{"\xC0\x80", true, 1}, Case{"\xE4\xB8", false, 0},
        Case{"\xE4\xB8", true, 1}, Case{"\xF0", false, 0}}) {
    EXPECT_EQ(rules.CharLength(c.bytes.data(), c.bytes.size(), c.ends), c.length) << c.bytes;
  }
}

TEST(Utf8Rules, LookingBackFindsTheStartsOfTheForwardWalk) {
  ExpectLookBackAgreesWithForwardWalk<Utf8Rules>("a中é😀b");
  ExpectLookBackAgreesWithForwardWalk<Utf8Rules>(
      "\xE4\xB8"
      "a\x80\x80\x80\x80中\xF0\x9F\x98");
  ExpectLookBackAgreesWithForwardWalk<Utf8Rules>("\xED\xA0\x80\xC3\xA9\xC3");
}

template <typename Rules>
class Utf16RulesTest : public ::testing::Test {
 protected:
  // The bytes of `units` in the rules' byte order.
  static string Units(std::initializer_list<char16_t> units) {
    string bytes;
    for (char16_t unit : units) {
      char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
      bool big = Rules::kWrittenBreak[0] == '\0';
      bytes.push_back(big ? high : low);
      bytes.push_back(big ? low : high);
    }
    return bytes;
  }
  Rules rules;
};

using Utf16Kinds = ::testing::Types<Utf16LeRules, Utf16BeRules>;
TYPED_TEST_SUITE(Utf16RulesTest, Utf16Kinds);

TYPED_TEST(Utf16RulesTest, APairIsOneCharacterAndALoneSurrogateOneUnit) {
  auto length = [&](const string& bytes, bool ends) {
    return this->rules.CharLength(bytes.data(), bytes.size(), ends);
  };
  EXPECT_EQ(length(this->Units({u'a'}), true), 2u);
  EXPECT_EQ(length(this->Units({0xD83D, 0xDE00}), true), 4u);
  EXPECT_EQ(length(this->Units({0xD83D, u'a'}), true), 2u);
  EXPECT_EQ(length(this->Units({0xDE00, 0xD83D}), true), 2u);
  EXPECT_EQ(length(this->Units({0xD83D}), false), 0u);
  EXPECT_EQ(length(this->Units({0xD83D}), true), 2u);
  EXPECT_EQ(length("x", false), 0u);
  EXPECT_EQ(length("x", true), 1u);
}

TYPED_TEST(Utf16RulesTest, NothingStartsBetweenTheHalvesOfAPair) {
  ExpectLookBackAgreesWithForwardWalk<TypeParam>(
      this->Units({u'a', 0xD83D, 0xDE00, 0xDE00, 0xD83D, u'b', 0xD83D, 0xDE01}));
  string text = this->Units({0xD83D, 0xDE00});
  text += "  ";
  // An odd position lies inside a unit: the unit's start.
  EXPECT_EQ(this->rules.CharStartAtOrBefore(text.data(), text.size(), 0, 3), 0u);
}

TYPED_TEST(Utf16RulesTest, BreaksAreWholeUnitsOnly) {
  auto find = [&](const string& bytes) {
    return this->rules.FindBreak(bytes.data(), bytes.size());
  };
  // U+0A0D holds the bytes 0D 0A (LE) or 0A 0D (BE): no break at all.
  EXPECT_EQ(find(this->Units({u'x', 0x0A0D, u'y'})), 6u);
  // U+0D00 then U+0041... : bytes 0D 00 (LE) or 00 0D (BE) across two units.
  EXPECT_EQ(find(this->Units({0x0D41, 0x4100, 0x000D})), 4u);
  EXPECT_EQ(find(this->Units({0x410D, 0x0D00})), 4u);
  EXPECT_EQ(find(this->Units({u'a', u'\n'})), 2u);
  EXPECT_EQ(find(this->Units({u'a', u'\r', u'\n'})), 2u);
  EXPECT_EQ(find(this->Units({u'a'}) + "\r"), 3u);  // an odd last byte is no unit
  EXPECT_TRUE(this->rules.IsCr(this->Units({u'\r'}).data()));
  EXPECT_FALSE(this->rules.IsCr(this->Units({0x0D0D}).data()));
  EXPECT_TRUE(this->rules.IsLf(this->Units({u'\n'}).data()));
  EXPECT_EQ(TypeParam::kWrittenBreak, this->Units({u'\r', u'\n'}));
}

TYPED_TEST(Utf16RulesTest, WordCharactersAreAsciiLettersDigitsAndUnderscore) {
  auto is_word = [&](const string& bytes) {
    return this->rules.IsWordChar(bytes.data(), bytes.size());
  };
  EXPECT_TRUE(is_word(this->Units({u'a'})));
  EXPECT_TRUE(is_word(this->Units({u'Z'})));
  EXPECT_TRUE(is_word(this->Units({u'7'})));
  EXPECT_TRUE(is_word(this->Units({u'_'})));
  EXPECT_FALSE(is_word(this->Units({u'-'})));
  EXPECT_FALSE(is_word(this->Units({u'é'})));
  EXPECT_FALSE(is_word(this->Units({0x0161})));  // š: its low byte is "a"
  EXPECT_FALSE(is_word(this->Units({0x6100})));  // its high byte is "a"
  EXPECT_FALSE(is_word(this->Units({0xD83D, 0xDE00})));
}

TEST(Utf8Rules, WordCharactersAreAsciiLettersDigitsAndUnderscore) {
  Utf8Rules rules;
  for (string word : {"a", "Q", "0", "_"}) EXPECT_TRUE(rules.IsWordChar(word.data(), 1));
  for (string other : {"-", " ", "é", "中", "\xFF"}) {
    EXPECT_FALSE(rules.IsWordChar(other.data(), other.size())) << other;
  }
}

struct Upper {
  const char* name;
  string text;
  string utf8;   // the upper case as UTF-8 rules give it
  string utf16;  // the upper case as UTF-16 rules give it, written as UTF-8
  friend void PrintTo(const Upper& c, std::ostream* os) { *os << c.name; }
};

class UnicodeUpperCaseTest : public ::testing::TestWithParam<Upper> {};

TEST_P(UnicodeUpperCaseTest, UtfEightKeepsEveryLength) {
  Utf8Rules rules;
  const string& text = GetParam().text;
  string upper(text.size(), '\0');
  EXPECT_EQ(rules.UpperCaseSpan(text.data(), text.size(), true, upper.data()), text.size());
  EXPECT_EQ(upper, GetParam().utf8);
}

template <typename Rules>
string UpperCaseUtf16(const string& utf8_text, TextEncoding encoding) {
  Rules rules;
  string bytes = EncodeUnicodeText(utf8_text, encoding).value();
  string upper(bytes.size(), '\0');
  rules.UpperCaseSpan(bytes.data(), bytes.size(), true, upper.data());
  return upper;
}

TEST_P(UnicodeUpperCaseTest, UtfSixteenKeepsEveryLength) {
  for (TextEncoding encoding : {TextEncoding::kUtf16Le, TextEncoding::kUtf16Be}) {
    string upper = encoding == TextEncoding::kUtf16Le
                       ? UpperCaseUtf16<Utf16LeRules>(GetParam().text, encoding)
                       : UpperCaseUtf16<Utf16BeRules>(GetParam().text, encoding);
    EXPECT_EQ(upper, EncodeUnicodeText(GetParam().utf16, encoding).value());
  }
}

#ifdef _WIN32
// The Windows case mapping works on single UTF-16 units: a pair keeps its case
// there.
const Upper kDeseret{"Deseret", "𐐨", "𐐨", "𐐨"};
// Its table has no upper case for dotless i.
const Upper kDotlessI{"DotlessI", "ı", "ı", "ı"};
#else
// Dotless i is two bytes in UTF-8, its upper case "I" one: kept there, taken
// in UTF-16 (a unit each).
const Upper kDotlessI{"DotlessI", "ı", "ı", "I"};
const Upper kDeseret{"Deseret", "𐐨", "𐐀", "𐐀"};
#endif

INSTANTIATE_TEST_SUITE_P(Texts, UnicodeUpperCaseTest,
                         ::testing::Values(Upper{"Ascii", "abc XYZ_1", "ABC XYZ_1", "ABC XYZ_1"},
                                           Upper{"Accented", "été", "ÉTÉ", "ÉTÉ"},
                                           Upper{"Greek", "αλφα", "ΑΛΦΑ", "ΑΛΦΑ"},
                                           Upper{"Cyrillic", "жук", "ЖУК", "ЖУК"},
                                           Upper{"FullWidth", "ａｂｃ", "ＡＢＣ", "ＡＢＣ"},
                                           Upper{"ChineseHasNoCase", "中文", "中文", "中文"},
                                           kDotlessI,
                                           // U+2C65 (three bytes) has U+023A (two bytes).
                                           Upper{"LengthChangingInUtf8Only", "ⱥ", "ⱥ", "Ⱥ"},
                                           kDeseret));

TEST(Utf8Rules, UpperCaseKeepsInvalidBytesAndStopsBeforeACutCharacter) {
  Utf8Rules rules;
  string text =
      "\xFF"
      "a\xE4\xB8"
      "b\xC3";
  string upper(text.size(), '\0');
  EXPECT_EQ(rules.UpperCaseSpan(text.data(), text.size(), false, upper.data()), 5u);
  EXPECT_EQ(upper.substr(0, 5),
            "\xFF"
            "A\xE4\xB8"
            "B");
  EXPECT_EQ(rules.UpperCaseSpan(text.data(), text.size(), true, upper.data()), 6u);
  EXPECT_EQ(upper,
            "\xFF"
            "A\xE4\xB8"
            "B\xC3");
}

}  // namespace
}  // namespace quillane
