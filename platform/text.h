// Text is how the system holds every string it reads or writes: bytes in the
// double-byte code page 936, never converted inside the engine.
#pragma once

#include <string>
#include <string_view>

namespace quillane {

using Text = std::string;
using TextView = std::string_view;

}  // namespace quillane
