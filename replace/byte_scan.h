// Fast scans over bytes, shared by line splitting and the search: SSE2 where
// the target has it, a portable form everywhere else.
#pragma once

#include <cstddef>

namespace quillane {

// Offset of the first byte equal to `a` or `b` in [data, data + size), or
// `size`.
std::size_t FindEitherByte(const char* data, std::size_t size, char a, char b);

// Offset of the first occurrence of [needle, needle + needle_size) that
// starts in [data, data + size - needle_size], or `size` when there is none.
// needle_size >= 1.
std::size_t FindBytes(const char* data, std::size_t size, const char* needle,
                      std::size_t needle_size);

}  // namespace quillane
