/*
 * Turns the layout text embedded in the executable into a FormLayout. LoadFormLayout finds the
 * resource and passes its bytes to ParseFormLayout, which walks them line by line: a font line
 * sets the font, a TForm1 line sets the client size, and other lines append a control in file
 * order. Both throw std::runtime_error instead of returning a partial layout.
 */
#include "win32/form_layout.h"

#include <windows.h>

#include <sstream>
#include <stdexcept>

namespace quillane {
namespace {

std::wstring WideFromUtf8(std::string_view utf8) {
  if (utf8.empty()) return {};
  int size = static_cast<int>(utf8.size());
  // The first call only measures. With an explicit length no terminating null is counted, so the
  // string gets exactly the converted characters.
  int count = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(count > 0 ? count : 0), L'\0');
  if (count > 0) MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), count);
  return wide;
}

// The part of `line` after its first `fields` space-separated fields and the
// one space behind them: the control's text, which may hold spaces.
std::string_view TextAfterFields(std::string_view line, int fields) {
  // Each single space ends a field, so "Button1 TButton 8 8 75 25 - Save all" with 7 fields yields
  // "Save all". Two spaces in a row would count as an extra field here, although the stream
  // extraction skips them.
  std::size_t at = 0;
  for (int field = 0; field < fields; ++field) {
    at = line.find(' ', at);
    // A line that ends with its last field has no text, which is allowed.
    if (at == std::string_view::npos) return {};
    ++at;
  }
  return line.substr(at);
}

}  // namespace

FormLayout ParseFormLayout(std::string_view text) {
  FormLayout layout;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // After a last line without a line feed this is one past the size, which ends the loop.
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields{std::string(line)};
    std::string kind;
    fields >> kind;
    if (kind == "font") {
      std::string name;
      fields >> name >> layout.FontHeight;
      layout.FontName = WideFromUtf8(name);
      if (!fields || layout.FontHeight <= 0)
        throw std::runtime_error("bad layout line: " + std::string(line));
      continue;
    }
    ControlLayout control;
    control.Name = kind;
    std::string flags;
    fields >> control.ClassName >> control.Left >> control.Top >> control.Width >> control.Height >>
        flags;
    // The flags word must be there even when no flag applies, on the TForm1 line too; without it
    // the extraction fails.
    if (!fields) throw std::runtime_error("bad layout line: " + std::string(line));
    if (control.ClassName == "TForm1") {
      layout.ClientWidth = control.Width;
      layout.ClientHeight = control.Height;
      continue;
    }
    // The flags are searched for as substrings of one word, so "checked,blue" sets both.
    control.Checked = flags.find("checked") != std::string::npos;
    control.Blue = flags.find("blue") != std::string::npos;
    control.Text = WideFromUtf8(TextAfterFields(line, 7));
    layout.Controls.push_back(std::move(control));
  }
  if (layout.ClientWidth <= 0 || layout.Controls.empty() || layout.FontName.empty()) {
    throw std::runtime_error("incomplete form layout");
  }
  return layout;
}

FormLayout LoadFormLayout() {
  HRSRC found = FindResourceW(nullptr, L"TFORM1", MAKEINTRESOURCEW(10) /* RT_RCDATA */);
  HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data == nullptr) throw std::runtime_error("the form layout resource TFORM1 is missing");
  // Resource data has no terminating null, so its length must come from SizeofResource.
  return ParseFormLayout(
      std::string_view(static_cast<const char*>(data), SizeofResource(nullptr, found)));
}

}  // namespace quillane
