// One press of "replace all": every ".txt", ".ini" and ".bat" file of a folder,
// and of its subfolders when asked, rewritten and counted; and the summary
// that reports it.
#pragma once

#include <functional>

#include "platform/text.h"
#include "replace/run_context.h"
#include "replace/run_records.h"

namespace quillane {

// The masks, in the order each folder is scanned with them.
inline constexpr TextView kFileMasks[] = {"*.txt", "*.ini", "*.bat"};

enum class RunEnd { kFinished, kCancelled };

// Where a run's work is done. Without one it is done on the calling thread.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // Runs `work` to its end before returning. A window runs it on a thread of
  // its own and keeps its event loop going meanwhile. `work` never throws.
  virtual void Host(const std::function<void()>& work) = 0;
};

// Scans the run's folder with each mask in turn; then, with
// IncludeSubfolders, lists all its subfolders first (ListSubfolders) and
// scans each of them with each mask in turn. The folder itself is scanned
// whatever the option says, so a missing folder (the empty path among them)
// gives three notices, and then nothing else happens: no subfolder of it is
// listed, nothing anywhere is read or written.
// A cancel request stops the run after the file in hand: what was rewritten
// stays rewritten, no later file is touched, and kCancelled is returned.
// A FileError ends the run at that file and passes on to the caller: files
// rewritten before it stay rewritten, later files are not touched.
// However the run ends, its counts are the run's own (RunContext::tallies):
// partial ones when it ended early or with an error.
// A preview (a RunContext given a PreviewReport) goes the same way, step for
// step, with nothing created, written, renamed or removed anywhere (abandoned
// temporaries stay too).
RunEnd RunReplaceAll(RunContext& run, RunHost* host = nullptr);

// The frame that every kind of run shares: `hand_over` gives the run's files
// to its pipeline (on the host's thread); whatever stops it, the files handed
// over are then put in place, the first error in the run's order passes on,
// and Tallies are written as RunReplaceAll writes them.
RunEnd RunHandingOver(RunContext& run, RunHost* host, const std::function<void()>& hand_over);

// Four lines joined by CR LF, without a break at the end:
// "共找到txt文件 N 个", "共找到ini文件 N 个", "共找到bat文件 N 个", "共替换 N 处",
// with the counts in decimal. In code page 936.
Text FormatRunSummary(const RunTallies& tallies);

}  // namespace quillane
