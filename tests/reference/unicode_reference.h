// A deliberately plain second implementation of the text rules for UTF-8 and
// UTF-16 files, for tests and fuzzers to compare the engine against: it
// decodes through iconv, works on decoded characters, and encodes again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text_encoding.h"

namespace quillane::reference {

// One character of a decoded text: its bytes as they stand, and its code
// point, or kNoCharacter for bytes that iconv does not take as a character
// (one byte in UTF-8; one unit, or an odd last byte, in UTF-16).
inline constexpr char32_t kNoCharacter = 0xFFFFFFFF;

struct DecodedChar {
  char32_t code;
  std::string bytes;
};

std::vector<DecodedChar> Decode(std::string_view bytes, TextEncoding encoding);

// `utf8` in `encoding` through iconv, or nullopt when any of it fails.
std::optional<std::string> Encode(std::string_view utf8, TextEncoding encoding);

// The upper case of one character as the C.UTF-8 locale has it, taken only
// when its encoding in `encoding` is as long as the character's.
DecodedChar UpperCase(const DecodedChar& character, TextEncoding encoding);

struct UnicodeReplaceOutcome {
  std::string line;
  std::size_t replaced = 0;
};

// Replaces in one line (bytes in `encoding`) the search text by the
// replacement, both given as UTF-8: left to right over decoded characters,
// never overlapping; with `whole_words`, only where neither neighbouring
// character is an ASCII letter, digit or "_". A search text that is empty
// or does not encode finds nothing.
UnicodeReplaceOutcome ReplaceInLine(std::string_view line, TextEncoding encoding,
                                    std::string_view search_utf8, std::string_view replace_utf8,
                                    bool replace_all, bool ignore_case, bool whole_words);

// The lines of decoded text: CR LF, a lone CR and a lone LF each end one; a
// last line without a break counts.
std::vector<std::string> SplitLines(std::string_view text, TextEncoding encoding);

// A whole file rewritten: its byte order mark (if `has_bom`) kept in front,
// every line replaced and followed by CR LF in the encoding.
std::string RewriteFile(std::string_view file, FileEncoding encoding, std::string_view search_utf8,
                        std::string_view replace_utf8, bool replace_all, bool ignore_case,
                        bool whole_words, std::uint64_t* replaced);

}  // namespace quillane::reference
