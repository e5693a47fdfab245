// A plain second way of decoding a changed line for showing, for tests to
// compare the engine's LineDecoder against: the whole line decoded through
// Utf8Line with its map of every byte back to the line, made valid UTF-8 in
// a second pass, and each edge of a match found by a binary search of that
// map.
#pragma once

#include "replace/decoded_line.h"

namespace quillane::reference {

DecodedLine ReferenceDecodeLine(TextEncoding encoding, const LineChange& change, LineSide side);

}  // namespace quillane::reference
