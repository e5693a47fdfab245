// What quillane-replace prints of a preview that shows its changes, and reads
// back to apply one: --dry-run --diff (a unified diff of every change, as git
// diff writes one, optionally coloured) and --dry-run --json (one object per
// file, then one with the counts and the settings), and the plan that
// --apply makes of such JSON.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "replace/preview_plan.h"
#include "replace/rewrite_options.h"
#include "replace/run_preview.h"
#include "replace/run_records.h"
#include "tools/json.h"

namespace quillane::tools {

// What a preview for --diff or --json keeps of each file while it runs;
// beyond it a file's changes are read again from the file.
inline constexpr ChangeBounds kPrintedChanges{.LineBytes = std::size_t{16} << 20,
                                              .Changes = std::size_t{1} << 20,
                                              .Bytes = std::size_t{32} << 20,
                                              .RunBytes = std::size_t{64} << 20};

// The escapes of --color: bold headers, cyan hunk heads, removed lines red
// and added ones green, each match and replacement in bold.
struct DiffColors {
  bool On = false;
};

// Writes each previewed file's changes as they come, in the run's order.
class ChangePrinter : public PreviewReport {
 public:
  ChangePrinter(Env& env, const RunSettings& settings, std::ostream& out);
  void OnPreviewed(PreviewedFile file) final;
  bool KeepsChanges() const final { return false; }

 protected:
  virtual void Print(const PreviewedFile& file, const std::vector<LineChange>& changes) = 0;
  std::ostream& out_;
  const RunSettings& settings_;

 private:
  Env& env_;
  const RewriteOptions options_;
  std::vector<char> buffer_;  // for the files read again
};

// A file's changes as one hunk each, without context ("@@ -N +N @@"), paths
// relative to the run's folder with "a/" and "b/"; files without a change
// of a line (only line breaks, a backup only) print nothing.
class DiffPrinter final : public ChangePrinter {
 public:
  DiffPrinter(Env& env, const RunSettings& settings, std::ostream& out, DiffColors colors)
      : ChangePrinter(env, settings, out), colors_(colors) {}

 private:
  void Print(const PreviewedFile& file, const std::vector<LineChange>& changes) override;
  const DiffColors colors_;
};

// One JSON object per file, on a line of its own.
class JsonPrinter final : public ChangePrinter {
 public:
  using ChangePrinter::ChangePrinter;

 private:
  void Print(const PreviewedFile& file, const std::vector<LineChange>& changes) override;
};

// The JSON of `settings` that a plan carries, so that --apply runs with the
// same ones.
std::string SettingsJson(const RunSettings& settings);
// The last object of --json: the counts, and SettingsJson.
std::string CountsJson(const RunTallies& tallies, const RunSettings& settings);

// The plan that JSON written by JsonPrinter and CountsJson describes, with
// whatever objects, changes and matches were taken out of it since: each file
// object left, with every match listed in it; a file whose replacements were
// all taken out is not in the plan. nullopt, with `problem` set, for JSON
// that is no such plan or was made with settings other than `settings`.
std::optional<PreviewPlan> ReadPlan(std::string_view json, const RunSettings& settings,
                                    std::string& problem);

}  // namespace quillane::tools
