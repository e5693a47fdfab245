// Second, deliberately plain implementations of the engine's text rules, for
// tests and fuzzers to compare the engine against. Written for clarity, not
// speed: every search is a naive walk and every step copies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillane::reference {

// One flag per byte: whether a character of code page 936 starts there, found
// by walking from the first byte (a lead byte 0x81..0xFE followed by any byte
// is one character; everything else, and a lead byte at the very end, is one
// character of its own).
std::vector<bool> CharStarts(std::string_view text);

// "A".."Z" lowered by adding 32; every other byte, also inside two-byte
// characters, kept.
std::string LowerAscii(std::string_view text);

// Whether the lowered search text occurs in the lowered line at any byte
// position. An empty search text never occurs.
bool ContainsText(std::string_view search_text, std::string_view line);

// Upper-cases one character at a time: a single byte by the ASCII rule only;
// a two-byte character through a real converter to Unicode, its upper case
// there, and back, kept only when that gives a two-byte character again.
std::string UpperCase(std::string_view text);

struct ReplaceOutcome {
  std::string line;
  // Where each replaced occurrence began in the original line, in order.
  std::vector<std::size_t> replaced_at;
};

// The counting replacement, step by step as the rules read: `scan` and
// `rest` are copies that lose their front after every match, and the
// character starts of `scan` are walked anew each time.
ReplaceOutcome ReplaceCounted(std::string_view line, std::string_view search_text,
                              std::string_view replace_text, bool replace_all, bool ignore_case,
                              bool whole_words);

// Lines by the break rules applied one byte at a time: CR LF ends a line,
// a lone CR ends a line, a lone LF ends a line; a last line without a break
// counts; nothing follows a final break.
std::vector<std::string> SplitLines(std::string_view data);

// Every line followed by CR LF.
std::string JoinLines(const std::vector<std::string>& lines);

}  // namespace quillane::reference
