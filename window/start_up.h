// Start-up settings of the application object: its title, version and icon.
#pragma once

class QApplication;

namespace quillane {

// The title "Quillane" (also the caption of the error box), the version of
// the build (1.0.0.0), and the program's icon for every window.
void SetUpApplication(QApplication& app);

}  // namespace quillane
