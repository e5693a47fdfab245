// One side of a changed line as a person reads it: its kept bytes decoded
// from the file's encoding into valid UTF-8, with each match (old side) or
// replacement (new side) marked in that form's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/text_encoding.h"
#include "replace/line_change.h"

namespace quillane {

enum class LineSide { kOld, kNew };

struct DecodedLine {
  // Every sequence that is no character of the encoding (an unpaired lead
  // byte or surrogate, bytes a cut split) becomes U+FFFD.
  std::string Utf8;
  // [first, second) in bytes of Utf8, one for each of the change's matches in
  // order; a match only partly kept is marked where it is kept, one not kept
  // at all empty at the edge of what is. An edge inside a character of the
  // encoding is marked where the next character begins (in UTF-8, where a
  // valid sequence holds it, at its place in that sequence).
  std::vector<std::pair<std::size_t, std::size_t>> Marks;
  bool CutBefore = false;  // the kept bytes begin after the line's start
  bool CutAfter = false;   // ... end before the line's end
};

// Decodes line after line into the same buffers, so that a printer of many
// changes allocates only while its lines grow. One per thread.
class LineDecoder {
 public:
  // Valid until the next call.
  const DecodedLine& Decode(TextEncoding encoding, const LineChange& change, LineSide side);

 private:
  DecodedLine line_;
  std::vector<std::uint64_t> edges_;  // of the matches, in the kept bytes
};

DecodedLine DecodeLine(TextEncoding encoding, const LineChange& change, LineSide side);

}  // namespace quillane
