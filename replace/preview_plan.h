// An applied preview: the files a preview listed that the user kept, each
// with the stamp the preview read it at and the matches chosen in it. A run
// given a plan opens no file outside it and leaves every file whose stamp is
// no longer the preview's as it is, telling of it.
#pragma once

#include <map>

#include "platform/env.h"
#include "platform/text.h"
#include "replace/match_choice.h"

namespace quillane {

// The text listed beside a file left as it is: 预览后已改动，未替换
inline constexpr TextView kChangedSincePreviewNote =
    "\xD4\xA4\xC0\xC0\xBA\xF3\xD2\xD1\xB8\xC4\xB6\xAF\xA3\xAC\xCE\xB4\xCC\xE6\xBB\xBB";

struct PlannedFile {
  FileStamp Stamp;  // as the preview read it
  MatchChoice Matches;
};

struct PreviewPlan {
  // Keyed by the path as the run shows it (Folder::PathOf).
  std::map<Text, PlannedFile, std::less<>> Files;

  const PlannedFile* Find(TextView path) const {
    const auto found = Files.find(path);
    return found == Files.end() ? nullptr : &found->second;
  }
};

// Told, in the run's order, on one of its threads, of each planned file left
// as it is because it changed since the preview read it.
class PlanReport {
 public:
  virtual ~PlanReport() = default;
  virtual void OnChangedSincePreview(TextView path) = 0;
};

}  // namespace quillane
