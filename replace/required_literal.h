// The text every match of a regular expression holds, read from the
// pattern's own source: the longest run of literal characters that stands in
// the pattern's one sequence, outside anything optional or repeated. A line
// without it has no match, so it need not be decoded or matched at all.
//
// Only the plain part of the syntax is read; whatever else the pattern holds
// ends a run, and a construct that could change what the rest means (an
// alternation anywhere, "(?" options and assertions, "\Q", verbs) ends the
// reading there. So the text found is always required, never more: e.g.
//   "f(o)o"        -> "foo"       "ab(cd)*ef" -> "ab" ("ef" as long)
//   "x\d+yz"       -> "yz"        "a|b"       -> ""
//   "fo+bar"       -> "bar"       "(?i)foo"   -> ""
#pragma once

#include <string>
#include <string_view>

namespace quillane {

struct RequiredLiteral {
  // UTF-8; empty when the pattern names no such text.
  std::string Text;
  // The longest such run of ASCII characters alone (a part of `Text` or of
  // another run).
  std::string Ascii;
  // Both are to be searched blind to ASCII case; their letters are lowered.
  bool CaseBlind = false;
};

// `pattern` is UTF-8 in PCRE2's syntax, compiled with UTF and UCP.
// `caseless`: matched blind to case under Unicode rules, so the text is
// case-blind, and holds no non-ASCII character and no "k" or "s" (which the
// Kelvin sign and the long s also match).
RequiredLiteral RequiredLiteralOf(std::string_view pattern, bool caseless);

}  // namespace quillane
