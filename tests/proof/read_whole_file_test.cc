// A FileSource gives exactly the file's bytes whatever the size says: sizes
// around the reader's room, reads again after Rewind, and a file whose size
// says nothing of its contents (the kernel's files under /proc report 0).

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "platform/env.h"
#include "proof/proof_support.h"

namespace quillane::proof {
namespace {

// Every byte of `path`, read through its source in pieces of `piece` bytes.
std::unique_ptr<FileSource> OpenSourceAt(const fs::path& path) {
  std::shared_ptr<Folder> folder = Env::Default().OpenFolder(path.parent_path().string());
  return folder ? folder->OpenSource(path.filename().string()) : nullptr;
}

std::optional<Text> ReadThroughSource(const std::string& path, std::size_t piece) {
  std::unique_ptr<FileSource> source = OpenSourceAt(path);
  if (!source) return std::nullopt;
  Text bytes;
  std::vector<char> buffer(piece);
  while (std::size_t got = source->Read(buffer.data(), buffer.size()))
    bytes.append(buffer.data(), got);
  return bytes;
}

TEST(ReadWholeFile, GivesExactlyTheBytesAtEverySize) {
  ScratchFolder scratch("read");
  std::mt19937 random(5);
  for (std::size_t size : {0, 1, 2, 4095, 4096, 4097, 65535, 65536, 65537, 131073, 1 << 20}) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>('a' + random() % 26);
    fs::path file = scratch.path() / ("f" + std::to_string(size));
    WriteBytes(file, bytes);
    for (std::size_t piece : {std::size_t{1} << 16, std::size_t{4097}}) {
      if (size > (1 << 17) && piece < 65536) continue;
      std::optional<Text> read = ReadThroughSource(file.string(), piece);
      ASSERT_TRUE(read.has_value()) << size;
      EXPECT_EQ(read->size(), size);
      EXPECT_TRUE(*read == bytes) << size;
    }
  }
}

TEST(ReadWholeFile, ReadsPastASizeThatSaysNothing) {
  // Reported as an empty regular file, yet several hundred bytes come out.
  std::string expected = ReadBytes("/proc/self/status");
  ASSERT_GT(expected.size(), 100u);
  std::optional<Text> read = ReadThroughSource("/proc/self/status", 64);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->starts_with("Name:\t"));
  EXPECT_GT(read->size(), 100u);
}

TEST(ReadWholeFile, RewindReadsFromTheFirstByteAgain) {
  ScratchFolder scratch("rewind");
  fs::path file = scratch.path() / "f.txt";
  WriteBytes(file, "abcdef");
  std::unique_ptr<FileSource> source = OpenSourceAt(file);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->Stamp().Size, 6u);
  char buffer[4];
  ASSERT_EQ(source->Read(buffer, sizeof buffer), 4u);
  source->Rewind();
  ASSERT_EQ(source->Read(buffer, sizeof buffer), 4u);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
}

}  // namespace
}  // namespace quillane::proof
