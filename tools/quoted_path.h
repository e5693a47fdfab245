// How run_folder writes a path on a line of its own output, so that no file
// name can pass for another line or another field: a path a script could
// misread is written between double quotes with C's escapes, as
// `ls --quoting-style=c` and git do; any other path is written as it is.
#pragma once

#include <string>
#include <string_view>

namespace quillane::tools {

// `path` (bytes) as it is, unless it holds a control character (below 0x20,
// or 0x7F) or a backslash (on Windows, the separator, a backslash alone
// leaves a path plain), or begins with a double quote, or begins or ends
// with a space. Then it is quoted: `"`, the bytes with \a \b \t \n \v \f \r,
// \\ and \" for those characters and \ooo (three octal digits) for any other
// control character, then `"`. Bytes from 0x80 up (UTF-8, or a name in
// another code page) are left as they are.
std::string QuotedIfNeeded(std::string_view path);

}  // namespace quillane::tools
