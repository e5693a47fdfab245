// The rewrite table in every encoding, through the encodings' rules.

#include <gtest/gtest.h>

#include "engine/rules_line_routine.h"
#include "engine/unicode_rewrite_cases.h"
#include "platform/text_encoding.h"
#include "replace/text_rules.h"
#include "replace/unicode_rules.h"

namespace quillane::testing {
namespace {

template <typename Rules>
Text Rewrite(const UnicodeRewriteCase& c, TextView file, std::uint64_t* replaced) {
  // A text the encoding cannot hold is no search text at all: nothing
  // matches it. A replacement it cannot hold leaves the file as it is.
  std::optional<std::string> search = EncodeUnicodeText(c.search, c.encoding.text);
  std::optional<std::string> replace = EncodeUnicodeText(c.replace, c.encoding.text);
  if (!replace) search.reset();
  RulesReplaceFlags flags{
      .replace_all = true, .ignore_case = c.ignore_case, .whole_words = c.whole_words};
  return RewriteByRules<Rules>(file, BomLength(c.encoding), search.value_or(""),
                               replace.value_or(""), flags, replaced);
}

class UnicodeRewriteTest : public ::testing::TestWithParam<UnicodeRewriteCase> {};

TEST_P(UnicodeRewriteTest, GivesTheExpectedBytes) {
  const UnicodeRewriteCase& c = GetParam();
  std::string file = EncodedFile(c.file, c.encoding, c.file_is_raw);
  std::string expected = EncodedFile(c.expected, c.encoding, c.expected_is_raw);
  std::uint64_t replaced = 0;
  Text written;
  switch (c.encoding.text) {
    case TextEncoding::kCodePage936:
      written = Rewrite<CodePage936Rules>(c, file, &replaced);
      break;
    case TextEncoding::kUtf8:
      written = Rewrite<Utf8Rules>(c, file, &replaced);
      break;
    case TextEncoding::kUtf16Le:
      written = Rewrite<Utf16LeRules>(c, file, &replaced);
      break;
    case TextEncoding::kUtf16Be:
      written = Rewrite<Utf16BeRules>(c, file, &replaced);
      break;
  }
  EXPECT_EQ(written, expected);
  EXPECT_EQ(replaced, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(Table, UnicodeRewriteTest, ::testing::ValuesIn(UnicodeRewriteCases()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillane::testing
