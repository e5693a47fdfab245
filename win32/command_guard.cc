#include "win32/command_guard.h"

#include <exception>

#include "win32/wide_text.h"
#include "window/form_commands.h"

namespace quillane {
namespace {

// Error messages name paths and carry the system's wording, both in the ANSI
// code page; only the title is the program's own text.
class ErrorBoxes final : public MessageBoxes {
 public:
  explicit ErrorBoxes(HWND owner) : owner_(owner) {}
  void ShowMessage(TextView text, TextView title, MessageIcon icon) override {
    MessageBoxW(owner_, WideFromText(text, CP_ACP).c_str(),
                WideFromText(title, kOwnTextCodePage).c_str(),
                MB_OK | (icon == MessageIcon::kError ? MB_ICONERROR : 0));
  }

 private:
  HWND owner_;
};

}  // namespace

LRESULT DispatchGuarded(HWND owner, const std::function<LRESULT()>& handle) noexcept {
  try {
    return handle();
  } catch (const std::exception& error) {
    ErrorBoxes boxes(owner);
    ShowErrorBox(boxes, error.what());
    return 0;
  }
}

}  // namespace quillane
