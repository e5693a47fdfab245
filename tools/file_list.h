// The list of files that --files-from names: read from a file or standard
// input, one path a line or NUL-separated, and put in the same frame as the
// folder they must lie in, so that the engine can compare them part by part.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/text.h"

namespace quillane_tool {

// Every byte of `source` ("-": standard input), or null when it cannot be
// read.
std::optional<std::string> ReadWholeInput(const std::string& source);

// The paths of `source` ("-": standard input) as the bytes they are, split at
// each NUL with `null_separated`, else at each line break (on Windows a CR
// before it is dropped too); a last path need not be ended. Null when the
// list cannot be read.
std::optional<std::vector<quillane::Text>> ReadFileList(const std::string& source,
                                                        bool null_separated);

// Where `folder` or one of `paths` is absolute and another is not, the
// relative ones are made absolute from the current folder, so that a folder
// and a list given in different frames still compare.
void PutInOneFrame(quillane::Text& folder, std::vector<quillane::Text>& paths);

}  // namespace quillane_tool
