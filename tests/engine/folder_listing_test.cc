// The Linux folder's listings over every kind of entry a folder can hold:
// the names of a mask against the whole listing, and the subfolders with
// their attributes and identities; the check of a file as it was opened, and
// of a name by a preview's listing, against the check by name; a file's end
// told from a short read.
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
#include "platform/wildcard.h"
#include "replace/folder_listing.h"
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

TEST_F(FolderListingTest, ListNamesGivesTheNamesOfEveryKindOfEntryTheMaskMatches) {
  const std::vector<Text> every_name = folder_->ListNames("*");
  for (const char* mask : {"*.txt", "*.ini", "*.*", "*", "p*", "nothing*"}) {
    SCOPED_TRACE(mask);
    std::vector<Text> matching;
    for (const Text& name : every_name) {
      if (MatchesMask(mask, name)) matching.push_back(name);
    }
    EXPECT_EQ(folder_->ListNames(mask), matching) << "in the listing's order";
  }
  EXPECT_EQ(Sorted(folder_->ListNames("*.txt")),
            (std::vector<Text>{".hidden.txt", "dangling.txt", "fifo.txt", "file_link.txt",
                               "folder.txt", "folder_link.txt", "plain.txt", "readonly.txt"}));
}

TEST_F(FolderListingTest, ListSubfoldersGivesEveryFolderAndLinkToOneWithItsBitsAndId) {
  std::vector<DirEntry> folders = folder_->ListSubfolders();
  EXPECT_EQ(NamesOf(folders), (std::vector<Text>{".hidden_folder", "folder.txt", "folder_link.txt",
                                                 "readonly_folder"}));
  const struct {
    const char* name;
    std::uint32_t attributes;
  } expected[] = {
      {".hidden_folder", kAttrDirectory | kAttrHidden},
      {"folder.txt", kAttrDirectory},
      {"folder_link.txt", kAttrDirectory | kAttrReparsePoint},
      {"readonly_folder", kAttrDirectory | kAttrReadOnly},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.name);
    auto entry = std::find_if(folders.begin(), folders.end(),
                              [&](const DirEntry& listed) { return listed.Name == e.name; });
    ASSERT_NE(entry, folders.end());
    EXPECT_EQ(entry->Attributes, e.attributes);
    struct stat info;
    ASSERT_EQ(lstat(tree_.Path(e.name).c_str(), &info), 0);
    EXPECT_EQ(entry->Id, (FileId{static_cast<std::uint64_t>(info.st_dev),
                                 static_cast<std::uint64_t>(info.st_ino)}));
  }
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
      folder_->CheckReplaceable(name, source.get());
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      as_opened = false;
    }
    EXPECT_EQ(as_opened, by_name);
    EXPECT_EQ(by_name, std::string(name) == "plain.txt");
  }
}

// A preview looks up only the names its listing may have held: every name
// the check by name refuses is among them, a name in another case too; a
// name it did not hold is where nothing stood, which the check by name lets
// pass.
TEST_F(FolderListingTest, APreviewsListingHoldsEveryNameTheCheckByNameRefuses) {
  auto replaceable = [&](const char* name) {
    try {
      folder_->CheckReplaceable(name);
    } catch (const FileError& error) {
      EXPECT_EQ(error.kind(), FileErrorKind::kCannotCreate);
      return false;
    }
    return true;
  };
  const FolderListing listing(*folder_);
  for (const char* name : {"readonly.txt", "folder.txt", "readonly_folder"}) {
    EXPECT_TRUE(listing.MayHold(name)) << name;
    EXPECT_FALSE(replaceable(name)) << name;
  }
  for (const char* name : {"plain.txt", "file_link.txt"}) {
    EXPECT_TRUE(listing.MayHold(name)) << name;
    EXPECT_TRUE(replaceable(name)) << name;
  }
  EXPECT_TRUE(listing.MayHold("READONLY.TXT"));
  EXPECT_FALSE(listing.MayHold("absent.txt"));
  EXPECT_TRUE(replaceable("absent.txt"));
  EXPECT_FALSE(replaceable("a/b")) << "not one entry's name";
  EXPECT_EQ(listing.NamesMatching("*.ini"), folder_->ListNames("*.ini"));
  EXPECT_TRUE(listing.MayCreateEntries());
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
