/*
 * Converts between code-page bytes and UTF-16 in two calls: the first measures, the second fills a
 * buffer of exactly that size. Window texts are read as UTF-16 first, then encoded as ANSI or
 * UTF-8. A failed measurement yields an empty text, except on the UTF-8 path, which yields
 * nullopt.
 */
#include "win32/wide_text.h"

#include <windows.h>

namespace quillane {

std::wstring WideFromText(TextView text, unsigned code_page) {
  // The system call rejects a length of zero, so empty input never reaches it.
  if (text.empty()) return {};
  int size = static_cast<int>(text.size());
  int count = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
  if (count > 0) MultiByteToWideChar(code_page, 0, text.data(), size, wide.data(), count);
  return wide;
}

Text AnsiTextFromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  int size = static_cast<int>(wide.size());
  int count = WideCharToMultiByte(CP_ACP, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  Text text(static_cast<std::size_t>(count > 0 ? count : 0), '\0');
  if (count > 0)
    WideCharToMultiByte(CP_ACP, 0, wide.data(), size, text.data(), count, nullptr, nullptr);
  return text;
}

namespace {

std::wstring WindowWideText(HWND handle) {
  // The extra element is for the terminating null: a text of 3 units needs a buffer of 4, and is
  // cut back to 3 below.
  std::wstring wide(static_cast<std::size_t>(GetWindowTextLengthW(handle)) + 1, L'\0');
  int length = GetWindowTextW(handle, wide.data(), static_cast<int>(wide.size()));
  wide.resize(static_cast<std::size_t>(length > 0 ? length : 0));
  return wide;
}

}  // namespace

Text WindowAnsiText(void* window) {
  return AnsiTextFromWide(WindowWideText(static_cast<HWND>(window)));
}

std::optional<std::string> WindowUtf8Text(void* window) {
  const std::wstring wide = WindowWideText(static_cast<HWND>(window));
  // Without this, the measuring call would return 0 for an empty text, and that would pass for a
  // failure.
  if (wide.empty()) return std::string();
  const int wide_size = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), wide_size, nullptr, 0,
                                 nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), wide_size, utf8.data(), size,
                      nullptr, nullptr);
  return utf8;
}

}  // namespace quillane
