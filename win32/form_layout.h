// The layout of Form1 as the executable stores it (resources/tform1.layout,
// the RCDATA resource TFORM1), read once at start-up.
#pragma once

#include <string>
#include <vector>

namespace quillane {

struct ControlLayout {
  std::string Name;                              // "Button1", "richedit1", ...
  std::string ClassName;                         // "TLabel", "TButton", "TComboBox" or "TCheckBox"
  int Left = 0, Top = 0, Width = 0, Height = 0;  // client pixels at 96 dpi
  bool Checked = false;
  bool Blue = false;
  std::wstring Text;
};

struct FormLayout {
  int ClientWidth = 0, ClientHeight = 0;
  std::wstring FontName;
  int FontHeight = 0;                   // pixels
  std::vector<ControlLayout> Controls;  // in the order of creation
};

// Parses the layout's text (UTF-8). Lines starting with "#" and blank lines are
// skipped; a malformed line throws std::runtime_error naming it.
FormLayout ParseFormLayout(std::string_view text);

// The layout stored in the running executable. Throws std::runtime_error when
// the resource is missing or malformed.
FormLayout LoadFormLayout();

}  // namespace quillane
