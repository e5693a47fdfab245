// The runs that pass into UTF-8 as they are, against plain byte-by-byte
// scans: lines of ASCII, UTF-8 sequences whole, cut and broken, and UTF-16
// units, of every length and from every offset, so that runs end inside and
// at the edges of 16-byte blocks and where the bytes end.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "replace/plain_runs.h"
#include "replace/utf8_sequence.h"

namespace quillane {
namespace {

// Without the unsigned cast, bytes from 0x80 up would be negative where char is signed, and would
// pass for ASCII. An `at` equal to the size comes back unchanged.
std::size_t PlainAsciiRunEnd(std::string_view bytes, std::size_t at) {
  while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) < 0x80) ++at;
  return at;
}

// The end lies before a broken or cut sequence, never inside it: "x" followed by a final E4 B8
// gives 1. kUtf8Cut marks a result that is no length, so it must be ruled out before `at` moves
// on.
std::size_t PlainValidUtf8RunEnd(std::string_view bytes, std::size_t at) {
  while (at < bytes.size()) {
    const std::size_t length = Utf8SequenceAt(bytes, at);
    if (length == 0 || length == kUtf8Cut) return at;
    at += length;
  }
  return at;
}

// Counts units, not bytes. An odd last byte is no unit: five bytes hold two at most.
std::size_t PlainNarrowedUnits(std::string_view bytes, bool big_endian) {
  std::size_t units = 0;
  for (; 2 * units + 2 <= bytes.size(); ++units) {
    const auto first = static_cast<unsigned char>(bytes[2 * units]);
    const auto second = static_cast<unsigned char>(bytes[2 * units + 1]);
    // The bytes 00 61 are 0x0061 in big-endian order, which is ASCII, but 0x6100 in little-endian
    // order, which ends the run.
    const unsigned unit = big_endian ? first << 8 | second : second << 8 | first;
    if (unit >= 0x80) break;
  }
  return units;
}

// Lines of random pieces, each long ASCII run some way into them.
std::vector<std::string> Lines(const std::vector<std::string_view>& pieces) {
  // The fixed seed gives the same lines on every run, so a failure can be repeated. A count of 0
  // leaves an empty line.
  std::mt19937 random(24);
  std::vector<std::string> lines;
  for (int round = 0; round < 300; ++round) {
    std::string line;
    const std::size_t count = random() % 24;
    for (std::size_t i = 0; i < count; ++i) line += pieces[random() % pieces.size()];
    lines.push_back(std::move(line));
  }
  return lines;
}

TEST(PlainRunsTest, Utf8RunsEndWhereAPlainScanEndsThem) {
  // After the ASCII pieces come whole sequences of two, three and four bytes, then a cut one, an
  // overlong one, a surrogate, a value above U+10FFFF and stray bytes. Neighbours can change what
  // a piece means: E4 B8 followed by the piece 80 is a whole character.
  const std::vector<std::string_view> pieces = {"abcdefghijklmnopq",
                                                "x",
                                                std::string_view("\0", 1),
                                                "\x7F",
                                                "\xC3\xA9",
                                                "\xE4\xB8\xAD",
                                                "\xF0\x9F\x98\x80",
                                                "\xE4\xB8",
                                                "\xC0\xAF",
                                                "\xED\xA0\x80",
                                                "\xF4\x90\x80\x80",
                                                "\x80",
                                                "\xFF",
                                                "\xE0\x80\xAF"};
  for (const std::string& line : Lines(pieces)) {
    // Starts inside a character count too, and so does the line's very end, where the run is
    // empty.
    for (std::size_t at = 0; at <= line.size(); ++at) {
      SCOPED_TRACE(::testing::Message() << "line of " << line.size() << " bytes from " << at);
      EXPECT_EQ(AsciiRunEnd(line.data(), at, line.size()), PlainAsciiRunEnd(line, at));
      EXPECT_EQ(ValidUtf8RunEnd(line.data(), at, line.size()), PlainValidUtf8RunEnd(line, at));
    }
  }
}

// The first byte that is not ASCII at each place of a block, in either of
// its words (the fallback reads two), with any bytes after it; and every
// block of 16 in random lines.
TEST(PlainRunsTest, LeadingAsciiOf16CountsUpToTheFirstOtherByte) {
  // At 16 the other byte lies just past the block, so the answer must be 16; the string has 17
  // bytes to hold it.
  for (std::size_t first = 0; first <= 16; ++first) {
    for (const char other : {'\x80', '\xFF', '\xD6'}) {
      std::string block(17, 'a');
      block[first] = other;
      // ASCII NULs among the later bytes catch a count of all the ASCII in the block: with `first`
      // at 3 that would give 9.
      for (std::size_t after = first + 1; after < 16; ++after) {
        block[after] = after % 2 == 0 ? '\x81' : '\0';
      }
      SCOPED_TRACE(::testing::Message() << "first other byte at " << first);
      EXPECT_EQ(LeadingAsciiOf16(block.data()), first);
    }
  }
  const std::vector<std::string_view> pieces = {
      "abcdefghijklmnopq", "x", std::string_view("\0", 1), "\x7F", "\xD6\xD0", "\x80", "\xFF"};
  for (const std::string& line : Lines(pieces)) {
    // LeadingAsciiOf16 is given no length, so a start is tried only where 16 bytes remain.
    for (std::size_t at = 0; at + 16 <= line.size(); ++at) {
      SCOPED_TRACE(::testing::Message() << "line of " << line.size() << " bytes from " << at);
      // The plain scan may run on beyond the block, hence the cap.
      EXPECT_EQ(LeadingAsciiOf16(line.data() + at),
                std::min<std::size_t>(PlainAsciiRunEnd(line, at) - at, 16));
    }
  }
}

TEST(PlainRunsTest, Utf16AsciiRunsNarrowAsAPlainScanNarrowsThem) {
  // Odd offsets swap the bytes' roles: "a\0b\0" read from its second byte starts with 00 62, a
  // big-endian "b". The same pieces thus give ASCII runs in both orders.
  const std::vector<std::string_view> pieces = {std::string_view("a\0b\0c\0d\0e\0f\0g\0h\0i\0", 18),
                                                std::string_view("z\0", 2),
                                                std::string_view("\0\0", 2),
                                                std::string_view("\x7F\0", 2),
                                                std::string_view("\x80\0", 2),
                                                std::string_view("\0a", 2),
                                                std::string_view("\x2D\x4E", 2),
                                                std::string_view("\xFF\xFF", 2),
                                                std::string_view("\0\x7F", 2)};
  for (const bool big_endian : {false, true}) {
    for (const std::string& line : Lines(pieces)) {
      for (std::size_t at = 0; at <= line.size(); ++at) {
        SCOPED_TRACE(::testing::Message() << (big_endian ? "big" : "little") << "-endian line of "
                                          << line.size() << " bytes from " << at);
        const std::string_view rest = std::string_view(line).substr(at);
        std::string narrowed(rest.size() / 2, '?');
        const std::size_t units =
            NarrowUtf16AsciiRun(rest.data(), rest.size() / 2, big_endian, narrowed.data());
        // Stops here on a wrong count, since the loop below indexes both strings by it.
        ASSERT_EQ(units, PlainNarrowedUnits(rest, big_endian));
        for (std::size_t i = 0; i < units; ++i) {
          // The ASCII value is the unit's low byte, which comes second in big-endian order.
          EXPECT_EQ(narrowed[i], rest[big_endian ? 2 * i + 1 : 2 * i]) << "unit " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace quillane
