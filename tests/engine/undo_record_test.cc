// The record of a batch as text: every setting of the run, the pattern
// options included, reads back as it was written; a record of the first
// format reads with those options at their defaults; a newer one is refused.

#include "replace/undo_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quillane {
namespace {

struct OptionsCase {
  const char* name;
  RunSettings settings;
};

RunSettings Options(bool regex, bool preserve_case, std::vector<Text> masks,
                    std::vector<Text> exclusions) {
  RunSettings settings;
  settings.SearchText = "a b";
  settings.ReplaceText = "%c\n";
  settings.Regex = regex;
  settings.PreserveCase = preserve_case;
  settings.Masks = std::move(masks);
  settings.Exclusions = std::move(exclusions);
  return settings;
}

UndoBatchRecord RecordOf(const RunSettings& settings) {
  UndoBatchRecord record;
  record.Header.Run = 3;
  record.Header.Batch = 1;
  record.Header.Time = 1700000000;
  record.Header.Settings = settings;
  record.Entries.push_back(
      {UndoEntry::Kind::kFile, "sub/a.txt", KeptVersionName(3, 1), {1, 2, 3}, {1, 4, 5}});
  return record;
}

void ExpectSameSettings(const RunSettings& read, const RunSettings& written) {
  EXPECT_EQ(read.SearchText, written.SearchText);
  EXPECT_EQ(read.ReplaceText, written.ReplaceText);
  EXPECT_EQ(read.SearchUnicode, written.SearchUnicode);
  EXPECT_EQ(read.ReplaceUnicode, written.ReplaceUnicode);
  EXPECT_EQ(read.CaseSensitive, written.CaseSensitive);
  EXPECT_EQ(read.WholeWords, written.WholeWords);
  EXPECT_EQ(read.IncludeSubfolders, written.IncludeSubfolders);
  EXPECT_EQ(read.KeepBackup, written.KeepBackup);
  EXPECT_EQ(read.Regex, written.Regex);
  EXPECT_EQ(read.PreserveCase, written.PreserveCase);
  EXPECT_EQ(read.Masks, written.Masks);
  EXPECT_EQ(read.Exclusions, written.Exclusions);
}

TEST(UndoRecord, EveryOptionSetReadsBackAsWritten) {
  RunSettings every = Options(true, true, {"*.xml", "a b?.c%"}, {"old", "*.bak", ""});
  every.CaseSensitive = false;
  every.WholeWords = true;
  every.IncludeSubfolders = true;
  every.KeepBackup = false;
  every.SearchUnicode = "(\xE4\xB8\xAD)+";
  every.ReplaceUnicode = "$1 ";
  const OptionsCase kCases[] = {
      {"Defaults", RunSettings{}},
      {"Regex", Options(true, false, {}, {})},
      {"PreserveCase", Options(false, true, {}, {})},
      {"OneMask", Options(false, false, {"*.conf"}, {})},
      {"MasksWithSpacesAndEscapes",
       Options(false, false, {"my file.*", "100%.txt", "\x01\xFF"}, {})},
      {"ExclusionsOnly", Options(false, false, {}, {"build", "*.tmp"})},
      {"Everything", every},
  };
  for (const OptionsCase& options : kCases) {
    SCOPED_TRACE(options.name);
    const UndoBatchRecord written = RecordOf(options.settings);
    const ParsedUndoRecord parsed = ParseUndoRecord(FormatUndoRecord(written));
    ASSERT_EQ(parsed.Reading, RecordReading::kWhole);
    ExpectSameSettings(parsed.Record.Header.Settings, options.settings);
    EXPECT_EQ(parsed.Record.Header.Run, 3u);
    ASSERT_EQ(parsed.Record.Entries.size(), 1u);
    EXPECT_EQ(parsed.Record.Entries[0].Path, "sub/a.txt");
    EXPECT_EQ(parsed.Record.Entries[0].New.Inode, 4u);
  }
}

// `body` closed by the last line a record ends with: `count` and the sum of
// what is above it, as the format computes them.
Text Summed(const Text& body, std::size_t count) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char byte : body) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  char sum[17];
  std::snprintf(sum, sizeof sum, "%016llx", static_cast<unsigned long long>(hash));
  return body + "end " + std::to_string(count) + ' ' + sum + '\n';
}

// A record written before the pattern options were kept, byte for byte as
// that format has it.
Text FirstFormatRecord() {
  return Summed(
      "quillane-undo-record 1\n"
      "run 2 batch 1 time 1600000000\n"
      "settings foo bar - - 0 1 1 0\n"
      "F a.txt kept-000002-00000001 1 2 4 5 6 420 0 0 1 3 4 7 8 420 0 0\n"
      "C a.txt%E5%A4%87%E4%BB%BD - 0 0 0 0 0 0 0 0 1 9 5 7 8 420 0 0\n",
      2);
}

TEST(UndoRecord, ARecordOfTheFirstFormatReadsWithDefaultPatternOptions) {
  const ParsedUndoRecord parsed = ParseUndoRecord(FirstFormatRecord());
  ASSERT_EQ(parsed.Reading, RecordReading::kWhole);
  const RunSettings& settings = parsed.Record.Header.Settings;
  EXPECT_EQ(settings.SearchText, "foo");
  EXPECT_EQ(settings.ReplaceText, "bar");
  EXPECT_FALSE(settings.CaseSensitive);
  EXPECT_TRUE(settings.WholeWords);
  EXPECT_TRUE(settings.IncludeSubfolders);
  EXPECT_FALSE(settings.KeepBackup);
  EXPECT_FALSE(settings.Regex);
  EXPECT_FALSE(settings.PreserveCase);
  EXPECT_TRUE(settings.Masks.empty());
  EXPECT_TRUE(settings.Exclusions.empty());
  ASSERT_EQ(parsed.Record.Entries.size(), 2u);
  EXPECT_EQ(parsed.Record.Entries[0].Kept, "kept-000002-00000001");
  EXPECT_EQ(parsed.Record.Entries[1].What, UndoEntry::Kind::kBackupCreated);
  EXPECT_EQ(parsed.Record.Entries[1].New.Inode, 9u);
}

// Each format's lines under the other's number, summed and counted so that
// only the lines themselves are wrong.
TEST(UndoRecord, ARecordThatDoesNotFitItsFormatIsTorn) {
  const Text current = FormatUndoRecord(RecordOf(Options(true, true, {"*.x"}, {"y"})));
  const Text current_body = current.substr(0, current.rfind("end "));
  const Text first_body = FirstFormatRecord().substr(0, FirstFormatRecord().rfind("end "));
  const auto after_first_line = [](const Text& text) { return text.substr(text.find('\n') + 1); };
  const Text cases[] = {
      // Its masks and exclusions lines counted as entries.
      Summed("quillane-undo-record 1\n" + after_first_line(current_body), 3),
      Summed("quillane-undo-record 2\n" + after_first_line(first_body), 0),
      Summed("quillane-undo-record 0\n" + after_first_line(current_body), 1),
  };
  for (const Text& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseUndoRecord(text).Reading, RecordReading::kTorn);
  }
  EXPECT_EQ(ParseUndoRecord(Summed("quillane-undo-record 3\n" + after_first_line(current_body), 1))
                .Reading,
            RecordReading::kNewerVersion);
}

}  // namespace
}  // namespace quillane
