/*
 * Holds the name tests that pick a run's files and folders, and splits and labels mask lists. An
 * empty mask list falls back to the defaults. The tests weigh exclusions and the run's own names,
 * not the masks.
 */
#include "replace/file_selection.h"

#include <algorithm>
#include <iterator>

#include "platform/entry_rules.h"
#include "platform/wildcard.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "replace/undo_record.h"

namespace quillane {

bool IsRunsOwnName(TextView name) { return IsRunsTemporary(name) || name == kUndoFolderName; }

FileSelection::FileSelection(const RunSettings& settings)
    : masks_(settings.Masks), exclusions_(settings.Exclusions) {
  const std::vector<Text> defaults(std::begin(kFileMasks), std::end(kFileMasks));
  if (masks_.empty()) masks_ = defaults;
  // Order counts: the default masks given in another order compare unequal.
  default_masks_ = masks_ == defaults;
}

bool FileSelection::Excluded(TextView name) const {
  return std::any_of(exclusions_.begin(), exclusions_.end(),
                     [&](const Text& exclusion) { return MatchesMask(exclusion, name); });
}

bool FileSelection::TakesFile(TextView name) const {
  // Refusing the suffix keeps a backup from being rewritten and backed up in turn.
  return !name.ends_with(kBackupSuffix) && !IsRunsOwnName(name) && !Excluded(name);
}

bool FileSelection::EntersFolder(TextView name) const {
  return name != kUndoFolderName && !Excluded(name);
}

std::vector<Text> SplitMaskList(TextView list) {
  std::vector<Text> masks;
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    TextView mask = list.substr(0, end);
    while (!mask.empty() && mask.front() == ' ') mask.remove_prefix(1);
    while (!mask.empty() && mask.back() == ' ') mask.remove_suffix(1);
    if (!mask.empty()) masks.emplace_back(mask);
    // After the last mask, end + 1 would pass the end, hence the min. "a; ;b c" gives "a" and "b
    // c".
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return masks;
}

Text SummaryNameOf(TextView mask) {
  // "*.txt" becomes "txt"; "*.tar.gz", "*.*" and "*." stay whole.
  if (mask.starts_with("*.") && mask.size() > 2 && mask.find_first_of("*?.", 2) == TextView::npos) {
    return Text(mask.substr(2));
  }
  return Text(mask);
}

}  // namespace quillane
