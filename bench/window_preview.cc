// window_preview: the preview "预览" runs in the window, over a folder and its
// subfolders, with nothing shown: its rows as the window gets them, with the
// changes it keeps (kPreviewKeptChanges), or with
// --counts-only none, as the window's preview kept before it showed changes.
// For measuring its memory (/usr/bin/time -v) and time side by side.
//
//   window_preview [--counts-only] FOLDER SEARCH REPLACE

#include <cstdio>
#include <cstring>
#include <string>

#include "commands/preview_commands.h"
#include "platform/env.h"
#include "replace/replace_run.h"
#include "replace/run_preview.h"

namespace {

class QuietNotices final : public quillane::RunNotices {
 public:
  void ReportMissingFolder() override { std::fputs("missing folder\n", stderr); }
};

}  // namespace

int main(int argc, char** argv) {
  const bool counts_only = argc == 5 && std::strcmp(argv[1], "--counts-only") == 0;
  if (argc != 4 + (counts_only ? 1 : 0)) {
    std::fputs("usage: window_preview [--counts-only] FOLDER SEARCH REPLACE\n", stderr);
    return 2;
  }
  char** given = argv + (counts_only ? 2 : 1);
  quillane::RunSettings settings;
  settings.FolderPath = given[0];
  settings.SearchText = given[1];
  settings.ReplaceText = given[2];
  settings.IncludeSubfolders = true;
  quillane::PreviewResult result;
  quillane::PreviewRowList found(settings.FolderPath, result);
  QuietNotices notices;
  quillane::RunParts parts{.Preview = &found};
  if (!counts_only) parts.KeptChanges = quillane::kPreviewKeptChanges;
  quillane::RunContext run(quillane::Env::Default(), settings, notices, parts);
  quillane::RunReplaceAll(run);
  const std::vector<quillane::PreviewRow>& rows = result.Rows;
  std::size_t kept = 0;
  std::size_t all_kept = 0;
  for (const quillane::PreviewRow& row : rows) {
    kept += row.KeptChanges().size();
    all_kept += row.AllChangesKept ? 1 : 0;
  }
  std::printf("%zu rows, %zu changes kept, %zu rows with all their changes, %llu replacements\n",
              rows.size(), kept, all_kept,
              static_cast<unsigned long long>(run.tallies().ReplaceCount));
  return 0;
}
