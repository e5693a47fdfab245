// The run settings most tests start from, so that a test states only what it
// changes.
#pragma once

#include <string_view>
#include <utility>

#include "platform/path.h"
#include "platform/text.h"
#include "replace/run_records.h"

namespace quillane::testing {

// `path` ("/m/a/b", of the in-memory file system) in the host's own form:
// its root "/m", then the host's separator between names.
inline Text HostPath(std::string_view path) {
  Text host(path);
  for (std::size_t at = 2; at < host.size(); ++at) {
    if (host[at] == '/') host[at] = kPathSeparator;
  }
  return host;
}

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
