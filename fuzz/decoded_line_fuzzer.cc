// The decoding of a changed line for showing, against the reference's whole
// line decoded and then searched: any bytes in any encoding, matches at any
// character edge, a line kept from inside a longer one. The decoder is
// reused from input to input side by side, as a printer reuses it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "reference/decoded_line_reference.h"
#include "replace/decoded_line.h"
#include "replace/utf8_sequence.h"

namespace {

// Where the engine may put an edge: every offset, but in UTF-8 only where a
// valid sequence or a byte that begins none starts, as a matcher puts them.
std::vector<std::uint64_t> EdgePlaces(quillane::TextEncoding encoding, std::string_view bytes) {
  std::vector<std::uint64_t> places;
  for (std::size_t at = 0; at < bytes.size();) {
    places.push_back(at);
    std::size_t length = 1;
    if (encoding == quillane::TextEncoding::kUtf8) {
      length = quillane::Utf8SequenceAt(bytes, at);
      if (length == 0 || length == quillane::kUtf8Cut) length = 1;
    }
    at += length;
  }
  places.push_back(bytes.size());
  return places;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using quillane::LineSide;
  if (size < 4) return 0;
  const auto encoding = static_cast<quillane::TextEncoding>(bytes[0] % 4);
  const std::size_t matches = bytes[1] % 4;
  const std::uint8_t cut = bytes[2];
  const std::size_t edge_bytes = 2 * matches;
  if (size < 3 + edge_bytes) return 0;
  const std::string line(reinterpret_cast<const char*>(bytes) + 3 + edge_bytes,
                         size - 3 - edge_bytes);
  const std::vector<std::uint64_t> places = EdgePlaces(encoding, line);
  std::vector<std::uint64_t> edges;
  for (std::size_t i = 0; i < edge_bytes; ++i)
    edges.push_back(places[bytes[3 + i] % places.size()]);
  std::sort(edges.begin(), edges.end());

  quillane::LineChange change;
  change.Old.Bytes = change.New.Bytes = line;
  change.Old.From = change.New.From = cut & 3;
  change.Old.Size = change.New.Size = change.Old.From + line.size() + (cut >> 2 & 3);
  for (std::size_t i = 0; i < matches; ++i) {
    const std::uint64_t begin = change.Old.From + edges[2 * i];
    const std::uint64_t end = change.Old.From + edges[2 * i + 1];
    change.Matches.push_back({begin, end, begin, end});
  }
  // A match may reach past either end of what is kept.
  if (matches > 0 && (cut & 0x10) != 0) change.Matches.front().OldBegin = 0;
  if (matches > 0 && (cut & 0x20) != 0) change.Matches.back().NewEnd = change.New.Size;

  static thread_local quillane::LineDecoder decoder;
  for (const LineSide side : {LineSide::kOld, LineSide::kNew}) {
    const quillane::DecodedLine expected =
        quillane::reference::ReferenceDecodeLine(encoding, change, side);
    const quillane::DecodedLine& decoded = decoder.Decode(encoding, change, side);
    if (decoded.Utf8 != expected.Utf8 || decoded.Marks != expected.Marks ||
        decoded.CutBefore != expected.CutBefore || decoded.CutAfter != expected.CutAfter) {
      quillane::fuzz::PrintBytes("line", line);
      quillane::fuzz::PrintBytes("decoded", decoded.Utf8);
      quillane::fuzz::PrintBytes("reference", expected.Utf8);
      for (std::size_t i = 0; i < expected.Marks.size() && i < decoded.Marks.size(); ++i) {
        std::fprintf(stderr, "mark %zu: decoded [%zu, %zu), reference [%zu, %zu)\n", i,
                     decoded.Marks[i].first, decoded.Marks[i].second, expected.Marks[i].first,
                     expected.Marks[i].second);
      }
      quillane::fuzz::Fail("the decoded line differs from the reference");
    }
  }
  return 0;
}
