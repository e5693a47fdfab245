#include "qt/file_table_model.h"

#include <QByteArray>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QTableView>
#include <QUrl>

namespace quillane {

QString ShownPath(TextView path) {
#ifdef _WIN32
  return QStringFromText(path);
#else
  return QFile::decodeName(QByteArray(path.data(), static_cast<qsizetype>(path.size())));
#endif
}

void SetUpFileList(QTableView& files, QAbstractItemModel& model) {
  files.setObjectName(QStringLiteral("Files"));
  files.setModel(&model);
  files.setSelectionBehavior(QAbstractItemView::SelectRows);
  files.setSelectionMode(QAbstractItemView::SingleSelection);
  files.setEditTriggers(QAbstractItemView::NoEditTriggers);
  files.setWordWrap(false);
  files.setShowGrid(false);
  // Rows of one height, known without measuring any: the view then lays out
  // only what is on the screen, however many rows there are.
  QHeaderView* rows = files.verticalHeader();
  rows->setVisible(false);
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(files.fontMetrics().height() + 6);
}

void ShowFolder(TextView folder) {
  QDesktopServices::openUrl(QUrl::fromLocalFile(ShownPath(folder)));
}

}  // namespace quillane
