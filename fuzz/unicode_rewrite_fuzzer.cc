// The UTF-8 and UTF-16 rules, driving a whole-file rewrite, against the plain
// reference that decodes, replaces on characters and encodes; and the
// encoding detector fed in pieces against the same detector fed at once.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "engine/rules_line_routine.h"
#include "fuzz/fuzz_check.h"
#include "platform/text_encoding.h"
#include "reference/unicode_reference.h"
#include "replace/encoding_detector.h"
#include "replace/unicode_rules.h"

namespace {

using quillane::FileEncoding;
using quillane::TextEncoding;
using quillane::fuzz::Fail;
using quillane::fuzz::PrintBytes;

// The reference decodes character by character through iconv; longer files
// add time, not coverage.
constexpr std::size_t kMaxFile = 400;

// Characters that make case pairs, length-changing upper cases, pairs,
// word neighbours and breaks likely.
const char* const kAlphabet[] = {"a",  "A", "_", " ", "1", "é", "É",  "ı",  "I",  "ⱥ",  "Ⱥ",
                                 "中", "ж", "Ж", "😀", "𐐨", "𐐀", "\r", "\n", "ａ", "Ａ", "\u6100"};
constexpr std::size_t kLetters = sizeof kAlphabet / sizeof kAlphabet[0];
// Counts on the table's order: a letter inserted before CR moves the breaks, and the search text
// could then contain one.
constexpr std::size_t kBreaks = 17;  // kAlphabet[17] and [18] are CR and LF

// Draws up to `count` characters as UTF-8, fewer if the input runs out. Without `breaks`, a drawn
// CR or LF becomes "a", so that a search text stays within one line.
std::string Letters(FuzzedDataProvider& provider, std::size_t count, bool breaks) {
  std::string text;
  for (std::size_t i = 0; i < count && provider.remaining_bytes() > 0; ++i) {
    std::size_t index = provider.ConsumeIntegralInRange<std::size_t>(0, kLetters - 1);
    if (!breaks && (index == kBreaks || index == kBreaks + 1)) index = 0;
    text += kAlphabet[index];
  }
  return text;
}

// Encodes both texts and has the rules rewrite the file, telling them the length of its byte order
// mark. `Rules` must belong to encoding.text, since nothing here checks it; the switch in the
// entry point pairs them.
template <typename Rules>
std::string Rewrite(const std::string& file, FileEncoding encoding, const std::string& search,
                    const std::string& replace, quillane::testing::RulesReplaceFlags flags,
                    std::uint64_t* replaced) {
  std::string search_bytes = quillane::EncodeUnicodeText(search, encoding.text).value_or("");
  std::string replace_bytes = quillane::EncodeUnicodeText(replace, encoding.text).value_or("");
  return quillane::testing::RewriteByRules<Rules>(file, quillane::BomLength(encoding), search_bytes,
                                                  replace_bytes, flags, replaced);
}

// The answer for the whole data is the yardstick, so where the pieces are cut must not matter.
// Feeding stops at the first decision.
void CheckDetectionInPieces(const std::string& data, std::size_t piece) {
  FileEncoding whole = quillane::DetectEncoding(data);
  quillane::EncodingDetector detector;
  std::optional<FileEncoding> decided;
  for (std::size_t at = 0; at < data.size() && !decided; at += piece) {
    decided = detector.Feed(std::string_view(data).substr(at, piece));
  }
  // Finish settles the encoding just when no piece did, which includes empty data, where Feed is
  // not called at all.
  if ((decided ? *decided : detector.Finish()) != whole) {
    PrintBytes("data", data);
    Fail("the detector fed in pieces decides otherwise");
  }
}

}  // namespace

// Mode bits 0 and 1 pick the encoding, bit 2 the UTF-8 mark, bit 3 replacing all, bit 4 case, bit
// 5 whole words and bit 6 raw content.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider provider(data, size);
  std::uint8_t mode = provider.ConsumeIntegral<std::uint8_t>();
  static constexpr TextEncoding kEncodings[] = {TextEncoding::kUtf8, TextEncoding::kUtf16Le,
                                                TextEncoding::kUtf16Be};
  // Values 0 and 3 of the two bits both give UTF-8; 1 and 2 give little-endian and big-endian
  // UTF-16.
  TextEncoding text = kEncodings[(mode & 3) % 3];
  // UTF-16 is only ever found by its byte order mark; UTF-8 with or without.
  FileEncoding encoding{text, text != TextEncoding::kUtf8 || (mode & 4) != 0};
  quillane::testing::RulesReplaceFlags flags{.replace_all = (mode & 8) != 0,
                                             .ignore_case = (mode & 16) != 0,
                                             .whole_words = (mode & 32) != 0};
  std::string search = Letters(provider, provider.ConsumeIntegralInRange(0, 4), false);
  std::string replace = Letters(provider, provider.ConsumeIntegralInRange(0, 3), true);
  std::string file(quillane::BomLength(encoding) > 0 ? quillane::ByteOrderMark(encoding.text) : "");
  if (mode & 64) {
    file += provider.ConsumeRemainingBytesAsString();  // bytes that need not be text
  } else {
    // Text, with a stray byte now and then.
    while (provider.remaining_bytes() > 0) {
      std::string piece = Letters(provider, 1, true);
      // The draw gives 0 once the input is used up, so a letter that took the last byte is
      // replaced by an empty piece.
      if (provider.ConsumeIntegralInRange(0, 15) == 0) piece = provider.ConsumeBytesAsString(1);
      // A byte that cannot be encoded is appended raw, which in UTF-16 also moves the units after
      // it to odd offsets.
      file += quillane::EncodeUnicodeText(piece, encoding.text).value_or(piece);
    }
  }
  // Checked after building, because encoding can make the file longer than the input it came from.
  if (file.size() > kMaxFile) return 0;

  std::uint64_t engine_count = 0, reference_count = 0;
  std::string engine;
  switch (encoding.text) {
    case TextEncoding::kUtf8:
      engine = Rewrite<quillane::Utf8Rules>(file, encoding, search, replace, flags, &engine_count);
      break;
    case TextEncoding::kUtf16Le:
      engine =
          Rewrite<quillane::Utf16LeRules>(file, encoding, search, replace, flags, &engine_count);
      break;
    default:
      engine =
          Rewrite<quillane::Utf16BeRules>(file, encoding, search, replace, flags, &engine_count);
      break;
  }
  std::string expected =
      quillane::reference::RewriteFile(file, encoding, search, replace, flags.replace_all,
                                       flags.ignore_case, flags.whole_words, &reference_count);
  // The counts are compared too: replacing a text by itself leaves the same bytes however many
  // matches were counted.
  if (engine != expected || engine_count != reference_count) {
    std::fprintf(stderr, "mode %u\n", mode);
    PrintBytes("search", search);
    PrintBytes("replace", replace);
    PrintBytes("file", file);
    PrintBytes("engine", engine);
    PrintBytes("reference", expected);
    std::fprintf(stderr, "counted %llu, reference %llu\n",
                 static_cast<unsigned long long>(engine_count),
                 static_cast<unsigned long long>(reference_count));
    Fail("the Unicode rewrite differs from the reference");
  }

  // The UTF-8 mark has three bytes and the UTF-16 marks two: pieces of one byte split them, pieces
  // of three deliver them whole.
  for (std::size_t piece : {1u, 3u}) CheckDetectionInPieces(file, piece);
  return 0;
}
