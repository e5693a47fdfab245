// Case-preserving replacement: the shape of a match's letters (all
// capitals, capitalised, anything else) and the replacement put in that
// shape, as editors' "preserve case" does.
#pragma once

#include <string>
#include <string_view>

namespace quillane {

enum class CaseShape {
  kAsTyped,      // any other match: the replacement as typed
  kCapitals,     // a cased letter, and none in lower case: "FOO", "A1"
  kCapitalised,  // the first cased letter upper, a lower-case one after it: "Foo", "FooBar"
};

// The shape of `utf8` (a match, in UTF-8). Letters of the Basic
// Multilingual Plane count (full-width, Greek, Cyrillic as ASCII).
CaseShape CaseShapeOf(std::string_view utf8);

// `utf8` in `shape`: every letter upper-cased for kCapitals, the first
// cased letter for kCapitalised, as it is for kAsTyped.
std::string InCaseShape(std::string_view utf8, CaseShape shape);

}  // namespace quillane
