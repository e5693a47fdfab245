// The JSON strings that --dry-run --json writes, against a plain escape of
// one byte at a time: quotes, backslashes and control characters at every
// place around the 16-byte blocks the escape reads at a time, between runs
// of ASCII and UTF-8; each read back whole by the plan's reader. And the
// check that sends a path that is not UTF-8 to Base64, against the
// sequences of the strict form, with that Base64 read back whole.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "replace/utf8_sequence.h"
#include "tools/json.h"

namespace quillane::tools {
namespace {

std::string PlainJsonString(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : utf8) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '"' || byte == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\u00";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool PlainIsValidUtf8(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t length = Utf8SequenceAt(bytes, at);
    if (length == 0 || length == kUtf8Cut) return false;
    at += length;
  }
  return true;
}

std::vector<std::string> Strings(const std::vector<std::string_view>& pieces) {
  std::mt19937 random(24);
  std::vector<std::string> strings;
  for (int round = 0; round < 400; ++round) {
    // A lead-in of 0 to 16 bytes moves everything after it across a block.
    std::string text(random() % 17, 'x');
    const std::size_t count = random() % 20;
    for (std::size_t i = 0; i < count; ++i) text += pieces[random() % pieces.size()];
    strings.push_back(std::move(text));
  }
  return strings;
}

TEST(JsonStringTest, EscapesAsAPlainEscapeAndReadsBackWhole) {
  const std::vector<std::string_view> pieces = {"abcdefghijklmnop",
                                                "q",
                                                "\"",
                                                "\\",
                                                std::string_view("\0", 1),
                                                "\x1F",
                                                " ",
                                                "\x7F",
                                                "\n",
                                                "\t",
                                                "/",
                                                "\xC3\xA9",
                                                "\xE4\xB8\xAD",
                                                "\xF0\x9F\x98\x80",
                                                "~"};
  for (const std::string& text : Strings(pieces)) {
    SCOPED_TRACE(::testing::Message() << "string of " << text.size() << " bytes");
    const std::string expected = PlainJsonString(text);
    std::string appended = "{\"old\":";
    AppendJsonString(appended, text);
    EXPECT_EQ(appended, "{\"old\":" + expected);
    EXPECT_EQ(JsonString(text), expected);
    std::string problem;
    const auto values = ParseJsonStream(expected, problem);
    ASSERT_TRUE(values.has_value()) << problem;
    ASSERT_EQ(values->size(), 1u);
    EXPECT_EQ((*values)[0].Type, JsonValue::Kind::kString);
    EXPECT_EQ((*values)[0].Text, text);
  }
}

TEST(JsonStringTest, OnlyStrictUtf8GoesAsItIsAndBase64KeepsTheRest) {
  const std::vector<std::string_view> pieces = {"abcdefghijklmnop",
                                                "a/b",
                                                "\xC3\xA9",
                                                "\xE4\xB8\xAD",
                                                "\xF0\x9F\x98\x80",
                                                "\xE9",
                                                "\xE4\xB8",
                                                "\xC0\xAF",
                                                "\xED\xA0\x80",
                                                "\xF4\x90\x80\x80",
                                                "\x80",
                                                "\xFF",
                                                "\xE0\x80\xAF"};
  for (const std::string& path : Strings(pieces)) {
    SCOPED_TRACE(::testing::Message() << "path of " << path.size() << " bytes");
    EXPECT_EQ(IsValidUtf8(path), PlainIsValidUtf8(path));
    EXPECT_EQ(FromBase64(Base64(path)), path);
  }
}

}  // namespace
}  // namespace quillane::tools
