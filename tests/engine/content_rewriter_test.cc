/*
 * Checks that rewriting a file chunk by chunk gives the same bytes and outcome as reading it whole
 * and walking its lines. Each table case runs through a simple line-by-line reference and through
 * ContentRewriter, for both purposes, each way of handling the unchanged head and a range of chunk
 * sizes. A collecting sink records where the new bytes begin and what they are, and the full file
 * is rebuilt from that before the two are compared. Separate tests pin some results by hand, the
 * stop at a NUL byte, and how little of a long line StreamReplacer holds back.
 */
#include "replace/content_rewriter.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/lines/line_model.h"
#include "tests/lines/text_search.h"

namespace quillane {
namespace {

struct Rewritten {
  Text bytes;
  ContentOutcome outcome;
  // The reference path leaves this and begin_at at their defaults, since it has no sink; they are
  // checked on the chunked result alone.
  int begin_calls = 0;
  std::optional<std::uint64_t> begin_at;
};

// The whole-buffer path: the file read whole and walked line by line.
Rewritten WholeBuffer(TextView old_bytes, TextView search, TextView replacement, ReplaceFlags flags,
                      ContentPurpose purpose) {
  Rewritten result;
  if (old_bytes.find('\0') != TextView::npos) {
    result.outcome.has_nul = true;
    return result;
  }
  // The flag constants below leave ReplaceAll unset, and the rewriter gets them like that yet is
  // expected to replace every match, so the reference has to ask for it here.
  flags.ReplaceAll = true;
  // The finder gets no flags, so `found` does not depend on IgnoreCase or WholeWords: a line can
  // count as found while nothing in it is replaced.
  CaseBlindFinder finder(search);
  LineReplacer replacer(search, replacement, flags);
  LineReader reader(old_bytes);
  for (TextView line; reader.Next(line);) {
    if (!result.outcome.found) result.outcome.found = finder.IsIn(line);
    if (purpose == ContentPurpose::kNewVersion) {
      result.outcome.replaced += replacer.AppendReplaced(line, result.bytes);
    } else {
      // A backup keeps the text of each line and differs from the old file only in its breaks, so
      // its replaced count stays 0.
      result.bytes.append(line);
    }
    // Each line gets the standard break whatever ended it before, and a last line without one
    // gains it. That alone can make a file count as changed.
    result.bytes.append(kLineBreak);
  }
  // Compared by bytes, not by the replaced count: putting "foo" in place of "foo" counts as a
  // replacement and still leaves the file unchanged.
  result.outcome.unchanged = result.bytes == old_bytes;
  return result;
}

class CollectingSink final : public ContentSink {
 public:
  // The offset says how many leading bytes of the old file stand as they are; the appended bytes
  // follow on from there.
  void BeginAt(std::uint64_t old_offset) override {
    ++begin_calls;
    begin_at = old_offset;
  }
  void Append(TextView bytes) override {
    EXPECT_EQ(begin_calls, 1) << "Append before BeginAt";
    appended.append(bytes);
  }
  int begin_calls = 0;
  std::optional<std::uint64_t> begin_at;
  Text appended;
};

// Feeds `old_bytes` in chunks whose sizes cycle through `sizes`, and rebuilds
// the new bytes as the caller would: the old head up to BeginAt, then what
// was appended.
Rewritten Chunked(TextView old_bytes, TextView search, TextView replacement, ReplaceFlags flags,
                  ContentPurpose purpose, PrefixHandling prefix,
                  const std::vector<std::size_t>& sizes) {
  CollectingSink sink;
  ContentRewriter rewriter(search, replacement, flags, purpose, prefix, sink);
  std::size_t at = 0;
  for (std::size_t turn = 0; at < old_bytes.size(); ++turn) {
    TextView chunk = old_bytes.substr(at, sizes[turn % sizes.size()]);
    at += chunk.size();
    // False means a NUL byte was met, and the rest of the file is not fed. An empty file never
    // gets here and goes straight to Finish.
    if (!rewriter.Feed(chunk)) break;
  }
  // Needed before the outcome is read: only now does the rewriter know that the last line has no
  // break, or that bytes held back at a chunk's edge belong to no longer match.
  rewriter.Finish();
  Rewritten result;
  result.outcome = rewriter.Outcome();
  result.begin_calls = sink.begin_calls;
  result.begin_at = sink.begin_at;
  // What the sink got before the NUL is only part of a file, so no bytes are rebuilt from it.
  if (result.outcome.has_nul) return result;
  if (sink.begin_at) {
    EXPECT_LE(*sink.begin_at, old_bytes.size());
    // For "ab\n\rcd" with b replaced by B, BeginAt(1) keeps "a" and the sink holds
    // "B\r\n\r\ncd\r\n". With kWriteEverything the kept head is empty.
    result.bytes = Text(old_bytes.substr(0, *sink.begin_at)) + sink.appended;
  } else {
    result.bytes = Text(old_bytes);
  }
  return result;
}

constexpr ReplaceFlags kCase{};
constexpr ReplaceFlags kIgnoreCase{.IgnoreCase = true};
constexpr ReplaceFlags kWholeWords{.WholeWords = true};
constexpr ReplaceFlags kBoth{.IgnoreCase = true, .WholeWords = true};

struct StraddleCase {
  const char* name;
  Text old_bytes;
  Text search;
  Text replacement;
  ReplaceFlags flags;
  friend void PrintTo(const StraddleCase& c, std::ostream* os) { *os << c.name; }
};

// Adds no break of its own, so the caller decides whether the result is many lines or a single
// long one.
Text Lines(int count, TextView line) {
  Text text;
  for (int i = 0; i < count; ++i) text.append(line);
  return text;
}

// Many cases turn on double-byte characters, whose second byte may look like a letter. In
// LongLeadRun, nine 0x81 bytes make four pairs and the ninth takes the first "A"; the next 0x81
// takes the other, so no "A" is free to match. Starting the pairing at a chunk's edge instead of
// carrying it over would find false matches.
const StraddleCase kStraddleCases[] = {
    {"CrLfAndMatches", "foo\r\nbar foo\r\nfoofoo\r\n", "foo", "x", kCase},
    {"LoneCrAndLfCr", "a\rb\n\rc\r\r\nd\n", "b", "B", kCase},
    {"CrAtTheEnd", "abc\r", "c", "C", kCase},
    {"NoFinalBreak", "line one\r\nline two", "two", "2", kCase},
    {"OnlyBreaks", "\r\n\n\r\r\r\n", "a", "b", kCase},
    {"MatchAcrossChunks", "abcdefghijabcdefghij\r\n", "cdefgh", "-", kCase},
    {"MatchGrows", "aaaaaaa\r\naaa", "aa", "aaa", kCase},
    {"LeadBytesAndSecondByteHits",
     "\xD6\xD0\xA3"
     "a\xA3"
     "a a\xD6\xD0\xD6\xD0\r\n",
     "a", "b", kCase},
    {"DoubleByteSearch", "x\xD6\xD0\xD6\xD0\xD0\xD6\r\n\xD0\xD6\xD6\xD0", "\xD0\xD6", "!", kCase},
    {"LongLeadRun",
     "\x81\x81\x81\x81\x81\x81\x81\x81\x81"
     "A\x81"
     "A\r\n",
     "A", "z", kCase},
    {"LoneLeadAtLineEnds", "ab\x81\r\n\x81\n\x81", "\x81", "[lead]", kCase},
    {"SearchEndsInALeadByte",
     "x\x81"
     "Ay\x81\r\n",
     "x\x81", "q", kCase},
    {"WholeWordNeighbours",
     "foo_bar foo bar,foo.\r\nfoofoo foo\xD6\xD0 \xD6\xD0"
     "foo",
     "foo", "X", kWholeWords},
    {"WholeWordAfterSecondByte",
     "\xA3"
     "afoo \xA3\xC1"
     "foo a"
     "foo",
     "foo", "#", kWholeWords},
    {"IgnoreCase", "FOO fOo xfoO\r\n\xA3\xE1\xA3\xC1 \xA6\xC1\xA6\xA1", "foo", "bar", kIgnoreCase},
    {"IgnoreCaseDoubleByte", "\xA3\xE1\xA3\xC1 \xA6\xC1\xA6\xA1\r\n", "\xA3\xE1\xA6\xA1", "=",
     kIgnoreCase},
    {"IgnoreCaseWholeWords", "Foo FOO_ fOO\r\nxfoo FoO.", "foo", "bar", kBoth},
    {"NulLateInTheFile", Lines(20, "foo line\r\n") + Text("tail\0", 5) + "foo", "foo", "x", kCase},
    {"WrittenFormUnchanged", "alpha\r\nbeta\r\n\r\n", "zzz", "y", kCase},
    {"ReplacedByItself", "foo\r\nfoo bar\r\n", "foo", "foo", kCase},
    {"ChangeLateInALongFile", Lines(30, "plain line\r\n") + "the end\r\n", "end", "finish", kCase},
    {"BreakChangeLate", Lines(30, "plain line\r\n") + "unix\n", "zzz", "y", kCase},
    {"EmptyFile", "", "a", "b", kCase},
    {"EmptySearch", "abc\ndef", "", "x", kCase},
    {"FoundOnlyBlindToCase", "xyz\r\nBAR\r\n", "bar", "q", kCase},
    {"SearchHoldsABreak", "a\r\nb\r\n", "a\r\nb", "x", kCase},
    // Lines without the text are passed over by a search of the whole chunk;
    // these put matches, near misses and changed breaks among such lines.
    {"MatchesAmongPlainLines",
     Lines(12, "plain\r\n") + "a foo\r\n" + Lines(5, "x\r\n") + "FOO\r\nfoo", "foo", "y", kCase},
    {"LoneBreaksAmongPlainLines", Lines(9, "plain\r\n") + "x\n\ry\r\nfoo\r\n" + Lines(4, "z\r\n"),
     "foo", "y", kCase},
    {"SecondByteHitsAmongPlainLines",
     Lines(6, "plain\r\n") +
         "\xA3"
         "foo\r\n" +
         Lines(6, "plain\r\n") +
         "\xA3"
         "foo foo\r\n",
     "foo", "y", kCase},
    // A preview keeps the lines before a candidate in one go whatever their
    // breaks: only whether one of them changes may count, and only until the
    // first change.
    {"LoneLfAmongPlainLinesIsTheOnlyChange",
     Lines(9, "plain\r\n") + "x\n" + Lines(4, "y\r\n") + "foo\r\n", "foo", "foo", kCase},
    {"LoneCrAmongPlainLinesIsTheOnlyChange",
     Lines(9, "plain\r\n") + "x\r" + Lines(4, "y\r\n") + "foo\r\n", "foo", "foo", kCase},
    {"LfLinesAfterTheFirstChange",
     "foo\r\n" + Lines(20, "plain\n") + "a foo\n" + Lines(5, "x\r") + "foo", "foo", "y", kCase},
    {"LoneCrRightBeforeAMatch",
     Lines(8, "plain\r\n") + "foo\r\n" + Lines(6, "z\r\n") + "ab\rfoo\r\n", "foo", "y", kCase},
    {"LfLinesWithoutAMatch", Lines(40, "plain\n"), "zzz", "y", kCase},
    {"OneLineWithoutABreak", "x foo y foo", "foo", "y", kCase},
    {"UpperCaseOnlyAfterPlainLines", Lines(8, "plain\r\n") + "FOO\r\n" + Lines(3, "foo\r\n"), "foo",
     "foo", kCase},
    {"WholeWordMissesAmongPlainLines", Lines(8, "plain\r\n") + "foobar\r\n" + Lines(3, "a foo\r\n"),
     "foo", "y", kWholeWords},
    {"IgnoreCaseAmongPlainLines", Lines(8, "plain\r\n") + "fOo\r\n" + Lines(3, "\xA3\xC1\r\n"),
     "foo", "y", kIgnoreCase},
};

// Size 1 puts an edge between every two bytes, inside breaks, characters and matches alike; 4096
// takes each case in a single chunk. The mixed lists move the edges unevenly.
const std::vector<std::vector<std::size_t>> kChunkings = {
    {1}, {2}, {3}, {7}, {1, 5, 2}, {13}, {31, 1}, {4096},
};

class StraddleTest : public ::testing::TestWithParam<StraddleCase> {};

TEST_P(StraddleTest, EveryChunkingGivesTheWholeBufferResult) {
  const StraddleCase& c = GetParam();
  for (ContentPurpose purpose : {ContentPurpose::kNewVersion, ContentPurpose::kBackup}) {
    // Worked out once per purpose, since neither the prefix handling nor the chunk sizes may
    // change the result.
    Rewritten expected = WholeBuffer(c.old_bytes, c.search, c.replacement, c.flags, purpose);
    for (PrefixHandling prefix : {PrefixHandling::kCallerCopiesUnchangedPrefix,
                                  PrefixHandling::kWriteEverything, PrefixHandling::kOutcomeOnly}) {
      for (const std::vector<std::size_t>& sizes : kChunkings) {
        SCOPED_TRACE(::testing::Message()
                     << "backup " << (purpose == ContentPurpose::kBackup) << ", prefix handling "
                     << static_cast<int>(prefix) << ", first chunk size " << sizes[0]);
        Rewritten actual =
            Chunked(c.old_bytes, c.search, c.replacement, c.flags, purpose, prefix, sizes);
        EXPECT_EQ(actual.outcome.has_nul, expected.outcome.has_nul);
        // With a NUL byte the caller drops everything else.
        if (expected.outcome.has_nul) continue;
        EXPECT_EQ(actual.outcome.replaced, expected.outcome.replaced);
        EXPECT_EQ(actual.outcome.found, expected.outcome.found);
        EXPECT_EQ(actual.outcome.unchanged, expected.outcome.unchanged);
        // No bytes reach the sink in this mode, so Chunked hands back the old ones and comparing
        // them would prove nothing.
        if (prefix == PrefixHandling::kOutcomeOnly) {
          EXPECT_EQ(actual.begin_calls, 0) << "a preview's sink hears nothing";
          continue;
        }
        EXPECT_EQ(actual.bytes, expected.bytes);
        // Here the caller copies no head, so even an unchanged or empty file must be begun, at
        // offset 0.
        if (prefix == PrefixHandling::kWriteEverything) {
          EXPECT_EQ(actual.begin_calls, 1);
          EXPECT_EQ(actual.begin_at, 0u);
        } else if (actual.outcome.unchanged) {
          EXPECT_EQ(actual.begin_calls, 0) << "an unchanged file must cost no write";
        } else {
          EXPECT_EQ(actual.begin_calls, 1);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StraddleTest, ::testing::ValuesIn(kStraddleCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// A few results spelled out, so that the comparison above does not rest on
// the whole-buffer path alone.
TEST(ContentRewriterTest, KnownResults) {
  auto rewrite = [](TextView old_bytes, TextView search, TextView replacement, ReplaceFlags flags) {
    return Chunked(old_bytes, search, replacement, flags, ContentPurpose::kNewVersion,
                   PrefixHandling::kCallerCopiesUnchangedPrefix, {1});
  };
  // LF followed by CR is two breaks, not one, so an empty line appears between "ab" and "cd".
  Rewritten lf_cr = rewrite("ab\n\rcd", "b", "B", kCase);
  EXPECT_EQ(lf_cr.bytes, "aB\r\n\r\ncd\r\n");
  EXPECT_EQ(lf_cr.outcome.replaced, 1u);
  EXPECT_EQ(lf_cr.begin_at, 1u);  // the replaced "b"

  Rewritten second_byte = rewrite(
      "\xA3"
      "a\xA3"
      "a\r\na",
      "a", "b", kCase);
  EXPECT_EQ(second_byte.bytes,
            "\xA3"
            "a\xA3"
            "a\r\nb\r\n");
  EXPECT_EQ(second_byte.outcome.replaced, 1u);
  EXPECT_TRUE(second_byte.outcome.found);

  // Thirty lines of 12 bytes and "end" make 363 bytes, the whole old file. BeginAt may therefore
  // equal the old size, with only the final break appended.
  Rewritten late = rewrite(Lines(30, "plain line\r\n") + "end", "zzz", "y", kCase);
  EXPECT_EQ(late.begin_at, 30u * 12 + 3) << "only the missing final break differs";
  EXPECT_FALSE(late.outcome.unchanged);
  EXPECT_FALSE(late.outcome.found);

  Rewritten unchanged = rewrite("a\r\nb\r\n", "a", "a", kCase);
  EXPECT_TRUE(unchanged.outcome.unchanged);
  EXPECT_EQ(unchanged.outcome.replaced, 1u);
  EXPECT_EQ(unchanged.begin_calls, 0);
}

TEST(ContentRewriterTest, StopsAtTheFirstNul) {
  CollectingSink sink;
  ContentRewriter rewriter("a", "b", kCase, ContentPurpose::kNewVersion,
                           PrefixHandling::kCallerCopiesUnchangedPrefix, sink);
  EXPECT_TRUE(rewriter.Feed("a line\r\n"));
  // The length is given because a plain literal would end at the NUL. The refusal has to last: the
  // next chunk has no NUL and is still turned down.
  EXPECT_FALSE(rewriter.Feed(TextView("x\0y", 3)));
  EXPECT_FALSE(rewriter.Feed("more"));
  rewriter.Finish();
  EXPECT_TRUE(rewriter.Outcome().has_nul);
}

// One long line fed in small pieces keeps only a short tail between them,
// whatever the flags and the kind of text.
TEST(StreamReplacerTest, HoldsOnlyATailOfALongLine) {
  // Counts old bytes only, whether kept or replaced, and ignores the replacement text, so the
  // total can be compared with the size of the input.
  struct Discard {
    std::size_t kept = 0;
    void Keep(const char*, std::size_t size) { kept += size; }
    void Replace(const char*, std::size_t size, TextView) { kept += size; }
  };
  // One line of 340,000 bytes. The searched text never occurs in it, but with case ignored "Foo "
  // matches its first four bytes, and the three 0x81 bytes let a pair run on into the next copy.
  const Text line = Lines(20000, "\xD6\xD0 Foo foo_ \xA3\xC1\x81\x81\x81");
  for (ReplaceFlags flags : {kCase, kIgnoreCase, kWholeWords, kBoth}) {
    flags.ReplaceAll = true;
    StreamReplacer<CodePage936Rules> replacer("foo \xA3\xE1", "x", flags);
    Discard out;
    std::size_t most_held = 0;
    // 4093 is 13 more than a multiple of the 17-byte copy, so the edges fall on each position
    // within it in turn.
    for (std::size_t at = 0; at < line.size(); at += 4093) {
      replacer.Feed(TextView(line).substr(at, 4093), false, out);
      most_held = std::max(most_held, replacer.HeldBytes());
    }
    // The empty last piece tells the replacer that the line is over, which makes it give out the
    // tail it was holding.
    replacer.Feed("", true, out);
    // The searched text is 6 bytes long; beyond that, two characters at most may be held, however
    // long the line is.
    EXPECT_LE(most_held, 6 + 2 * CodePage936Rules::kMaxCharLength);
    EXPECT_EQ(out.kept, line.size()) << "every byte is given out exactly once";
    EXPECT_EQ(replacer.HeldBytes(), 0u);
  }
}

}  // namespace
}  // namespace quillane
