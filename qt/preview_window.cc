/*
 * Shows the files of a preview above the changes of the current one, and lets the user tick, sort
 * and choose whether to replace. Making a file current runs ShowChangesOf, which works out its
 * changes and hands them to the changes model with a pointer to the file's row. That pointer ties
 * the two lists together: after a sort it has to be set again, and a tick in the lower list makes
 * the upper one redraw its row. ShowPreview runs the dialog and returns the choice.
 */
#include "qt/preview_window.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include "platform/file_error.h"
#include "qt/qt_text.h"

namespace quillane {
namespace {

// Ticks or unticks the row of `index`, whose check box is in its first column.
void ToggleTick(QAbstractItemModel& model, const QModelIndex& index) {
  if (!index.isValid()) return;
  const QModelIndex box = index.siblingAtColumn(0);
  const bool ticked = box.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  model.setData(box, ticked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

}  // namespace

QVariant PreviewTableModel::data(const QModelIndex& index, int role) const {
  if (role == Qt::CheckStateRole && index.isValid() &&
      index.column() == static_cast<int>(PreviewColumn::kPath)) {
    return RowAt(index.row()).Ticked ? Qt::Checked : Qt::Unchecked;
  }
  return FileTableModel::data(index, role);
}

bool PreviewTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid() ||
      index.column() != static_cast<int>(PreviewColumn::kPath)) {
    return false;
  }
  MutableRowAt(index.row()).Ticked = value.toInt() == Qt::Checked;
  ChoiceChanged(index.row());
  return true;
}

void PreviewTableModel::ChoiceChanged(int row) {
  // Reaches from the path's check box to the replaced count, since a tick can alter both. The
  // dialog calls this too, when a single change of the file is ticked.
  emit dataChanged(index(row, static_cast<int>(PreviewColumn::kPath)),
                   index(row, static_cast<int>(PreviewColumn::kReplaced)),
                   {Qt::CheckStateRole, Qt::DisplayRole});
}

Qt::ItemFlags PreviewTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags flags = FileTableModel::flags(index);
  if (index.isValid() && index.column() == static_cast<int>(PreviewColumn::kPath)) {
    flags |= Qt::ItemIsUserCheckable;
  }
  return flags;
}

void PreviewTableModel::sort(int column, Qt::SortOrder order) {
  if (column < 0 || column >= kPreviewColumnCount) return;
  // Has to come before the rows move: views and selection models use this signal to save what they
  // hold by position.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  // Indexed by old row, giving the new one: with {2, 0, 1} the file of row 0 is now in row 2, and
  // an index on row 0 is moved there.
  const std::vector<std::size_t> moved_to =
      SortPreviewRows(rows_, static_cast<PreviewColumn>(column), order == Qt::AscendingOrder);
  // The current and selected rows go where their files went.
  const QModelIndexList before = persistentIndexList();
  QModelIndexList after;
  after.reserve(before.size());
  for (const QModelIndex& index : before) {
    after.append(this->index(static_cast<int>(moved_to[static_cast<std::size_t>(index.row())]),
                             index.column()));
  }
  // Must precede layoutChanged, whose handler in the dialog reads the current index and expects it
  // to be on the file's new row already.
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

PreviewDialog::PreviewDialog(QWidget* owner, PreviewResult& result, Env& env)
    : QDialog(owner),
      result_(result),
      env_(env),
      model_(result.Rows, this),
      changes_model_(this),
      change_delegate_(this),
      files_(new QTableView),
      changes_(new QListView),
      changes_note_(new QLabel) {
  setObjectName(QStringLiteral("PreviewWindow"));
  setWindowTitle(QStringFromText(kPreviewCaption));
  // A window does not take its parent's font and palette by itself, as a child widget would.
  if (owner != nullptr) {
    setFont(owner->font());
    setPalette(owner->palette());
  }
  setModal(true);

  auto* summary = new QLabel(
      QStringFromText(PreviewSummary(result)).replace(QStringLiteral("\r\n"), QStringLiteral("\n")),
      this);
  summary->setObjectName(QStringLiteral("Summary"));
  summary->setTextInteractionFlags(Qt::TextSelectableByMouse);

  SetUpFileList(*files_, model_);
  QHeaderView* columns = files_->horizontalHeader();
  columns->setSectionResizeMode(static_cast<int>(PreviewColumn::kPath), QHeaderView::Stretch);
  columns->resizeSection(static_cast<int>(PreviewColumn::kReplaced), 110);
  columns->resizeSection(static_cast<int>(PreviewColumn::kNote), 90);
  columns->setSortIndicator(-1, Qt::AscendingOrder);  // the run's order until a column is chosen
  columns->setSortIndicatorShown(true);
  // Turning sorting on sorts at once by the indicator's column. That is -1 here, which sort()
  // ignores, so the rows stay as they are.
  files_->setSortingEnabled(true);
  connect(files_, &QTableView::doubleClicked, this, &PreviewDialog::ShowFolderOf);
  // The selection model exists only once SetUpFileList has set the model, so this cannot be
  // connected earlier.
  connect(files_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          &PreviewDialog::ShowChangesOf);
  // Sorting moves the rows, the listed one with them.
  connect(&model_, &QAbstractItemModel::layoutChanged, this, [this] {
    const QModelIndex current = files_->currentIndex();
    if (current.isValid()) {
      // The row's address now holds whichever file was sorted into it. Follow changes only the
      // pointer, without a reset, so the changes list keeps its place and its current line.
      changes_model_.Follow(&model_.MutableRowAt(current.row()));
    } else {
      changes_model_.Show(nullptr, {});
    }
  });

  // A change ticked or unticked changes its file's count.
  connect(&changes_model_, &QAbstractItemModel::dataChanged, this, [this] {
    const QModelIndex current = files_->currentIndex();
    if (current.isValid()) model_.ChoiceChanged(current.row());
  });

  changes_->setObjectName(QStringLiteral("Changes"));
  changes_->setModel(&changes_model_);
  changes_->setItemDelegate(&change_delegate_);
  // Every row as high as the first: thousands of changes scroll as a few.
  changes_->setUniformItemSizes(true);
  changes_->setSelectionMode(QAbstractItemView::SingleSelection);
  changes_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  changes_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  files_->installEventFilter(this);
  changes_->installEventFilter(this);
  changes_note_->setObjectName(QStringLiteral("ChangesNote"));
  changes_note_->hide();
  auto* changes_part = new QWidget;
  auto* changes_layout = new QVBoxLayout(changes_part);
  changes_layout->setContentsMargins(0, 0, 0, 0);
  changes_layout->addWidget(changes_note_);
  changes_layout->addWidget(changes_, 1);
  auto* lists = new QSplitter(Qt::Vertical, this);
  lists->setObjectName(QStringLiteral("Lists"));
  lists->setChildrenCollapsible(false);
  // The table and the lower part were made without a parent; the splitter becomes their parent and
  // deletes them with itself.
  lists->addWidget(files_);
  lists->addWidget(changes_part);
  lists->setStretchFactor(0, 2);
  lists->setStretchFactor(1, 3);

  auto* replace_all = new QPushButton(QStringFromText(kPreviewReplaceAllCaption), this);
  replace_all->setObjectName(QStringLiteral("ReplaceAll"));
  auto* close_button = new QPushButton(QStringFromText(kPreviewCloseCaption), this);
  close_button->setObjectName(QStringLiteral("Close"));
  // Enter closes the preview, rather than starting to replace, unless another button has the
  // focus. The two lists take Enter for themselves in eventFilter.
  close_button->setDefault(true);
  for (QPushButton* button : {replace_all, close_button}) button->setFixedSize(89, 25);
  connect(replace_all, &QPushButton::clicked, this, [this] {
    // Set before accept(), because ShowPreview reads the choice as soon as exec() returns. Closing
    // the window any other way leaves it untouched.
    choice_ = PreviewChoice::kReplaceAll;
    accept();
  });
  connect(close_button, &QPushButton::clicked, this, &QDialog::reject);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(replace_all);
  buttons->addWidget(close_button);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(summary);
  layout->addWidget(lists, 1);
  layout->addLayout(buttons);
  resize(760, 560);
  // Comes last because it relies on the connections above: making the first row current lists its
  // changes through ShowChangesOf before the window is shown.
  if (model_.rowCount() > 0) files_->setCurrentIndex(model_.index(0, 0));
}

bool PreviewDialog::eventFilter(QObject* target, QEvent* event) {
  if (event->type() != QEvent::KeyPress || (target != files_ && target != changes_)) {
    return QDialog::eventFilter(target, event);
  }
  auto* view = static_cast<QAbstractItemView*>(target);
  const auto& key = static_cast<const QKeyEvent&>(*event);
  // The keypad's Enter carries KeypadModifier and counts as plain Enter. With any other modifier,
  // such as Ctrl+Space, the key goes on to the list as usual.
  if (key.modifiers() & ~Qt::KeypadModifier) return false;
  switch (key.key()) {
    case Qt::Key_Space:
      ToggleTick(*view->model(), view->currentIndex());
      // Taken from the view, which handles Space on a check box as well and could turn the tick
      // straight back.
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      // Taken here, not by the window's default button.
      if (view == files_ && changes_model_.rowCount() > 0) {
        changes_->setFocus(Qt::ShortcutFocusReason);
        // A change that was already current stays so; only a list not yet entered starts at its
        // first line.
        if (!changes_->currentIndex().isValid()) {
          changes_->setCurrentIndex(changes_model_.index(0, 0));
        }
      }
      // Taken even when there is nothing to move to, or the focus is in the changes already:
      // otherwise the key would reach the default button and close the window.
      return true;
  }
  return false;
}

void PreviewDialog::ShowChangesOf(const QModelIndex& index) {
  // Hidden first, so that the note of the file left behind does not stay on any path through here.
  changes_note_->hide();
  if (!index.isValid()) {
    changes_model_.Show(nullptr, {});
    return;
  }
  // The changes model keeps this row's address after the call, which is why every sort has to be
  // followed by Follow.
  PreviewRow& row = model_.MutableRowAt(index.row());
  RowChanges changes;
  try {
    changes = ChangesOfRow(env_, result_, row);
  } catch (const FileError&) {
    // It cannot be read now: "全换" will tell of it as a run does.
    changes.ChangedSincePreview = true;
  }
  if (changes.ChangedSincePreview) {
    changes_note_->setText(QStringFromText(kChangedSincePreviewNote));
    changes_note_->show();
  }
  changes_model_.Show(&row, std::move(changes));
}

void PreviewDialog::ShowFolderOf(const QModelIndex& index) {
  if (index.isValid()) ShowFolder(model_.RowAt(index.row()).FolderPath());
}

PreviewChoice QtPreviewWindow::ShowPreview(PreviewResult& result) {
  PreviewDialog dialog(owner_, result, env_);
  dialog.exec();
  // Read after exec() has returned, while the dialog is still alive; it goes at the end of this
  // call.
  return dialog.Choice();
}

}  // namespace quillane
