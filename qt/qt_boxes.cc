#include "qt/qt_boxes.h"

#include <QApplication>
#include <QCursor>
#include <QEventLoop>
#include <QMessageBox>

#include "qt/qt_text.h"

namespace quillane {

void ShowQtMessageBox(QWidget* owner, TextView text, TextView title, MessageIcon icon) {
  // Qt's labels break lines at LF only; a CR would show as a stray glyph.
  QString shown = QStringFromText(text);
  shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QMessageBox box(icon == MessageIcon::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
                  QStringFromText(title), shown, QMessageBox::Ok, owner);
  // Paths and system messages may hold "<" and must not be read as markup.
  box.setTextFormat(Qt::PlainText);
  const bool busy = QApplication::overrideCursor() != nullptr;
  if (busy) SetQtBusyCursor(false);
  box.exec();
  if (busy) SetQtBusyCursor(true);
}

void SetQtBusyCursor(bool busy) {
  if (busy) {
    QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  } else {
    QApplication::restoreOverrideCursor();
  }
  // The run that follows keeps the event loop from running, so the cursor
  // change is pushed to the display here. Input stays queued until the run
  // has returned.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace quillane
