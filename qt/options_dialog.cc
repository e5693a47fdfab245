/*
 * Fills a small form from a FormOptions and reads it back into a new one. Ask runs the whole
 * course: it builds the dialog, waits in exec() until it is closed, and calls Options only if it
 * was accepted. The caller's options are never written to, so cancelling needs nothing undone.
 */
#include "qt/options_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Masks are matched against names, which the engine holds in UTF-8.
QString FromUtf8(const quillane::Text& text) { return QString::fromStdString(text); }

}  // namespace

OptionsDialog::OptionsDialog(const quillane::FormOptions& options, QWidget* parent)
    : QDialog(parent),
      regex_(new QCheckBox(QStringLiteral("正则表达式"), this)),
      preserve_case_(new QCheckBox(QStringLiteral("保留大小写"), this)),
      masks_(new QLineEdit(FromUtf8(options.Masks), this)),
      exclusions_(new QLineEdit(FromUtf8(options.Exclusions), this)) {
  setObjectName(QStringLiteral("OptionsDialog"));
  setWindowTitle(QStringLiteral("选项"));
  regex_->setObjectName(QStringLiteral("Regex"));
  regex_->setChecked(options.Regex);
  preserve_case_->setObjectName(QStringLiteral("PreserveCase"));
  preserve_case_->setChecked(options.PreserveCase);
  preserve_case_->setToolTip(
      QStringLiteral("不区分大小写时：大写的匹配换成大写，首字母大写的匹配换成首字母大写"));
  masks_->setObjectName(QStringLiteral("Masks"));
  // Shown only while the field is empty and never part of its text: Options() then gives an empty
  // Masks, not the default list.
  masks_->setPlaceholderText(FromUtf8(quillane::Text(quillane::kDefaultMaskList)));
  masks_->setToolTip(QStringLiteral("以分号分隔，例如 *.xml;*.conf"));
  exclusions_->setObjectName(QStringLiteral("Exclusions"));
  exclusions_->setToolTip(
      QStringLiteral("不进入、不替换的文件和文件夹，例如 .git;node_modules;*.min.js"));

  auto* fields = new QFormLayout;
  fields->addRow(regex_);
  fields->addRow(preserve_case_);
  fields->addRow(QStringLiteral("文件类型："), masks_);
  fields->addRow(QStringLiteral("排除："), exclusions_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  // Only the captions change; the buttons keep their roles, which decide whether accepted or
  // rejected is sent.
  buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
  buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(fields);
  layout->addWidget(buttons);
  setMinimumWidth(320);
}

quillane::FormOptions OptionsDialog::Options() const {
  quillane::FormOptions options;
  options.Regex = regex_->isChecked();
  options.PreserveCase = preserve_case_->isChecked();
  // toStdString() gives UTF-8, the reverse of FromUtf8, so a mask that is not edited comes back as
  // it went in.
  options.Masks = masks_->text().toStdString();
  options.Exclusions = exclusions_->text().toStdString();
  return options;
}

std::optional<quillane::FormOptions> OptionsDialog::Ask(const quillane::FormOptions& options,
                                                        QWidget* parent) {
  OptionsDialog dialog(options, parent);
  // Escape and the window's close button end here too, just as "取消" does.
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Options();
}
