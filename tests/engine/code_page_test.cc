#include "platform/code_page.h"

#include <gtest/gtest.h>

namespace quillane {
namespace {

TEST(CodePage, Placeholder) { EXPECT_TRUE(IsLeadByte(0x81)); }

}  // namespace
}  // namespace quillane
