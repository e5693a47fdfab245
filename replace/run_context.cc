#include "replace/run_context.h"

#include "replace/file_rewrite.h"

namespace quillane {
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
      selection_(settings),
      notices_(notices),
      observer_(observer),
      preview_(preview),
      pipeline_(
          env,
          [this](Folder& folder, const FolderListing* listing, TextView name,
                 std::vector<char>& buffer) {
            return RewriteFile(options_, folder, name, buffer, {}, undo_keeper_.get(), listing);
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
                                   .ReadOnly = finding.ReadOnly,
                                   .BackupIsTheFile = finding.BackupIsTheFile});
          },
          preview != nullptr ? RewritePipeline::Takes::kFindingsOnly
                             : RewritePipeline::Takes::kNewVersions) {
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
  pipeline_.SetBeforeBarrier(nullptr);
  undo_keeper_->Finish();
  undo_keeper_.reset();
}

}  // namespace quillane
