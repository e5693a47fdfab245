// A whole run whose counts outlive it, for tests that look at what a run
// counted, also when it ended with an error.
#pragma once

#include "replace/replace_run.h"
#include "replace/run_context.h"
#include "replace/run_records.h"

namespace quillane::testing {

// RunReplaceAll(run), with the run's tallies copied to `tallies` however it
// ends.
inline RunEnd RunKeepingTallies(RunContext& run, RunTallies& tallies) {
  try {
    const RunEnd end = RunReplaceAll(run);
    tallies = run.tallies();
    return end;
  } catch (...) {
    tallies = run.tallies();
    throw;
  }
}

}  // namespace quillane::testing
