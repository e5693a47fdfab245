#include "replace/file_selection.h"

#include <algorithm>
#include <iterator>

#include "platform/wildcard.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "replace/undo_record.h"

namespace quillane {
namespace {

// The names the run makes on Linux: ".quillane-XXXXXX" and
// ".quillane-link-XXXXXX" (six letters or digits); and the folder of undo
// records, kUndoFolderName.
constexpr TextView kTemporaryPrefix = ".quillane-";
constexpr TextView kLinkPrefix = ".quillane-link-";

bool HasSixAfter(TextView name, TextView prefix) {
  return name.size() == prefix.size() + 6 && name.starts_with(prefix);
}

// Windows' temporaries: "qln", hex digits, ".tmp".
bool IsWindowsTemporary(TextView name) {
  if (name.size() < 8 || !MatchesMask("qln*.tmp", name)) return false;
  TextView digits = name.substr(3, name.size() - 7);
  return std::all_of(digits.begin(), digits.end(), [](char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'F') ||
           (byte >= 'a' && byte <= 'f');
  });
}

bool IsRunsOwn(TextView name) {
  return HasSixAfter(name, kTemporaryPrefix) || HasSixAfter(name, kLinkPrefix) ||
         name == kUndoFolderName || IsWindowsTemporary(name);
}

}  // namespace

FileSelection::FileSelection(const RunSettings& settings)
    : masks_(settings.Masks), exclusions_(settings.Exclusions) {
  const std::vector<Text> defaults(std::begin(kFileMasks), std::end(kFileMasks));
  if (masks_.empty()) masks_ = defaults;
  default_masks_ = masks_ == defaults;
}

bool FileSelection::Excluded(TextView name) const {
  return std::any_of(exclusions_.begin(), exclusions_.end(),
                     [&](const Text& exclusion) { return MatchesMask(exclusion, name); });
}

bool FileSelection::TakesFile(TextView name) const {
  return !name.ends_with(kBackupSuffix) && !IsRunsOwn(name) && !Excluded(name);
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
    list.remove_prefix(std::min(end + 1, list.size()));
  }
  return masks;
}

Text SummaryNameOf(TextView mask) {
  if (mask.starts_with("*.") && mask.size() > 2 && mask.find_first_of("*?.", 2) == TextView::npos) {
    return Text(mask.substr(2));
  }
  return Text(mask);
}

}  // namespace quillane
