// The plain Unicode reference gives the rewrite table's bytes too, so that the
// fuzzer comparing the engine with it compares with a reference that is right.

#include <gtest/gtest.h>

#include "engine/unicode_rewrite_cases.h"
#include "reference/unicode_reference.h"

namespace quillane::testing {
namespace {

class UnicodeReferenceTest : public ::testing::TestWithParam<UnicodeRewriteCase> {};

TEST_P(UnicodeReferenceTest, GivesTheTableBytes) {
  const UnicodeRewriteCase& c = GetParam();
  if (c.encoding.text == TextEncoding::kCodePage936) GTEST_SKIP() << "a Unicode reference";
  std::uint64_t replaced = 0;
  std::string written = reference::RewriteFile(EncodedFile(c.file, c.encoding, c.file_is_raw),
                                               c.encoding, c.search, c.replace, true,
                                               c.ignore_case, c.whole_words, &replaced);
  EXPECT_EQ(written, EncodedFile(c.expected, c.encoding, c.expected_is_raw));
  EXPECT_EQ(replaced, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(Table, UnicodeReferenceTest, ::testing::ValuesIn(UnicodeRewriteCases()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillane::testing
