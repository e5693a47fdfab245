#include "commands/command_guard.h"

#include <exception>

namespace quillane {

bool RunShowingErrorBox(MessageBoxes& boxes, const std::function<void()>& command) noexcept {
  try {
    command();
    return true;
  } catch (const std::exception& error) {
    // FileError::what() is its message(), Text in code page 936.
    ShowErrorBox(boxes, error.what());
    return false;
  }
}

}  // namespace quillane
