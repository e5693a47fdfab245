// Which entries of a folder a run takes: the masks it scans with, in order,
// and the names it never takes whatever the masks say (the user's
// exclusions, backups, and what the run itself makes).
#pragma once

#include <vector>

#include "platform/text.h"
#include "replace/run_records.h"

namespace quillane {

class FileSelection {
 public:
  explicit FileSelection(const RunSettings& settings);

  // The masks in scan order: the settings' own, or "*.txt", "*.ini", "*.bat".
  const std::vector<Text>& Masks() const { return masks_; }
  // Whether the masks are those three in that order: the summary then counts
  // files by their extension, as it always has.
  bool HasDefaultMasks() const { return default_masks_; }

  // Whether a file the masks matched is taken: not excluded, no backup
  // ("NAME备份"), nothing of the run's own (its temporaries, its undo
  // folder). The default masks match none of those anyway.
  bool TakesFile(TextView name) const;
  // Whether a subfolder is listed and entered: not excluded, and not a
  // folder of the run's own.
  bool EntersFolder(TextView name) const;

 private:
  bool Excluded(TextView name) const;

  std::vector<Text> masks_;
  bool default_masks_;
  std::vector<Text> exclusions_;
};

// Whether `name` is the run's own: a temporary of any host's, or the undo
// folder. Neither a scan nor a list of files takes one, nor anything below.
bool IsRunsOwnName(TextView name);

// "*.xml; *.conf" -> {"*.xml", "*.conf"}: the masks of a list, split at
// ";", blanks around each dropped, empty ones left out.
std::vector<Text> SplitMaskList(TextView list);

// How the summary names the files of a mask: "xml" for "*.xml", the mask
// itself where it is any other.
Text SummaryNameOf(TextView mask);

}  // namespace quillane
