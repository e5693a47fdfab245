#include "replace/run_context.h"

#include "platform/code_page.h"
#include "replace/file_rewrite.h"

namespace quillane {
namespace {

constexpr TextEncoding kEncodings[] = {TextEncoding::kCodePage936, TextEncoding::kUtf8,
                                       TextEncoding::kUtf16Le, TextEncoding::kUtf16Be};

// The text as typed: given, or read back from code page 936 (nullopt for
// bytes that are no code page 936 text).
std::optional<std::string> UnicodeOf(const std::optional<std::string>& typed,
                                     TextView code_page_text) {
  if (typed) return typed;
  return ExactTextToUtf8(code_page_text);
}

}  // namespace

RewriteOptions RewriteOptionsFor(const RunSettings& settings) {
  RewriteOptions options{.Texts = {},
                         .Flags = {.ReplaceAll = true,
                                   .IgnoreCase = !settings.CaseSensitive,
                                   .WholeWords = settings.WholeWords},
                         .KeepBackup = settings.KeepBackup};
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
  return options;
}

namespace {

RewriteOptions OptionsOfRun(const RunSettings& settings, bool preview) {
  RewriteOptions options = RewriteOptionsFor(settings);
  options.Preview = preview;
  return options;
}

}  // namespace

RunContext::RunContext(Env& env, const RunSettings& settings, RunNotices& notices,
                       RunObserver* observer, PreviewReport* preview)
    : env_(env),
      settings_(settings),
      options_(OptionsOfRun(settings, preview != nullptr)),
      notices_(notices),
      observer_(observer),
      preview_(preview),
      pipeline_(
          env,
          [this](Folder& folder, const FolderListing* listing, TextView name,
                 std::vector<char>& buffer) {
            return RewriteFile(*this, folder, name, buffer, {}, listing);
          },
          [this](std::uint64_t files_done, TextView folder) {
            if (observer_ != nullptr) observer_->OnFileDone(files_done, folder);
          },
          [this](const Folder& folder, TextView name, const RewrittenFile& rewritten) {
            if (preview_ == nullptr) return;
            const PreviewFinding& finding = rewritten.Preview;
            preview_->OnPreviewed({.Path = folder.PathOf(name),
                                   .FolderPath = folder.Path(),
                                   .Encoding = finding.Encoding,
                                   .Replaced = rewritten.Replaced,
                                   .OnlyLineBreaks = finding.Changes && rewritten.Replaced == 0,
                                   .ReadOnly = finding.ReadOnly});
          },
          preview != nullptr ? RewritePipeline::Takes::kFindingsOnly
                             : RewritePipeline::Takes::kNewVersions) {}

}  // namespace quillane
