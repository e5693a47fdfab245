// Text on its way to and from the wide-character interface: the program's own
// texts are code page 936, what the user types and the system's paths and
// messages are the ANSI code page.
#pragma once

#include <optional>
#include <string>

#include "platform/text.h"

namespace quillane {

inline constexpr unsigned kOwnTextCodePage = 936;

// Bytes of `code_page` as UTF-16; a byte sequence the code page does not hold
// becomes the system's substitute character.
std::wstring WideFromText(TextView text, unsigned code_page);

// UTF-16 as bytes of the ANSI code page; what it cannot hold becomes "?".
Text AnsiTextFromWide(std::wstring_view wide);

// A window's text, through the wide interface, as bytes of the ANSI code page.
Text WindowAnsiText(void* window);

// A window's text as typed, in UTF-8; nullopt when it holds a lone surrogate,
// which no UTF-8 text can.
std::optional<std::string> WindowUtf8Text(void* window);

}  // namespace quillane
