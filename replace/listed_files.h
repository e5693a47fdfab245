// Replacing in the files a list names (another tool's output) instead of those
// the masks find in a folder: each is reached from the run's folder, one
// folder handle at a time and never through a link, and rewritten, backed up
// and counted as a run over its folder would.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/text.h"
#include "replace/replace_run.h"
#include "replace/run_context.h"

namespace quillane {

// Why a listed path was not handed to the rewrite, or was handed over only
// to be counted and passed over as a run passes such an entry over.
enum class ListedPathProblem {
  kEmpty,          // an empty line: it names nothing
  kOutsideFolder,  // not below the run's folder, or ".." on the way
  kThroughLink,    // a folder on the way is a link (or no longer the folder listed)
  kMissing,        // no such entry, or a folder on the way does not exist
  kRepeated,       // named before: taken once, as a run takes each file once
  kNotPlainFile,   // a folder, link, FIFO, socket or device: counted, never opened
  kOwnFile,        // a temporary of the run's or the undo folder, or below it
};

class ListedPathNotices {
 public:
  virtual ~ListedPathNotices() = default;
  // Called on the thread that hands the files over, in the list's order;
  // `index` counts the list's paths from 0.
  virtual void ReportListedPath(std::size_t index, TextView listed_path,
                                ListedPathProblem problem) = 0;
};

// Replaces in the files `paths` names, in that order, each once, with the
// run's settings except the masks and IncludeSubfolders, which do not apply.
// The run's folder (RunSettings::FolderPath) is resolved once, links on the
// way followed, as for a run; a missing one gives one notice and nothing
// else. Each path is read in the same frame as that folder (both relative to
// the same working folder, or both absolute) and taken apart lexically:
// "." parts and repeated separators are dropped; what follows the folder's
// own parts is walked from its handle, every folder on the way entered only
// if it is a folder and no link. Whatever names no such file is reported and
// left; a path that names something other than a plain file is reported and
// handed over, to be counted by its extension and passed over. The NUL,
// read-only, stamp, backup and undo rules (what it replaces is kept in the
// run folder's undo folder), cancelling, errors and the tallies are those of
// RunReplaceAll. Temporaries a killed run left are not looked for:
// no folder is scanned.
RunEnd RunReplaceListed(RunContext& run, const std::vector<Text>& paths, ListedPathNotices& notices,
                        RunHost* host = nullptr);

}  // namespace quillane
