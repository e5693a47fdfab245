// The plain Unicode reference gives the rewrite table's bytes too, so that the
// fuzzer comparing the engine with it compares with a reference that is right.

#include <gtest/gtest.h>

#include "engine/unicode_rewrite_cases.h"
#include "reference/unicode_reference.h"

namespace quillane::testing {
namespace {

// The reference knows only the Unicode encodings.
std::vector<UnicodeRewriteCase> UnicodeOnlyCases() {
  std::vector<UnicodeRewriteCase> cases;
  for (const UnicodeRewriteCase& c : UnicodeRewriteCases()) {
    if (c.encoding.text != TextEncoding::kCodePage936) cases.push_back(c);
  }
  return cases;
}

class UnicodeReferenceTest : public ::testing::TestWithParam<UnicodeRewriteCase> {};

TEST_P(UnicodeReferenceTest, GivesTheTableBytes) {
  const UnicodeRewriteCase& c = GetParam();
  std::uint64_t replaced = 0;
  std::string written =
      reference::RewriteFile(EncodedFile(c.file, c.encoding, c.file_is_raw), c.encoding, c.search,
                             c.replace, true, c.ignore_case, c.whole_words, &replaced);
  EXPECT_EQ(written, EncodedFile(c.expected, c.encoding, c.expected_is_raw));
  EXPECT_EQ(replaced, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(Table, UnicodeReferenceTest, ::testing::ValuesIn(UnicodeOnlyCases()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace quillane::testing
