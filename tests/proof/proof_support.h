// Real files and real processes for the proof tests: scratch folders, whole
// trees read back byte for byte, and run_folder started, waited for or killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/scratch_folder.h"

namespace quillane::proof {

namespace fs = std::filesystem;

// Scratch folders and whole files come from the shared test support.
using quillane::testing::ReadBytes;
using quillane::testing::RemoveTree;
using quillane::testing::ScratchFolder;
using quillane::testing::ScratchPlace;
using quillane::testing::WriteBytes;

// Every regular file below `root`, hidden ones too, by its path relative to
// `root`, with its bytes. Links are not followed.
using TreeSnapshot = std::map<std::string, std::string>;
TreeSnapshot Snapshot(const fs::path& root);

// Copies a tree of folders and regular files.
void CopyTree(const fs::path& from, const fs::path& to);

// A temporary file of the engine's replacement: ".quillane-" and six
// characters, in the folder of the file it would have replaced.
bool IsReplacementTempName(std::string_view name);

// Where the build put run_folder.
std::string RunFolderProgram();

struct ProcessOutcome {
  bool exited = false;  // false: killed by a signal or still running at the deadline
  int exit_code = -1;
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
};

// A child process whose standard output and error go to files, so that it
// never blocks on a full pipe however much it writes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the child ends or the timeout passes (then kills it).
  ProcessOutcome Wait(std::chrono::milliseconds timeout);
  ProcessOutcome Kill();

 private:
  ProcessOutcome Collect(int status, bool timed_out);

  pid_t pid_ = -1;
  ScratchFolder output_;
};

// Runs to the end (within `timeout`) and returns what happened.
ProcessOutcome RunProcess(const std::vector<std::string>& arguments,
                          std::chrono::milliseconds timeout = std::chrono::minutes(5));

// Runs `body` in a forked child and returns what it wrote to `report`;
// gtest assertions belong in the parent, so the child only describes.
std::string RunInChild(void (*body)(int report_fd, void* context), void* context);

}  // namespace quillane::proof
