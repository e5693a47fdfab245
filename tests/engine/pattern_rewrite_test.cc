// Regular expressions in the rewrite of a file: characters of every encoding
// (never half of a two-byte one), lines cut by the read pieces, the bounds
// that stop a file without touching it, and patterns refused before anything
// is opened. The table of patterns against Python's re is
// tests/reference/pattern_reference.py.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/code_page.h"
#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "platform/path.h"
#include "replace/file_rewrite.h"
#include "replace/line_pattern.h"
#include "replace/line_stream.h"
#include "replace/pattern_line_matcher.h"
#include "replace/replace_run.h"
#include "replace/text_rules.h"
#include "tests/support/recording_notices.h"
#include "tests/support/test_run.h"

namespace quillane {
namespace {

using testing::CountingNotices;
using testing::FooToBar;
using testing::TestRun;

// A file of the folder "/m", in the host's own form (found on Windows too).
Text InM(const char* name) { return Text("/m") + kPathSeparator + name; }

RunSettings PatternSettings(std::string pattern, std::string replacement) {
  RunSettings settings = FooToBar("/m");
  settings.Regex = true;
  settings.SearchText = TextFromUtf8(pattern);
  settings.ReplaceText = TextFromUtf8(replacement);
  settings.SearchUnicode = std::move(pattern);
  settings.ReplaceUnicode = std::move(replacement);
  settings.KeepBackup = false;
  return settings;
}

struct CodePageCase {
  const char* pattern;
  const char* replacement;
  Text old_bytes;  // code page 936
  Text new_bytes;
};

// "丂" is 81 40: its second byte is "@"; "中文" is D6 D0 CE C4.
const CodePageCase kCodePageCases[] = {
    {".", "<$0>",
     "\xD6\xD0\xCE\xC4"
     "a\n",
     "<\xD6\xD0><\xCE\xC4><a>\r\n"},
    {"@", "at",
     "\x81\x40"
     "@\n",
     "\x81\x40"
     "at\r\n"},
    {"^.{2}$", "two", "\xD6\xD0\xCE\xC4\n\xD6\xD0\n", "two\r\n\xD6\xD0\r\n"},
    {"\\x{4E2D}", "Z",
     "a\xD6\xD0"
     "b\n",
     "aZb\r\n"},
    {"(.)\\1", "$1", "\xD6\xD0\xD6\xD0\xCE\xC4\n", "\xD6\xD0\xCE\xC4\r\n"},
    // A lone lead byte at the line's end is a character that matches ".".
    {"a.$", "x", "a\x81\n", "x\r\n"},
};

// Named by their texts: gtest would otherwise print the bytes.
void PrintTo(const CodePageCase& c, std::ostream* out) {
  *out << c.pattern << " -> " << c.replacement;
}

class CodePagePatternTest : public ::testing::TestWithParam<CodePageCase> {};

TEST_P(CodePagePatternTest, MatchesWholeCharactersAtEveryPieceSize) {
  const CodePageCase& c = GetParam();
  for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1} << 20}) {
    MemEnv env;
    env.AddFolder("/m");
    env.WriteFile(InM("a.txt"), c.old_bytes);
    RunSettings settings = PatternSettings(c.pattern, c.replacement);
    TestRun run(settings, env);
    run.Rewrite(InM("a.txt"), {.chunk = chunk, .copy = 5});
    EXPECT_EQ(env.FileBytes(InM("a.txt")), c.new_bytes) << c.pattern << " in pieces of " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, CodePagePatternTest, ::testing::ValuesIn(kCodePageCases));

TEST(PatternRewriteTest, LinesLongerThanAPieceAreMatchedWhole) {
  // Three lines around the 1 MiB pieces: a match on each side of every cut.
  const std::size_t piece = std::size_t{1} << 20;
  Text old_bytes = std::string(piece - 3, 'a') + "x12y" + std::string(piece, 'b') + "x3";
  old_bytes += "4y\n" + std::string(2 * piece + 7, 'c') + "x5y\nx6y";
  Text new_bytes = std::string(piece - 3, 'a') + "[12]" + std::string(piece, 'b') + "[34]\r\n";
  new_bytes += std::string(2 * piece + 7, 'c') + "[5]\r\n[6]\r\n";
  MemEnv env;
  env.AddFolder("/m");
  env.WriteFile(InM("a.txt"), old_bytes);
  RunSettings settings = PatternSettings("x(\\d+)y", "[$1]");
  TestRun run(settings, env);
  EXPECT_EQ(run.Rewrite(InM("a.txt")), 4u);
  EXPECT_EQ(env.FileBytes(InM("a.txt")), new_bytes);
}

TEST(PatternRewriteTest, AMatchLimitLeavesTheFileAsItWasAndNamesIt) {
  MemEnv env;
  env.AddFolder("/m");
  env.WriteFile(InM("a.txt"), "ab\n");
  // Every start on this line backtracks through all the ways to split the
  // "a"s, far past the match limit.
  const Text hopeless = "ok ab\n" + std::string(64, 'a') + "cb\n";
  env.WriteFile(InM("b.txt"), hopeless);
  env.WriteFile(InM("c.txt"), "ab\n");
  RunSettings settings = PatternSettings("(a+)+b", "X");
  CountingNotices notices;
  RunContext run(env, settings, notices);
  try {
    RunReplaceAll(run);
    ADD_FAILURE() << "the run went on";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kPatternFailed);
    EXPECT_EQ(error.path(), InM("b.txt"));
    EXPECT_TRUE(error.message().starts_with(FileErrorHead(FileErrorKind::kPatternFailed)))
        << error.message();
  }
  EXPECT_EQ(env.FileBytes(InM("a.txt")), "X\r\n");
  EXPECT_EQ(env.FileBytes(InM("b.txt")), hopeless);
  EXPECT_EQ(env.FileBytes(InM("c.txt")), "ab\n");
  EXPECT_FALSE(env.HasTemporaries());
}

TEST(PatternRewriteTest, ALineLongerThanTheBoundStopsAtItsFile) {
  MemEnv env;
  env.AddFolder("/m");
  const Text huge = "a\n" + std::string(kPatternLineLimit + 1, 'a') + "\n";
  env.WriteFile(InM("a.txt"), huge);
  RunSettings settings = PatternSettings("a", "b");
  CountingNotices notices;
  {
    RunContext run(env, settings, notices);
    EXPECT_THROW(RunReplaceAll(run), FileError);
  }
  EXPECT_EQ(env.FileBytes(InM("a.txt")), huge);
  EXPECT_FALSE(env.HasTemporaries());
  // The literal search streams a line of any length.
  settings.Regex = false;
  RunContext literal(env, settings, notices);
  RunReplaceAll(literal);
  EXPECT_EQ(literal.tallies().ReplaceCount, kPatternLineLimit + 2);
}

TEST(PatternRewriteTest, TheMatcherHoldsNoMoreOfALineThanItsBound) {
  std::shared_ptr<const LinePattern> pattern = LinePattern::Compile("a", "b", {});
  const std::vector<Text> literals = {"b"};
  PatternLineMatcher<CodePage936Rules> matcher(*pattern, literals, 10);
  struct Discard {
    void Keep(const char*, std::size_t) {}
    void Replace(const char*, std::size_t, TextView) {}
  } out;
  EXPECT_EQ(matcher.Feed("aaaaaaaaaa", true, out), 10u);
  matcher.Feed("aaaaaa", false, out);
  EXPECT_THROW(matcher.Feed("aaaaa", false, out), PatternLimitError);
}

struct RefusedCase {
  const char* pattern;
  const char* replacement;
  const char* detail;  // in the message, after 正则表达式有误：
};

const RefusedCase kRefused[] = {
    {"f(o", "x", "missing closing parenthesis"},
    {"a[b", "x", "missing terminating ]"},
    {"(a)", "$2", "$2"},
    {"(?<n>a)", "${m}", "${m}"},
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
  *out << c.pattern << " -> " << c.replacement;
}

class RefusedPatternTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedPatternTest, IsRefusedBeforeAnythingIsOpened) {
  const RefusedCase& c = GetParam();
  MemEnv env;
  env.AddFolder("/m");
  env.WriteFile(InM("a.txt"), "foo\n");
  RunSettings settings = PatternSettings(c.pattern, c.replacement);
  CountingNotices notices;
  try {
    RunContext run(env, settings, notices);
    ADD_FAILURE() << c.pattern << " was taken";
  } catch (const PatternError& error) {
    const std::string message = TextToUtf8(error.message());
    EXPECT_TRUE(message.starts_with("正则表达式有误：")) << message;
    EXPECT_NE(message.find(c.detail), std::string::npos) << message;
  }
  EXPECT_TRUE(env.EnumeratedPatterns().empty());
  EXPECT_EQ(env.FileBytes(InM("a.txt")), "foo\n");
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedPatternTest, ::testing::ValuesIn(kRefused));

TEST(PatternRewriteTest, TheErrorGivesThePositionInCharacters) {
  try {
    LinePattern::Compile("中文(", "", {.IgnoreCase = false, .WholeWords = true});
    FAIL();
  } catch (const PatternError& error) {
    const std::string message = TextToUtf8(error.message());
    EXPECT_NE(message.find("（位置 3）"), std::string::npos) << message;
  }
}

TEST(PatternRewriteTest, ABackupIsMadeOnlyWhereSomethingMatched) {
  MemEnv env;
  env.AddFolder("/m");
  env.WriteFile(InM("a.txt"), "x1\n");
  env.WriteFile(InM("b.txt"), "X\n");
  RunSettings settings = PatternSettings("x\\d", "y");
  settings.KeepBackup = true;
  CountingNotices notices;
  RunContext run(env, settings, notices);
  RunReplaceAll(run);
  EXPECT_EQ(env.FileBytes(InM("a.txt")), "y\r\n");
  EXPECT_EQ(env.FileBytes(InM("a.txt") + Text(kBackupSuffix)), "x1\r\n");
  EXPECT_FALSE(env.Exists(InM("b.txt") + Text(kBackupSuffix)));
  EXPECT_EQ(run.tallies().ReplaceCount, 1u);
}

}  // namespace
}  // namespace quillane
