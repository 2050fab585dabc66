#include "SettingsDialog.h"

INT_PTR CSettingsDlg::DoModal(HWND owner, LPARAM initParam) {
  DialogBoxParamA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(2003), owner, &CSettingsDlg::DialogProc, initParam);
  return 0;
}

INT_PTR CALLBACK CSettingsDlg::DialogProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM) {
  switch (uMsg) {
    case WM_DESTROY:
      // The module has no message loop left to see it.
      PostQuitMessage(0);
      return TRUE;
    case WM_CLOSE:
      EndDialog(hDlg, 0);
      return TRUE;
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        EndDialog(hDlg, 0);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}
