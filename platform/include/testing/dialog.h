// Seams of modal dialog boxes: a test acts on a dialog once it is up, presses its buttons and
// sees which dialogs came up and how they ended.
#pragma once

#include <functional>
#include <string>
#include <utility>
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

// The driver: a user acts on a control of a running modal dialog. Each action is posted into the
// dialog's loop (like PressDialogButton) and runs on the dialog's thread when the loop takes it.
// False, with nothing posted, for a window that is no running dialog, a missing or disabled
// control, a control of another class, or an item or row outside the control's list. Tests read
// the states after through the ordinary calls (IsDlgButtonChecked, CB_GETCURSEL, ...).
//
// A click on a "Button": BM_CLICK, so an auto check box toggles before the parent gets
// WM_COMMAND (id, BN_CLICKED) with the button's handle.
bool ClickDialogButton(HWND dialog, int id);
// Picks a "ComboBox" item: the selection changes (CB_SETCURSEL), then the dialog gets
// WM_COMMAND (id, CBN_SELCHANGE) and then WM_COMMAND (id, CBN_SELENDOK), both with the combo's handle.
bool PickDialogListItem(HWND dialog, int id, int index);
// Drags a trackbar's thumb: the position is set (clamped to the range), then the dialog gets
// WM_HSCROLL (WM_VSCROLL for TBS_VERT) with MAKEWPARAM(TB_THUMBPOSITION, position) and the
// trackbar's handle as lParam.
bool MoveDialogTrackbar(HWND dialog, int id, int position);
// Selects exactly these rows of a list view: the other rows lose their selection (first to last),
// then the rows given are selected in their order; the parent gets WM_NOTIFY LVN_ITEMCHANGED for
// each row whose state changes, when it changes.
bool SelectDialogListRows(HWND dialog, int id, std::vector<int> rows);

// What InitCommonControlsEx was asked for (dwICC), oldest first.
std::vector<DWORD> CommonControlsRequested();

struct DialogRecord {
  std::string templateName;  // "#199" for numbered templates
  std::string caption;
  RECT rect{};  // the window's rectangle when its loop started
  INT_PTR result = 0;
};
// The modal dialogs this process showed, oldest first (result filled when they ended).
std::vector<DialogRecord> DialogsShown();

// The open-file dialog (commdlg.h). Each GetOpenFileNameA takes the next answer, first in first
// out; without one the user cancels.
// One file: its full path.
void AnswerOpenFile(const std::string& path);
// Several files of one folder (the multi-select form only with OFN_ALLOWMULTISELECT |
// OFN_EXPLORER; else the first name's full path, as one file).
void AnswerOpenFiles(const std::string& folder, const std::vector<std::string>& names);
// The user cancels.
void CancelOpenFile();

struct OpenFileRequest {
  HWND owner = nullptr;
  std::vector<std::pair<std::string, std::string>> filters;  // display text, pattern
  DWORD filterIndex = 0;
  DWORD flags = 0;
  DWORD maxFile = 0, maxFileTitle = 0;  // buffer sizes, 0 for a missing buffer
  std::string defaultExtension, initialFolder, title;
};
// Every request since the last reset, oldest first.
std::vector<OpenFileRequest> OpenFileRequests();

}  // namespace platform_testing
