// The run's own case-blind search, FindBytesCaseBlind and StreamFinder fed in
// pieces, against the reference: the first occurrence, and whether a line
// holds the search text however the line is cut.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.h"
#include "reference/reference_text.h"
#include "replace/byte_scan.h"
#include "replace/stream_finder.h"

// Runs two searches on the same text and compares them with one reference offset. The whole-line
// search must give that exact offset, while the piecewise search only has to agree on whether
// there is a match.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::uint8_t mode = provider.ConsumeIntegral<std::uint8_t>();
  const std::uint8_t piece_size = provider.ConsumeIntegral<std::uint8_t>();
  std::string search = provider.ConsumeRandomLengthString(12);
  std::string line = provider.ConsumeRemainingBytesAsString();
  // An empty search is dropped because std::string::find would report it at offset 0 of any line.
  if (search.empty() || line.size() > 4096) return 0;
  if (mode & 1) {
    search = quillane::fuzz::MapToSmallAlphabet(search);
    line = quillane::fuzz::MapToSmallAlphabet(line);
  }
  const std::string lowered = quillane::reference::LowerAscii(search);
  const std::size_t reference_at = quillane::reference::LowerAscii(line).find(lowered);
  // A miss is expected as line.size(). No match can start there, since the search text has at
  // least one byte.
  const std::size_t expected_at = reference_at == std::string::npos ? line.size() : reference_at;
  const std::size_t at =
      quillane::FindBytesCaseBlind(line.data(), line.size(), lowered.data(), lowered.size());

  quillane::StreamFinder finder(search);
  // The step is 1 to 32 bytes: a piece_size of 31 gives 32, and 32 gives 1 again. A step of 0
  // would never advance.
  const std::size_t step = 1 + piece_size % 32;
  bool found = false;
  std::size_t fed = 0;
  // The body runs once even for an empty line, which is fed as one empty last piece. A line of 10
  // bytes with step 4 goes in as 4, 4 and 2, and only the third is flagged as last.
  do {
    const std::size_t piece = std::min(step, line.size() - fed);
    // Each call overwrites found, and feeding goes on after a match, so the last Feed must still
    // report a match from an earlier piece.
    found = finder.Feed(std::string_view(line).substr(fed, piece), fed + piece == line.size());
    fed += piece;
  } while (fed < line.size());

  if (at != expected_at || found != (reference_at != std::string::npos)) {
    quillane::fuzz::PrintBytes("search", search);
    quillane::fuzz::PrintBytes("line", line);
    std::fprintf(stderr, "first at %zu, reference %zu; in pieces of %zu found %d\n", at,
                 expected_at, step, found);
    quillane::fuzz::Fail("the case-blind search differs from the reference");
  }
  return 0;
}
