#include "replace/run_context.h"

#include "replace/file_rewrite.h"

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
      pipeline_(
          env,
          [this](TextView path, std::vector<char>& buffer) {
            return RewriteFile(*this, path, buffer);
          },
          [this](std::uint64_t files_done, TextView folder) {
            if (observer_ != nullptr) observer_->OnFileDone(files_done, folder);
          }) {}

}  // namespace quillane
