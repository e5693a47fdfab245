#include "qt/start_up.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QTranslator>

#include "commands/form_commands.h"
#include "qt/held_key_filter.h"
#include "qt/qt_text.h"

namespace quillane {

void SetUpApplication(QApplication& app) {
  // The name, not the display name: Qt would append a display name to every
  // window title.
  QApplication::setApplicationName(QStringFromText(kApplicationTitle));
  QApplication::setApplicationVersion(QStringLiteral(QUILLANE_VERSION));
  QIcon icon;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    icon.addFile(QStringLiteral(":/icons/%1x%1/quillane.png").arg(size), QSize(size, size));
  }
  app.setWindowIcon(icon);
  // The window speaks Chinese, so Qt's own words (the OK button, the folder
  // chooser) do too, where the host has Qt's translations.
  auto* qt_words = new QTranslator(&app);
  if (qt_words->load(QStringLiteral("qtbase_zh_CN"),
                     QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    QApplication::installTranslator(qt_words);
  }
  QApplication::setDesktopFileName(QStringLiteral("quillane"));
  new HeldKeyFilter(&app);
}

}  // namespace quillane
