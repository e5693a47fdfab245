/*
 * Runs a command and turns a std::exception from it into an error box, shown with whichever window
 * is active then.
 */
#include "window/command_guard.h"

#include <QApplication>
#include <exception>

#include "window/form_commands.h"
#include "window/qt_boxes.h"

namespace quillane {
namespace {

class ErrorBoxes final : public MessageBoxes {
 public:
  void ShowMessage(TextView text, TextView title, MessageIcon icon) override {
    ShowQtMessageBox(QApplication::activeWindow(), text, title, icon);
  }
};

}  // namespace

// Anything thrown that is not a std::exception meets noexcept and ends the program.
void RunGuarded(const std::function<void()>& command) noexcept {
  try {
    command();
  } catch (const std::exception& error) {
    // FileError::what() is its message(), Text in code page 936.
    ErrorBoxes boxes;
    ShowErrorBox(boxes, error.what());
  }
}

}  // namespace quillane
