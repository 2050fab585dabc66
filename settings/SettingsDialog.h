// The settings dialog (resource 2003) as the module runs it: modal, owned by the window the
// command line names. Only the dialog's frame is here: it opens from its template, closes with 0 by
// OK, Cancel or the close box and posts the quit message when destroyed. Its settings (reading,
// editing, saving them) come with the settings dialog itself.
#pragma once

#include <windows.h>

class CSettingsDlg {
 public:
  // Runs the dialog; always 0.
  INT_PTR DoModal(HWND owner, LPARAM initParam);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);
};
