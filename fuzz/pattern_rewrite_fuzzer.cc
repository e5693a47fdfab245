// The regular-expression rewrite of a file fed in chunks of random sizes, in
// each encoding, against the reference (PCRE2's own global substitution on
// each whole decoded line): random patterns and replacement templates built
// from pieces that make groups, classes, anchors, lookarounds, empty matches
// and two-byte characters likely.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "platform/text_encoding.h"
#include "reference/pattern_reference.h"
#include "replace/line_pattern.h"
#include "replace/line_stream.h"
#include "replace/pattern_line_matcher.h"
#include "replace/text_rules.h"
#include "replace/unicode_rules.h"

namespace {

using quillane::TextEncoding;
using quillane::fuzz::Fail;
using quillane::fuzz::PrintBytes;

// Literal runs ("ab", "k", "s", "文") make the required text's prefilter
// likely to be used, and to meet the Kelvin sign and the long s.
constexpr const char* kPatternPieces[] = {
    "a",  "b",     "A",      "中",     "σ",    ".",   "*",     "+",   "?",     "(",   ")",   "(?:",
    "|",  "^",     "$",      "[ab]",   "[^a]", "\\d", "\\w",   "\\s", "\\b",   "ab",  "k",   "s",
    "文", "(?=a)", "(?<=b)", "(?!中)", "{2}",  "\\1", "(?<n>", "x*",  "{0,1}", "\\.", "(?i)"};
// "$1" and "${name}" read alike in both; no digit ever follows a group
// number, which PCRE2 would read on and the engine stops at two.
constexpr const char* kReplacementPieces[] = {"x", "中", "$0", "$1", "${1}", "$$", "${n}", " "};
// The file's text is built from these. U+212A and U+017F fold to k and s when case is ignored
// under Unicode rules. CR and LF stand alone as well as paired, so a text can hold lone breaks and
// pairs made from two draws.
constexpr const char* kLetters[] = {"a", "b",      "A",      "B",  "中", "文",  "σ",
                                    "Σ", " ",      "_",      "1",  "é",  "k",   "s",
                                    ".", "\u212A", "\u017F", "\r", "\n", "\r\n"};

// N is deduced from the array, so a drawn index always lies inside it. The loop also stops when
// the input runs out, because the provider would then keep returning 0 and repeat the first piece.
// The result may be empty.
template <std::size_t N>
std::string Pieces(FuzzedDataProvider& provider, const char* const (&pieces)[N], int most) {
  std::string text;
  const int count = provider.ConsumeIntegralInRange(0, most);
  for (int i = 0; i < count && provider.remaining_bytes() > 0; ++i) {
    text += pieces[provider.ConsumeIntegralInRange<std::size_t>(0, N - 1)];
  }
  return text;
}

// With kWriteEverything the output starts at offset 0, so the appended bytes alone are the whole
// new file and can be compared directly.
class CollectingSink final : public quillane::ContentSink {
 public:
  void BeginAt(std::uint64_t old_offset) override {
    if (old_offset != 0) Fail("BeginAt past 0 with kWriteEverything");
  }
  void Append(std::string_view bytes) override { written.append(bytes); }
  std::string written;
};

// Rewrites the file in chunks and returns the new bytes, or nullopt when a match hits the pattern
// limit. Rules must fit the encoding that both file and literals are already in.
template <typename Rules>
std::optional<std::string> Stream(const std::string& file, const quillane::LinePattern& pattern,
                                  const std::vector<std::string>& literals,
                                  std::uint32_t chunking) {
  CollectingSink sink;
  quillane::PatternLineMatcher<Rules> matcher(pattern, literals);
  quillane::LineStream<Rules, quillane::PatternLineMatcher<Rules>> lines(
      matcher, quillane::PrefixHandling::kWriteEverything, sink);
  // Setting the low bit keeps the state from being 0, which the shifts and XORs below would leave
  // at 0, making every chunk one byte long.
  std::uint32_t state = chunking | 1;
  try {
    for (std::size_t at = 0; at < file.size();) {
      state ^= state << 13;
      state ^= state >> 17;
      state ^= state << 5;
      // Chunks are 1 to 9 bytes, so odd lengths split UTF-16 units and other multi-byte
      // characters. With chunking 0 the state goes from 1 to 270369, a multiple of 9, so the first
      // chunk is 1 byte. substr shortens the last chunk, and advancing by its real size ends the
      // loop exactly at the file's end.
      std::string_view chunk = std::string_view(file).substr(at, 1 + state % 9);
      at += chunk.size();
      lines.Feed(chunk);
    }
    // Finish stays inside the try, so a limit reached while the last line is completed is handled
    // like one reached in Feed.
    lines.Finish();
  } catch (const quillane::PatternLimitError&) {
    // What the sink has collected by now is only part of a file, so it is dropped.
    return std::nullopt;
  }
  return sink.written;
}

}  // namespace

// Builds pattern, replacement and text as UTF-8, encodes the text and the replacement's literals,
// then compares the streamed bytes with the reference's. Inputs that cannot be compiled or
// encoded, or that hit a limit, end without a verdict.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  const std::uint8_t mode = provider.ConsumeIntegral<std::uint8_t>();
  const std::uint32_t chunking = provider.ConsumeIntegral<std::uint32_t>();
  static constexpr TextEncoding kEncodings[] = {TextEncoding::kCodePage936, TextEncoding::kUtf8,
                                                TextEncoding::kUtf16Le, TextEncoding::kUtf16Be};
  // The low two bits pick the encoding and the next two the flags: mode 14 means UTF-16 LE with
  // case ignored and whole words.
  const TextEncoding encoding = kEncodings[mode & 3];
  const bool ignore_case = (mode & 4) != 0;
  const bool whole_words = (mode & 8) != 0;
  const std::string pattern = Pieces(provider, kPatternPieces, 6);
  const std::string replacement = Pieces(provider, kReplacementPieces, 4);
  std::string text;
  // The size is checked before a piece is added, so the text can end slightly above 600 bytes, at
  // most 602 with a three-byte letter.
  while (provider.remaining_bytes() > 0 && text.size() < 600) {
    text += kLetters[provider.ConsumeIntegralInRange<std::size_t>(0, std::size(kLetters) - 1)];
  }

  std::shared_ptr<const quillane::LinePattern> compiled;
  try {
    compiled = quillane::LinePattern::Compile(
        pattern, replacement, {.IgnoreCase = ignore_case, .WholeWords = whole_words});
  } catch (const quillane::PatternError&) {
    return 0;
  }
  std::optional<std::string> file = quillane::EncodeUnicodeText(text, encoding);
  if (!file) return 0;
  std::vector<std::string> literals;
  // One literal is stored for each replacement piece, in the same order, so that equal indexes
  // belong together.
  for (const quillane::ReplacementPiece& piece : compiled->Replacement()) {
    std::optional<std::string> literal = quillane::EncodeUnicodeText(piece.Literal, encoding);
    if (!literal) return 0;  // the file would be left as it is
    literals.push_back(*literal);
  }
  std::optional<std::string> streamed;
  // The rules are a template argument, so the encoding chosen at run time needs one instantiation
  // per case.
  switch (encoding) {
    case TextEncoding::kCodePage936:
      streamed = Stream<quillane::CodePage936Rules>(*file, *compiled, literals, chunking);
      break;
    case TextEncoding::kUtf8:
      streamed = Stream<quillane::Utf8Rules>(*file, *compiled, literals, chunking);
      break;
    case TextEncoding::kUtf16Le:
      streamed = Stream<quillane::Utf16LeRules>(*file, *compiled, literals, chunking);
      break;
    case TextEncoding::kUtf16Be:
      streamed = Stream<quillane::Utf16BeRules>(*file, *compiled, literals, chunking);
      break;
  }
  std::optional<std::string> expected = quillane::reference::RewriteWithPattern(
      *file, encoding, pattern, replacement, ignore_case, whole_words);
  // Either side may give up on its own, and then there is nothing to compare.
  if (!streamed || !expected) return 0;
  if (*streamed != *expected) {
    // The printed flags are 4 for ignoring case, 8 for whole words and 12 for both.
    std::fprintf(stderr, "pattern %s, replacement %s, encoding %d, flags %d\n", pattern.c_str(),
                 replacement.c_str(), static_cast<int>(encoding), mode & 12);
    PrintBytes("file", *file);
    PrintBytes("streamed", *streamed);
    PrintBytes("expected", *expected);
    Fail("the streamed pattern rewrite differs from the reference");
  }
  return 0;
}
