#include "replace/replacement_batch.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_error.h"

namespace quillane {
namespace {

// Records, in one journal, what the batch asks of the environment and of each
// replacement.
using Journal = std::vector<std::string>;

class RecordingReplacement final : public FileReplacement {
 public:
  RecordingReplacement(Journal& journal, std::string name, bool commit_fails = false,
                       ReplacementRole role = ReplacementRole::kNewVersion)
      : journal_(journal), name_(std::move(name)), commit_fails_(commit_fails), role_(role) {}
  ReplacementRole Role() const override { return role_; }
  ~RecordingReplacement() override {
    if (!committed_) journal_.push_back("discard " + name_);
  }
  void Append(TextView) override {}
  void Close() override { journal_.push_back("close " + name_); }
  void Commit() override {
    if (commit_fails_) throw FileError(FileErrorKind::kCannotCreate, name_, "refused");
    journal_.push_back("commit " + name_);
    committed_ = true;
  }

 private:
  Journal& journal_;
  std::string name_;
  bool commit_fails_;
  ReplacementRole role_;
  bool committed_ = false;
};

std::logic_error NotUsedByTheBatch() { return std::logic_error("not used by the batch"); }

// A folder that only has a name: the batch asks nothing else of it.
class NamedFolder final : public Folder {
 public:
  explicit NamedFolder(Text path) : path_(std::move(path)) {}
  const Text& Path() const override { return path_; }
  std::vector<Text> ListNames(TextView) override { throw NotUsedByTheBatch(); }
  std::vector<DirEntry> ListSubfolders() override { throw NotUsedByTheBatch(); }
  std::shared_ptr<Folder> OpenSubfolder(const DirEntry&, TextView) override {
    throw NotUsedByTheBatch();
  }
  std::unique_ptr<FileSource> OpenSource(TextView) override { throw NotUsedByTheBatch(); }
  void CheckReplaceable(TextView, const FileSource*) override { throw NotUsedByTheBatch(); }
  bool MayCreateEntries() override { throw NotUsedByTheBatch(); }
  std::unique_ptr<FileReplacement> BeginReplacement(TextView, const FileSource&,
                                                    ReplacementRole) override {
    throw NotUsedByTheBatch();
  }
  std::unique_ptr<FileReplacement> BeginSecondName(TextView, TextView, const FileSource&) override {
    throw NotUsedByTheBatch();
  }
  void RemoveAbandonedTemporaries() override { throw NotUsedByTheBatch(); }

 private:
  Text path_;
};

class RecordingEnv final : public Env {
 public:
  explicit RecordingEnv(Journal& journal) : journal_(journal) {}
  void MakeDurable(const std::vector<const Folder*>& folders) override {
    std::string entry = "durable";
    for (const Folder* folder : folders) entry += " " + folder->Path();
    journal_.push_back(entry);
  }
  std::shared_ptr<Folder> OpenFolder(TextView) override { throw NotUsedByTheBatch(); }

 private:
  Journal& journal_;
};

class ReplacementBatchTest : public ::testing::Test {
 protected:
  void Add(ReplacementBatch& batch, const std::string& name, bool commit_fails = false,
           const std::shared_ptr<Folder>& folder = nullptr) {
    batch.Add(std::make_unique<RecordingReplacement>(journal_, name, commit_fails),
              folder ? folder : folder_);
  }

  Journal journal_;
  RecordingEnv env_{journal_};
  std::shared_ptr<Folder> folder_ = std::make_shared<NamedFolder>("d");
};

TEST_F(ReplacementBatchTest, EverythingIsDurableBeforeTheFirstCommitAndCommitsInOrder) {
  ReplacementBatch batch(env_);
  auto other = std::make_shared<NamedFolder>("e");
  Add(batch, "a.txt备份");
  Add(batch, "a.txt");
  Add(batch, "b.ini", false, other);
  batch.CommitAll();
  // One flush for each folder, however many files wait there.
  EXPECT_EQ(journal_, (Journal{"close a.txt备份", "close a.txt", "close b.ini", "durable d e",
                               "commit a.txt备份", "commit a.txt", "commit b.ini"}));
  journal_.clear();
  batch.CommitAll();  // nothing waits: no flush at all
  EXPECT_TRUE(journal_.empty());
}

// On a file system that writes names in any order, a file's new version
// must not be on disk while its backup's name is not: the backups go in
// place first, behind a barrier of their own, and the last names are made
// durable before the run reports.
TEST_F(ReplacementBatchTest, BackupsAreDurableInPlaceBeforeAnyFileTakesItsNewVersion) {
  ReplacementBatch batch(env_);
  auto other = std::make_shared<NamedFolder>("e");
  auto add = [&](const std::string& name, ReplacementRole role, bool commit_fails,
                 const std::shared_ptr<Folder>& folder) {
    batch.Add(std::make_unique<RecordingReplacement>(journal_, name, commit_fails, role), folder);
  };
  add("a.bak", ReplacementRole::kBackup, false, folder_);
  add("a", ReplacementRole::kNewVersion, false, folder_);
  add("b", ReplacementRole::kNewVersion, false, other);
  add("c.bak", ReplacementRole::kBackup, false, other);
  add("c", ReplacementRole::kNewVersion, false, other);
  batch.CommitAll();
  batch.MakeRenamesDurable();
  EXPECT_EQ(std::vector<std::string>(journal_.begin() + 5, journal_.end()),
            (Journal{"durable d e", "commit a.bak", "commit c.bak", "durable d e", "commit a",
                     "commit b", "commit c", "durable d e"}));
  journal_.clear();
  batch.MakeRenamesDurable();  // nothing new in place: no flush
  EXPECT_TRUE(journal_.empty());

  // A backup that fails is its file's error: the files before it still go
  // in place, those from it on are discarded.
  add("d.bak", ReplacementRole::kBackup, false, folder_);
  add("d", ReplacementRole::kNewVersion, false, folder_);
  add("f.bak", ReplacementRole::kBackup, true, folder_);
  add("f", ReplacementRole::kNewVersion, false, folder_);
  journal_.clear();
  EXPECT_THROW(batch.CommitAll(), FileError);
  EXPECT_EQ(journal_, (Journal{"durable d", "commit d.bak", "durable d", "commit d",
                               "discard f.bak", "discard f"}));
}

TEST_F(ReplacementBatchTest, AFailedCommitDiscardsWhatComesAfterIt) {
  ReplacementBatch batch(env_);
  Add(batch, "one");
  Add(batch, "two", /*commit_fails=*/true);
  Add(batch, "three");
  EXPECT_THROW(batch.CommitAll(), FileError);
  EXPECT_EQ(std::vector<std::string>(journal_.begin() + 4, journal_.end()),
            (Journal{"commit one", "discard two", "discard three"}));
}

TEST_F(ReplacementBatchTest, WhatWaitsWhenTheBatchEndsIsDiscarded) {
  {
    ReplacementBatch batch(env_);
    Add(batch, "left");
  }
  EXPECT_EQ(journal_, (Journal{"close left", "discard left"}));
}

TEST_F(ReplacementBatchTest, CommitsByItselfWhenFull) {
  ReplacementBatch batch(env_);
  for (std::size_t i = 0; i < ReplacementBatch::kMaxWaiting; ++i) Add(batch, std::to_string(i));
  EXPECT_EQ(journal_.back(), "commit " + std::to_string(ReplacementBatch::kMaxWaiting - 1));
}

}  // namespace
}  // namespace quillane
