// The decoding of changed lines for showing against the plain reference:
// lines of every encoding with valid and broken characters, matches at
// character edges and inside characters, lines cut before and after, one
// decoder reused from line to line as a printer reuses it.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reference/decoded_line_reference.h"
#include "replace/decoded_line.h"

namespace quillane {
namespace {

// Pieces of lines where the decoding's rules bite, per encoding.
std::vector<std::string_view> PiecesOf(TextEncoding encoding) {
  // Each piece views a string literal, so the views stay valid after the return. Pieces that hold
  // a zero byte are given an explicit length, because a view made from a bare literal would end at
  // the first zero.
  switch (encoding) {
    // Pieces are joined at random, so a byte that is broken alone can pair with what follows: 0xD6
    // before "foo" takes the 'f' as its second byte, while 0xD6 before '0' has no valid second
    // byte.
    case TextEncoding::kCodePage936:
      return {"foo",      "a b c d e f g h ",
              "\xD6\xD0", "\xCE\xC4",
              "\x81\x40", "\x80",
              "\xFF",     "\xD6",
              "\xA1\x7F", std::string_view("\x00", 1),
              "\x7F",     "0123456789abcdefghijklmn"};
    // The broken pieces cover a lead byte that is never valid, an encoded surrogate, a cut
    // sequence, a value above U+10FFFF, a lone continuation byte and an overlong form. Joining can
    // also mend them: E4 B8 followed by BF is one whole character.
    case TextEncoding::kUtf8:
      return {"foo",
              "a b c d e f g h ",
              "\xE4\xB8\xAD",
              "\xC3\xA9",
              "\xF0\x9F\x98\x80",
              "\xC0",
              "\xED\xA0\x80",
              "\xE4\xB8",
              "\xFF",
              "\xF4\x90\x80\x80",
              "\xBF",
              "\xE0\x80\xAF",
              std::string_view("\x00", 1),
              "0123456789abcdefghijklmn"};
    case TextEncoding::kUtf16Le:
    // Both byte orders share these bytes and so read different units from them: 2D 4E is U+4E2D in
    // little-endian and U+2D4E in big-endian. Every piece has an even length, which keeps the
    // units aligned however the pieces are joined.
    case TextEncoding::kUtf16Be:
      return {std::string_view("f\0o\0o\0", 6),
              std::string_view("\x2D\x4E", 2),
              std::string_view("\x3D\xD8\x00\xDE", 4),  // a pair, read little-endian
              std::string_view("\x00\xD8", 2),
              std::string_view("\x00\xDC", 2),
              std::string_view("\xE9\x00", 2),
              std::string_view("\x00\x01", 2),
              std::string_view("\x7F\x00", 2),
              std::string_view("a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0", 22)};
  }
  return {};
}

// Offsets where a character of `bytes` begins as the reference's UTF-8 pass
// takes them, for UTF-8 (whose edges the engine places only there); every
// offset for the other encodings.
std::vector<std::size_t> EdgeCandidates(TextEncoding encoding, std::string_view bytes) {
  std::vector<std::size_t> candidates;
  if (encoding != TextEncoding::kUtf8) {
    for (std::size_t at = 0; at <= bytes.size(); ++at) candidates.push_back(at);
    return candidates;
  }
  LineChange probe;
  probe.Old.Bytes = Text(bytes);
  probe.Old.Size = bytes.size();
  // A sequence the reference keeps whole is one whose bytes decode to
  // themselves; the reference marks a byte inside it at its start.
  for (std::size_t at = 0; at <= bytes.size(); ++at) {
    // Both ends of the line are edges without a probe. Taking 0 here also keeps the `at - 1` below
    // from wrapping, and an empty line still yields one candidate, which a caller choosing by
    // modulo depends on.
    if (at == 0 || at == bytes.size()) {
      candidates.push_back(at);
      continue;
    }
    // Two empty matches one byte apart are decoded, and a character begins at `at` only if their
    // marks land on different output offsets. For 61 E4 B8 AD 7A the offsets 0 to 4 are marked at
    // 0, 1, 1, 1, 4, so the candidates are 0, 1, 4 and the end, 5.
    probe.Matches = {MatchPlace{at, at, at, at}};
    const DecodedLine split = reference::ReferenceDecodeLine(encoding, probe, LineSide::kOld);
    probe.Matches = {MatchPlace{at - 1, at - 1, at - 1, at - 1}};
    const DecodedLine before = reference::ReferenceDecodeLine(encoding, probe, LineSide::kOld);
    if (split.Marks[0].first != before.Marks[0].first) candidates.push_back(at);
  }
  return candidates;
}

// Uses EXPECT throughout, so a mismatch on the old side does not hide one on the new side. The
// messages do not name the line, so callers set a SCOPED_TRACE first.
void ExpectSameAsReference(LineDecoder& decoder, TextEncoding encoding, const LineChange& change) {
  for (const LineSide side : {LineSide::kOld, LineSide::kNew}) {
    const DecodedLine expected = reference::ReferenceDecodeLine(encoding, change, side);
    // Checked in full before the same decoder runs again, so a result that lives inside the
    // decoder is not read after being overwritten.
    const DecodedLine& decoded = decoder.Decode(encoding, change, side);
    EXPECT_EQ(decoded.Utf8, expected.Utf8);
    EXPECT_EQ(decoded.Marks, expected.Marks);
    EXPECT_EQ(decoded.CutBefore, expected.CutBefore);
    EXPECT_EQ(decoded.CutAfter, expected.CutAfter);
    // Decodes the same side without the shared decoder. If this agrees with the reference and the
    // reused decoder does not, the difference comes from something carried over from an earlier
    // line.
    const DecodedLine alone = DecodeLine(encoding, change, side);
    EXPECT_EQ(alone.Utf8, expected.Utf8);
    EXPECT_EQ(alone.Marks, expected.Marks);
  }
}

TEST(DecodedLineReferenceTest, GeneratedLinesDecodeAsTheReferenceDecodesThem) {
  // The fixed seed makes a failing round repeat on the next run. All draws share this one
  // generator, so adding or reordering a draw changes every line generated after it.
  std::mt19937 random(24);
  LineDecoder decoder;  // reused across every line and encoding
  // Short lines for the edge rules, and long ones whose runs cross the
  // 16-byte blocks the decoder reads at a time.
  struct Lines {
    int Rounds;
    // An exclusive bound: the piece count is a remainder by this number, so 12 gives 0 to 11
    // pieces and empty lines occur too.
    int MostPieces;
  };
  for (const Lines lines : {Lines{400, 12}, Lines{60, 48}}) {
    for (const TextEncoding encoding : {TextEncoding::kCodePage936, TextEncoding::kUtf8,
                                        TextEncoding::kUtf16Le, TextEncoding::kUtf16Be}) {
      const std::vector<std::string_view> pieces = PiecesOf(encoding);
      // The distribution includes both of its bounds, hence the minus one.
      std::uniform_int_distribution<std::size_t> piece(0, pieces.size() - 1);
      for (int round = 0; round < lines.Rounds; ++round) {
        SCOPED_TRACE(::testing::Message()
                     << "encoding " << static_cast<int>(encoding) << ", round " << round
                     << " of lines up to " << lines.MostPieces << " pieces");
        auto line = [&](int pieces_wanted) {
          std::string text;
          for (int i = 0; i < pieces_wanted; ++i) text += pieces[piece(random)];
          if (encoding != TextEncoding::kUtf8 && encoding != TextEncoding::kCodePage936 &&
              random() % 8 == 0) {
            text.push_back('\x41');  // an odd last byte
          }
          return text;
        };
        LineChange change;
        change.Old.Bytes = line(static_cast<int>(random() % lines.MostPieces));
        change.New.Bytes = line(static_cast<int>(random() % lines.MostPieces));
        // Kept from somewhere inside a longer line, and cut before its end.
        const bool cut = random() % 3 == 0;
        // Both sides share one starting offset of 0 to 4. A cut line may draw 0 here and 0 for its
        // tail, and is then kept whole.
        change.Old.From = change.New.From = cut ? random() % 5 : 0;
        // Size is the length of the whole line, not of the bytes kept: starting at 3 with 10 bytes
        // kept and 2 dropped after them gives 15.
        change.Old.Size = change.Old.From + change.Old.Bytes.size() + (cut ? random() % 5 : 0);
        change.New.Size = change.New.From + change.New.Bytes.size() + (cut ? random() % 5 : 0);
        const std::vector<std::size_t> old_edges = EdgeCandidates(encoding, change.Old.Bytes);
        const std::vector<std::size_t> new_edges = EdgeCandidates(encoding, change.New.Bytes);
        auto pick = [&](const std::vector<std::size_t>& from, std::size_t count) {
          std::vector<std::uint64_t> picked;
          for (std::size_t i = 0; i < count; ++i) picked.push_back(from[random() % from.size()]);
          // Sorting lets neighbours be taken as begin and end: 4, 1, 6, 1 becomes the matches 1 to
          // 1 and 4 to 6. Matches therefore never run backwards or overlap, but they may be empty
          // or touch.
          std::sort(picked.begin(), picked.end());
          return picked;
        };
        const std::size_t matches = random() % 4;
        const std::vector<std::uint64_t> old_at = pick(old_edges, 2 * matches);
        const std::vector<std::uint64_t> new_at = pick(new_edges, 2 * matches);
        for (std::size_t i = 0; i < matches; ++i) {
          // Edges were picked within the kept bytes, while matches count from the start of the
          // whole line, so From is added: with From at 3, edge 0 becomes 3.
          MatchPlace place{change.Old.From + old_at[2 * i], change.Old.From + old_at[2 * i + 1],
                           change.New.From + new_at[2 * i], change.New.From + new_at[2 * i + 1]};
          // A cut line's first match may begin before what is kept, and its
          // last end after it.
          if (cut && i == 0 && random() % 2 == 0) place.OldBegin = place.NewBegin = 0;
          // Only the last match may be stretched to the end of the line, and only the first back
          // to 0. Stretching another would make it overlap its neighbour.
          if (cut && i + 1 == matches && random() % 2 == 0) {
            place.OldEnd = change.Old.Size;
            place.NewEnd = change.New.Size;
          }
          change.Matches.push_back(place);
        }
        ExpectSameAsReference(decoder, encoding, change);
      }
    }
  }
}

// The expected text and marks are written out by hand, so a mistake shared by the decoder and the
// reference would still show.
TEST(DecodedLineReferenceTest, EdgesInsideACharacterMoveToTheNextOne) {
  struct Case {
    const char* Name;
    TextEncoding Encoding;
    std::string Bytes;
    // Begin and End count bytes of the encoded line, while Mark counts bytes of the UTF-8 output.
    std::uint64_t Begin;
    std::uint64_t End;
    std::string Utf8;
    std::pair<std::size_t, std::size_t> Mark;
  };
  // In the first case offset 2 falls inside the pair and moves to 3, where 'z' begins. The output
  // before 'z' is one byte for 'a' and three for the character, so both edges become 4 and the
  // mark is empty. Some literals are split before an 'a' because a \x escape would otherwise take
  // it as another hex digit.
  const Case cases[] = {
      {"code page pair, edge after its lead",
       TextEncoding::kCodePage936,
       "a\xD6\xD0z",
       2,
       3,
       "a\xE4\xB8\xADz",
       {4, 4}},
      {"code page lone lead at the end",
       TextEncoding::kCodePage936,
       "a\xD6",
       1,
       2,
       "a\xEF\xBF\xBD",
       {1, 4}},
      {"UTF-8 invalid byte", TextEncoding::kUtf8, "a\xC0z", 2, 3, "a\xEF\xBF\xBDz", {4, 5}},
      {"UTF-16 unpaired low surrogate",
       TextEncoding::kUtf16Le,
       std::string("\x00\xDC"
                   "a\0",
                   4),
       2,
       4,
       "\xEF\xBF\xBD"
       "a",
       {3, 4}},
      {"UTF-16 edge inside a pair",
       TextEncoding::kUtf16Be,
       std::string("\xD8\x3D\xDE\x00", 4),
       2,
       4,
       "\xF0\x9F\x98\x80",
       {4, 4}},
  };
  LineDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    LineChange change;
    change.Old.Bytes = change.New.Bytes = c.Bytes;
    change.Old.Size = change.New.Size = c.Bytes.size();
    change.Matches = {{c.Begin, c.End, c.Begin, c.End}};
    const DecodedLine& decoded = decoder.Decode(c.Encoding, change, LineSide::kOld);
    EXPECT_EQ(decoded.Utf8, c.Utf8);
    // An ASSERT, since the next line reads the first mark and must not run when there is none.
    ASSERT_EQ(decoded.Marks.size(), 1u);
    EXPECT_EQ(decoded.Marks[0], c.Mark);
    ExpectSameAsReference(decoder, c.Encoding, change);
  }
}

// UTF-16 in the byte order asked for.
std::string Utf16(std::u16string_view units, bool big_endian) {
  // Works on units, not characters: a surrogate pair keeps its high half first in either order,
  // and only the two bytes within each unit swap. U+4E2D becomes 2D 4E, or 4E 2D in big-endian.
  std::string bytes;
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<char>(big_endian ? unit >> 8 : unit & 0xFF));
    bytes.push_back(static_cast<char>(big_endian ? unit & 0xFF : unit >> 8));
  }
  return bytes;
}

// Lines whose characters straddle the 16-byte blocks that the decoder reads
// at a time, or end a line after a long run: a match over every pair of
// edges decodes as the reference decodes it.
TEST(DecodedLineReferenceTest, CharactersAtTheEdgesOfBlocksDecodeAsTheReferenceDecodesThem) {
  // Fifteen bytes put whatever follows at offset 15, the last byte of the first block, so a
  // two-byte character there has its second byte in the next block.
  const std::string run15(15, 'a');
  const std::string run16(16, 'b');
  // Nine units take 18 bytes, so the run itself crosses the first block's end.
  const std::u16string units9 = u"abcdefghi";
  struct Case {
    const char* Name;
    TextEncoding Encoding;
    std::string Bytes;
  };
  // Where a pair begins can depend on bytes far back. In the odd run of 33 lead bytes after "a",
  // sixteen pairs use up 32 of them, and the last one takes the first 'a' of the run after it as
  // its second byte.
  const Case cases[] = {
      {"code page pair across a block's end", TextEncoding::kCodePage936,
       run15 + "\xD6\xD0" + run15},
      {"code page pair with an ASCII second byte across a block's end", TextEncoding::kCodePage936,
       run15 + "\x81\x40" + run16},
      {"code page lead byte last of a block and of the line", TextEncoding::kCodePage936,
       run15 + "\xD6"},
      {"code page broken pair at the end after pairs", TextEncoding::kCodePage936,
       "\xD6\xD0\xCE\xC4\xD6"},
      {"code page NUL, 0x80 and 0xFF between runs", TextEncoding::kCodePage936,
       run15 + std::string(1, '\0') + "\x80" + run16 + "\xFF\xD6\xD0"},
      {"code page pairs back to back across blocks", TextEncoding::kCodePage936,
       "a\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\xD6\xD0\xCE\xC4\xD6\xD0" + run16},
      {"code page pair whose second byte is the 17th of the last whole block",
       TextEncoding::kCodePage936, run15 + "\xD6\xD0"},
      {"code page pair ending the line one byte after the last whole block",
       TextEncoding::kCodePage936, run16 + "\xD6\xD0"},
      {"code page lead bytes back to back, an odd run across blocks", TextEncoding::kCodePage936,
       "a" + std::string(33, '\x81') + run15},
      {"code page lead byte before an ASCII byte, then a run", TextEncoding::kCodePage936,
       std::string("\xD6") + "a" + run16 + "\xFE" + "b" + run15},
      {"code page bytes alone and pairs between short runs", TextEncoding::kCodePage936,
       "ab\x80\xD6\xD0 c\xFF\xCE\xC4\xD6\xD0  rem \xCE\xC4\x80" + run15 + "\xD6"},
      {"UTF-8 sequence across a block's end", TextEncoding::kUtf8, run15 + "\xE4\xB8\xAD" + run15},
      {"UTF-8 sequence cut by the end after a run", TextEncoding::kUtf8, run16 + "a\xE4\xB8"},
      {"UTF-8 invalid byte first after a block", TextEncoding::kUtf8, run16 + "\xFF" + run15},
      {"UTF-8 NUL in a run", TextEncoding::kUtf8, run15 + std::string(1, '\0') + run16},
      {"UTF-16 run across blocks, a character, a run", TextEncoding::kUtf16Le,
       Utf16(units9 + u"\u4E2D" + units9, false)},
      {"UTF-16 big-endian run, a pair, a run", TextEncoding::kUtf16Be,
       Utf16(units9 + u"\U0001F600" + units9, true)},
      {"UTF-16 run of eight with an odd last byte", TextEncoding::kUtf16Le,
       Utf16(u"abcdefgh", false) + "A"},
      {"UTF-16 NUL and DEL in a run", TextEncoding::kUtf16Be,
       Utf16(std::u16string(u"abc") + u'\0' + u"defgh\u007Fij", true)},
  };
  // One decoder serves all the cases, so long lines are followed by shorter ones and leftovers
  // from an earlier line would show.
  LineDecoder decoder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::size_t> edges = EdgeCandidates(c.Encoding, c.Bytes);
    for (std::size_t begin = 0; begin < edges.size(); ++begin) {
      // Starts at `begin`, so empty matches are covered and reversed ones never arise. A line of
      // 17 code page bytes has 18 edges and so 171 matches.
      for (std::size_t end = begin; end < edges.size(); ++end) {
        SCOPED_TRACE(::testing::Message() << "match " << edges[begin] << " to " << edges[end]);
        LineChange change;
        change.Old.Bytes = change.New.Bytes = c.Bytes;
        change.Old.Size = change.New.Size = c.Bytes.size();
        change.Matches = {{edges[begin], edges[end], edges[begin], edges[end]}};
        ExpectSameAsReference(decoder, c.Encoding, change);
      }
    }
  }
}

}  // namespace
}  // namespace quillane
