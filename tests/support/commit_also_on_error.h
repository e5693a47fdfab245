// Committing what a piece of work added to a batch, also when the work
// fails: the shape of a serial run's error handling, for tests that drive a
// batch by hand.
#pragma once

#include "replace/replacement_batch.h"

namespace quillane {

// Runs `work`, which adds to `batch`, then commits the batch, also when
// `work` throws: what was rewritten before the failure stays rewritten. The
// error that stopped `work` is the one that passes on, even when committing
// fails after it.
template <typename Work>
void CommitAlsoOnError(ReplacementBatch& batch, Work work) {
  try {
    work();
  } catch (...) {
    try {
      batch.CommitAll();
    } catch (...) {  // NOLINT(bugprone-empty-catch): the first error wins
    }
    throw;
  }
  batch.CommitAll();
}

}  // namespace quillane
