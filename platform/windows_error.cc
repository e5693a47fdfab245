#include "platform/windows_error.h"

#include <string>

#include "platform/code_page.h"
#include "platform/wide_path_windows.h"

namespace quillane {
namespace {

// The system's own wording for `code`, without the line break that
// FormatMessage puts at its end, as Text in the code page.
Text SystemReason(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring wide;
  if (length > 0 && buffer != nullptr) wide.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ')) {
    wide.pop_back();
  }
  Text reason = TextFromUtf8(Utf8FromWide(wide));
  if (reason.empty()) reason = "System error " + std::to_string(code) + ".";
  return reason;
}

}  // namespace

FileError WindowsError(FileErrorKind kind, TextView path, DWORD code) {
  return FileError(kind, path, SystemReason(code), TextFromUtf8(path));
}

bool IsNotFound(DWORD code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
         code == ERROR_INVALID_NAME || code == ERROR_BAD_PATHNAME;
}

}  // namespace quillane
