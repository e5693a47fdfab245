// The rewrite table in every encoding through the real streamed rewrite of a
// file: the encoding detected from the file's bytes, the byte order mark kept
// in the file and its backup, at chunk sizes that cut characters, units and
// marks.

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "engine/rules_line_routine.h"
#include "engine/unicode_rewrite_cases.h"
#include "platform/mem_env.h"
#include "platform/path.h"
#include "platform/text_encoding.h"
#include "replace/encoding_detector.h"
#include "replace/file_rewrite.h"
#include "replace/text_rules.h"
#include "replace/unicode_rules.h"
#include "tests/support/test_run.h"

namespace quillane::testing {
namespace {

using namespace std::string_literals;

// In the host's own form, so that the folder part is found on Windows too.
const Text kPath = Text("/m") + kPathSeparator + "f.txt";

// Chunks of 1 to 7 bytes cut every character, unit, line break and mark; a
// copy room of 5 bytes makes the head copy and the read-ahead go round.
const ReadSizes kSizes[] = {{1, 1}, {2, 5}, {3, 5}, {7, 2}, {64, 5}, {}};

RunSettings SettingsFor(const UnicodeRewriteCase& c) {
  RunSettings settings = FooToBar("/m");
  settings.SearchText = TextFromUtf8(c.search);
  settings.ReplaceText = TextFromUtf8(c.replace);
  settings.SearchUnicode = c.search;
  settings.ReplaceUnicode = c.replace;
  settings.CaseSensitive = !c.ignore_case;
  settings.WholeWords = c.whole_words;
  return settings;
}

// The old lines in their written form, behind the file's mark: the backup.
Text WrittenFormOf(TextView file, FileEncoding encoding) {
  std::size_t mark = BomLength(encoding);
  switch (encoding.text) {
    case TextEncoding::kCodePage936:
      return RewriteByRules<CodePage936Rules>(file, mark, "", "", {}, nullptr);
    case TextEncoding::kUtf8:
      return RewriteByRules<Utf8Rules>(file, mark, "", "", {}, nullptr);
    case TextEncoding::kUtf16Le:
      return RewriteByRules<Utf16LeRules>(file, mark, "", "", {}, nullptr);
    case TextEncoding::kUtf16Be:
      return RewriteByRules<Utf16BeRules>(file, mark, "", "", {}, nullptr);
  }
  return {};
}

// The backup decision on the case's text as typed: whether a line holds the
// search text with only ASCII letters compared blind to case. On decoded
// characters, so a byte match across two UTF-16 units is none. Raw cases
// hold their search text exactly where they replace it.
bool HoldsBlindToAsciiCase(const UnicodeRewriteCase& c) {
  if (c.file_is_raw) return c.replaced > 0;
  if (c.search.empty()) return false;
  auto lowered = [](std::string text) {
    for (char& byte : text) {
      if (byte >= 'A' && byte <= 'Z') byte = static_cast<char>(byte + 32);
    }
    return text;
  };
  const std::string file = lowered(c.file), search = lowered(c.search);
  std::size_t line = 0;
  while (line <= file.size()) {
    std::size_t end = std::min(file.find_first_of("\r\n", line), file.size());
    if (file.substr(line, end - line).find(search) != std::string::npos) return true;
    line = end + 1;
  }
  return false;
}

class UnicodeFileRewriteTest
    : public ::testing::TestWithParam<std::tuple<UnicodeRewriteCase, ReadSizes>> {};

TEST_P(UnicodeFileRewriteTest, GivesTheTableBytesInPlace) {
  const auto& [c, sizes] = GetParam();
  const std::string file = EncodedFile(c.file, c.encoding, c.file_is_raw);
  ASSERT_EQ(DetectEncoding(file), c.encoding) << "a case the file rewrite cannot be given";
  std::string expected = EncodedFile(c.expected, c.encoding, c.expected_is_raw);
  // A text the file's encoding cannot hold leaves the file byte for byte as
  // it is: not even its line breaks are rewritten.
  const bool untouched = !EncodeUnicodeText(c.search, c.encoding.text) ||
                         !EncodeUnicodeText(c.replace, c.encoding.text);
  if (untouched) expected = file;

  MemEnv env;
  env.WriteFile(kPath, file);
  RunSettings settings = SettingsFor(c);
  TestRun run(settings, env);
  EXPECT_EQ(run.Rewrite(kPath, sizes), c.replaced);
  EXPECT_EQ(env.FileBytes(kPath), expected);
  std::optional<Text> backup = env.FileBytes(BackupPathFor(kPath));
  if (!untouched && HoldsBlindToAsciiCase(c)) {
    ASSERT_TRUE(backup.has_value());
    EXPECT_EQ(*backup, WrittenFormOf(file, c.encoding));
  } else {
    EXPECT_FALSE(backup.has_value());
  }
  EXPECT_FALSE(env.HasTemporaries());
}

std::string SizeName(const ReadSizes& sizes) {
  return std::to_string(sizes.chunk) + "_" + std::to_string(sizes.copy);
}

// The cases whose bytes a file of their own would be read as: an invalid
// UTF-8 sequence makes a file code page 936, so those cases are the rules
// test's alone.
std::vector<UnicodeRewriteCase> CasesReadAsTheirEncoding() {
  std::vector<UnicodeRewriteCase> cases;
  for (const UnicodeRewriteCase& c : UnicodeRewriteCases()) {
    if (DetectEncoding(EncodedFile(c.file, c.encoding, c.file_is_raw)) == c.encoding) {
      cases.push_back(c);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, UnicodeFileRewriteTest,
                         ::testing::Combine(::testing::ValuesIn(CasesReadAsTheirEncoding()),
                                            ::testing::ValuesIn(kSizes)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) + "_" +
                                  SizeName(std::get<1>(test.param));
                         });

// Files whose encoding is decided only past the first chunk, or that the
// front end's texts reach only in some encodings.
class EncodingDecisionTest : public ::testing::TestWithParam<ReadSizes> {
 protected:
  std::uint64_t Rewrite(const std::string& file, const std::string& search,
                        const std::string& replace, bool typed = true) {
    env_.WriteFile(kPath, file);
    RunSettings settings = FooToBar("/m");
    settings.SearchText = TextFromUtf8(search);
    settings.ReplaceText = TextFromUtf8(replace);
    if (typed) {
      settings.SearchUnicode = search;
      settings.ReplaceUnicode = replace;
    }
    TestRun run(settings, env_);
    return run.Rewrite(kPath, GetParam());
  }

  Text Bytes() const { return env_.FileBytes(kPath).value(); }
  bool HasBackup() const { return env_.Exists(BackupPathFor(kPath)); }

  MemEnv env_;
};

TEST_P(EncodingDecisionTest, Utf8AfterFiveKilobytesOfAscii) {
  std::string head(5000, 'a');
  head += "\n";
  EXPECT_EQ(Rewrite(head + "中foo 中文\n", "中文", "好"), 1u);
  EXPECT_EQ(Bytes(), std::string(5000, 'a') + "\r\n中foo 好\r\n");
}

TEST_P(EncodingDecisionTest, CodePageAfterFiveKilobytesOfAscii) {
  std::string head(5000, 'a');
  // 中 in code page 936 is D6 D0: no UTF-8.
  EXPECT_EQ(Rewrite(head + "\xD6\xD0"
                           "foo\n",
                    "foo", "中"),
            1u);
  EXPECT_EQ(Bytes(), head + "\xD6\xD0\xD6\xD0\r\n");
}

// Valid UTF-8 for fewer than 4 KiB, then bytes that are not: the file is code
// page 936 from its first byte on.
TEST_P(EncodingDecisionTest, InvalidUtf8WithinTheEvidenceMakesCodePage) {
  std::string file = "x\xC3\xA9" + std::string(3000, 'b') +
                     "\xD6\xD0"
                     "foo";
  EXPECT_EQ(Rewrite(file, "foo", "z"), 1u);
  EXPECT_EQ(Bytes(), "x\xC3\xA9" + std::string(3000, 'b') +
                         "\xD6\xD0"
                         "z\r\n");
}

TEST_P(EncodingDecisionTest, Utf8FileSearchedWithoutTypedTexts) {
  // The texts come only in code page 936 (an older caller): a UTF-8 file gets
  // them converted, so "中foo" still finds "foo" after a whole 中.
  EXPECT_EQ(Rewrite("中foo", "foo", "文", /*typed=*/false), 1u);
  EXPECT_EQ(Bytes(), "中文\r\n");
}

TEST_P(EncodingDecisionTest, CodePageCannotHoldTheSearchText) {
  const std::string file = "why? how?\n";
  EXPECT_EQ(Rewrite(file, "한", "!"), 0u);
  EXPECT_EQ(Bytes(), file);
  EXPECT_FALSE(HasBackup());
  EXPECT_EQ(Rewrite(file, "?", "😀"), 0u);
  EXPECT_EQ(Bytes(), file);
  EXPECT_FALSE(HasBackup());
}

TEST_P(EncodingDecisionTest, Utf16WithNulUnitsIsText) {
  std::string file_with_nul =
      "\xFF\xFE" + EncodeUnicodeText("a\0b 한 foo\n"s, TextEncoding::kUtf16Le).value();
  EXPECT_EQ(Rewrite(file_with_nul, "한", "조"), 1u);
  EXPECT_EQ(Bytes(),
            "\xFF\xFE" + EncodeUnicodeText("a\0b 조 foo\r\n"s, TextEncoding::kUtf16Le).value());
  EXPECT_TRUE(HasBackup());
}

// "Ł" is U+0141, whose low byte is "A": a case-blind search for "š" (U+0161,
// low byte "a") must not take one for the other when deciding on a backup.
TEST_P(EncodingDecisionTest, BackupDecisionComparesWholeUnits) {
  std::string file = "\xFF\xFE" + EncodeUnicodeText("Ł\n", TextEncoding::kUtf16Le).value();
  env_.WriteFile(kPath, file);
  RunSettings settings = FooToBar("/m");
  settings.SearchUnicode = "š";
  settings.ReplaceUnicode = "s";
  settings.CaseSensitive = false;
  TestRun run(settings, env_);
  EXPECT_EQ(run.Rewrite(kPath, GetParam()), 0u);
  EXPECT_FALSE(HasBackup());
  // And a unit that is an ASCII letter is still found blind to case.
  env_.WriteFile(kPath, "\xFF\xFE" + EncodeUnicodeText("xFOOy\n", TextEncoding::kUtf16Le).value());
  settings.SearchUnicode = "foo";
  settings.ReplaceUnicode = "foo";
  TestRun again(settings, env_);
  EXPECT_EQ(again.Rewrite(kPath, GetParam()), 1u);
  EXPECT_TRUE(HasBackup());
}

INSTANTIATE_TEST_SUITE_P(Sizes, EncodingDecisionTest, ::testing::ValuesIn(kSizes),
                         [](const auto& test) { return SizeName(test.param); });

}  // namespace
}  // namespace quillane::testing
