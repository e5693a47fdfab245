// The rule every window follows for an error that ends one of its commands:
// the command stops, the error box reports it, and the window carries on.
// Each toolkit wraps its handlers in this at the level of its event loop.
#pragma once

#include <functional>

#include "commands/form_commands.h"

namespace quillane {

// Runs `command` and returns true when it ends normally. When it ends with a
// std::exception (a FileError from a run, or any other), shows the error box
// through `boxes` (ShowErrorBox with what() as the message) and returns false.
// Anything that is not a std::exception ends the program, since it cannot be
// reported and must not unwind through the toolkit's frames.
bool RunShowingErrorBox(MessageBoxes& boxes, const std::function<void()>& command) noexcept;

}  // namespace quillane
