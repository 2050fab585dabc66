// Driving the module's modal dialogs from a test: the driver posts into the dialog's loop, and a
// test that looks at the states after each action runs what was posted itself.
#pragma once

#include <windows.h>

#include "SettingsDialog.h"

// Runs what the driver posted, as the dialog's own loop would.
inline void SettleDialog() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

// The settings dialog's destruction posts the quit message for a loop the module no longer has.
inline void DrainQuitMessage() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
}

// Whether a control of the dialog takes input.
inline bool Enabled(HWND dialog, int id) { return IsWindowEnabled(GetDlgItem(dialog, id)) != FALSE; }

// A whole-number setting as the dialog holds it.
inline int Setting(CSettingsDlg& dialog, const char* name) { return dialog.Settings().GetNode(name).GetInt(); }
