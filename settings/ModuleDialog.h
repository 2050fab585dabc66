// The module's modal dialogs: the dialog object comes with WM_INITDIALOG and stays bound to its
// window for the later messages.
#pragma once

#include <windows.h>

// Runs dialog template `id` modally, owned by `owner`, with `dialog` bound to the window.
template <class Dialog>
void RunBoundDialog(Dialog* dialog, int id, HWND owner, DLGPROC proc) {
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(id), owner, proc,
                  reinterpret_cast<LPARAM>(dialog));
}

// The object bound to hDlg: WM_INITDIALOG's parameter, kept in the window's user data; null for the
// messages before it.
template <class Dialog>
Dialog* BoundDialog(HWND hDlg, UINT uMsg, LPARAM lParam) {
  if (uMsg == WM_INITDIALOG) {
    SetWindowLongPtrA(hDlg, GWLP_USERDATA, lParam);
    return reinterpret_cast<Dialog*>(lParam);
  }
  return reinterpret_cast<Dialog*>(GetWindowLongPtrA(hDlg, GWLP_USERDATA));
}
