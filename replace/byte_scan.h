// Fast scans over bytes, shared by line splitting and the search: SSE2 where
// the target has it, a portable form everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quillane {

// Offset of the first byte equal to `a` or `b` in [data, data + size), or
// `size`.
std::size_t FindEitherByte(const char* data, std::size_t size, char a, char b);

// Whether every line break in [data, data + size) is a CR LF pair: each CR
// is followed by an LF, and each LF comes after a CR, both within the range.
bool BreaksAreAllCrLf(const char* data, std::size_t size);

// The line breaks in [data, data + size) of text in single bytes: each LF,
// and each CR that no LF follows within the range (a CR at its end counts:
// a line splitter takes an LF after it as the same break's second half).
std::uint64_t CountLineBreaks(const char* data, std::size_t size);

// Offset of the first occurrence of [needle, needle + needle_size) that
// starts in [data, data + size - needle_size], or `size` when there is none.
// needle_size >= 1.
std::size_t FindBytes(const char* data, std::size_t size, const char* needle,
                      std::size_t needle_size);

// FindBytes with ASCII letters compared blind to case: `lowered_needle` has
// "A".."Z" lowered, and a byte of the data matches a needle letter in either
// case; every other byte matches only itself.
std::size_t FindBytesCaseBlind(const char* data, std::size_t size, const char* lowered_needle,
                               std::size_t needle_size);

}  // namespace quillane
