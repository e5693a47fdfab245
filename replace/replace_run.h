// One press of "replace all": every ".txt", ".ini" and ".bat" file of a folder,
// and of its subfolders when asked, rewritten and counted; and the summary
// that reports it.
#pragma once

#include "platform/text.h"
#include "replace/run_notices.h"
#include "replace/run_records.h"

namespace quillane {

// The masks, in the order each folder is scanned with them.
inline constexpr TextView kFileMasks[] = {"*.txt", "*.ini", "*.bat"};

// Resets Tallies, scans settings.FolderPath with each mask in turn, then, with
// IncludeSubfolders, lists all its subfolders first (ListSubfolders) and scans
// each of them with each mask in turn. The folder itself is scanned whatever
// the option says, so a missing folder gives three notices.
// A FileError ends the run at that file and passes on to the caller: files
// rewritten before it stay rewritten, later files are not touched, and Tallies
// keeps the partial counts.
void RunReplaceAll(const RunSettings& settings, RunNotices& notices);

// Four lines joined by CR LF, without a break at the end:
// "共找到txt文件 N 个", "共找到ini文件 N 个", "共找到bat文件 N 个", "共替换 N 处",
// with the counts in decimal. In code page 936.
Text FormatRunSummary(const RunTallies& tallies);

}  // namespace quillane
