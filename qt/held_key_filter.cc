/*
 * Notes when each key was last let go, whatever widget had the focus, and compares later presses
 * with that time, so that a held key's repeat is dropped before a button or dialog sees it.
 */
#include "qt/held_key_filter.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>

namespace quillane {

bool IsHeldKeyRepeat(const QKeyEvent& press, ulong last_release) {
  if (press.isAutoRepeat()) return true;
  // A release and a press both stamped 5000 are a repeat; a press at 5030 is a new one.
  return press.timestamp() != 0 && press.timestamp() == last_release;
}

HeldKeyFilter::HeldKeyFilter(QObject* parent) : QObject(parent) {
  QCoreApplication::instance()->installEventFilter(this);
}

HeldKeyFilter::~HeldKeyFilter() {
  // A child of the application goes after it, when there is none left.
  if (QCoreApplication* application = QCoreApplication::instance())
    application->removeEventFilter(this);
}

bool HeldKeyFilter::eventFilter(QObject* target, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    const auto* release = static_cast<const QKeyEvent*>(event);
    last_release_.insert(release->key(), release->timestamp());
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  if (qobject_cast<QAbstractButton*>(target) == nullptr &&
      qobject_cast<QDialog*>(target) == nullptr)
    return false;
  const auto* press = static_cast<const QKeyEvent*>(event);
  // True ends the event here; a key with no release noted counts as 0.
  return IsHeldKeyRepeat(*press, last_release_.value(press->key(), 0));
}

}  // namespace quillane
