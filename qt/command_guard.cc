/*
 * Lends RunShowingErrorBox a message box drawn by Qt; its owner is looked up when a message is
 * shown, so it is the window active then.
 */
#include "qt/command_guard.h"

#include <QApplication>

#include "commands/command_guard.h"
#include "qt/qt_boxes.h"

namespace quillane {
namespace {

class ErrorBoxes final : public MessageBoxes {
 public:
  void ShowMessage(TextView text, TextView title, MessageIcon icon) override {
    ShowQtMessageBox(QApplication::activeWindow(), text, title, icon);
  }
};

}  // namespace

void RunGuarded(const std::function<void()>& command) noexcept {
  ErrorBoxes boxes;
  RunShowingErrorBox(boxes, command);
}

}  // namespace quillane
