// Modal dialog boxes from dialog templates. Headless: the dialog and its controls are window
// records ("#32770" for the dialog, "Static" and "Button" for its controls); nobody clicks unless a
// test does (testing/dialog.h), or another process posts to the dialog.
//
// Templates are RT_DIALOG resources in the layer's own text format (not the platform's binary
// one), one statement a line, "#" starting a comment line, commas optional between values:
//   DIALOG x, y, cx, cy                  position and size in dialog units
//   STYLE name | name | 0x...            WS_ and DS_ names or numbers
//   CAPTION "text"
//   FONT points, "face"
//   BEGIN / END                          accepted and ignored
//   KIND "text", id, x, y, cx, cy [, extra styles]
// KIND is LTEXT, CTEXT, RTEXT ("Static"), PUSHBUTTON, DEFPUSHBUTTON, GROUPBOX or AUTOCHECKBOX
// ("Button"). Texts take the escapes \n, \t, \" and \\.
// Dialog units become pixels with the base units of the font: 6 x 13 pixels for 8 points (scaled
// with the point size), x * base / 4 and y * base / 8 as MapDialogRect does; the size is the client
// area's.
#pragma once
#include "win/base.h"
#include "win/window.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

// Dialog styles.
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_SETFOREGROUND 0x200L
#define DS_CENTER 0x800L

// Static and button styles; the notification of a click.
#define SS_LEFT 0x0L
#define SS_CENTER 0x1L
#define SS_RIGHT 0x2L
#define BS_PUSHBUTTON 0x0L
#define BS_DEFPUSHBUTTON 0x1L
#define BS_AUTOCHECKBOX 0x3L
#define BS_GROUPBOX 0x7L
#define BN_CLICKED 0

extern "C" {
// Creates the dialog hidden, sends WM_INITDIALOG (wParam the first WS_TABSTOP control, lParam
// dwInitParam; a TRUE answer gives that control the focus), shows it, disables the owner and runs
// a modal loop on this thread until EndDialog; then destroys the dialog and returns EndDialog's
// result. In the loop Escape sends WM_COMMAND IDCANCEL and Enter the default push button's id
// (IDOK without one); WM_CLOSE not handled by the procedure does the same as Escape. WM_QUIT ends
// the loop with the result 0 and is posted again. -1 when the template is missing
// (ERROR_RESOURCE_NAME_NOT_FOUND) or malformed (ERROR_RESOURCE_DATA_NOT_FOUND, the fault on the
// debug trace) or the window cannot be made.
INT_PTR WINAPI DialogBoxParamA(HINSTANCE hInstance, LPCSTR lpTemplateName, HWND hWndParent,
                               DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Marks the dialog ended with the result; its loop ends before it takes the next message.
BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);
}

#define DialogBoxParam DialogBoxParamA
