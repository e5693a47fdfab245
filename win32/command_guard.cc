#include "win32/command_guard.h"

#include "commands/command_guard.h"
#include "win32/wide_text.h"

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
  ErrorBoxes boxes(owner);
  LRESULT result = 0;
  RunShowingErrorBox(boxes, [&] { result = handle(); });
  return result;
}

}  // namespace quillane
