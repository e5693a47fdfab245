// A plain second implementation of the regular-expression rewrite of a
// file, for fuzzers to compare the engine against: every line decoded to
// UTF-8 whole, PCRE2's own global substitution on it, encoded again.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text_encoding.h"

namespace quillane::reference {

// `file` (no byte order mark) in `encoding`, its lines split by the line
// model, each through pcre2_substitute with `pattern` and `replacement`
// (UTF-8; "$1" and "${name}" as PCRE2 reads them), followed by CR LF.
// nullopt where PCRE2 refuses the pattern or the replacement, stops at a
// limit, or a line does not decode or its result does not encode.
std::optional<std::string> RewriteWithPattern(std::string_view file, TextEncoding encoding,
                                              std::string_view pattern,
                                              std::string_view replacement, bool ignore_case,
                                              bool whole_words);

}  // namespace quillane::reference
