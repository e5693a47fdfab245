// make_tree: writes the benchmark's tree of text files, CR LF lines of ASCII
// and code page 936 Chinese with the word "foo" spread through them.
//
//   make_tree ROOT SMALL_FILES SMALL_BYTES LARGE_FILES LARGE_BYTES
//
// Each file ends with the first whole line at or past its size. The small
// files go into nested folders, 100 to a folder, ten folders to a
// parent, with ".txt", ".ini" and ".bat" in turn; the large ones are
// "large_N.txt", one at the top and the others deeper down.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "proof/sample_text.h"

namespace fs = std::filesystem;

namespace {

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

fs::path FolderOfFile(const fs::path& root, long index) {
  long folder = index / 100;
  return root / ("g" + std::to_string(folder / 10)) / ("h" + std::to_string(folder % 10));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: make_tree ROOT SMALL_FILES SMALL_BYTES LARGE_FILES LARGE_BYTES\n");
    return 2;
  }
  fs::path root = argv[1];
  long small_files = std::atol(argv[2]);
  std::size_t small_bytes = std::strtoull(argv[3], nullptr, 10);
  long large_files = std::atol(argv[4]);
  std::size_t large_bytes = std::strtoull(argv[5], nullptr, 10);
  std::mt19937 random(4);
  constexpr const char* kExtensions[] = {".txt", ".ini", ".bat"};
  quillane::proof::SampleTextOptions options{.word_per_line = 0.05};
  for (long i = 0; i < small_files; ++i) {
    fs::path folder = FolderOfFile(root, i);
    if (i % 100 == 0) fs::create_directories(folder);
    options.bytes = small_bytes;
    Write(folder / ("f" + std::to_string(i) + kExtensions[i % 3]),
          quillane::proof::SampleText(random, options));
  }
  for (long i = 0; i < large_files; ++i) {
    fs::path folder = i == 0 ? root : FolderOfFile(root, small_files * i / large_files);
    fs::create_directories(folder);
    options.bytes = large_bytes;
    Write(folder / ("large_" + std::to_string(i) + ".txt"),
          quillane::proof::SampleText(random, options));
  }
  return 0;
}
