// Path text rules of the host: its separator, and the tests on the ends of
// paths and names that must respect two-byte characters.
#pragma once

#include "platform/text.h"

namespace quillane {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// A plain byte test: true when the last byte is the separator, even where that
// byte is the second byte of a two-byte character.
bool EndsWithSeparatorByte(TextView path);

// True only when the last character is the separator: a separator byte that is
// the second byte of a two-byte character does not count.
bool EndsWithSeparatorChar(TextView path);

// The extension of a name or path: from the last "." that starts a character to
// the end, provided no separator or ":" follows it; otherwise empty.
// "a.b.txt" gives ".txt", "txt" gives "".
TextView ExtractFileExt(TextView name);

}  // namespace quillane
