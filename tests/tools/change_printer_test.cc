// The printers of --dry-run --diff and --json: a file whose text is made on
// the worker as its changes come, and one that does not fit in the run's
// bytes for changes and is found again in its turn, print the same bytes.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "platform/mem_env.h"
#include "replace/replace_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/run_settings.h"
#include "tools/preview_output.h"

namespace quillane::tools {
namespace {

enum class Form { kDiff, kColoredDiff, kJson };

std::string Printed(Env& env, const RunSettings& settings, Form form, std::size_t run_bytes) {
  std::ostringstream out;
  DiffPrinter diff(env, settings, out, DiffColors{.On = form == Form::kColoredDiff});
  JsonPrinter json(env, settings, out);
  ChangeBounds bounds = kPrintedChanges;
  bounds.RunBytes = run_bytes;
  testing::CountingNotices notices;
  RunContext run(env, settings, notices,
                 RunParts{.Preview = form == Form::kJson ? static_cast<PreviewReport*>(&json)
                                                         : static_cast<PreviewReport*>(&diff),
                          .KeptChanges = bounds,
                          .MorePreviewWorkers = true});
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
  return out.str();
}

TEST(ChangePrinterTest, AFileFoundAgainPrintsAsOneMadeOnTheWorkers) {
  MemEnv env;
  env.WriteFile("/m/a.txt", "x foo\r\nfoo foo y\r\n");
  env.WriteFile("/m/b.txt", "\xD6\xD0\xCE\xC4 foo \x81\r\nlone foo\rlast foo");
  env.WriteFile("/m/c.ini",
                "\xFF\xFE"
                "f\0o\0o\0 \0-\0\r\0\n\0");
  env.WriteFile("/m/d.txt", "only\nbreaks\n");
  std::string many;
  for (int line = 0; line < 3000; ++line) many += "line " + std::to_string(line) + " foo\r\n";
  env.WriteFile("/m/e.bat", many);
  const RunSettings settings = testing::FooToBar("/m");

  const std::string diff = Printed(env, settings, Form::kDiff, kPrintedChanges.RunBytes);
  EXPECT_EQ(diff.substr(0, diff.find("diff --git a/b.txt")),
            "diff --git a/a.txt b/a.txt\n--- a/a.txt\n+++ b/a.txt\n"
            "@@ -1 +1 @@\n-x foo\n+x bar\n@@ -2 +2 @@\n-foo foo y\n+bar bar y\n");
  EXPECT_NE(diff.find("@@ -3000 +3000 @@\n-line 2999 foo\n+line 2999 bar\n"), std::string::npos);
  for (const Form form : {Form::kDiff, Form::kColoredDiff, Form::kJson}) {
    const std::string whole = Printed(env, settings, form, kPrintedChanges.RunBytes);
    // Nothing fits, or the first files but not the large one.
    for (const std::size_t run_bytes : {std::size_t{0}, std::size_t{100000}}) {
      SCOPED_TRACE(::testing::Message()
                   << "form " << static_cast<int>(form) << ", run bytes " << run_bytes);
      EXPECT_EQ(Printed(env, settings, form, run_bytes), whole);
    }
  }
}

}  // namespace
}  // namespace quillane::tools
