// The Qt window's side of the command guard (commands/command_guard.h): every
// handler runs through RunGuarded, so no exception ever crosses a Qt slot or
// the event loop.
#pragma once

#include <functional>

namespace quillane {

// Runs `command`. If it ends with an exception (a FileError from a run, or any
// other std::exception), the error box is shown (ShowErrorBox: the message,
// titled "Quillane", error icon, owned by the active window) and the call
// returns normally, so the window stays usable. Anything that is not a
// std::exception ends the program rather than unwinding through Qt.
void RunGuarded(const std::function<void()>& command) noexcept;

}  // namespace quillane
