// The streamed text core with the UTF-8 and UTF-16 rules, fed in tiny chunks
// of random sizes (byte order marks, code units and characters cut anywhere),
// against the plain reference that decodes, replaces on characters and
// encodes; and its backup decision against a plain unit-by-unit search.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "fuzz/fuzz_check.h"
#include "platform/text_encoding.h"
#include "reference/unicode_reference.h"
#include "replace/content_rewriter.h"
#include "replace/unicode_rules.h"

namespace {

using quillane::FileEncoding;
using quillane::TextEncoding;
using quillane::fuzz::Fail;
using quillane::fuzz::PrintBytes;

// The reference decodes character by character through iconv; longer files
// add time, not coverage.
constexpr std::size_t kMaxFile = 400;

// The table holds characters that UTF-16 tells apart only as whole units: little-endian "š" is 61
// 01 and "Ł" is 41 01, so folding ASCII case on single bytes would match them wrongly.
// Upper-casing "ⱥ" shortens it from three UTF-8 bytes to two.
const char* const kAlphabet[] = {"a", "A",  "_", " ", "1", "é", "É", "ı",  "I",  "ⱥ",  "Ⱥ",     "Ł",
                                 "š", "中", "ж", "Ж", "😀", "𐐨", "𐐀", "\r", "\n", "ａ", "\u6100"};
constexpr std::size_t kLetters = sizeof kAlphabet / sizeof kAlphabet[0];
constexpr std::size_t kFirstBreak = 19;  // kAlphabet[19] and [20] are CR and LF

// Draws up to `count` characters as UTF-8. Input that runs out ends the text early, so fewer
// characters or none may come back.
std::string Letters(FuzzedDataProvider& provider, std::size_t count, bool breaks) {
  std::string text;
  for (std::size_t i = 0; i < count && provider.remaining_bytes() > 0; ++i) {
    std::size_t index = provider.ConsumeIntegralInRange<std::size_t>(0, kLetters - 1);
    if (!breaks && (index == kFirstBreak || index == kFirstBreak + 1)) index = 0;
    text += kAlphabet[index];
  }
  return text;
}

// Enforces the order the rewriter owes its sink: one BeginAt at most, before the first Append. A
// begin_at left unset means that no change was reported, which Stream relies on.
class CollectingSink final : public quillane::ContentSink {
 public:
  void BeginAt(std::uint64_t old_offset) override {
    if (begin_at) Fail("BeginAt twice");
    begin_at = old_offset;
  }
  void Append(std::string_view bytes) override {
    if (!begin_at) Fail("Append before BeginAt");
    appended.append(bytes);
  }
  std::optional<std::uint64_t> begin_at;
  std::string appended;
};

// Whether some line holds `search` with only ASCII letters blind to case:
// byte by byte for UTF-8, unit by unit (from the line's first unit) for
// UTF-16.
bool HoldsBlindToAsciiCase(const std::string& text, TextEncoding encoding,
                           const std::string& search) {
  if (search.empty()) return false;
  const bool utf16 = encoding != TextEncoding::kUtf8;
  const std::size_t step = utf16 ? 2 : 1;
  auto lowered = [&](const char* unit) -> std::uint32_t {
    std::uint32_t value;
    if (!utf16) {
      value = static_cast<unsigned char>(unit[0]);
    } else {
      auto first = static_cast<unsigned char>(unit[0]),
           second = static_cast<unsigned char>(unit[1]);
      // Both bytes form the value, so little-endian 61 01 gives 0x0161, which is outside A to Z
      // and stays apart from 0x0141.
      value = encoding == TextEncoding::kUtf16Be ? first << 8 | second : second << 8 | first;
    }
    return value >= 'A' && value <= 'Z' ? value + 32 : value;
  };
  for (const std::string& line : quillane::reference::SplitLines(text, encoding)) {
    // For UTF-16 the step of two passes over matches that would straddle two units.
    for (std::size_t at = 0; at + search.size() <= line.size(); at += step) {
      bool equal = true;
      for (std::size_t i = 0; equal && i + step <= search.size(); i += step) {
        equal = lowered(line.data() + at + i) == lowered(search.data() + i);
      }
      if (equal) return true;
    }
  }
  return false;
}

// Feeds the content, without its byte order mark, to a rewriter in pseudo-random chunks and
// rebuilds the new content in `written`, which stays the old content if the sink never began.
template <typename Rules>
quillane::ContentOutcome Stream(const std::string& content, const std::string& search,
                                const std::string& replace, quillane::ReplaceFlags flags,
                                std::uint32_t chunking, std::size_t longest, std::string* written) {
  CollectingSink sink;
  quillane::BasicContentRewriter<Rules> rewriter(
      search, replace, flags, quillane::ContentPurpose::kNewVersion,
      quillane::PrefixHandling::kCallerCopiesUnchangedPrefix, sink);
  // The xorshift steps below would keep a zero state at zero for good; setting the lowest bit
  // rules that out.
  std::uint32_t state = chunking | 1;
  for (std::size_t at = 0; at < content.size();) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Chunks are 1 to `longest` bytes: with 5, a remainder of 0 gives one byte and 4 gives five.
    std::string_view chunk = std::string_view(content).substr(at, 1 + state % longest);
    at += chunk.size();
    if (!rewriter.Feed(chunk)) break;
  }
  rewriter.Finish();
  *written = content;
  if (sink.begin_at) {
    // substr would quietly clip an offset that is too large, so it has to be caught here first.
    if (*sink.begin_at > content.size()) Fail("BeginAt past the old bytes");
    *written = content.substr(0, *sink.begin_at) + sink.appended;
  }
  // Equal values are the contradiction: unchanged with a begun sink, or changed without one.
  // Content with a NUL is exempt.
  if (!rewriter.Outcome().has_nul && rewriter.Outcome().unchanged == sink.begin_at.has_value()) {
    Fail("the sink was told of a change exactly when there was none");
  }
  return rewriter.Outcome();
}

}  // namespace

// The mode byte picks the encoding (bits 0 and 1), the UTF-8 mark (bit 2), case (bit 4), whole
// words (bit 5), raw content (bit 6) and the chunk limit (bit 7). Bit 3 merely alters the
// chunking.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::uint8_t mode = provider.ConsumeIntegral<std::uint8_t>();
  static constexpr TextEncoding kEncodings[] = {TextEncoding::kUtf8, TextEncoding::kUtf16Le,
                                                TextEncoding::kUtf16Be};
  TextEncoding text = kEncodings[(mode & 3) % 3];
  FileEncoding encoding{text, text != TextEncoding::kUtf8 || (mode & 4) != 0};
  quillane::ReplaceFlags flags{
      .ReplaceAll = true, .IgnoreCase = (mode & 16) != 0, .WholeWords = (mode & 32) != 0};
  std::string search = Letters(provider, provider.ConsumeIntegralInRange(0, 4), false);
  std::string replace = Letters(provider, provider.ConsumeIntegralInRange(0, 3), true);
  std::string file(quillane::BomLength(encoding) > 0 ? quillane::ByteOrderMark(encoding.text) : "");
  if (mode & 64) {
    file += provider.ConsumeRemainingBytesAsString();  // bytes that need not be text
  } else {
    while (provider.remaining_bytes() > 0) {
      std::string piece = Letters(provider, 1, true);
      // When the letter took the last input byte, this draw yields 0 and the piece becomes empty.
      if (provider.ConsumeIntegralInRange(0, 15) == 0) piece = provider.ConsumeBytesAsString(1);
      file += quillane::EncodeUnicodeText(piece, encoding.text).value_or(piece);
    }
  }
  if (file.size() > kMaxFile) return 0;
  const std::size_t mark = quillane::BomLength(encoding);
  const std::string content = file.substr(mark);
  std::string search_bytes = quillane::EncodeUnicodeText(search, text).value();
  std::string replace_bytes = quillane::EncodeUnicodeText(replace, text).value();

  std::uint64_t reference_count = 0;
  std::string expected = quillane::reference::RewriteFile(
      file, encoding, search, replace, true, flags.IgnoreCase, flags.WholeWords, &reference_count);
  // Does not depend on the flags: a case-sensitive search for "A" finds a line "a" here, though
  // there is nothing to replace.
  const bool expected_found = HoldsBlindToAsciiCase(content, text, search_bytes);
  // UTF-16 is left out because its ASCII characters contain zero bytes: "a" is 61 00 in
  // little-endian.
  const bool expected_nul = text == TextEncoding::kUtf8 && content.find('\0') != std::string::npos;

  // Seeding from the input makes the chunk borders repeat when the same input is run again.
  const std::uint32_t chunking = static_cast<std::uint32_t>(std::hash<std::string>()(file)) ^ mode;
  const std::size_t longest = (mode & 128) != 0 ? 24 : 5;
  std::string written;
  quillane::ContentOutcome outcome;
  switch (text) {
    case TextEncoding::kUtf8:
      outcome = Stream<quillane::Utf8Rules>(content, search_bytes, replace_bytes, flags, chunking,
                                            longest, &written);
      break;
    case TextEncoding::kUtf16Le:
      outcome = Stream<quillane::Utf16LeRules>(content, search_bytes, replace_bytes, flags,
                                               chunking, longest, &written);
      break;
    default:
      outcome = Stream<quillane::Utf16BeRules>(content, search_bytes, replace_bytes, flags,
                                               chunking, longest, &written);
      break;
  }
  // The rewriter saw no mark, while the reference worked on the full file, so the mark goes back
  // in before the two are compared.
  written.insert(0, file.substr(0, mark));

  bool ok = outcome.has_nul == expected_nul;
  // With a NUL just the has_nul flag is compared; the written bytes and counts are not held to the
  // reference.
  if (ok && !expected_nul) {
    ok = written == expected && outcome.replaced == reference_count &&
         outcome.found == expected_found && outcome.unchanged == (expected == file);
  }
  if (!ok) {
    std::fprintf(stderr, "mode %u, chunking %u\n", mode, chunking);
    PrintBytes("search", search);
    PrintBytes("replace", replace);
    PrintBytes("file", file);
    PrintBytes("streamed", written);
    PrintBytes("reference", expected);
    std::fprintf(stderr, "replaced %llu / %llu, found %d / %d, nul %d / %d\n",
                 static_cast<unsigned long long>(outcome.replaced),
                 static_cast<unsigned long long>(reference_count), outcome.found, expected_found,
                 outcome.has_nul, expected_nul);
    Fail("the streamed Unicode rewrite differs from the reference");
  }
  return 0;
}
