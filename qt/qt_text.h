// Crossing between the window's Unicode strings and Text (code page 936), the
// one way the Qt side hands texts to and from the engine.
#pragma once

#include <QString>

#include "platform/code_page.h"
#include "platform/text.h"

namespace quillane {

inline QString QStringFromText(TextView text) { return QString::fromStdString(TextToUtf8(text)); }

// A character that code page 936 cannot hold becomes "?".
inline Text TextFromQString(const QString& string) { return TextFromUtf8(string.toStdString()); }

}  // namespace quillane
