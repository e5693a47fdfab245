/*
 * Ties one run's settings, reports and optional plan to a pipeline through three callbacks. The
 * first rewrites or previews a file, on several workers at once; the other two are called for one
 * file at a time, in hand-over order, and tell the observer and the reports. They read this
 * object's members when called, so an undo keeper has to be in place before the first file is
 * handed over. Workers and reports share the atomic count of bytes left for kept changes.
 */
#include "replace/run_context.h"

#include "replace/file_rewrite.h"

namespace quillane {
namespace {

RewriteOptions OptionsOfRun(const RunSettings& settings, const RunParts& parts,
                            std::atomic<std::size_t>& kept_change_bytes_left) {
  // Bounds given to a real run are ignored. The options hold the counter's address, not its value,
  // so the counter must stay in place as long as they are used.
  RewriteOptions options = RewriteOptionsFor(settings);
  options.Preview = parts.Preview != nullptr;
  if (options.Preview && parts.KeptChanges) {
    options.KeptChanges = parts.KeptChanges;
    options.KeptChangeBytesLeft = &kept_change_bytes_left;
  }
  return options;
}

std::size_t KeptBytesOf(const std::vector<LineChange>& changes) {
  std::size_t bytes = 0;
  for (const LineChange& change : changes) bytes += KeptBytesOf(change);
  return bytes;
}

// The row of a file worth reporting, which takes the finding's kept changes.
PreviewedFile RowOf(const Folder& folder, TextView name, RewrittenFile& rewritten) {
  PreviewFinding& finding = rewritten.Preview;
  return {.Path = folder.PathOf(name),
          .FolderPath = folder.Path(),
          .Encoding = finding.Encoding,
          .Replaced = rewritten.Replaced,
          .OnlyLineBreaks = finding.Changes && rewritten.Replaced == 0,
          .ReadOnly = finding.ReadOnly,
          .BackupIsTheFile = finding.BackupIsTheFile,
          .BackupOnly = finding.BackupOnly,
          .Stamp = finding.Stamp,
          .KeptChanges = std::move(finding.KeptChanges),
          .AllChangesKept = finding.AllChangesKept};
}

}  // namespace

RewrittenFile RunContext::PreviewPrepared(Folder& folder, const FolderListing* listing,
                                          TextView name, std::vector<char>& buffer,
                                          const PieceSplit& split) {
  // When Prepare returns null, Prepared stays empty and the file is told through OnPreviewed in
  // its turn.
  std::unique_ptr<PreparedFile> prepared = preview_->Prepare(&kept_change_bytes_left_);
  RewrittenFile rewritten = RewriteFile(options_, folder, name, buffer, {}, undo_keeper_.get(),
                                        listing, nullptr, prepared.get(), &split);
  // For a file not worth reporting, `prepared` is destroyed unfinished on return, which gives back
  // the bytes it took.
  if (prepared != nullptr && rewritten.Preview.IsWorthReporting()) {
    prepared->Finish(RowOf(folder, name, rewritten));
    rewritten.Prepared = std::move(prepared);
  }
  return rewritten;
}

RunContext::RunContext(Env& env, const RunSettings& settings, RunNotices& notices,
                       const RunParts& parts)
    : env_(env),
      settings_(settings),
      kept_change_bytes_left_(parts.KeptChanges ? parts.KeptChanges->RunBytes : 0),
      options_(OptionsOfRun(settings, parts, kept_change_bytes_left_)),
      selection_(settings),
      notices_(notices),
      observer_(parts.Observer),
      preview_(parts.Preview),
      plan_(parts.Preview == nullptr ? parts.Plan : nullptr),
      left_(parts.Left),
      preview_piece_bytes_(parts.PreviewPieceBytes),
      pipeline_(
          env,
          [this](Folder& folder, const FolderListing* listing, TextView name,
                 std::vector<char>& buffer) {
            const PlannedFile* planned = nullptr;
            if (plan_ != nullptr) {
              // A file the preview did not list is not even opened.
              planned = plan_->Find(folder.PathOf(name));
              // The empty result still takes its turn in order, with nothing replaced and nothing
              // to report.
              if (planned == nullptr) return RewrittenFile();
            }
            // A preview applies no plan.
            if (preview_ != nullptr) {
              const PieceSplit split{.Bytes = preview_piece_bytes_, .Offers = &pipeline_.Pieces()};
              if (preview_->Prepares())
                return PreviewPrepared(folder, listing, name, buffer, split);
              return RewriteFile(options_, folder, name, buffer, {}, undo_keeper_.get(), listing,
                                 nullptr, nullptr, &split);
            }
            return RewriteFile(options_, folder, name, buffer, {}, undo_keeper_.get(), listing,
                               planned);
          },
          [this](std::uint64_t files_done, TextView folder) {
            if (observer_ != nullptr) observer_->OnFileDone(files_done, folder);
          },
          [this](const Folder& folder, TextView name, RewrittenFile& rewritten) {
            PreviewFinding& finding = rewritten.Preview;
            // Tested before preview_, because it comes from a real run applying a plan, where
            // preview_ is null.
            if (finding.ChangedSincePreview) {
              if (left_ != nullptr) left_->OnChangedSincePreview(folder.PathOf(name));
              return;
            }
            if (preview_ == nullptr) return;
            if (rewritten.Prepared) {
              // The report may take over the bytes during this call: if 300 were taken and all of
              // them moved to another PreparedFile, the reset below gives back 0.
              preview_->OnPrepared(*rewritten.Prepared);
              rewritten.Prepared.reset();  // gives its bytes back
              return;
            }
            // Measured before RowOf moves the changes out; afterwards the sum would be 0.
            const std::size_t kept_bytes = KeptBytesOf(finding.KeptChanges);
            preview_->OnPreviewed(RowOf(folder, name, rewritten));
            // If 200 of 1000 bytes went to this file, a report that only prints brings the 800
            // left back to 1000.
            if (!preview_->KeepsChanges()) kept_change_bytes_left_ += kept_bytes;
          },
          parts.Preview != nullptr ? RewritePipeline::Takes::kFindingsOnly
                                   : RewritePipeline::Takes::kNewVersions,
          parts.MorePreviewWorkers) {
  if (!selection_.HasDefaultMasks()) pipeline_.CountByMasks(selection_.Masks());
}

}  // namespace quillane

namespace quillane {

void RunContext::KeepUndoIn(std::shared_ptr<Folder> top) {
  undo_keeper_ = UndoKeeper::Start(env_, std::move(top), settings_);
  if (undo_keeper_) {
    pipeline_.SetBeforeBarrier([keeper = undo_keeper_.get()] { return keeper->WriteRecord(); });
  }
}

void RunContext::FinishKeepingUndo() {
  if (!undo_keeper_) return;
  // The hook holds a bare pointer to the keeper, so it is cleared before the keeper is destroyed;
  // a later barrier would otherwise call into freed memory.
  pipeline_.SetBeforeBarrier(nullptr);
  undo_keeper_->Finish();
  undo_keeper_.reset();
}

}  // namespace quillane
