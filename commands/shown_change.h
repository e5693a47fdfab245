// One changed line as the preview windows show it: its number, the old and
// the new line in UTF-8 (decoded from the file's encoding, cut around the
// match when the line is very long), with where each match and each
// replacement lies in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillane {

// [Begin, End) in bytes of a shown line's UTF-8.
struct ShownMark {
  std::size_t Begin = 0;
  std::size_t End = 0;
  bool operator==(const ShownMark&) const = default;
};

struct ShownLine {
  std::string Utf8;
  std::vector<ShownMark> Marks;  // in order, apart
  bool operator==(const ShownLine&) const = default;
};

struct ShownChange {
  std::uint64_t LineNumber = 0;  // from 1
  ShownLine Old;
  ShownLine New;
  bool operator==(const ShownChange&) const = default;
};

}  // namespace quillane
