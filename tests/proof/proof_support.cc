/*
 * Runs programs as real child processes and reads whole file trees, so that tests can compare what
 * a run left on disk. A ChildProcess sends its program's output to files in its own scratch
 * folder; Wait or Kill reaps the child and passes the status to Collect, which reads those files.
 * Collect also clears pid_, by which the destructor knows whether a child is still to be ended.
 * RunInChild instead forks the test itself and gets its answer through a pipe.
 */
#include "proof/proof_support.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>
#include <thread>

namespace quillane::proof {

// Paths are kept relative to the root, so snapshots of different copies of a tree compare equal.
// Folders are not recorded, so an empty one goes unnoticed.
TreeSnapshot Snapshot(const fs::path& root) {
  TreeSnapshot snapshot;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // is_regular_file follows links, hence the separate test for them.
    if (entry.is_symlink() || !entry.is_regular_file()) continue;
    snapshot[fs::relative(entry.path(), root).string()] = ReadBytes(entry.path());
  }
  return snapshot;
}

// Without an overwrite option, a file already present at the target makes the copy throw.
void CopyTree(const fs::path& from, const fs::path& to) {
  fs::copy(from, to, fs::copy_options::recursive);
}

bool IsReplacementTempName(std::string_view name) {
  constexpr std::string_view kPrefix = ".quillane-";
  constexpr std::string_view kSecondNamePrefix = ".quillane-link-";  // a backup's second name
  std::string_view letters;
  // The longer prefix must be tried first: by the shorter one, ".quillane-link-ab12CD" would leave
  // "link-ab12CD", which is not six characters. A name with neither prefix leaves nothing and
  // fails the same test.
  if (name.starts_with(kSecondNamePrefix)) {
    letters = name.substr(kSecondNamePrefix.size());
  } else if (name.starts_with(kPrefix)) {
    letters = name.substr(kPrefix.size());
  }
  if (letters.size() != 6) return false;
  for (char c : letters) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

std::string RunFolderProgram() { return QUILLANE_RUN_FOLDER; }

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) : output_("output") {
  std::string out_path = (output_.path() / "out").string();
  std::string err_path = (output_.path() / "err").string();
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Opened here, so that the files exist even if the child dies at once.
  int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || err < 0 || in < 0) throw std::system_error(errno, std::generic_category(), "open");
  pid_ = fork();
  if (pid_ == 0) {
    // Descriptors made by dup2 do not carry close-on-exec, so they outlive execv while the
    // originals close.
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    // Reached only if execv failed. _exit skips the exit handlers and buffers copied from the test
    // process.
    _exit(127);
  }
  // Saved because close may overwrite errno.
  int fork_error = errno;
  close(out);
  close(err);
  close(in);
  if (pid_ < 0) throw std::system_error(fork_error, std::generic_category(), "fork");
}

ChildProcess::~ChildProcess() {
  // After Collect pid_ is -1, and kill with -1 would signal every process it may reach.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

ProcessOutcome ChildProcess::Collect(int status, bool timed_out) {
  pid_ = -1;
  ProcessOutcome outcome;
  outcome.timed_out = timed_out;
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  outcome.out = ReadBytes(output_.path() / "out");
  outcome.err = ReadBytes(output_.path() / "err");
  return outcome;
}

ProcessOutcome ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  // WNOHANG returns 0 while the child still runs.
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      return Collect(status, true);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return Collect(status, false);
}

// If the child had already ended, the signal changes nothing and the outcome shows its normal
// exit.
ProcessOutcome ChildProcess::Kill() {
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
  return Collect(status, false);
}

ProcessOutcome RunProcess(const std::vector<std::string>& arguments,
                          std::chrono::milliseconds timeout) {
  ChildProcess child(arguments);
  return child.Wait(timeout);
}

std::string RunInChild(void (*body)(int report_fd, void* context), void* context) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  pid_t pid = fork();
  if (pid < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (pid == 0) {
    close(pipe_fds[0]);
    body(pipe_fds[1], context);
    close(pipe_fds[1]);
    _exit(0);
  }
  // While the parent held this end open, read would never report the end.
  close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  // Reading comes before waitpid, since a child blocked on a full pipe would never exit.
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, got);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "\nchild did not exit cleanly";
  return report;
}

}  // namespace quillane::proof
