// Input that must end cleanly, each with the outcome it must have: names the
// code page cannot hold, a folder of 100,000 files, trees 200 levels deep
// and deeper than the host's longest path, files that vanish or turn into
// something else while a run goes on, subfolders without read or search
// rights, and an unpaired lead byte at the end of a line.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <random>
#include <thread>

#include "proof/proof_support.h"
#include "replace/file_rewrite.h"
#include "replace/replace_run.h"
#include "replace/run_records.h"
#include "tests/support/test_run.h"

namespace quillane::proof {
namespace {

constexpr std::string_view kMissingFolderUtf8 = "目录不存在!";
constexpr std::string_view kBackupSuffixUtf8 = "备份";

// The four counts of a summary, in order: .txt, .ini, .bat, replacements.
std::vector<std::uint64_t> SummaryCounts(const std::string& summary) {
  std::vector<std::uint64_t> counts;
  for (std::size_t at = 0; at < summary.size();) {
    if (summary[at] >= '0' && summary[at] <= '9') {
      std::size_t end = summary.find_first_not_of("0123456789", at);
      counts.push_back(std::stoull(summary.substr(at, end - at)));
      at = end;
    } else {
      ++at;
    }
  }
  return counts;
}

ProcessOutcome RunFolder(const fs::path& folder,
                         std::vector<std::string> options = {"--subfolders"}) {
  // The tree holds the run's files alone: nothing is kept for an undo.
  std::vector<std::string> arguments{RunFolderProgram(), "--no-undo"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  for (const char* argument : {"--search", "foo", "--replace", "bar"})
    arguments.push_back(argument);
  arguments.push_back(folder.string());
  return RunProcess(arguments);
}

int CountLines(std::string_view text, std::string_view line) {
  int count = 0;
  for (std::size_t at = 0; (at = text.find(line, at)) != std::string_view::npos; at += line.size())
    ++count;
  return count;
}

TEST(BadInput, NamesTheCodePageCannotHoldAreReached) {
  ScratchFolder scratch("names");
  const fs::path& root = scratch.path();
  // Not UTF-8 at all; Hangul and an emoji, which code page 936 lacks.
  const std::string kUnconvertible[] = {"\xFF\xFE.txt", "한국.txt", "\xF0\x9F\x98\x80.ini"};
  for (const std::string& name : kUnconvertible) WriteBytes(root / name, "foo\n");
  for (const std::string& folder : {std::string("\xFF-dir"), std::string("한")}) {
    fs::create_directory(root / folder);
    WriteBytes(root / folder / "inside.txt", "foo\n");
  }
  WriteBytes(root / "中文.txt", "foo\n");
  fs::create_directory(root / "sub");
  WriteBytes(root / "sub" / "b.bat", "foo\n");
  const std::string kRewritten[] = {
      "\xFF\xFE.txt", "한국.txt", "\xF0\x9F\x98\x80.ini", "\xFF-dir/inside.txt", "한/inside.txt",
      "中文.txt",     "sub/b.bat"};

  ProcessOutcome outcome = RunFolder(root);
  ASSERT_TRUE(outcome.exited && outcome.exit_code == 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(SummaryCounts(outcome.out), (std::vector<std::uint64_t>{5, 1, 1, 7})) << outcome.out;
  TreeSnapshot after = Snapshot(root);
  for (const std::string& name : kRewritten) {
    EXPECT_EQ(after.at(name), "bar\r\n") << name;
    EXPECT_EQ(after.at(name + std::string(kBackupSuffixUtf8)), "foo\r\n") << name;
  }
  EXPECT_EQ(after.size(), 2 * std::size(kRewritten));  // each file and its backup
}

TEST(BadInput, AFolderNamedInHangulIsRunOver) {
  ScratchFolder scratch("hangul");
  const fs::path folder = scratch.path() / "한";
  fs::create_directory(folder);
  WriteBytes(folder / "\xF0\x9F\x98\x80.txt", "foo\n");

  ProcessOutcome outcome = RunFolder(folder);
  ASSERT_TRUE(outcome.exited && outcome.exit_code == 0) << outcome.err;
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(SummaryCounts(outcome.out), (std::vector<std::uint64_t>{1, 0, 0, 1})) << outcome.out;
  EXPECT_EQ(ReadBytes(folder / "\xF0\x9F\x98\x80.txt"), "bar\r\n");
  EXPECT_EQ(ReadBytes(folder / ("\xF0\x9F\x98\x80.txt" + std::string(kBackupSuffixUtf8))),
            "foo\r\n");
}

TEST(BadInput, FolderOfHundredThousandFilesIsCountedExactly) {
  constexpr int kFiles = 100000;
  // In memory: on a disk the flush before each rename makes this minutes.
  ScratchFolder scratch("many", ScratchPlace::kMemory);
  fs::path folder = scratch.path() / "many";
  fs::create_directory(folder);
  constexpr const char* kExtensions[] = {".txt", ".ini", ".bat", ".log"};
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int i = 0; i < kFiles; ++i) {
    std::string name = "f" + std::to_string(i) + kExtensions[i % 4];
    int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "foo\n", 4), 4);
    close(fd);
  }
  close(dir);

  ProcessOutcome outcome = RunFolder(folder, {"--no-backup"});
  ASSERT_TRUE(outcome.exited && outcome.exit_code == 0) << outcome.err;
  EXPECT_EQ(SummaryCounts(outcome.out),
            (std::vector<std::uint64_t>{kFiles / 4, kFiles / 4, kFiles / 4, kFiles / 4 * 3}))
      << outcome.out;
  int rewritten = 0, untouched = 0, other = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::string bytes = ReadBytes(entry.path());
    bool masked = entry.path().extension() != ".log";
    if (masked && bytes == "bar\r\n") {
      ++rewritten;
    } else if (!masked && bytes == "foo\n") {
      ++untouched;
    } else {
      ++other;
    }
  }
  EXPECT_EQ(rewritten, kFiles / 4 * 3);
  EXPECT_EQ(untouched, kFiles / 4);
  EXPECT_EQ(other, 0);
}

// Builds a chain of `depth` folders named `name` below `root`, each with a
// file "f.txt" holding "foo", by descriptors, so that depth is no limit.
void BuildChain(const fs::path& root, const std::string& name, int depth) {
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  for (int level = 0; level < depth; ++level) {
    ASSERT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    ASSERT_GE(next, 0);
    dir = next;
    int fd = openat(dir, "f.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "foo\n", 4), 4);
    close(fd);
  }
  close(dir);
}

// The file of each level, read by descriptors as well.
std::vector<std::string> ReadChain(const fs::path& root, const std::string& name, int depth) {
  std::vector<std::string> contents;
  int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int level = 0; level < depth; ++level) {
    int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(dir);
    dir = next;
    int fd = openat(dir, "f.txt", O_RDONLY);
    char buffer[16];
    ssize_t got = read(fd, buffer, sizeof buffer);
    close(fd);
    contents.emplace_back(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  close(dir);
  return contents;
}

// Deep trees are walked to the bottom, every level rewritten and no folder
// reported missing. Past the host's longest path (PATH_MAX bytes with the
// closing NUL) no call can name a folder or file by its path; a run reaches
// every folder from its parent's handle, so the depth of a tree is no limit.
TEST(BadInput, DeepTreesAreRewrittenToTheBottom) {
  struct Case {
    const char* scratch_name;
    int depth;
    std::string folder_name;
    bool past_longest_path;
  };
  const Case cases[] = {
      {"deep", 200, "d", false},
      {"deeper", 80, std::string(60, 'x'), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scratch_name);
    ScratchFolder scratch(c.scratch_name);
    BuildChain(scratch.path(), c.folder_name, c.depth);
    if (c.past_longest_path) {
      ASSERT_GT(scratch.path().string().size() + c.depth * (c.folder_name.size() + 1),
                static_cast<std::size_t>(PATH_MAX));
    }
    ProcessOutcome outcome = RunFolder(scratch.path(), {"--subfolders", "--no-backup"});
    ASSERT_TRUE(outcome.exited && outcome.exit_code == 0) << outcome.err;
    const auto depth = static_cast<std::uint64_t>(c.depth);
    EXPECT_EQ(SummaryCounts(outcome.out), (std::vector<std::uint64_t>{depth, 0, 0, depth}));
    EXPECT_EQ(CountLines(outcome.err, kMissingFolderUtf8), 0) << outcome.err;
    std::vector<std::string> contents = ReadChain(scratch.path(), c.folder_name, c.depth);
    for (int level = 0; level < c.depth; ++level) {
      EXPECT_EQ(contents[level], "bar\r\n") << "level " << level + 1;
    }
  }
}

// A process whose hard limit of open files is 256, far below what a run
// holds at its widest on a usual desktop: the run shares out what there is and
// completes, backups and all.
TEST(BadInput, ARunUnderAHardLimitOf256OpenFilesCompletes) {
  ScratchFolder scratch("nofile");
  constexpr int kFolders = 4;
  constexpr int kPerFolder = 600;
  for (int folder = 0; folder < kFolders; ++folder) {
    fs::create_directories(scratch.path() / ("d" + std::to_string(folder)));
    for (int i = 0; i < kPerFolder; ++i) {
      // Half CR LF (backups as second names), half LF (copied backups).
      WriteBytes(
          scratch.path() / ("d" + std::to_string(folder)) / ("f" + std::to_string(i) + ".txt"),
          i % 2 == 0 ? "foo\r\n" : "foo\n");
    }
  }
  std::string command = "ulimit -Sn 256 && ulimit -Hn 256 && exec \"$0\" \"$@\"";
  ProcessOutcome outcome =
      RunProcess({"/bin/sh", "-c", command, RunFolderProgram(), "--no-undo", "--subfolders",
                  "--search", "foo", "--replace", "bar", scratch.path().string()});
  ASSERT_TRUE(outcome.exited && outcome.exit_code == 0) << outcome.err;
  constexpr std::uint64_t kFiles = kFolders * kPerFolder;
  EXPECT_EQ(SummaryCounts(outcome.out), (std::vector<std::uint64_t>{kFiles, 0, 0, kFiles}));
  for (int folder = 0; folder < kFolders; ++folder) {
    const fs::path dir = scratch.path() / ("d" + std::to_string(folder));
    for (int i = 0; i < kPerFolder; i += 97) {
      const std::string name = "f" + std::to_string(i) + ".txt";
      EXPECT_EQ(ReadBytes(dir / name), "bar\r\n") << name;
      EXPECT_EQ(ReadBytes(dir / (name + std::string(kBackupSuffixUtf8))), "foo\r\n") << name;
    }
  }
}

TEST(BadInput, FileGoneOrNoLongerPlainBeforeItsRewriteIsPassedOver) {
  ScratchFolder scratch("gone");
  const fs::path& root = scratch.path();
  // What the scan saw as "a.txt" is gone by the time of the rewrite.
  testing::TestRun run(testing::FooToBar(root.string()));
  EXPECT_EQ(run.Rewrite((root / "a.txt").string()), 0u);
  EXPECT_TRUE(fs::is_empty(root));
  // ... or has become a FIFO (opening it for reading would hang), a link to
  // a file elsewhere, or a folder.
  ASSERT_EQ(mkfifo((root / "fifo.txt").c_str(), 0644), 0);
  fs::path outside = root / "outside.dat";
  WriteBytes(outside, "foo\n");
  fs::create_symlink(outside, root / "link.txt");
  fs::create_directory(root / "folder.txt");
  for (const char* name : {"fifo.txt", "link.txt", "folder.txt"}) {
    EXPECT_EQ(run.Rewrite((root / name).string()), 0u) << name;
  }
  EXPECT_EQ(ReadBytes(outside), "foo\n");
  EXPECT_TRUE(fs::is_symlink(root / "link.txt"));
  EXPECT_TRUE(fs::is_fifo(root / "fifo.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 4);
}

// Runs over files that another process keeps moving away and back, and swaps
// for links to a file outside the tree and for FIFOs. Every run must end, on
// its own, either normally or with one of the three file errors; the file
// outside is never written through a link; every file holds its old or its
// new bytes.
TEST(BadInput, FilesVanishingAndChangingDuringRunsNeverHangOrLeak) {
  constexpr int kFiles = 400;
  constexpr int kRuns = 40;
  ScratchFolder scratch("race", ScratchPlace::kMemory);
  fs::path tree = scratch.path() / "tree";
  fs::create_directory(tree);
  fs::path outside = scratch.path() / "outside.dat";
  const std::string kOld = "foo\nfoo\n", kNew = "bar\r\nbar\r\n";
  WriteBytes(outside, kOld);
  for (int i = 0; i < kFiles; ++i) WriteBytes(tree / ("f" + std::to_string(i) + ".txt"), kOld);

  std::atomic<bool> stop = false;
  std::atomic<int> mutations = 0;
  std::thread mutator([&] {
    std::mt19937 random(7);
    while (!stop) {
      fs::path file = tree / ("f" + std::to_string(random() % kFiles) + ".txt");
      fs::path away = file.string() + ".away";
      fs::path swap = file.string() + ".swap";
      if (rename(file.c_str(), away.c_str()) != 0) continue;
      ++mutations;
      switch (random() % 3) {
        case 0:
          break;  // simply gone for a moment
        case 1:
          if (symlink(outside.c_str(), swap.c_str()) == 0) rename(swap.c_str(), file.c_str());
          break;
        case 2:
          if (mkfifo(swap.c_str(), 0644) == 0) rename(swap.c_str(), file.c_str());
          break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % 300));
      rename(away.c_str(), file.c_str());
    }
  });
  int ended_with_error = 0;
  for (int run = 0; run < kRuns; ++run) {
    ProcessOutcome outcome = RunProcess({RunFolderProgram(), "--no-undo", "--search", "foo",
                                         "--replace", "bar", "--no-backup", tree.string()},
                                        std::chrono::seconds(60));
    EXPECT_FALSE(outcome.timed_out);
    ASSERT_TRUE(outcome.exited) << "signal " << outcome.signal;
    if (outcome.exit_code == 0) continue;
    ++ended_with_error;
    EXPECT_EQ(outcome.exit_code, 1);
    bool file_error = false;
    for (const char* head :
         {"无法打开文件", "无法创建文件", "写入文件失败", "文件在替换期间被改动"}) {
      file_error = file_error || outcome.err.starts_with(head + (" \"" + tree.string()));
    }
    EXPECT_TRUE(file_error) << outcome.err;
  }
  stop = true;
  mutator.join();
  EXPECT_EQ(ReadBytes(outside), kOld);
  for (const auto& entry : fs::directory_iterator(tree)) {
    std::string name = entry.path().filename().string();
    // Every run ended by itself, so each removed what it made.
    if (IsReplacementTempName(name)) {
      ADD_FAILURE() << name << " left behind";
      continue;
    }
    if (entry.is_symlink() || entry.is_fifo()) {
      ADD_FAILURE() << name << " left swapped";
      continue;
    }
    std::string bytes = ReadBytes(entry.path());
    EXPECT_TRUE(bytes == kOld || bytes == kNew) << name;
  }
  std::printf("%d of %d runs ended with a file error; %d files moved away or swapped meanwhile\n",
              ended_with_error, kRuns, mutations.load());
  EXPECT_GT(mutations, kRuns);
}

// Root passes over read and search rights, so what a folder without them
// does to a run depends on who runs it. The read-only attribute is the owner
// write bit: a folder of mode 000 is read-only and so never listed, for
// anyone. A folder without read or search right but with its write bit
// (0300, 0600) is listed; root then reads it like any other, while another
// user gets nothing from it: it cannot be read (0300), or its entries cannot
// be examined (0600), and either way the run goes on without an error.
struct PermissionTree {
  fs::path root;
  void Build() {
    WriteBytes(root / "top.txt", "foo\n");
    for (const char* folder : {"no_read", "no_search", "none"}) {
      fs::create_directory(root / folder);
      WriteBytes(root / folder / "a.txt", "foo\n");
    }
    fs::create_directory(root / "no_read" / "below");
    WriteBytes(root / "no_read" / "below" / "b.txt", "foo\n");
    chmod((root / "no_read").c_str(), 0300);
    chmod((root / "no_search").c_str(), 0600);
    chmod((root / "none").c_str(), 0000);
  }
  // Whether each file was rewritten, read as root so that every one can be.
  std::string Rewritten() const {
    std::string result;
    for (const char* file :
         {"top.txt", "no_read/a.txt", "no_read/below/b.txt", "no_search/a.txt", "none/a.txt"}) {
      result += std::string(file) + (ReadBytes(root / file) == "bar\r\n" ? "=new " : "=old ");
    }
    return result;
  }
};

TEST(BadInput, SubfoldersWithoutReadOrSearchRightAsRoot) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  ScratchFolder scratch("perm-root");
  PermissionTree tree{scratch.path()};
  tree.Build();
  ProcessOutcome outcome = RunFolder(scratch.path(), {"--subfolders", "--no-backup"});
  ASSERT_TRUE(outcome.exited && outcome.exit_code == 0) << outcome.err;
  EXPECT_EQ(SummaryCounts(outcome.out), (std::vector<std::uint64_t>{4, 0, 0, 4}));
  EXPECT_EQ(
      tree.Rewritten(),
      "top.txt=new no_read/a.txt=new no_read/below/b.txt=new no_search/a.txt=new none/a.txt=old ");
}

void RunUnprivileged(int report, void* raw_root) {
  const fs::path& root = *static_cast<fs::path*>(raw_root);
  constexpr uid_t kNobody = 65534;
  if (geteuid() == 0 &&
      (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    [[maybe_unused]] ssize_t written = write(report, "cannot drop root", 16);
    return;
  }
  struct NoNotices final : RunNotices {
    void ReportMissingFolder() override { ++missing; }
    int missing = 0;
  } notices;
  RunSettings settings{.SearchText = "foo",
                       .ReplaceText = "bar",
                       .FolderPath = root.string(),
                       .KeepBackup = false,
                       .IncludeSubfolders = true};
  std::string result;
  try {
    RunContext run(Env::Default(), settings, notices);
    RunReplaceAll(run);
    result = "counts " + std::to_string(run.tallies().TxtCount) + " " +
             std::to_string(run.tallies().ReplaceCount) + " missing " +
             std::to_string(notices.missing);
  } catch (const std::exception& error) {
    result = std::string("error ") + error.what();
  }
  [[maybe_unused]] ssize_t written = write(report, result.data(), result.size());
}

TEST(BadInput, SubfoldersWithoutReadOrSearchRightAsAnotherUser) {
  ScratchFolder scratch("perm-user");
  PermissionTree tree{scratch.path()};
  tree.Build();
  if (geteuid() == 0) {
    // The tree belongs to the user the child becomes.
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
      ASSERT_EQ(lchown(entry.path().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(chown(scratch.path().c_str(), 65534, 65534), 0);
  }
  fs::path root = scratch.path();
  std::string report = RunInChild(RunUnprivileged, &root);
  EXPECT_EQ(report, "counts 1 1 missing 0");
  EXPECT_EQ(
      tree.Rewritten(),
      "top.txt=new no_read/a.txt=old no_read/below/b.txt=old no_search/a.txt=old none/a.txt=old ");
}

// A lead byte at the very end of a line has no second byte: the line break
// after it is still a break, the lead byte is a character of its own, and the
// next line starts fresh. Inside a line the same lead byte takes the next
// byte, so "foo" behind it does not begin on a character boundary.
TEST(BadInput, UnpairedLeadByteAtTheEndOfALine) {
  ScratchFolder scratch("lead");
  fs::path file = scratch.path() / "a.txt";
  WriteBytes(file,
             "ab\x81\r\nfoo\x81\nx\x81"
             "foo\r\n\xFE");
  ProcessOutcome outcome = RunFolder(scratch.path(), {});
  ASSERT_TRUE(outcome.exited && outcome.exit_code == 0) << outcome.err;
  EXPECT_EQ(SummaryCounts(outcome.out), (std::vector<std::uint64_t>{1, 0, 0, 1}));
  EXPECT_EQ(ReadBytes(file),
            "ab\x81\r\nbar\x81\r\nx\x81"
            "foo\r\n\xFE\r\n");
  EXPECT_EQ(ReadBytes(file.string() + std::string(kBackupSuffixUtf8)),
            "ab\x81\r\nfoo\x81\r\nx\x81"
            "foo\r\n\xFE\r\n");
}

}  // namespace
}  // namespace quillane::proof
