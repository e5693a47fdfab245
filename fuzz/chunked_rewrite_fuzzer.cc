// The streamed rewrite of a file fed in tiny chunks of random sizes, against
// the reference applied to the whole buffer: lines split by the reference
// break rules, each replaced by the reference replacement and followed by
// CR LF, the case-blind search for the backup decision, the NUL rule and the
// "new bytes equal old bytes" test.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "reference/reference_text.h"
#include "replace/content_rewriter.h"

namespace {

using quillane::fuzz::Fail;
using quillane::fuzz::PrintBytes;

// The reference walks are quadratic in a line; longer files add time, not
// coverage.
constexpr std::size_t kMaxFile = 1200;

// The fuzz alphabet with line breaks added, so that lines, CR LF pairs and
// lone CRs land on chunk boundaries often.
std::string MapToFileAlphabet(std::string_view bytes) {
  static constexpr char kAlphabet[] = {'a',    'A',    'b',    '_',    ' ',    '0',  '\xA3',
                                       '\xC1', '\xE1', '\xA6', '\x81', '\xFE', '\r', '\n'};
  std::string mapped;
  for (unsigned char byte : bytes) mapped.push_back(kAlphabet[byte % sizeof kAlphabet]);
  return mapped;
}

class CollectingSink final : public quillane::ContentSink {
 public:
  void BeginAt(std::uint64_t old_offset) override {
    ++begin_calls;
    begin_at = old_offset;
  }
  void Append(std::string_view bytes) override {
    if (begin_calls != 1) Fail("Append without exactly one BeginAt before it");
    appended.append(bytes);
  }
  int begin_calls = 0;
  std::optional<std::uint64_t> begin_at;
  std::string appended;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::uint8_t mode = provider.ConsumeIntegral<std::uint8_t>();
  std::uint32_t chunking = provider.ConsumeIntegral<std::uint32_t>();
  quillane::ReplaceFlags flags{
      .ReplaceAll = true, .IgnoreCase = (mode & 1) != 0, .WholeWords = (mode & 2) != 0};
  bool small_alphabet = (mode & 4) != 0;
  quillane::ContentPurpose purpose =
      (mode & 8) != 0 ? quillane::ContentPurpose::kBackup : quillane::ContentPurpose::kNewVersion;
  quillane::PrefixHandling prefix = (mode & 16) != 0
                                        ? quillane::PrefixHandling::kWriteEverything
                                        : quillane::PrefixHandling::kCallerCopiesUnchangedPrefix;
  std::string search = provider.ConsumeRandomLengthString(12);
  std::string replace = provider.ConsumeRandomLengthString(12);
  std::string file = provider.ConsumeRemainingBytesAsString();
  if (file.size() > kMaxFile) return 0;
  if (small_alphabet) {
    search = quillane::fuzz::MapToSmallAlphabet(search);
    file = MapToFileAlphabet(file);
  }

  // The whole buffer, by the reference.
  bool expected_nul = file.find('\0') != std::string::npos;
  std::string expected;
  std::uint64_t expected_replaced = 0;
  bool expected_found = false;
  for (const std::string& line : quillane::reference::SplitLines(file)) {
    if (quillane::reference::ContainsText(search, line)) expected_found = true;
    if (purpose == quillane::ContentPurpose::kBackup) {
      expected += line;
    } else {
      quillane::reference::ReplaceOutcome outcome = quillane::reference::ReplaceCounted(
          line, search, replace, true, flags.IgnoreCase, flags.WholeWords);
      expected += outcome.line;
      expected_replaced += outcome.replaced_at.size();
    }
    expected += "\r\n";
  }

  // In chunks of 1 to 8 (or 40) bytes, drawn from the input.
  CollectingSink sink;
  quillane::ContentRewriter rewriter(search, replace, flags, purpose, prefix, sink);
  // Pieces longer than the search text plus a few characters take the
  // replacer's in-place path after the junction.
  const std::uint32_t longest_chunk = (mode & 32) != 0 ? 40 : 8;
  std::uint32_t state = chunking | 1;
  for (std::size_t at = 0; at < file.size();) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    std::size_t length = 1 + state % longest_chunk;
    std::string_view chunk = std::string_view(file).substr(at, length);
    at += chunk.size();
    if (!rewriter.Feed(chunk)) break;
  }
  rewriter.Finish();
  const quillane::ContentOutcome& outcome = rewriter.Outcome();

  std::string actual = file;
  if (sink.begin_at) {
    if (*sink.begin_at > file.size()) Fail("BeginAt past the old bytes");
    actual = file.substr(0, *sink.begin_at) + sink.appended;
  }
  bool ok = outcome.has_nul == expected_nul;
  if (ok && !expected_nul) {
    ok = actual == expected && outcome.replaced == expected_replaced &&
         outcome.found == expected_found && outcome.unchanged == (expected == file);
    if (prefix == quillane::PrefixHandling::kCallerCopiesUnchangedPrefix && outcome.unchanged &&
        sink.begin_calls != 0) {
      ok = false;
    }
    if (prefix == quillane::PrefixHandling::kWriteEverything && sink.begin_at != 0u) ok = false;
  }
  if (!ok) {
    std::fprintf(stderr, "mode %u, chunking %u\n", mode, chunking);
    PrintBytes("search", search);
    PrintBytes("replace", replace);
    PrintBytes("file", file);
    PrintBytes("chunked", actual);
    PrintBytes("reference", expected);
    std::fprintf(stderr, "replaced %llu / %llu, found %d / %d, nul %d / %d, unchanged %d\n",
                 static_cast<unsigned long long>(outcome.replaced),
                 static_cast<unsigned long long>(expected_replaced), outcome.found, expected_found,
                 outcome.has_nul, expected_nul, outcome.unchanged);
    Fail("the chunked rewrite differs from the whole-buffer reference");
  }
  return 0;
}
