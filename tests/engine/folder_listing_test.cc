// The host's shortcuts against the long ways they stand for: its shorter
// listings (Folder::FindNames, Folder::FindFolderEntries) against the full
// one, over every kind of entry a folder can hold; the check of a file as it
// was opened, or of a name by the folder's listing, against the check by
// name; a file's end told from a short read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/file_error.h"
#include "tests/support/temp_tree.h"

namespace quillane {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;

class FolderListingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.Write("plain.txt", "a");
    tree_.Write(".hidden.txt", "a");
    tree_.Write("readonly.txt", "a");
    fs::permissions(tree_.Path("readonly.txt"), fs::perms::owner_read);
    tree_.MakeFolder("folder.txt");
    tree_.MakeFolder(".hidden_folder");
    tree_.MakeFolder("readonly_folder");
    fs::permissions(tree_.Path("readonly_folder"), fs::perms::owner_read | fs::perms::owner_exec);
    fs::create_symlink("plain.txt", tree_.Path("file_link.txt"));
    fs::create_directory_symlink("folder.txt", tree_.Path("folder_link.txt"));
    fs::create_symlink("nowhere", tree_.Path("dangling.txt"));
    ASSERT_EQ(mkfifo(tree_.Path("fifo.txt").c_str(), 0600), 0);
    tree_.Write("other.ini", "a");
    folder_ = Env::Default().OpenFolder(tree_.TextPath());
    ASSERT_TRUE(folder_);
  }

  static std::vector<Text> Sorted(std::vector<Text> names) {
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::vector<Text> NamesOf(const std::vector<DirEntry>& entries) {
    std::vector<Text> names;
    for (const DirEntry& entry : entries) names.push_back(entry.Name);
    return Sorted(std::move(names));
  }

  TempTree tree_;
  std::shared_ptr<Folder> folder_;
};

TEST_F(FolderListingTest, FindNamesGivesTheNamesOfEveryEntryOfTheFullListing) {
  for (const char* mask : {"*.txt", "*.ini", "*.*", "*", "p*", "nothing*"}) {
    SCOPED_TRACE(mask);
    std::vector<Text> names = Sorted(folder_->FindNames(mask));
    EXPECT_EQ(names, NamesOf(folder_->FindEntries(mask, kAttrAnyFile)));
  }
  EXPECT_EQ(Sorted(folder_->FindNames("*.txt")),
            (std::vector<Text>{".hidden.txt", "dangling.txt", "fifo.txt", "file_link.txt",
                               "folder.txt", "folder_link.txt", "plain.txt", "readonly.txt"}));
}

TEST_F(FolderListingTest, FindFolderEntriesGivesTheFolderEntriesOfTheFullListing) {
  for (std::uint32_t requested : {std::uint32_t{kAttrDirectory}, std::uint32_t{kAttrAnyFile}}) {
    for (const char* mask : {"*.*", "*.txt", "*"}) {
      SCOPED_TRACE(::testing::Message() << mask << " requesting " << requested);
      std::vector<DirEntry> full = folder_->FindEntries(mask, requested | kAttrDirectory);
      std::erase_if(full,
                    [](const DirEntry& entry) { return (entry.Attributes & kAttrDirectory) == 0; });
      std::vector<DirEntry> folders = folder_->FindFolderEntries(mask, requested);
      ASSERT_EQ(NamesOf(folders), NamesOf(full));
      for (const DirEntry& entry : folders) {
        auto same = std::find_if(full.begin(), full.end(),
                                 [&](const DirEntry& other) { return other.Name == entry.Name; });
        EXPECT_EQ(entry.Attributes, same->Attributes) << entry.Name;
        EXPECT_EQ(entry.Id, same->Id) << entry.Name;
      }
    }
  }
  EXPECT_EQ(NamesOf(folder_->FindFolderEntries("*", kAttrAnyFile)),
            (std::vector<Text>{".", "..", ".hidden_folder", "folder.txt", "folder_link.txt",
                               "readonly_folder"}));
}

// The check of an opened file says what the check of its name says, for a
// file that may be replaced and for one that may not.
TEST_F(FolderListingTest, CheckingAFileAsOpenedAgreesWithCheckingItsName) {
  for (const char* name : {"plain.txt", "readonly.txt"}) {
    SCOPED_TRACE(name);
    std::unique_ptr<FileSource> source = folder_->OpenSource(name);
    ASSERT_TRUE(source);
    bool by_name = true;
    try {
      folder_->CheckReplaceable(name);
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      by_name = false;
    }
    bool as_opened = true;
    try {
      folder_->CheckReplaceableAsOpened(name, *source);
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      as_opened = false;
    }
    EXPECT_EQ(as_opened, by_name);
    EXPECT_EQ(by_name, std::string(name) == "plain.txt");
  }
}

// A name the folder's listing held is looked at as CheckReplaceable does; a
// name it did not hold is where nothing stood; before any listing, every
// name is looked up.
TEST_F(FolderListingTest, CheckingAsListedAgreesWithCheckingByName) {
  auto replaceable_as_listed = [&](const char* name) {
    try {
      folder_->CheckReplaceableAsListed(name);
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      return false;
    }
    return true;
  };
  EXPECT_FALSE(replaceable_as_listed("readonly.txt")) << "looked up before any listing";
  folder_->FindNames("*.ini");
  for (const char* name : {"readonly.txt", "folder.txt", "readonly_folder"}) {
    EXPECT_FALSE(replaceable_as_listed(name)) << name;
  }
  for (const char* name : {"plain.txt", "file_link.txt", "absent.txt"}) {
    EXPECT_TRUE(replaceable_as_listed(name)) << name;
  }
  EXPECT_FALSE(replaceable_as_listed("a/b")) << "not one entry's name";
}

// A source that stops asking once a short read reached the size the file
// was opened with still gives every byte, in pieces of any size, again after
// a rewind.
TEST_F(FolderListingTest, ASourceGivesEveryByteInPiecesOfAnySize) {
  const std::string bytes = "0123456789abcdefghij";
  tree_.Write("twenty.txt", bytes);
  std::unique_ptr<FileSource> source = folder_->OpenSource("twenty.txt");
  ASSERT_TRUE(source);
  for (std::size_t piece : {1, 3, 19, 20, 21, 4096}) {
    SCOPED_TRACE(piece);
    for (int pass = 0; pass < 2; ++pass) {
      source->Rewind();
      std::string read;
      std::vector<char> room(piece);
      for (std::size_t got; (got = source->Read(room.data(), piece)) > 0;) {
        read.append(room.data(), got);
      }
      EXPECT_EQ(read, bytes);
      EXPECT_EQ(source->Read(room.data(), piece), 0u);
    }
  }
  // Bytes written after the file was opened, past its size then, are read
  // too as long as no short read ended at that size.
  std::unique_ptr<FileSource> growing = folder_->OpenSource("twenty.txt");
  ASSERT_TRUE(growing);
  char first[5];
  ASSERT_EQ(growing->Read(first, sizeof first), sizeof first);
  tree_.Write("twenty.txt", bytes + "more");
  std::string rest;
  char room[64];
  for (std::size_t got; (got = growing->Read(room, sizeof room)) > 0;) rest.append(room, got);
  EXPECT_EQ(std::string(first, sizeof first) + rest, bytes + "more");
}

}  // namespace
}  // namespace quillane
