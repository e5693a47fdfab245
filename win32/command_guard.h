// The native window's side of the command guard (commands/command_guard.h):
// every message the window procedure handles passes through DispatchGuarded,
// so no exception ever unwinds through the system's frames.
#pragma once

#include <windows.h>

#include <functional>

namespace quillane {

// Returns `handle()`. If it ends with a std::exception (a FileError from a
// run, or any other), shows the error box (ShowErrorBox: the message with the
// "." rule, titled "Quillane", error icon, owned by `owner`) and returns 0, so
// the window stays usable; a FileError's path is shown as typed, whatever its
// characters. Anything that is not a std::exception ends the program.
LRESULT DispatchGuarded(HWND owner, const std::function<LRESULT()>& handle) noexcept;

}  // namespace quillane
