// What quillane-replace prints of a preview that shows its changes, and reads
// back to apply one: --dry-run --diff (a unified diff of every change, as git
// diff writes one, optionally coloured) and --dry-run --json (one object per
// file, then one with the counts and the settings), and the plan that
// --apply makes of such JSON.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "replace/decoded_line.h"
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

// A change's two lines decoded side by side, each side's buffers reused.
struct LineDecoders {
  LineDecoder Old;
  LineDecoder New;
};

// Writes each previewed file's changes in the run's order. A file's text is
// made on the worker that previews it, change by change as they are found
// (Prepare); the thread taking files in order only writes it. A file whose
// text outgrows its share of kPrintedChanges is read again in its turn and
// written as its changes come, in blocks of kWrittenAtOnce.
class ChangePrinter : public PreviewReport {
 public:
  static constexpr std::size_t kWrittenAtOnce = std::size_t{64} << 10;

  ChangePrinter(Env& env, const RunSettings& settings, std::ostream& out);
  void OnPreviewed(PreviewedFile file) final;
  bool KeepsChanges() const final { return false; }
  bool Prepares() const final { return true; }
  std::unique_ptr<PreparedFile> Prepare(std::atomic<std::size_t>* run_bytes_left) const final;
  void OnPrepared(PreparedFile& prepared) final;

  // A file's text, made in three steps so that it can be made as its
  // changes come. Safe on several threads at once.
  // Before its changes; `any_changes`: at least one follows.
  virtual void Begin(const PreviewedFile& file, bool any_changes, std::string& text) const = 0;
  // Change number `index` of a file in `encoding`, from 0.
  virtual void Add(TextEncoding encoding, std::size_t index, const LineChange& change,
                   LineDecoders& decoders, std::string& text) const = 0;
  virtual void End(const PreviewedFile& file, std::size_t changes, std::string& text) const = 0;
  // Whether Add writes the change's number or its matches' ordinals, which
  // a file read in pieces then counts for each piece from those before it.
  virtual bool NumbersMatches() const { return true; }

 protected:
  const RunSettings& settings_;

 private:
  void Format(const PreviewedFile& file, const std::vector<LineChange>& changes,
              LineDecoders& decoders, std::string& text) const;
  void Write(std::string& text);
  // Writes the file's changes found again from the file, or else, when it is
  // no longer the version previewed, what `write_kept` writes of them.
  template <typename WriteKept>
  void WriteFoundAgain(const PreviewedFile& file, WriteKept write_kept);

  std::ostream& out_;
  Env& env_;
  const RewriteOptions options_;
  // The thread taking files in order's, for the files read again.
  std::vector<char> buffer_;
  LineDecoders decoders_;
  std::string text_;
};

// A file's changes as one hunk each, without context ("@@ -N +N @@"), paths
// relative to the run's folder with "a/" and "b/"; files without a change
// of a line (only line breaks, a backup only) print nothing.
class DiffPrinter final : public ChangePrinter {
 public:
  DiffPrinter(Env& env, const RunSettings& settings, std::ostream& out, DiffColors colors)
      : ChangePrinter(env, settings, out), colors_(colors) {}

  void Begin(const PreviewedFile& file, bool any_changes, std::string& text) const override;
  void Add(TextEncoding encoding, std::size_t index, const LineChange& change,
           LineDecoders& decoders, std::string& text) const override;
  void End(const PreviewedFile&, std::size_t, std::string&) const override {}
  bool NumbersMatches() const override { return false; }

 private:
  const DiffColors colors_;
};

// One JSON object per file, on a line of its own.
class JsonPrinter final : public ChangePrinter {
 public:
  using ChangePrinter::ChangePrinter;

  void Begin(const PreviewedFile& file, bool any_changes, std::string& text) const override;
  void Add(TextEncoding encoding, std::size_t index, const LineChange& change,
           LineDecoders& decoders, std::string& text) const override;
  void End(const PreviewedFile& file, std::size_t changes, std::string& text) const override;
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
