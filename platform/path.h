// Path text rules of the host: its separator, and the tests on the ends of
// paths and names. Paths are the file system's own names on every host: bytes
// on Linux, UTF-8 on Windows (UTF-16 only inside the Windows Env), walked as
// UTF-8 characters where they are UTF-8.
#pragma once

#include "platform/text.h"

namespace quillane {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

// The length of the name's character at `at`: a UTF-8 sequence, or one byte
// where the bytes are not UTF-8. It never takes in a separator or "." that
// follows it.
std::size_t NameCharLengthAt(TextView name, std::size_t at);

// `name` upper-cased as the host's names compare: by the system's case
// mapping of UTF-16 on Windows, in ASCII letters only on Linux, whose names
// are bytes.
Text UpperCaseName(TextView name);

// A plain byte test: true when the last byte is the separator, even where that
// byte is the second byte of a two-byte character.
bool EndsWithSeparatorByte(TextView path);

// True when the last character is the separator. In UTF-8 (and in bytes) a
// separator byte is always a character of its own, so this is the byte test;
// it stays apart for the code page 936 paths of older callers' rules.
bool EndsWithSeparatorChar(TextView path);

// The extension of a name or path: from the last "." byte to the end,
// provided no separator or ":" follows it; otherwise empty.
// "a.b.txt" gives ".txt", "txt" gives "".
TextView ExtractFileExt(TextView name);

}  // namespace quillane
