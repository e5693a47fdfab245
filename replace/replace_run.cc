#include "replace/replace_run.h"

#include <exception>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/code_page.h"
#include "replace/file_selection.h"
#include "replace/folder_scan.h"

namespace quillane {
namespace {

// Returns false, after the notices, when `folder` is null: the folder does
// not exist, or is no longer the one that was listed.
bool ScanWithEveryMask(RunContext& run, const std::shared_ptr<Folder>& folder) {
  // A preview removes nothing, not even what a killed run left. It lists
  // the folder once for every mask, and keeps what the listing told for the
  // checks of the folder's files.
  std::shared_ptr<const FolderListing> listing;
  if (folder && run.options().Preview) {
    listing = std::make_shared<const FolderListing>(*folder);
  } else if (folder) {
    folder->RemoveAbandonedTemporaries();
  }
  bool exists = true;
  // The default masks never match one name twice; the user's may.
  std::unordered_set<Text> taken;
  std::unordered_set<Text>* overlap = run.selection().HasDefaultMasks() ? nullptr : &taken;
  for (TextView mask : run.selection().Masks()) {
    exists = ScanFolder(run, folder, mask, overlap, listing);
    if (run.IsCancelRequested()) break;
  }
  return exists;
}

void ScanTheRunsFolders(RunContext& run) {
  const RunSettings& settings = run.settings();
  // The one path the run resolves: everything below is reached from here.
  std::shared_ptr<Folder> run_folder = run.env().OpenFolder(settings.FolderPath);
  if (run_folder && settings.KeepUndo && !run.options().Preview) run.KeepUndoIn(run_folder);
  if (!ScanWithEveryMask(run, run_folder) || !settings.IncludeSubfolders) return;
  std::vector<ListedFolder> subfolders;
  ListSubfolders(run, *run_folder, subfolders);
  ListedFolderOpener opener(run_folder, subfolders);
  for (std::size_t index = 0; index < subfolders.size(); ++index) {
    if (run.IsCancelRequested()) return;
    ScanWithEveryMask(run, opener.Open(index));
  }
}

}  // namespace

RunEnd RunReplaceAll(RunContext& run, RunHost* host) {
  return RunHandingOver(run, host, [&] { ScanTheRunsFolders(run); });
}

RunEnd RunHandingOver(RunContext& run, RunHost* host, const std::function<void()>& hand_over) {
  std::exception_ptr failure;
  auto work = [&] {
    try {
      hand_over();
    } catch (...) {
      failure = std::current_exception();
    }
    // Whatever stopped the scan, the files handed over before it are put in
    // place. An error of theirs comes earlier in the run's order than
    // anything the scan met, so it is the one that passes on.
    try {
      run.pipeline().Finish();
    } catch (...) {
      failure = std::current_exception();
    }
    run.FinishKeepingUndo();
  };
  if (host != nullptr) {
    host->Host(work);
  } else {
    work();
  }
  if (failure) std::rethrow_exception(failure);
  return run.IsCancelRequested() ? RunEnd::kCancelled : RunEnd::kFinished;
}

Text FormatRunSummary(const RunTallies& tallies) {
  constexpr TextView kFound = "\xB9\xB2\xD5\xD2\xB5\xBD";      // 共找到
  constexpr TextView kFiles = "\xCE\xC4\xBC\xFE ";             // 文件 (and a space)
  constexpr TextView kPieces = " \xB8\xF6";                    // " 个"
  constexpr TextView kReplaced = "\xB9\xB2\xCC\xE6\xBB\xBB ";  // 共替换 (and a space)
  constexpr TextView kPlaces = " \xB4\xA6";                    // " 处"
  Text summary;
  auto add_file_line = [&](TextView kind, std::uint64_t count) {
    summary.append(kFound).append(kind).append(kFiles).append(std::to_string(count));
    summary.append(kPieces).append("\r\n");
  };
  if (tallies.MaskCounts.empty()) {
    add_file_line("txt", tallies.TxtCount);
    add_file_line("ini", tallies.IniCount);
    add_file_line("bat", tallies.BatCount);
  }
  for (const auto& [mask, count] : tallies.MaskCounts) {
    // Masks are in the bytes of the host's names: UTF-8.
    add_file_line(TextFromUtf8(SummaryNameOf(mask)), count);
  }
  summary.append(kReplaced).append(std::to_string(tallies.ReplaceCount)).append(kPlaces);
  return summary;
}

}  // namespace quillane
