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
//   COMBOBOX id, x, y, cx, cy [, extra styles]          "ComboBox"
//   CONTROL "text", id, class, styles, x, y, cx, cy     any class, by its name in quotes or one of
//                                                       the words BUTTON, STATIC, EDIT, COMBOBOX, LISTBOX
// DIALOGEX is taken as DIALOG. KIND is LTEXT, CTEXT, RTEXT ("Static"), PUSHBUTTON, DEFPUSHBUTTON,
// GROUPBOX or AUTOCHECKBOX ("Button"). Controls always have WS_CHILD | WS_VISIBLE; each kind adds
// its own (WS_TABSTOP for buttons and combo boxes, WS_GROUP for texts, CBS_SIMPLE for COMBOBOX).
// Style names: the WS_ and DS_ names, SS_LEFT/CENTER/RIGHT, BS_PUSHBUTTON/DEFPUSHBUTTON/GROUPBOX/
// AUTOCHECKBOX, CBS_SIMPLE/DROPDOWN/DROPDOWNLIST/SORT, TBS_AUTOTICKS/VERT/TOP/BOTH/NOTICKS and
// LVS_REPORT/SINGLESEL/SHOWSELALWAYS/ALIGNLEFT/NOCOLUMNHEADER/NOSORTHEADER; numbers work as well.
// An id may be negative (-1 for texts nobody asks for). Texts take the escapes \n, \t, \" and \\.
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
#define BS_CHECKBOX 0x2L
#define BS_GROUPBOX 0x7L
#define BN_CLICKED 0

// Buttons: check state and a click.
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BM_CLICK 0x00F5
#define BST_UNCHECKED 0x0
#define BST_CHECKED 0x1
#define BST_INDETERMINATE 0x2

// Combo boxes. CB_ERR answers an index outside the list (and CB_GETCURSEL without a selection).
#define CBS_SIMPLE 0x1L
#define CBS_DROPDOWN 0x2L
#define CBS_DROPDOWNLIST 0x3L
#define CBS_SORT 0x100L
#define CB_ADDSTRING 0x0143
#define CB_DELETESTRING 0x0144
#define CB_GETCOUNT 0x0146
#define CB_GETCURSEL 0x0147
#define CB_GETLBTEXT 0x0148
#define CB_GETLBTEXTLEN 0x0149
#define CB_INSERTSTRING 0x014A
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_GETITEMDATA 0x0150
#define CB_SETITEMDATA 0x0151
#define CB_OKAY 0
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CBN_SELCHANGE 1
#define CBN_SELENDOK 9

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

// A dialog's controls by id (any parent window works: the first child with that id). GetDlgItem
// fails with ERROR_CONTROL_ID_NOT_FOUND, GetDlgCtrlID answers 0 for a window without one.
HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
int WINAPI GetDlgCtrlID(HWND hWnd);
LRESULT WINAPI SendDlgItemMessageA(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL WINAPI SetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPCSTR lpString);
UINT WINAPI GetDlgItemTextA(HWND hDlg, int nIDDlgItem, LPSTR lpString, int cchMax);
// BM_SETCHECK / BM_GETCHECK on the control of that id.
BOOL WINAPI CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT WINAPI IsDlgButtonChecked(HWND hDlg, int nIDButton);
}

#define DialogBoxParam DialogBoxParamA
#define SendDlgItemMessage SendDlgItemMessageA
#define SetDlgItemText SetDlgItemTextA
#define GetDlgItemText GetDlgItemTextA
