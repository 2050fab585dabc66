// The layer's text format of dialog templates (described in win/dialog.h).
#pragma once

#include <string>
#include <vector>

#include <windows.h>

namespace dialogs {

struct ControlTemplate {
  std::string className;  // "Static", "Button", "ComboBox" or a CONTROL's class
  std::string text;
  int id = 0;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;                   // with WS_CHILD | WS_VISIBLE
};

struct DialogTemplate {
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  DWORD style = 0;
  std::string caption;
  int fontPoints = 8;
  std::string fontFace;
  std::vector<ControlTemplate> controls;
};

// False with a message ("line N: ...") for a malformed template.
bool ParseDialogTemplate(const std::string& text, DialogTemplate* out, std::string* error);

}  // namespace dialogs
