// Text is how the system holds every string it reads or writes: bytes, kept
// as they came. A file's contents are in the file's own encoding (code page
// 936, UTF-8 or UTF-16), a path is the file system's own name (see path.h),
// and the window's texts are code page 936 (see run_records.h).
#pragma once

#include <string>
#include <string_view>

namespace quillane {

using Text = std::string;
using TextView = std::string_view;

}  // namespace quillane
