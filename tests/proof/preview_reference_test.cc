// What a preview shows of each change against the plain reference
// implementations, and against what a run then writes: over generated files
// in every encoding, literal and regular-expression searches, each change's
// line number, old and new line and every match's place.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/mem_env.h"
#include "reference/reference_text.h"
#include "reference/unicode_reference.h"
#include "replace/replace_run.h"
#include "replace/run_preview.h"
#include "tests/support/recording_notices.h"

namespace quillane {
namespace {

// Bounds far above what the generated files reach: 60 pieces of at most 6 bytes make 360 bytes of
// UTF-8. No line is then cut and no change dropped, which the checks of IsWhole and of the match
// total need.
const ChangeBounds kEverything{.LineBytes = 1 << 20, .Changes = 1 << 20, .Bytes = 1 << 30};

// Text in UTF-8 from the pieces where the rules bite: the search text in
// each case and cut apart, Chinese, and every kind of line break.
std::string GeneratedText(std::mt19937& random) {
  // Pieces also join into new cases: "fo" before "o" makes a match, "\r" before "\n" makes one
  // break instead of two, and "_foo" or "foofoo" puts the search text inside a longer word.
  static constexpr std::string_view kPieces[] = {
      "foo",  "FOO", "Foo", "fo",     "o",   "x", " ", "\xE4\xB8\xAD\xE6\x96\x87",
      "\r\n", "\n",  "\r",  "foofoo", "_foo"};
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(0, 60);
  std::string text;
  // The length is drawn once, before the loop. A draw of 0 gives an empty text, so empty files are
  // tested too.
  for (int i = length(random); i > 0; --i) text += kPieces[piece(random)];
  return text;
}

// The file as stored and the part that the references split into lines. The difference of the two
// sizes is the length of the mark: 0, 3 or 2 bytes.
struct EncodedFile {
  Text Bytes;    // with its byte order mark
  Text Content;  // after it
};

EncodedFile Encoded(const std::string& utf8, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::kCodePage936: {
      // Code page text has no mark, so both members are the same.
      const Text content = TextFromUtf8(utf8);
      return {content, content};
    }
    case TextEncoding::kUtf8:
      return {"\xEF\xBB\xBF" + utf8, utf8};
    case TextEncoding::kUtf16Le: {
      // The dereference relies on well-formed UTF-8, which holds because each piece consists of
      // whole characters.
      const Text content = *reference::Encode(utf8, encoding);
      return {Text("\xFF\xFE") + content, content};
    }
    case TextEncoding::kUtf16Be: {
      const Text content = *reference::Encode(utf8, encoding);
      return {Text("\xFE\xFF") + content, content};
    }
  }
  return {};
}

// Runs the replacement with a PreviewList attached and hands over the files it collected. The
// caller then starts the real run on the same env, so the two agree only if the preview left the
// file as it was.
std::vector<PreviewedFile> Preview(MemEnv& env, const RunSettings& settings) {
  PreviewList preview;
  testing::CountingNotices notices;
  RunContext run(env, settings, notices, RunParts{.Preview = &preview, .KeptChanges = kEverything});
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  return std::move(preview.Files);
}

// Each change is the old line with every match's old bytes exchanged for its
// new ones, and no bytes between them.
void ExpectSplicesTogether(const LineChange& change) {
  // Rebuilds the new line from the old one. For "xfoo foo" with "barbaz" for "foo", the old places
  // are 1-4 and 5-8: "x" gives size 1, the first match ends at 7, the space brings 8, where the
  // second new place must begin, and the line ends at 14.
  Text spliced;
  std::uint64_t at = 0;
  for (const MatchPlace& match : change.Matches) {
    // Matches must come in order without overlap, or the unsigned length taken below would wrap.
    // Equality is allowed, since in "foofoo" the second match begins where the first ends.
    ASSERT_LE(at, match.OldBegin);
    ASSERT_LE(match.OldBegin, match.OldEnd);
    ASSERT_LE(match.NewEnd, change.New.Bytes.size());
    spliced += change.Old.Bytes.substr(at, match.OldBegin - at);
    EXPECT_EQ(spliced.size(), match.NewBegin) << "line " << change.LineNumber;
    spliced += change.New.Bytes.substr(match.NewBegin, match.NewEnd - match.NewBegin);
    // Continuing from the end of the old match leaves its bytes out of the rebuilt line.
    at = match.OldEnd;
  }
  spliced += change.Old.Bytes.substr(at);
  EXPECT_EQ(spliced, change.New.Bytes) << "line " << change.LineNumber;
}

// One search with its options. Search and Replace are UTF-8 and are converted where the code page
// needs it; PrintTo makes failure messages show the name.
struct SearchCase {
  const char* Name;
  std::string Search;
  std::string Replace;
  bool IgnoreCase;
  bool WholeWords;
  bool Regex;
  friend void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.Name; }
};

class PreviewReferenceTest : public ::testing::TestWithParam<SearchCase> {};

// Each case goes through 60 texts in four encodings, 240 files in all. Each file is previewed
// first and then really rewritten, and the changes are checked against the written lines and, for
// literal searches, against the reference as well.
TEST_P(PreviewReferenceTest, EveryChangeIsTheReferencesAndTheRunsLine) {
  const SearchCase& c = GetParam();
  // The fixed seed feeds nothing but the text generator, so every search case sees the same 60
  // texts and a failing round can be repeated.
  std::mt19937 random(20);
  for (int round = 0; round < 60; ++round) {
    const std::string text = GeneratedText(random);
    for (const TextEncoding encoding : {TextEncoding::kCodePage936, TextEncoding::kUtf8,
                                        TextEncoding::kUtf16Le, TextEncoding::kUtf16Be}) {
      SCOPED_TRACE(::testing::Message()
                   << "round " << round << ", encoding " << static_cast<int>(encoding));
      const EncodedFile file = Encoded(text, encoding);
      // A fresh env for each encoding, so that nothing written by an earlier run is found by the
      // next.
      MemEnv env;
      env.WriteFile("/m/a.txt", file.Bytes);
      RunSettings settings;
      // The search goes in twice, converted by TextFromUtf8 and as plain UTF-8. The reference for
      // code page 936 is given the first form, the one for the Unicode encodings the second.
      settings.SearchText = TextFromUtf8(c.Search);
      settings.ReplaceText = TextFromUtf8(c.Replace);
      settings.SearchUnicode = c.Search;
      settings.ReplaceUnicode = c.Replace;
      settings.FolderPath = "/m";
      settings.CaseSensitive = !c.IgnoreCase;
      settings.WholeWords = c.WholeWords;
      settings.Regex = c.Regex;
      settings.KeepBackup = false;
      const std::vector<PreviewedFile> files = Preview(env, settings);
      std::vector<LineChange> changes;
      // With no file in the preview the changes stay empty, and the checks below then demand that
      // the run changed no line either.
      if (!files.empty()) changes = files[0].KeptChanges;

      // The run's own lines: each change's new line is the run's line there,
      // and every other line is the old one.
      testing::CountingNotices notices;
      RunContext run(env, settings, notices);
      ASSERT_EQ(RunReplaceAll(run), RunEnd::kFinished);
      const std::size_t mark = file.Bytes.size() - file.Content.size();
      // Cuts as many bytes as the mark had in the original, so the line comparison counts on the
      // run having kept the mark.
      const Text written_content = env.FileBytes("/m/a.txt")->substr(mark);
      std::vector<std::string> old_lines;
      std::vector<std::string> new_lines;
      if (encoding == TextEncoding::kCodePage936) {
        old_lines = reference::SplitLines(file.Content);
        new_lines = reference::SplitLines(written_content);
      } else {
        old_lines = reference::SplitLines(file.Content, encoding);
        new_lines = reference::SplitLines(written_content, encoding);
      }
      // No search or replacement in the cases holds a line break, so line n is the same line
      // before and after. The equal counts also let one index serve both lists.
      ASSERT_EQ(old_lines.size(), new_lines.size());

      // Keyed by line number, counted from 1. The pointers lead into `changes`, which must not be
      // altered while the map is in use.
      std::map<std::uint64_t, const LineChange*> by_line;
      std::uint64_t next_match = 0;
      for (const LineChange& change : changes) {
        ASSERT_GE(change.LineNumber, 1u);
        ASSERT_LE(change.LineNumber, old_lines.size());
        by_line[change.LineNumber] = &change;
        // FirstMatch is the number of matches in all earlier changes: changes with 2, 1 and 3
        // matches begin at 0, 2 and 3, and the total of 6 must equal the run's own count.
        EXPECT_EQ(change.FirstMatch, next_match);
        next_match += change.Matches.size();
        EXPECT_TRUE(change.Old.IsWhole() && change.New.IsWhole());
        EXPECT_EQ(change.Old.Bytes, old_lines[change.LineNumber - 1]);
        EXPECT_EQ(change.New.Bytes, new_lines[change.LineNumber - 1]);
        ExpectSplicesTogether(change);
      }
      EXPECT_EQ(next_match, run.tallies().ReplaceCount);
      for (std::size_t line = 0; line < old_lines.size(); ++line) {
        const LineChange* change = by_line.count(line + 1) ? by_line[line + 1] : nullptr;
        // Regular expressions have no reference here. Changed lines were compared with the run's
        // above, so what remains is that a line without a change was left alone.
        if (c.Regex) {
          if (change == nullptr) {
            EXPECT_EQ(new_lines[line], old_lines[line]) << "line " << line + 1;
          }
          continue;
        }
        // The literal search against the reference, match by match.
        std::vector<std::uint64_t> expected_begins;
        std::string expected_line;
        if (encoding == TextEncoding::kCodePage936) {
          const reference::ReplaceOutcome outcome =
              reference::ReplaceCounted(old_lines[line], settings.SearchText, settings.ReplaceText,
                                        true, c.IgnoreCase, c.WholeWords);
          expected_begins.assign(outcome.replaced_at.begin(), outcome.replaced_at.end());
          expected_line = outcome.line;
        } else {
          const reference::UnicodeReplaceOutcome outcome = reference::ReplaceInLine(
              old_lines[line], encoding, c.Search, c.Replace, true, c.IgnoreCase, c.WholeWords);
          expected_line = outcome.line;
          // This reference reports only how many matches it replaced. The list is filled with
          // zeros for its size alone, and the places are not compared for these encodings.
          expected_begins.resize(outcome.replaced);
        }
        if (expected_begins.empty()) {
          EXPECT_EQ(change, nullptr) << "line " << line + 1;
          continue;
        }
        ASSERT_NE(change, nullptr) << "line " << line + 1;
        EXPECT_EQ(change->New.Bytes, expected_line);
        ASSERT_EQ(change->Matches.size(), expected_begins.size());
        if (encoding != TextEncoding::kCodePage936) continue;
        // Each earlier match shifts the later ones by this much, and it may be negative. Removing
        // "foo" from "foo foo" gives -3, so the second match, at 4 in the old line, begins at 4 -
        // 3 = 1 in the new one.
        const std::int64_t growth = static_cast<std::int64_t>(settings.ReplaceText.size()) -
                                    static_cast<std::int64_t>(settings.SearchText.size());
        for (std::size_t k = 0; k < expected_begins.size(); ++k) {
          const MatchPlace& match = change->Matches[k];
          EXPECT_EQ(match.OldBegin, expected_begins[k]);
          EXPECT_EQ(match.OldEnd, expected_begins[k] + settings.SearchText.size());
          EXPECT_EQ(match.NewBegin,
                    static_cast<std::uint64_t>(static_cast<std::int64_t>(expected_begins[k]) +
                                               static_cast<std::int64_t>(k) * growth));
        }
      }
    }
  }
}

// Between them the replacements lengthen, shorten and delete the match, so new places move both
// ways. The names become part of the test names and must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Searches, PreviewReferenceTest,
    ::testing::Values(SearchCase{"Literal", "foo", "barbaz", false, false, false},
                      SearchCase{"IgnoringCase", "foo", "b", true, false, false},
                      SearchCase{"WholeWords", "foo", "", false, true, false},
                      SearchCase{"Chinese", "\xE4\xB8\xAD", "\xE6\xB1\x89\xE5\xAD\x97", false,
                                 false, false},
                      SearchCase{"Regex", "f(o+)", "<$1>", false, false, true},
                      SearchCase{"RegexIgnoringCase", "o\\b", "0", true, false, true}),
    [](const auto& param_info) { return std::string(param_info.param.Name); });

}  // namespace
}  // namespace quillane
