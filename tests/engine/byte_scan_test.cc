#include "replace/byte_scan.h"

#include <random>
#include <string>
#include <utility>

#include <gtest/gtest.h>

namespace quillane {
namespace {

// Each CR followed by an LF and each LF preceded by a CR, byte by byte.
bool BreaksAreAllCrLfByByte(const std::string& bytes) {
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\r' && (at + 1 == bytes.size() || bytes[at + 1] != '\n')) return false;
    if (bytes[at] == '\n' && (at == 0 || bytes[at - 1] != '\r')) return false;
  }
  return true;
}

TEST(ByteScanTest, BreaksAreAllCrLfKnownCases) {
  struct Case {
    std::string bytes;
    bool crlf;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"a\r\nb\r\n", true},
      {"\r\n\r\n\r\n", true},
      {"\n", false},
      {"\r", false},
      {"a\r\r\n", false},
      {"a\r\n\n", false},
      {"\na", false},
      {"a\r", false},
      // The vector blocks' edges: a pair cut by them, a lone break at them.
      {std::string(15, 'x') + "\r\n" + std::string(15, 'y'), true},
      {std::string(16, 'x') + "\r\n" + std::string(16, 'y'), true},
      {std::string(15, 'x') + "\n" + std::string(16, 'y'), false},
      {std::string(16, 'x') + "\r" + std::string(15, 'y'), false},
      {std::string(32, 'x') + "\r", false},
      {std::string(31, 'x') + "\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BreaksAreAllCrLf(c.bytes.data(), c.bytes.size()), c.crlf)
        << testing::PrintToString(c.bytes);
  }
}

// Random mixes of CR, LF and other bytes, of every length up to a few vector
// blocks, against the byte by byte rule.
TEST(ByteScanTest, BreaksAreAllCrLfAgreesWithTheByteRule) {
  std::mt19937 random(7);
  const char alphabet[] = {'\r', '\n', 'a', '\x8d', '\x8a'};
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(random() % 70, 'x');
    const unsigned breaks = random() % 4;
    for (char& byte : bytes) {
      if (random() % 8 < breaks) byte = alphabet[random() % sizeof alphabet];
    }
    // Well-formed pairs too, so that "true" is tested as often as "false".
    if (round % 2 == 0) {
      for (std::size_t at = 0; at < bytes.size(); ++at) {
        if (bytes[at] == '\r' || bytes[at] == '\n') bytes[at] = 'z';
      }
      for (std::size_t at = random() % 20; at + 1 < bytes.size(); at += 2 + random() % 20) {
        bytes[at] = '\r';
        bytes[at + 1] = '\n';
      }
    }
    ASSERT_EQ(BreaksAreAllCrLf(bytes.data(), bytes.size()), BreaksAreAllCrLfByByte(bytes))
        << testing::PrintToString(bytes);
  }
}

// One flaw at any place of a long text of CR LF lines, whichever vector
// block and gathered run of blocks it falls in: a CR alone, an LF alone, a
// pair turned round.
TEST(ByteScanTest, BreaksAreAllCrLfFindsOneFlawAnywhere) {
  std::string lines;
  while (lines.size() < 300) lines += std::string(lines.size() % 13, 'x') + "\r\n";
  ASSERT_TRUE(BreaksAreAllCrLf(lines.data(), lines.size()));
  for (std::size_t at = 0; at < lines.size(); ++at) {
    for (char flaw : {'\r', '\n'}) {
      std::string flawed = lines;
      if (flawed[at] == '\r' || flawed[at] == '\n') {
        if (flawed[at] == flaw) continue;
        // A CR where the LF was and an LF where the CR was.
        std::swap(flawed[at], flawed[at + (flawed[at] == '\r' ? 1 : -1)]);
      } else {
        flawed[at] = flaw;
      }
      EXPECT_FALSE(BreaksAreAllCrLf(flawed.data(), flawed.size())) << at << " " << int{flaw};
      EXPECT_EQ(BreaksAreAllCrLf(flawed.data(), flawed.size()), BreaksAreAllCrLfByByte(flawed));
    }
  }
}

}  // namespace
}  // namespace quillane
