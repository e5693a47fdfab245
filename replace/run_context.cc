#include "replace/run_context.h"

namespace quillane {

RewriteOptions RewriteOptionsFor(const RunSettings& settings) {
  return {.SearchText = settings.SearchText,
          .ReplaceText = settings.ReplaceText,
          .Flags = {.ReplaceAll = true,
                    .IgnoreCase = !settings.CaseSensitive,
                    .WholeWords = settings.WholeWords},
          .KeepBackup = settings.KeepBackup};
}

RunContext::RunContext(Env& env, const RunSettings& settings, RunNotices& notices,
                       RunObserver* observer)
    : env_(env),
      settings_(settings),
      options_(RewriteOptionsFor(settings)),
      notices_(notices),
      observer_(observer),
      batch_(env) {}

void RunContext::FileDone(TextView folder) {
  ++files_done_;
  if (observer_ != nullptr) observer_->OnFileDone(files_done_, folder);
}

}  // namespace quillane
