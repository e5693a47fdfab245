// One replace run as its parts see it: the file system it works on, what the
// user asked for, whom it tells, what it has counted, and where its rewritten
// files wait. Every scan and rewrite of the run is handed this one object.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/env.h"
#include "platform/text.h"
#include "replace/file_selection.h"
#include "replace/preview_plan.h"
#include "replace/rewrite_options.h"
#include "replace/rewrite_pipeline.h"
#include "replace/run_notices.h"
#include "replace/run_preview.h"
#include "replace/run_records.h"
#include "replace/undo_keeper.h"

namespace quillane {

struct PieceSplit;

// Told how a run is getting on. Its calls come between files, one at a time,
// on one of the run's own threads: an observer that lives on another thread
// hands them over itself.
class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // `files_done` files are done (rewritten, or found to need nothing) in the
  // order they were found; the last of them is in `folder`.
  virtual void OnFileDone(std::uint64_t files_done, TextView folder) = 0;
};

// Whom a run tells, and what kind of run it is.
struct RunParts {
  RunObserver* Observer = nullptr;
  // The run is a preview (RewriteOptions::Preview) that tells `Preview` of
  // each file a real run would rewrite or stop at.
  PreviewReport* Preview = nullptr;
  // A preview keeps each file's first changes within these bounds.
  std::optional<ChangeBounds> KeptChanges = std::nullopt;
  // A real run that applies a preview: only the plan's files are opened, each
  // only if it is the version the preview read, and only its chosen matches
  // replaced; the files left are told to `Left`. The plan must outlive the run.
  const PreviewPlan* Plan = nullptr;
  PlanReport* Left = nullptr;
  // A preview that may take more of the machine's threads for its speed,
  // each with its buffers: the command line's, whose output is the work. A
  // window's preview keeps a real run's workers, and so its memory.
  bool MorePreviewWorkers = false;
  // A preview reads a file of more than this many bytes in pieces on
  // several workers at once (PieceSplit); 0, in one go.
  std::uint64_t PreviewPieceBytes = 0;
};

class RunContext {
 public:
  // With `preview`, the run is a preview (RewriteOptions::Preview) that
  // tells `preview` of each file a real run would rewrite or stop at.
  RunContext(Env& env, const RunSettings& settings, RunNotices& notices,
             RunObserver* observer = nullptr, PreviewReport* preview = nullptr)
      : RunContext(env, settings, notices, RunParts{.Observer = observer, .Preview = preview}) {}
  RunContext(Env& env, const RunSettings& settings, RunNotices& notices, const RunParts& parts);
  RunContext(Env& env, RunSettings&& settings, RunNotices& notices, const RunParts& parts) = delete;
  // The run borrows its settings: they must outlive it, never a temporary.
  RunContext(Env& env, RunSettings&& settings, RunNotices& notices, RunObserver* observer = nullptr,
             PreviewReport* preview = nullptr) = delete;
  RunContext(const RunContext&) = delete;
  RunContext& operator=(const RunContext&) = delete;

  Env& env() const { return env_; }
  const RunSettings& settings() const { return settings_; }
  const RewriteOptions& options() const { return options_; }
  const FileSelection& selection() const { return selection_; }
  RunNotices& notices() const { return notices_; }
  // Final once the pipeline has finished.
  const RunTallies& tallies() const { return pipeline_.Tallies(); }
  RewritePipeline& pipeline() { return pipeline_; }

  // Keeps what the run replaces in `top`'s undo folder, where it can (see
  // UndoKeeper::Start). Once, before the first file is handed over.
  void KeepUndoIn(std::shared_ptr<Folder> top);
  // Once every file is put in place: tidies what was kept for files that
  // never were, and lets go of the undo folder, for an undo to take.
  void FinishKeepingUndo();
  // Null when the run keeps nothing. Read by the workers.
  UndoKeeper* undo_keeper() const { return undo_keeper_.get(); }

  // Asks the run to stop: no file is started after it, and those in hand are
  // finished. Safe from any thread.
  void Cancel() { pipeline_.Cancel(); }
  bool IsCancelRequested() const { return pipeline_.IsCancelled(); }

 private:
  // On a worker: the file previewed with its changes going to what the
  // preview's report prepares of it (PreviewReport::Prepare), which comes
  // back with it when the file is worth reporting.
  RewrittenFile PreviewPrepared(Folder& folder, const FolderListing* listing, TextView name,
                                std::vector<char>& buffer, const PieceSplit& split);

  Env& env_;
  const RunSettings& settings_;
  // The bytes a preview may still keep of changes (ChangeBounds::RunBytes).
  std::atomic<std::size_t> kept_change_bytes_left_;
  const RewriteOptions options_;
  const FileSelection selection_;
  RunNotices& notices_;
  RunObserver* observer_;
  PreviewReport* preview_;
  const PreviewPlan* plan_;
  PlanReport* left_;
  const std::uint64_t preview_piece_bytes_;
  std::unique_ptr<UndoKeeper> undo_keeper_;  // before the pipeline: it outlives its threads
  RewritePipeline pipeline_;
};

}  // namespace quillane
