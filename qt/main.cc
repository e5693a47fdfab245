// Start-up: the application object, the main window, and the event loop that
// runs until the window is closed.

#include <QApplication>

#include "platform/open_file_limit.h"
#include "qt/start_up.h"
#include "qt/unit1.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  quillane::SetUpApplication(app);
  quillane::RaiseOpenFileLimit();
  TForm1 form(quillane::Env::Default());
  form.show();
  return QApplication::exec();
}
