// A RunNotices that only counts, for tests of runs and scans.
#pragma once

#include "replace/run_notices.h"

namespace quillane::testing {

class CountingNotices final : public RunNotices {
 public:
  void ReportMissingFolder() override { ++missing_folders; }
  int missing_folders = 0;
};

}  // namespace quillane::testing
