// The errors of the Windows host: a system error code as the FileError the
// user sees, and the codes that say an entry is not there.
#pragma once

#include <windows.h>

#include "platform/file_error.h"
#include "platform/text.h"

namespace quillane {

// The one place where a system error becomes the error the user sees: the
// path stays UTF-8 in path(), the message shows it in the code page, with
// the system's own wording for `code`.
FileError WindowsError(FileErrorKind kind, TextView path, DWORD code);

// Whether `code` says that nothing is at the path.
bool IsNotFound(DWORD code);

}  // namespace quillane
