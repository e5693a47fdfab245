/*
 * Reads a list of paths from a file or standard input as raw bytes, splits it, and brings a folder
 * and that list into one form, absolute or as given. ReadFileList builds on ReadWholeInput and
 * passes its null on, so an unreadable list differs from an empty one. PutInOneFrame is a separate
 * later step that edits the caller's folder and paths in place. Nothing here checks that a listed
 * path exists.
 */
#include "tools/file_list.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <system_error>

#include "platform/path.h"

namespace quillane_tool {
namespace {

bool IsAbsolute(const quillane::Text& path) {
#ifdef _WIN32
  return (!path.empty() && (path[0] == '\\' || path[0] == '/')) ||
         (path.size() >= 2 && path[1] == ':');
#else
  return !path.empty() && path[0] == '/';
#endif
}

quillane::Text CurrentFolder() {
  std::error_code error;
  const std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return quillane::Text();
#ifdef _WIN32
  // A Windows path is held as UTF-16, so it is converted to UTF-8 explicitly; string() would go
  // through the system code page.
  const std::u8string utf8 = current.u8string();
  return quillane::Text(utf8.begin(), utf8.end());
#else
  return current.string();
#endif
}

}  // namespace

std::optional<std::string> ReadWholeInput(const std::string& source) {
  std::string bytes;
  if (source == "-") {
    bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return std::nullopt;
    return bytes;
  }
#ifdef _WIN32
  const std::filesystem::path path(std::u8string(source.begin(), source.end()));
#else
  const std::filesystem::path path(source);
#endif
  // Binary mode keeps NUL, CR and LF bytes just as they are stored, which the splitting relies on.
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return bytes;
}

std::optional<std::vector<quillane::Text>> ReadFileList(const std::string& source,
                                                        bool null_separated) {
  const std::optional<std::string> read = ReadWholeInput(source);
  if (!read) return std::nullopt;
  const std::string& bytes = *read;
  const char separator = null_separated ? '\0' : '\n';
  std::vector<quillane::Text> paths;
  std::size_t start = 0;
  // "a\n\nb\n" gives "a", "" and "b": a blank line stays as an empty path, while the final
  // separator adds nothing because start then equals the size.
  while (start < bytes.size()) {
    std::size_t end = bytes.find(separator, start);
    if (end == std::string::npos) end = bytes.size();
    quillane::Text path = bytes.substr(start, end - start);
#ifdef _WIN32
    // No Windows name ends in CR: it is the line break's.
    if (!null_separated && path.ends_with('\r')) path.pop_back();
#endif
    paths.push_back(std::move(path));
    start = end + 1;
  }
  return paths;
}

void PutInOneFrame(quillane::Text& folder, std::vector<quillane::Text>& paths) {
  const bool folder_absolute = IsAbsolute(folder);
  // Comparing each path with the folder alone is enough: if none differs from it, none differs
  // from another. Empty paths have no say.
  const bool mixed = std::any_of(paths.begin(), paths.end(), [&](const quillane::Text& path) {
    return !path.empty() && IsAbsolute(path) != folder_absolute;
  });
  if (!mixed) return;
  const quillane::Text current = CurrentFolder();
  auto make_absolute = [&](quillane::Text& path) {
    // Empty entries stay empty; joined to the current folder they would turn into the folder
    // itself.
    if (path.empty() || IsAbsolute(path)) return;
    path = current + quillane::kPathSeparator + path;
  };
  make_absolute(folder);
  std::for_each(paths.begin(), paths.end(), make_absolute);
}

}  // namespace quillane_tool
