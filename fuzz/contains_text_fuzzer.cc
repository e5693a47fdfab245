// ContainsText and a reused CaseBlindFinder against the reference test.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "reference/reference_text.h"
#include "tests/lines/text_search.h"

// Checks a one-off ContainsText call and a finder used for two lines in a row against the same
// reference. Search text and both lines come from the fuzz input, and an empty search text is
// tested too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::uint8_t mode = provider.ConsumeIntegral<std::uint8_t>();
  std::string search = provider.ConsumeRandomLengthString(12);
  std::string other_line = provider.ConsumeRandomLengthString(64);
  std::string line = provider.ConsumeRemainingBytesAsString();
  if (line.size() > 4096) return 0;
  // All three texts are mapped before the reference sees them, so both sides judge the same bytes.
  if (mode & 1) {
    search = quillane::fuzz::MapToSmallAlphabet(search);
    other_line = quillane::fuzz::MapToSmallAlphabet(other_line);
    line = quillane::fuzz::MapToSmallAlphabet(line);
  }
  bool expected = quillane::reference::ContainsText(search, line);
  bool expected_other = quillane::reference::ContainsText(search, other_line);
  quillane::CaseBlindFinder finder(search);
  // The order matters: other_line goes first, so anything the finder wrongly keeps from it can
  // show up in the answer for line. Both answers are checked, the first against its own
  // expectation.
  bool found_other = finder.IsIn(other_line);
  bool found = finder.IsIn(line);
  if (quillane::ContainsText(search, line) != expected || found != expected ||
      found_other != expected_other) {
    quillane::fuzz::PrintBytes("search", search);
    quillane::fuzz::PrintBytes("line", line);
    quillane::fuzz::PrintBytes("line before it", other_line);
    std::fprintf(stderr, "reference says %d\n", expected);
    quillane::fuzz::Fail("ContainsText differs from the reference");
  }
  return 0;
}
