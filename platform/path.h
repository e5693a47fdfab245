// Path text rules of the host: its separator, and the tests on the ends of
// paths and names: in code page 936 characters on Windows, in bytes on Linux.
#pragma once

#include "platform/text.h"

namespace quillane {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The length of the name's character at `at`: a code page 936 character on
// Windows; on Linux a UTF-8 sequence, or one byte where the bytes are not
// UTF-8. Neither ever takes in a "/" or "." that follows it.
std::size_t NameCharLengthAt(TextView name, std::size_t at);

// `name` upper-cased as the host's names compare: by the code page on
// Windows, in ASCII letters only on Linux, whose names are bytes.
Text UpperCaseName(TextView name);

// A plain byte test: true when the last byte is the separator, even where that
// byte is the second byte of a two-byte character.
bool EndsWithSeparatorByte(TextView path);

// True only when the last character is the separator: on Windows a separator
// byte that is the second byte of a two-byte character does not count.
bool EndsWithSeparatorChar(TextView path);

// The extension of a name or path: from the last "." that starts a character
// (on Linux, the last "." byte) to the end, provided no separator or ":"
// follows it; otherwise empty.
// "a.b.txt" gives ".txt", "txt" gives "".
TextView ExtractFileExt(TextView name);

}  // namespace quillane
