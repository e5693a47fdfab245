// Runs of characters that pass into UTF-8 without being decoded one by one,
// found 16 bytes at a time (SSE2 where the target has it, a word or a byte at
// a time elsewhere): most of most lines decoded for showing, and of the paths
// checked before they are written as JSON.
#pragma once

#include <cstddef>

namespace quillane {

// Where the run of ASCII bytes (below 0x80) that begins at `at` ends: the
// offset of the first byte from `at` on that is not ASCII, or `size`.
std::size_t AsciiRunEnd(const char* data, std::size_t at, std::size_t size);

// Where the run of whole valid UTF-8 sequences (strict: no overlong forms,
// no surrogates, nothing above U+10FFFF) that begins at `at` ends: the
// offset of the first byte that begins no whole valid sequence, or `size`.
// A sequence cut by the end of the bytes is not whole.
std::size_t ValidUtf8RunEnd(const char* data, std::size_t at, std::size_t size);

// Writes the run of UTF-16 units below 0x80 at the start of the `units`
// units at `data` (little- or big-endian) to `out`, one byte each, and
// returns how many it wrote. `out` has room for all `units`; the bytes past
// the run in that room may be written too.
std::size_t NarrowUtf16AsciiRun(const char* data, std::size_t units, bool big_endian, char* out);

}  // namespace quillane
