// The Qt forms of the window's modal boxes and of the busy cursor, shared by
// the form and by the error handler of the event loop.
#pragma once

#include <QWidget>

#include "commands/form_commands.h"
#include "platform/text.h"

namespace quillane {

// A modal QMessageBox with one OK button, owned by `owner` (may be null), with
// `text` shown as plain text. Returns when it is dismissed. A busy cursor is
// lifted while the box is open, so the user sees an ordinary pointer over it.
void ShowQtMessageBox(QWidget* owner, TextView text, TextView title, MessageIcon icon);

// Switches the application's wait cursor on or off and has it shown at once,
// without handing user input to the window meanwhile.
void SetQtBusyCursor(bool busy);

}  // namespace quillane
