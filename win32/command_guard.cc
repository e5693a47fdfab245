#include "win32/command_guard.h"

#include "commands/command_guard.h"
#include "commands/form_commands.h"
#include "platform/file_error.h"
#include "platform/wide_path_windows.h"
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

// A file error's message with its path as typed: the program's words and the
// system's reason as in the message, the path from its UTF-8 form, so that a
// name the code page cannot hold shows as it is. The "." rule of ErrorBoxText,
// on UTF-16: a character above "." gets one.
std::wstring WideFileErrorText(const FileError& error) {
  std::wstring text = WideFromText(FileErrorHead(error.kind()), kOwnTextCodePage);
  text += L" \"";
  text += WideFromUtf8(error.path());
  text += L"\". ";
  text += WideFromText(error.reason(), CP_ACP);
  if (!text.empty() && text.back() > L'.') text.push_back(L'.');
  return text;
}

}  // namespace

LRESULT DispatchGuarded(HWND owner, const std::function<LRESULT()>& handle) noexcept {
  ErrorBoxes boxes(owner);
  LRESULT result = 0;
  RunShowingErrorBox(boxes, [&] {
    try {
      result = handle();
    } catch (const FileError& error) {
      MessageBoxW(owner, WideFileErrorText(error).c_str(),
                  WideFromText(kApplicationTitle, kOwnTextCodePage).c_str(), MB_OK | MB_ICONERROR);
      result = 0;
    }
  });
  return result;
}

}  // namespace quillane
