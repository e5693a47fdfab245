/*
 * Converts paths between UTF-8 and UTF-16 and makes them absolute in extended-length form. Each
 * conversion asks the system for the size first, then fills a string of exactly that size.
 */
#include "platform/wide_path_windows.h"

#include <windows.h>

namespace quillane {

std::wstring WideFromUtf8(TextView utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
  if (count > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

Text Utf8FromWide(std::wstring_view wide, bool* ok) {
  if (ok != nullptr) *ok = true;
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int count = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, nullptr,
                                        0, nullptr, nullptr);
  if (count <= 0) {
    if (ok != nullptr) *ok = false;
    return {};
  }
  Text utf8(static_cast<std::size_t>(count), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), size, utf8.data(), count, nullptr,
                      nullptr);
  return utf8;
}

std::wstring ExtendedLengthPath(std::wstring_view path) {
  if (path.empty()) return {};
  constexpr std::wstring_view kExtended = L"\\\\?\\";
  // Such a path is taken as it stands, since the system does not normalize this form.
  if (path.starts_with(kExtended)) return std::wstring(path);
  const std::wstring given(path);
  // GetFullPathNameW itself has no length limit: it is told the size it
  // asked for.
  DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  // The first call's size counts the closing null and this length does not, so a length that
  // reaches the size means the path no longer fitted.
  if (length == 0 || length >= size) return {};
  full.resize(length);
  if (full.starts_with(L"\\\\.\\")) return {};  // a device, never a folder of files
  // The two leading backslashes give way to the prefix: \\server\share\f becomes
  // \\?\UNC\server\share\f.
  if (full.starts_with(L"\\\\")) return std::wstring(kExtended) + L"UNC\\" + full.substr(2);
  return std::wstring(kExtended) + full;
}

}  // namespace quillane
