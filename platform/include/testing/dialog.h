// Seams of modal dialog boxes: a test acts on a dialog once it is up, presses its buttons and
// sees which dialogs came up and how they ended.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "win/dialog.h"

namespace platform_testing {

// Runs `action` on the dialog's own thread once the next modal dialog is up (after WM_INITDIALOG,
// shown, before its loop takes a message). One action per dialog, first in first out; a dialog
// without one waits for messages like any other.
void OnNextDialog(std::function<void(HWND dialog)> action);

// The user clicks a button: WM_COMMAND (id, BN_CLICKED) is posted to the dialog with the control of
// that id (null when it has none, e.g. IDCANCEL for a dialog without such a button). False for a
// disabled control or a window that is no dialog.
bool PressDialogButton(HWND dialog, int id);

struct DialogRecord {
  std::string templateName;  // "#199" for numbered templates
  std::string caption;
  RECT rect{};  // the window's rectangle when its loop started
  INT_PTR result = 0;
};
// The modal dialogs this process showed, oldest first (result filled when they ended).
std::vector<DialogRecord> DialogsShown();

}  // namespace platform_testing
