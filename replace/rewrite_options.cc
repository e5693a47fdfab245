#include "replace/rewrite_options.h"

#include "platform/code_page.h"
#include "replace/case_shape.h"

namespace quillane {
namespace {

// In the order of CaseShape's values.
constexpr CaseShape kShapes[] = {CaseShape::kAsTyped, CaseShape::kCapitals,
                                 CaseShape::kCapitalised};

constexpr TextEncoding kEncodings[] = {TextEncoding::kCodePage936, TextEncoding::kUtf8,
                                       TextEncoding::kUtf16Le, TextEncoding::kUtf16Be};

// The text as typed: given, or read back from code page 936 (nullopt for
// bytes that are no code page 936 text).
std::optional<std::string> UnicodeOf(const std::optional<std::string>& typed,
                                     TextView code_page_text) {
  if (typed) return typed;
  return ExactTextToUtf8(code_page_text);
}

// The options of a run with a regular expression: the pattern compiled once,
// and the literal pieces of its replacement in every encoding that holds
// them all.
RewriteOptions PatternOptionsFor(const RunSettings& settings, RewriteOptions options) {
  const std::string pattern =
      settings.SearchUnicode ? *settings.SearchUnicode : TextToUtf8(settings.SearchText);
  const std::string replacement =
      settings.ReplaceUnicode ? *settings.ReplaceUnicode : TextToUtf8(settings.ReplaceText);
  options.Pattern = LinePattern::Compile(
      pattern, replacement,
      {.IgnoreCase = !settings.CaseSensitive, .WholeWords = settings.WholeWords});
  const std::vector<ReplacementPiece>& pieces = options.Pattern->Replacement();
  const bool shaped = settings.PreserveCase && !settings.CaseSensitive;
  for (TextEncoding encoding : kEncodings) {
    EncodedTexts texts;
    bool holds_all = true;
    for (CaseShape shape : kShapes) {
      if (shape != CaseShape::kAsTyped && !shaped) break;
      std::vector<Text>& encoded = texts.ShapedPieces.emplace_back();
      for (std::size_t index = 0; index < pieces.size(); ++index) {
        // Capitalised: the replacement's first letter, if a literal has it.
        const CaseShape piece_shape =
            shape == CaseShape::kCapitalised && index > 0 ? CaseShape::kAsTyped : shape;
        std::optional<std::string> bytes =
            EncodeUnicodeText(InCaseShape(pieces[index].Literal, piece_shape), encoding);
        holds_all = holds_all && bytes;
        encoded.push_back(bytes ? std::move(*bytes) : Text());
      }
    }
    texts.ReplacePieces = texts.ShapedPieces.front();
    if (!shaped) texts.ShapedPieces.clear();
    if (holds_all) options.Texts[static_cast<std::size_t>(encoding)] = std::move(texts);
  }
  return options;
}

// With case-preserving replacement, the replacement in each shape, in the
// encoding of `texts`; false where the encoding cannot hold one of them.
bool AddShapes(EncodedTexts& texts, const std::string& replacement, TextEncoding encoding) {
  for (CaseShape shape : kShapes) {
    if (shape == CaseShape::kAsTyped) {
      texts.ShapedReplace.push_back(texts.Replace);
      continue;
    }
    std::optional<std::string> bytes = EncodeUnicodeText(InCaseShape(replacement, shape), encoding);
    if (!bytes) return false;
    texts.ShapedReplace.push_back(std::move(*bytes));
  }
  return true;
}

}  // namespace

RewriteOptions RewriteOptionsFor(const RunSettings& settings) {
  RewriteOptions options{.Texts = {},
                         .Flags = {.ReplaceAll = true,
                                   .IgnoreCase = !settings.CaseSensitive,
                                   .WholeWords = settings.WholeWords},
                         .KeepBackup = settings.KeepBackup};
  if (settings.Regex) return PatternOptionsFor(settings, std::move(options));
  const bool typed = settings.SearchUnicode || settings.ReplaceUnicode;
  std::optional<std::string> search = UnicodeOf(settings.SearchUnicode, settings.SearchText);
  std::optional<std::string> replace = UnicodeOf(settings.ReplaceUnicode, settings.ReplaceText);
  for (TextEncoding encoding : kEncodings) {
    std::optional<EncodedTexts>& texts = options.Texts[static_cast<std::size_t>(encoding)];
    if (encoding == TextEncoding::kCodePage936 && !typed) {
      // Byte for byte the code page texts, whatever bytes they hold.
      texts = EncodedTexts{settings.SearchText, settings.ReplaceText};
      continue;
    }
    if (!search || !replace) continue;
    std::optional<std::string> search_bytes = EncodeUnicodeText(*search, encoding);
    std::optional<std::string> replace_bytes = EncodeUnicodeText(*replace, encoding);
    if (search_bytes && replace_bytes) {
      texts = EncodedTexts{std::move(*search_bytes), std::move(*replace_bytes)};
    }
  }
  if (settings.PreserveCase && !settings.CaseSensitive && replace) {
    for (TextEncoding encoding : kEncodings) {
      std::optional<EncodedTexts>& texts = options.Texts[static_cast<std::size_t>(encoding)];
      if (texts && !AddShapes(*texts, *replace, encoding)) texts.reset();
    }
  }
  return options;
}

}  // namespace quillane
