/*
 * Moves whole files to and from strings through binary streams, so that no line ending is
 * translated on Windows.
 */
#include "tests/support/file_bytes.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quillane::testing {

void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // One check covers both steps, since writing to a stream that did not open fails too.
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace quillane::testing
