#include "replace/listed_files.h"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "platform/env.h"
#include "platform/path.h"
#include "replace/file_queue.h"
#include "replace/file_selection.h"

namespace quillane {
namespace {

bool IsSeparator(char c) { return c == kPathSeparator || c == '/'; }

// A path taken apart at its separators, "." parts and empty ones dropped; a
// leading separator is a part of its own, so that an absolute path never
// matches a relative one.
std::vector<Text> PartsOf(TextView path) {
  std::vector<Text> parts;
  if (!path.empty() && IsSeparator(path.front())) parts.emplace_back(1, kPathSeparator);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const TextView part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// A folder below the run's folder as the list reached it: held open, with its
// entries listed once, when first needed, for every name looked up in it.
struct ReachedFolder {
  std::shared_ptr<Folder> Handle;  // null: not reached, for `Problem`
  ListedPathProblem Problem = ListedPathProblem::kMissing;
  std::optional<std::map<Text, DirEntry, std::less<>>> Entries;

  // A subfolder carries its own bits; any other entry is a plain file or,
  // where the folder gives it no stamp, a system entry (a link to a file, a
  // FIFO, a socket, a device).
  const DirEntry* Find(TextView name) {
    if (!Entries) {
      Entries.emplace();
      for (DirEntry& entry : Handle->ListSubfolders()) {
        Text key = entry.Name;
        Entries->emplace(std::move(key), std::move(entry));
      }
      for (Text& listed : Handle->ListNames("*")) {
        if (Entries->count(listed) != 0) continue;
        const std::uint32_t bits = Handle->StampOf(listed) ? kAttrArchive : kAttrSystem;
        Text key = listed;
        Entries->emplace(std::move(key), DirEntry{std::move(listed), bits, {}});
      }
    }
    const auto found = Entries->find(name);
    return found == Entries->end() ? nullptr : &found->second;
  }
};

class ListWalk {
 public:
  ListWalk(RunContext& run, ListedPathNotices& notices, std::shared_ptr<Folder> run_folder)
      : run_(run), notices_(notices), base_parts_(PartsOf(run.settings().FolderPath)) {
    reached_[Text()].Handle = std::move(run_folder);
  }

  void HandOver(std::size_t index, TextView listed) {
    if (listed.empty()) {
      return notices_.ReportListedPath(index, listed, ListedPathProblem::kEmpty);
    }
    std::vector<Text> parts = PartsOf(listed);
    if (parts.size() <= base_parts_.size() ||
        !std::equal(base_parts_.begin(), base_parts_.end(), parts.begin())) {
      // The run's folder itself names no file; anything else here is outside.
      const bool is_run_folder = parts == base_parts_;
      return notices_.ReportListedPath(
          index, listed,
          is_run_folder ? ListedPathProblem::kNotPlainFile : ListedPathProblem::kOutsideFolder);
    }
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(base_parts_.size()));
    if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
      return notices_.ReportListedPath(index, listed, ListedPathProblem::kOutsideFolder);
    }
    // The undo folder and the temporaries are the program's own; no mask
    // ever matches them, and no list reaches them either.
    if (std::any_of(parts.begin(), parts.end(),
                    [](const Text& part) { return IsRunsOwnName(part); })) {
      return notices_.ReportListedPath(index, listed, ListedPathProblem::kOwnFile);
    }
    const Text name = std::move(parts.back());
    parts.pop_back();
    ReachedFolder& folder = Reach(parts);
    if (!folder.Handle) return notices_.ReportListedPath(index, listed, folder.Problem);
    const DirEntry* entry = folder.Find(name);
    if (entry == nullptr) {
      return notices_.ReportListedPath(index, listed, ListedPathProblem::kMissing);
    }
    if (!taken_.insert(folder.Handle->PathOf(name)).second) {
      return notices_.ReportListedPath(index, listed, ListedPathProblem::kRepeated);
    }
    if ((entry->Attributes & (kAttrDirectory | kAttrReparsePoint | kAttrSystem)) != 0) {
      notices_.ReportListedPath(index, listed, ListedPathProblem::kNotPlainFile);
    }
    run_.pipeline().Submit(folder.Handle, name, KindOfName(name));
  }

 private:
  // The folder that `parts` leads to from the run's folder, each one opened
  // from its parent's handle.
  ReachedFolder& Reach(const std::vector<Text>& parts) {
    Text key;
    ReachedFolder* folder = &reached_[key];
    for (const Text& part : parts) {
      key.append(part).push_back('/');
      auto [at, is_new] = reached_.try_emplace(key);
      if (is_new) Open(*folder, part, at->second);
      folder = &at->second;
    }
    return *folder;
  }

  static void Open(ReachedFolder& parent, TextView name, ReachedFolder& into) {
    if (!parent.Handle) {
      into.Problem = parent.Problem;
      return;
    }
    const DirEntry* entry = parent.Find(name);
    if (entry == nullptr || (entry->Attributes & kAttrDirectory) == 0) {
      into.Problem = ListedPathProblem::kMissing;
      return;
    }
    into.Problem = ListedPathProblem::kThroughLink;
    if ((entry->Attributes & kAttrReparsePoint) != 0) return;
    into.Handle = parent.Handle->OpenSubfolder(*entry, parent.Handle->PathOf(name));
  }

  RunContext& run_;
  ListedPathNotices& notices_;
  const std::vector<Text> base_parts_;
  // Keyed by the parts below the run's folder, each ended by "/".
  std::map<Text, ReachedFolder> reached_;
  std::set<Text> taken_;
};

}  // namespace

RunEnd RunReplaceListed(RunContext& run, const std::vector<Text>& paths, ListedPathNotices& notices,
                        RunHost* host) {
  return RunHandingOver(run, host, [&] {
    std::shared_ptr<Folder> run_folder = run.env().OpenFolder(run.settings().FolderPath);
    if (!run_folder) return run.notices().ReportMissingFolder();
    if (run.settings().KeepUndo && !run.options().Preview) run.KeepUndoIn(run_folder);
    ListWalk walk(run, notices, std::move(run_folder));
    for (std::size_t index = 0; index < paths.size(); ++index) {
      if (run.IsCancelRequested()) return;
      walk.HandOver(index, paths[index]);
    }
  });
}

}  // namespace quillane
