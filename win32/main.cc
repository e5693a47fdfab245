// Start-up of the Windows program: the application's title, Form1 from the
// layout resource, and the event loop until Form1 is closed.

#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <objbase.h>

#include <exception>

#include "commands/form_commands.h"
#include "win32/form_layout.h"
#include "win32/unit1.h"
#include "win32/wide_text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show_command) {
  // Version 6 of the common controls, which the manifest asks for.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&controls);
  // The folder browser is a shell object.
  HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
  int exit_code = 0;
  try {
    TForm1 form(quillane::LoadFormLayout(), quillane::Env::Default());
    form.Show(show_command);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      // Tab and the arrow keys move between the controls, Space and Enter
      // click the focused button.
      if (form.Handle() != nullptr && IsDialogMessageW(form.Handle(), &message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    exit_code = static_cast<int>(message.wParam);
  } catch (const std::exception& error) {
    // Only start-up itself can end here (a missing layout); errors of the
    // commands are shown by the window procedure.
    MessageBoxW(
        nullptr, quillane::WideFromText(error.what(), CP_ACP).c_str(),
        quillane::WideFromText(quillane::kApplicationTitle, quillane::kOwnTextCodePage).c_str(),
        MB_OK | MB_ICONERROR);
    exit_code = 1;
  }
  if (SUCCEEDED(com)) CoUninitialize();
  return exit_code;
}
