// ReplaceCounted and LineReplacer against the reference replacement, and the
// replacement tally against the number of replaced spans.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "reference/reference_text.h"
#include "tests/lines/text_search.h"

namespace {

using quillane::fuzz::Fail;
using quillane::fuzz::PrintBytes;

// The reference walks are quadratic; longer lines add time, not coverage.
constexpr std::size_t kMaxLine = 600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::uint8_t mode = provider.ConsumeIntegral<std::uint8_t>();
  quillane::ReplaceFlags flags{
      .ReplaceAll = (mode & 1) != 0, .IgnoreCase = (mode & 2) != 0, .WholeWords = (mode & 4) != 0};
  std::string search = provider.ConsumeRandomLengthString(12);
  std::string replace = provider.ConsumeRandomLengthString(12);
  std::string line = provider.ConsumeRemainingBytesAsString();
  if (line.size() > kMaxLine) return 0;
  if (mode & 8) {
    search = quillane::fuzz::MapToSmallAlphabet(search);
    line = quillane::fuzz::MapToSmallAlphabet(line);
  }

  quillane::reference::ReplaceOutcome expected = quillane::reference::ReplaceCounted(
      line, search, replace, flags.ReplaceAll, flags.IgnoreCase, flags.WholeWords);

  std::uint64_t gained = 0;
  std::string actual = quillane::ReplaceCounted(line, search, replace, flags, &gained);

  // The same search prepared once and used for two lines in a row, as the
  // rewrite does, must give what two fresh calls give.
  quillane::LineReplacer replacer(search, replace, flags);
  std::string twice;
  std::size_t first_count = replacer.AppendReplaced(search, twice);
  std::string first_alone = twice;
  std::size_t second_count = replacer.AppendReplaced(line, twice);

  // A replacement equal to the search text counts alike, and changes nothing
  // when case counts (ignoring case it may raise a lower-case occurrence).
  std::uint64_t gained_same = 0;
  std::string same = quillane::ReplaceCounted(line, search, search, flags, &gained_same);

  bool ok = true;
  if (actual != expected.line) ok = false;
  if (gained != expected.replaced_at.size()) ok = false;
  if (second_count != expected.replaced_at.size()) ok = false;
  if (twice.substr(first_alone.size()) != expected.line) ok = false;
  if (first_count != quillane::reference::ReplaceCounted(search, search, replace, flags.ReplaceAll,
                                                         flags.IgnoreCase, flags.WholeWords)
                         .replaced_at.size()) {
    ok = false;
  }
  if ((!flags.IgnoreCase && same != line) || gained_same != gained) ok = false;
  if (!ok) {
    std::fprintf(stderr, "mode %u\n", mode);
    PrintBytes("search", search);
    PrintBytes("replace", replace);
    PrintBytes("line", line);
    PrintBytes("engine", actual);
    PrintBytes("reference", expected.line);
    std::fprintf(stderr, "counted %llu, reference replaced %zu spans, replacer %zu\n",
                 static_cast<unsigned long long>(gained), expected.replaced_at.size(),
                 second_count);
    Fail("ReplaceCounted differs from the reference");
  }
  return 0;
}
