// Runs over the in-memory Env: where a run stops, what it leaves behind, and
// what it never touches, with faults injected at every step of a rewrite.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "platform/file_error.h"
#include "platform/mem_env.h"
#include "replace/replace_run.h"
#include "tests/support/recording_notices.h"
#include "tests/support/tallied_run.h"
#include "tests/support/test_run.h"

namespace quillane {
namespace {

using Operation = FaultEnv::Operation;
using testing::CountingNotices;
using testing::FooToBar;

constexpr int kFiles = 6;

// Named so that the file system's order is the order of `i`.
Text FileName(int i) {
  std::string number = std::to_string(i);
  return "/m/top/f" + std::string(4 - number.size(), '0') + number + ".txt";
}

class RunInMemoryTest : public ::testing::Test {
 protected:
  RunEnd Run(const RunSettings& settings, RunObserver* observer = nullptr) {
    RunContext run(*faults_, settings, notices_, observer);
    return testing::RunKeepingTallies(run, tallies_);
  }

  void WriteFiles(TextView bytes = "foo\n") {
    for (int i = 0; i < kFiles; ++i) env_->WriteFile(FileName(i), bytes);
  }

  std::unique_ptr<MemEnv> env_ = std::make_unique<MemEnv>();
  std::unique_ptr<FaultEnv> faults_ = std::make_unique<FaultEnv>(*env_);
  CountingNotices notices_;
  RunTallies tallies_;  // the last run's, also when it threw
};

TEST_F(RunInMemoryTest, AnEmptyOrMissingFolderIsNeverEnumerated) {
  env_->WriteFile("/m/a.txt", "foo\n");
  for (const Text& folder : {Text(), Text("/m/absent"), Text("/m/a.txt")}) {
    CountingNotices notices;
    RunSettings settings = FooToBar(folder);
    settings.IncludeSubfolders = true;
    RunContext run(*env_, settings, notices);
    EXPECT_EQ(RunReplaceAll(run), RunEnd::kFinished);
    EXPECT_EQ(notices.missing_folders, 3) << folder;
  }
  EXPECT_TRUE(env_->EnumeratedPatterns().empty());
  EXPECT_EQ(env_->FileBytes("/m/a.txt"), "foo\n");
  EXPECT_TRUE(env_->CommittedPaths().empty());
}

// When a fault strikes: while the file is read and written, when it is put
// in place, or when its batch is made durable (then no file of the batch can
// be trusted to be on disk, and none of them is put in place).
enum class Stage { kRewrite, kCommit, kFlush };

struct FaultCase {
  const char* name;
  Operation operation;
  FileErrorKind kind;
  bool backup_fails;  // the fault hits the backup rather than the file
  Stage stage;
  friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class RunFaultTest : public RunInMemoryTest, public ::testing::WithParamInterface<FaultCase> {};

// Whatever step of file k fails, the files before it are new (unless the
// flush of their batch failed), it and the files after it are old, backups
// exist only of files before it (and of the batch's other files, when a
// file failed after the backups were put in place), each holding its file's
// old lines and never the file itself under a second name, and nothing
// temporary stays.
TEST_P(RunFaultTest, StopsAtTheFailingFileInEnumerationOrder) {
  const FaultCase& c = GetParam();
  // CR LF lines are their backup's bytes already: the backup is then the old
  // file under a second name.
  for (const Text& old_bytes : {Text("foo\n"), Text("foo\r\n")}) {
    const bool second_names = old_bytes.ends_with("\r\n");
    // A backup under a second name writes nothing that could fail.
    if (second_names && c.backup_fails && c.operation == Operation::kWrite) continue;
    for (int k : {0, 2, kFiles - 1}) {
      env_ = std::make_unique<MemEnv>();
      faults_ = std::make_unique<FaultEnv>(*env_);
      if (second_names) env_->GiveSecondNames();
      WriteFiles(old_bytes);
      // A flush is of a whole folder's files at once.
      const Text failing = c.stage == Stage::kFlush ? Text("/m/top")
                           : c.backup_fails         ? FileName(k) + Text(kBackupSuffix)
                                                    : FileName(k);
      faults_->FailOn(c.operation, failing);
      try {
        Run(FooToBar("/m/top"));
        ADD_FAILURE() << "no error at file " << k;
      } catch (const FileError& error) {
        EXPECT_EQ(error.kind(), c.kind) << k;
        EXPECT_EQ(error.path(), failing) << k;
      }
      const int first_old = c.stage == Stage::kFlush ? 0 : k;
      // A batch's backups go in place before its files: when a file's commit
      // fails, every backup of the batch (here the run's six files) is in place.
      const int backups = c.stage == Stage::kCommit && !c.backup_fails ? kFiles : first_old;
      std::shared_ptr<Folder> top = env_->OpenFolder("/m/top");
      for (int i = 0; i < kFiles; ++i) {
        const Text backup = FileName(i) + Text(kBackupSuffix);
        EXPECT_EQ(env_->FileBytes(FileName(i)), i < first_old ? "bar\r\n" : old_bytes)
            << i << " of " << k;
        EXPECT_EQ(env_->Exists(backup), i < backups) << i << " of " << k;
        if (i < backups) {
          EXPECT_EQ(env_->FileBytes(backup), "foo\r\n") << i << " of " << k;
        }
        const Text name = FileName(i).substr(std::string_view("/m/top/").size());
        EXPECT_FALSE(top->AreOneFile(name, name + Text(kBackupSuffix)))
            << i << " of " << k << ": the backup is the live file";
      }
      EXPECT_FALSE(env_->HasTemporaries()) << k;
      EXPECT_GE(tallies_.TxtCount, static_cast<std::uint64_t>(k + 1))
          << "counted up to the failure";
      if (c.stage == Stage::kRewrite) {
        EXPECT_EQ(tallies_.TxtCount, static_cast<std::uint64_t>(k + 1));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RunFaultTest,
    ::testing::Values(
        FaultCase{"Open", Operation::kOpen, FileErrorKind::kCannotOpen, false, Stage::kRewrite},
        FaultCase{"Read", Operation::kRead, FileErrorKind::kReadFailed, false, Stage::kRewrite},
        FaultCase{"Create", Operation::kCreate, FileErrorKind::kCannotCreate, false,
                  Stage::kRewrite},
        FaultCase{"Write", Operation::kWrite, FileErrorKind::kWriteFailed, false, Stage::kRewrite},
        FaultCase{"Commit", Operation::kCommit, FileErrorKind::kCannotCreate, false,
                  Stage::kCommit},
        FaultCase{"MakeDurable", Operation::kMakeDurable, FileErrorKind::kWriteFailed, false,
                  Stage::kFlush},
        FaultCase{"CreateBackup", Operation::kCreate, FileErrorKind::kCannotCreate, true,
                  Stage::kRewrite},
        FaultCase{"WriteBackup", Operation::kWrite, FileErrorKind::kWriteFailed, true,
                  Stage::kRewrite},
        FaultCase{"CommitBackup", Operation::kCommit, FileErrorKind::kCannotCreate, true,
                  Stage::kCommit}),
    [](const auto& test) { return std::string(test.param.name); });

// A file that opened but could not be read to its end says so, not that it
// could not be opened.
TEST_F(RunInMemoryTest, AReadErrorIsReportedAsOne) {
  WriteFiles();
  faults_->FailOn(Operation::kRead, FileName(1));
  try {
    Run(FooToBar("/m/top"));
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kReadFailed);
    // 读取文件失败, then the path
    EXPECT_TRUE(error.message().starts_with("\xB6\xC1\xC8\xA1\xCE\xC4\xBC\xFE\xCA\xA7\xB0\xDC \"" +
                                            FileName(1) + "\""))
        << error.message();
  }
}

// A file that fails stops the run with its own error, even when putting in
// place what came before it fails as well: either the commit of the file
// just before it, or the flush that makes those renames durable.
struct LaterFaultCase {
  const char* name;
  Operation operation;
  int files_new;  // of those before the failing read
  friend void PrintTo(const LaterFaultCase& c, std::ostream* os) { *os << c.name; }
};

class ErrorPrecedenceTest : public RunInMemoryTest,
                            public ::testing::WithParamInterface<LaterFaultCase> {};

TEST_P(ErrorPrecedenceTest, TheFailingFilesErrorWinsOverALaterFailure) {
  const LaterFaultCase& c = GetParam();
  constexpr int kFailingRead = 2;
  WriteFiles();
  faults_->FailOn(Operation::kRead, FileName(kFailingRead));
  // The second fault is armed when the file just before the failing one is
  // put in place, the last step before the run stops.
  const Text last_before = FileName(kFailingRead - 1);
  faults_->SetBeforeCommit([&](TextView path) {
    if (path != last_before) return;
    faults_->FailOn(c.operation,
                    c.operation == Operation::kMakeDurable ? Text("/m/top") : last_before);
  });
  try {
    Run(FooToBar("/m/top"));
    ADD_FAILURE() << "no error";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kReadFailed) << error.message();
    EXPECT_EQ(error.path(), FileName(kFailingRead)) << error.message();
  }
  for (int i = 0; i < kFiles; ++i) {
    EXPECT_EQ(env_->FileBytes(FileName(i)), i < c.files_new ? "bar\r\n" : "foo\n") << i;
  }
  EXPECT_FALSE(env_->HasTemporaries());
}

INSTANTIATE_TEST_SUITE_P(LaterFaults, ErrorPrecedenceTest,
                         ::testing::Values(LaterFaultCase{"CommitBefore", Operation::kCommit, 1},
                                           LaterFaultCase{"FlushOfRenames", Operation::kMakeDurable,
                                                          2}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(RunInMemoryTest, AFileChangedBeforeItsCommitKeepsTheOtherProgramsChange) {
  WriteFiles();
  const Text changed = FileName(3);
  faults_->SetBeforeCommit([&](TextView path) {
    if (path == changed) env_->WriteFile(changed, "saved by an editor\n");
  });
  try {
    Run(FooToBar("/m/top"));
    FAIL() << "the change went unnoticed";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kChanged);
    EXPECT_EQ(error.path(), changed);
  }
  EXPECT_EQ(env_->FileBytes(changed), "saved by an editor\n");
  EXPECT_EQ(env_->FileBytes(FileName(2)), "bar\r\n");
  EXPECT_EQ(env_->FileBytes(FileName(4)), "foo\n");
  EXPECT_FALSE(env_->HasTemporaries());
}

TEST_F(RunInMemoryTest, ABackupGetsTheFilesRightsNeverWiderOnes) {
  env_->WriteFile("/m/top/secret.txt", "foo\n");
  env_->SetPermissionBits("/m/top/secret.txt", 0600);
  env_->WriteFile("/m/top/secret.txt" + Text(kBackupSuffix), "older\r\n");
  env_->SetPermissionBits("/m/top/secret.txt" + Text(kBackupSuffix), 0644);
  Run(FooToBar("/m/top"));
  EXPECT_EQ(env_->FileBytes("/m/top/secret.txt" + Text(kBackupSuffix)), "foo\r\n");
  EXPECT_EQ(env_->PermissionBits("/m/top/secret.txt" + Text(kBackupSuffix)), 0600u);
  EXPECT_EQ(env_->PermissionBits("/m/top/secret.txt"), 0600u);
}

// Cancels the run once it has handed `after` files to the rewrite.
class CancelAfter final : public RunObserver {
 public:
  explicit CancelAfter(std::uint64_t after) : after_(after) {}
  void Bind(RunContext& run) { run_ = &run; }
  void OnFileDone(std::uint64_t files_done, TextView folder) override {
    seen_.emplace_back(folder);
    if (files_done == after_) run_->Cancel();
  }
  const std::vector<Text>& seen() const { return seen_; }

 private:
  std::uint64_t after_;
  RunContext* run_ = nullptr;
  std::vector<Text> seen_;
};

TEST_F(RunInMemoryTest, ACancelStopsAfterTheFilesInHandAndKeepsWhatWasDone) {
  constexpr int kMany = 300;
  for (int i = 0; i < kMany; ++i) env_->WriteFile(FileName(i), "foo\n");
  env_->WriteFile("/m/top/sub/later.txt", "foo\n");
  RunSettings settings = FooToBar("/m/top");
  settings.IncludeSubfolders = true;
  CancelAfter observer(2);
  RunContext run(*env_, settings, notices_, &observer);
  observer.Bind(run);
  EXPECT_EQ(RunReplaceAll(run), RunEnd::kCancelled);

  // The files done form a prefix of the run's order: the two before the
  // cancel, and those that were in hand then.
  int done = 0;
  while (done < kMany && env_->FileBytes(FileName(done)) == "bar\r\n") ++done;
  EXPECT_GE(done, 2);
  EXPECT_LT(done, kMany);
  for (int i = done; i < kMany; ++i) ASSERT_EQ(env_->FileBytes(FileName(i)), "foo\n") << i;
  EXPECT_EQ(env_->FileBytes("/m/top/sub/later.txt"), "foo\n");
  EXPECT_FALSE(env_->HasTemporaries());
  EXPECT_EQ(observer.seen().size(), static_cast<std::size_t>(done));
  EXPECT_EQ(observer.seen().front(), "/m/top");
  EXPECT_EQ(run.tallies().TxtCount, static_cast<std::uint64_t>(done));
  EXPECT_EQ(run.tallies().ReplaceCount, static_cast<std::uint64_t>(done));
}

TEST_F(RunInMemoryTest, AReadOnlyFileStopsTheRunWhetherOrNotItWouldChange) {
  for (const char* bytes : {"foo\n", "nothing\r\n"}) {
    env_ = std::make_unique<MemEnv>();
    faults_ = std::make_unique<FaultEnv>(*env_);
    env_->WriteFile("/m/top/a.txt", "foo\n");
    env_->WriteFile("/m/top/b.txt", bytes, kAttrReadOnly);
    env_->WriteFile("/m/top/c.txt", "foo\n");
    EXPECT_THROW(Run(FooToBar("/m/top")), FileError) << bytes;
    EXPECT_EQ(env_->FileBytes("/m/top/a.txt"), "bar\r\n");
    EXPECT_EQ(env_->FileBytes("/m/top/b.txt"), bytes);
    EXPECT_EQ(env_->FileBytes("/m/top/c.txt"), "foo\n");
  }
}

}  // namespace
}  // namespace quillane
