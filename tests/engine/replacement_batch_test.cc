#include "replace/replacement_batch.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/file_error.h"
#include "tests/support/commit_also_on_error.h"

namespace quillane {
namespace {

// Records, in one journal, what the batch asks of the environment and of each
// replacement.
using Journal = std::vector<std::string>;

class RecordingReplacement final : public FileReplacement {
 public:
  RecordingReplacement(Journal& journal, std::string name, bool commit_fails = false)
      : journal_(journal), name_(std::move(name)), commit_fails_(commit_fails) {}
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
  bool committed_ = false;
};

std::logic_error NotUsedByTheBatch() { return std::logic_error("not used by the batch"); }

// A folder that only has a name: the batch asks nothing else of it.
class NamedFolder final : public Folder {
 public:
  explicit NamedFolder(Text path) : path_(std::move(path)) {}
  const Text& Path() const override { return path_; }
  std::vector<DirEntry> FindEntries(TextView, std::uint32_t) override { throw NotUsedByTheBatch(); }
  std::shared_ptr<Folder> OpenSubfolder(const DirEntry&, TextView) override {
    throw NotUsedByTheBatch();
  }
  std::unique_ptr<FileSource> OpenSource(TextView) override { throw NotUsedByTheBatch(); }
  void CheckReplaceable(TextView) override { throw NotUsedByTheBatch(); }
  std::unique_ptr<FileReplacement> BeginReplacement(TextView, const FileSource&,
                                                    ReplacementRole) override {
    throw NotUsedByTheBatch();
  }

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

TEST_F(ReplacementBatchTest, WorkThatFailsStillCommitsWhatCameBefore) {
  ReplacementBatch batch(env_);
  EXPECT_THROW(CommitAlsoOnError(batch,
                                 [&] {
                                   Add(batch, "done");
                                   throw FileError(FileErrorKind::kCannotOpen, "next", "locked");
                                 }),
               FileError);
  EXPECT_EQ(journal_.back(), "commit done");
}

TEST_F(ReplacementBatchTest, TheErrorThatStoppedTheWorkWinsOverAFailingCommit) {
  ReplacementBatch batch(env_);
  try {
    CommitAlsoOnError(batch, [&] {
      Add(batch, "waiting", /*commit_fails=*/true);
      throw FileError(FileErrorKind::kCannotOpen, "next", "locked");
    });
    FAIL() << "no error passed on";
  } catch (const FileError& error) {
    EXPECT_EQ(error.kind(), FileErrorKind::kCannotOpen);
    EXPECT_EQ(error.path(), "next");
  }
}

}  // namespace
}  // namespace quillane
