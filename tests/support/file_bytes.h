// Whole files written and read back byte for byte, for tests on real files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quillane::testing {

// Creates or truncates the file; throws std::runtime_error when it cannot.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes);
// The file's bytes; throws std::runtime_error when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);

}  // namespace quillane::testing
