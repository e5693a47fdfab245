// Start-up settings of the application object: its title, version and icon,
// and how it takes held keys.
#pragma once

class QApplication;

namespace quillane {

// The title "Quillane" (also the caption of the error box), the version of
// the build (1.0.0.0), the program's icon for every window, Qt's own texts in
// Chinese (when the host has Qt's zh_CN translations), and the rule that a
// key held down acts once (HeldKeyFilter).
void SetUpApplication(QApplication& app);

}  // namespace quillane
