// The run settings most tests start from, so that a test states only what it
// changes.
#pragma once

#include <utility>

#include "platform/text.h"
#include "replace/run_records.h"

namespace quillane::testing {

// "foo" replaced by "bar" in `folder` (Text, as the engine takes it), every
// other setting as RunSettings has it by default.
inline RunSettings FooToBar(Text folder, bool include_subfolders = false) {
  RunSettings settings;
  settings.SearchText = "foo";
  settings.ReplaceText = "bar";
  settings.FolderPath = std::move(folder);
  settings.IncludeSubfolders = include_subfolders;
  return settings;
}

}  // namespace quillane::testing
