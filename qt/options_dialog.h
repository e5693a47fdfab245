// The small dialog behind "选项…": a pattern instead of a literal text,
// case-preserving replacement, the file masks and the exclusions.
#pragma once

#include <QDialog>
#include <optional>

#include "commands/form_commands.h"

class QCheckBox;
class QLineEdit;

class OptionsDialog final : public QDialog {
  Q_OBJECT

 public:
  OptionsDialog(const quillane::FormOptions& options, QWidget* parent);

  // The options as the dialog's controls hold them.
  quillane::FormOptions Options() const;

  // Shows the dialog modally over `parent`; the options confirmed with
  // "确定", or nullopt when it was cancelled.
  static std::optional<quillane::FormOptions> Ask(const quillane::FormOptions& options,
                                                  QWidget* parent);

 private:
  QCheckBox* regex_;
  QCheckBox* preserve_case_;
  QLineEdit* masks_;
  QLineEdit* exclusions_;
};
