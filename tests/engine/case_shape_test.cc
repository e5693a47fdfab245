// Case-preserving replacement: the shape of a match, the replacement put in
// it, and whole runs with literal texts and patterns in code page 936 and
// UTF-8 files.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "platform/code_page.h"
#include "platform/mem_env.h"
#include "replace/case_shape.h"
#include "replace/replace_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"

namespace quillane {
namespace {

using testing::HostPath;

struct ShapeCase {
  const char* match;
  CaseShape shape;
};

// Only letters count: the digit in "A1" does not spoil the capitals, and in "1Foo" the first
// letter decides, not the first character. A lone "A" is capitals rather than capitalised. Text
// without cased letters, such as "中文" or the empty string, counts as typed, and so does "fOO",
// which starts small.
TEST(CaseShapeTest, TellsCapitalsCapitalisedAndAnythingElse) {
  const ShapeCase cases[] = {
      {"FOO", CaseShape::kCapitals},       {"A1", CaseShape::kCapitals},
      {"A", CaseShape::kCapitals},         {"ΑΛΦΑ", CaseShape::kCapitals},
      {"ＦＯＯ", CaseShape::kCapitals},    {"Foo", CaseShape::kCapitalised},
      {"FooBar", CaseShape::kCapitalised}, {"Дом", CaseShape::kCapitalised},
      {"1Foo", CaseShape::kCapitalised},   {"foo", CaseShape::kAsTyped},
      {"fOO", CaseShape::kAsTyped},        {"中文", CaseShape::kAsTyped},
      {"", CaseShape::kAsTyped},
  };
  for (const ShapeCase& c : cases) EXPECT_EQ(CaseShapeOf(c.match), c.shape) << c.match;
}

// Capitalised raises the first letter that has a capital and leaves the rest alone, so "1bar"
// gives "1Bar" and "中дом" gives "中Дом". As typed changes nothing: "bAR" is not lowered.
TEST(CaseShapeTest, PutsTheReplacementInTheShape) {
  EXPECT_EQ(InCaseShape("bar baz", CaseShape::kCapitals), "BAR BAZ");
  EXPECT_EQ(InCaseShape("bar baz", CaseShape::kCapitalised), "Bar baz");
  EXPECT_EQ(InCaseShape("1bar", CaseShape::kCapitalised), "1Bar");
  EXPECT_EQ(InCaseShape("bAR", CaseShape::kAsTyped), "bAR");
  EXPECT_EQ(InCaseShape("αβ中ｆ", CaseShape::kCapitals), "ΑΒ中Ｆ");
  EXPECT_EQ(InCaseShape("中дом", CaseShape::kCapitalised), "中Дом");
}

// Both file texts are held in UTF-8 and converted for the code page pass. The new text ends in CR
// LF where the old one ends in LF, because a run rewrites line ends too.
struct PreserveRunCase {
  bool regex;
  const char* search;
  const char* replace;
  const char* old_utf8;
  const char* new_utf8;
};

// Named by its texts: gtest would otherwise print the bytes, padding too.
void PrintTo(const PreserveRunCase& c, std::ostream* out) {
  *out << (c.regex ? "pattern " : "text ") << c.search << " -> " << c.replace;
}

class PreserveCaseRunTest : public ::testing::TestWithParam<PreserveRunCase> {};

TEST_P(PreserveCaseRunTest, GivesEachMatchTheReplacementInItsShape) {
  const PreserveRunCase& c = GetParam();
  for (bool code_page : {true, false}) {
    MemEnv env;
    env.AddFolder("/m");
    // The UTF-8 file starts with a character that code page 936 lacks.
    const std::string old_utf8 =
        code_page ? std::string(c.old_utf8) : "한 " + std::string(c.old_utf8);
    // The prefix matches none of the searches, so it has to come through the run unchanged.
    const std::string new_utf8 =
        code_page ? std::string(c.new_utf8) : "한 " + std::string(c.new_utf8);
    env.WriteFile(HostPath("/m/a.txt"), code_page ? TextFromUtf8(old_utf8) : old_utf8);
    RunSettings settings = testing::FooToBar(HostPath("/m"));
    // Search and replacement are given both as code page bytes and as UTF-8, so the same settings
    // go with either kind of file.
    settings.SearchText = TextFromUtf8(c.search);
    settings.ReplaceText = TextFromUtf8(c.replace);
    settings.SearchUnicode = c.search;
    settings.ReplaceUnicode = c.replace;
    // With a pattern, the shape is applied after the groups are filled in: for "Ab-x", "$1-y"
    // first becomes "Ab-y", whose first letter is already a capital. Shaping "$1-y" beforehand
    // would raise the y and give "Ab-Y".
    settings.Regex = c.regex;
    settings.CaseSensitive = false;
    settings.PreserveCase = true;
    settings.KeepBackup = false;
    testing::CountingNotices notices;
    RunContext run(env, settings, notices);
    RunReplaceAll(run);
    EXPECT_EQ(env.FileBytes(HostPath("/m/a.txt")), code_page ? TextFromUtf8(new_utf8) : new_utf8)
        << c.search << (code_page ? " in code page 936" : " in UTF-8");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Literal, PreserveCaseRunTest,
    ::testing::Values(
        PreserveRunCase{false, "foo", "bar", "FOO Foo foo fOO\n", "BAR Bar bar bar\r\n"},
        PreserveRunCase{false, "дом", "мир", "ДОМ Дом дом\n", "МИР Мир мир\r\n"},
        PreserveRunCase{false, "ｆｏｏ", "ｂａｒ", "ＦＯＯ Ｆｏｏ\n", "ＢＡＲ Ｂａｒ\r\n"}));
// The Windows build has no regular expressions: it refuses every pattern.
#ifndef _WIN32
INSTANTIATE_TEST_SUITE_P(
    Pattern, PreserveCaseRunTest,
    ::testing::Values(PreserveRunCase{true, "f(o+)", "b$1r", "FOO Foo foo\n", "BOOR Boor boor\r\n"},
                      PreserveRunCase{true, "(\\w+)-x", "$1-y", "AB-X Ab-x ab-x\n",
                                      "AB-Y Ab-y ab-y\r\n"}));
#endif

// CaseSensitive stays as FooToBar sets it. PreserveCase must not widen the search: "foo" becomes
// "bar" and "FOO" stays, while the line end still turns into CR LF.
TEST(PreserveCaseTest, IsOnlyForMatchingWithoutRegardToCase) {
  MemEnv env;
  env.AddFolder("/m");
  env.WriteFile(HostPath("/m/a.txt"), "foo FOO\n");
  RunSettings settings = testing::FooToBar(HostPath("/m"));
  settings.PreserveCase = true;
  settings.KeepBackup = false;
  testing::CountingNotices notices;
  RunContext run(env, settings, notices);
  RunReplaceAll(run);
  EXPECT_EQ(env.FileBytes(HostPath("/m/a.txt")), "bar FOO\r\n");
}

}  // namespace
}  // namespace quillane
