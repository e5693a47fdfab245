// What a preview's scan learnt of one folder by listing it once, handed on
// with the folder's files, so that a preview asks the folder nothing the
// listing already told: which names stood there, and whether the process may
// create entries in it.
#pragma once

#include <memory>
#include <vector>

#include "platform/env.h"
#include "platform/text.h"

namespace quillane {

class FolderListing {
 public:
  // Lists every name of `folder`, and asks once whether entries may be
  // created there.
  explicit FolderListing(Folder& folder);

  // The names of the listing that match `mask`, in the listing's order: what
  // Folder::ListNames(mask) would have given then.
  std::vector<Text> NamesMatching(TextView mask) const;

  // Whether an entry named `name` may have stood in the folder when it was
  // listed: one of the listed names is `name` without regard to case, as a
  // host whose names ignore case would find it. Where none is, nothing stood
  // there, unless another program made it since.
  bool MayHold(TextView name) const;

  bool MayCreateEntries() const { return may_create_entries_; }

 private:
  std::vector<Text> names_;        // in the listing's order
  std::vector<Text> upper_cased_;  // sorted
  bool may_create_entries_ = false;
};

}  // namespace quillane
