// Env::ReadWholeFile gives exactly the file's bytes whatever the size says:
// sizes around the read's own room and growth steps, and a file whose size
// says nothing of its contents (the kernel's files under /proc report 0).

#include <gtest/gtest.h>

#include <random>

#include "platform/env.h"
#include "proof/proof_support.h"

namespace quillane::proof {
namespace {

TEST(ReadWholeFile, GivesExactlyTheBytesAtEverySize) {
  ScratchFolder scratch("read");
  std::mt19937 random(5);
  for (std::size_t size : {0, 1, 2, 4095, 4096, 4097, 65535, 65536, 65537, 131073, 1 << 20}) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>('a' + random() % 26);
    fs::path file = scratch.path() / ("f" + std::to_string(size));
    WriteBytes(file, bytes);
    std::optional<Text> read = Env::Default().ReadWholeFile(file.string());
    ASSERT_TRUE(read.has_value()) << size;
    EXPECT_EQ(read->size(), size);
    EXPECT_TRUE(*read == bytes) << size;
  }
}

TEST(ReadWholeFile, ReadsPastASizeThatSaysNothing) {
  // Reported as an empty regular file, yet several hundred bytes come out.
  std::string expected = ReadBytes("/proc/self/status");
  ASSERT_GT(expected.size(), 100u);
  std::optional<Text> read = Env::Default().ReadWholeFile("/proc/self/status");
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->starts_with("Name:\t"));
  EXPECT_GT(read->size(), 100u);
}

}  // namespace
}  // namespace quillane::proof
