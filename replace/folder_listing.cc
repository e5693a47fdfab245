/*
 * Answers a preview's questions about a folder from a single listing, kept twice: in its own order
 * for mask matches, and upper-cased and sorted for lookups by name.
 */
#include "replace/folder_listing.h"

#include <algorithm>

#include "platform/path.h"
#include "platform/wildcard.h"

namespace quillane {

FolderListing::FolderListing(Folder& folder)
    : names_(folder.ListNames("*")), may_create_entries_(folder.MayCreateEntries()) {
  upper_cased_.reserve(names_.size());
  for (const Text& name : names_) upper_cased_.push_back(UpperCaseName(name));
  std::sort(upper_cased_.begin(), upper_cased_.end());
}

std::vector<Text> FolderListing::NamesMatching(TextView mask) const {
  std::vector<Text> names;
  for (const Text& name : names_) {
    if (MatchesMask(mask, name)) names.push_back(name);
  }
  return names;
}

bool FolderListing::MayHold(TextView name) const {
  // Binary search relies on the constructor's sort, and on both sides going through
  // `UpperCaseName`.
  return std::binary_search(upper_cased_.begin(), upper_cased_.end(), UpperCaseName(name));
}

}  // namespace quillane
