// Paths between the engine and the Windows file system: the engine holds a
// path as UTF-8 Text, the system takes it as UTF-16, and a path of any length
// reaches the system whole through the "\\?\" form.
#pragma once

#include <string>
#include <string_view>

#include "platform/text.h"

namespace quillane {

// UTF-8 as UTF-16. A byte sequence that is not UTF-8 becomes U+FFFD, which
// names no file a listing gave.
std::wstring WideFromUtf8(TextView utf8);

// UTF-16 as UTF-8. Empty, with `*ok` false, when the text holds a lone
// surrogate: a name NTFS allows but no UTF-8 text can hold.
Text Utf8FromWide(std::wstring_view wide, bool* ok = nullptr);

// The absolute form of `path` in the "\\?\" (or "\\?\UNC\") form, which the
// system takes without the 260-character limit and without reinterpreting
// ".", "..", "/" or trailing dots and spaces; relative paths are taken from
// the current folder, once, here. Empty when the path cannot be made absolute.
std::wstring ExtendedLengthPath(std::wstring_view path);

}  // namespace quillane
