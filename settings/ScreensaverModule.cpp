#include "ScreensaverModule.h"

#include <commctrl.h>

#include <cstdint>
#include <memory>

#include "Localization.h"
#include "Log.h"
#include "PreviewWindow.h"
#include "SceneProgram.h"
#include "ScreensaverCommandLine.h"
#include "SettingsDialog.h"

namespace {

HWND WindowFromNumber(uint32_t number) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(number)); }

// What the settings dialog and the preview both need: COM with the process's security for the WMI
// queries, the window manager touched once, and the trackbar classes.
void PrepareWindowedMode() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT, RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,
                       EOAC_NONE, nullptr);
  DefWindowProcA(nullptr, 0, 0, 0);
  INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_BAR_CLASSES};
  InitCommonControlsEx(&controls);
}

void RunSettings(uint32_t owner) {
  PrepareWindowedMode();
  // One settings dialog for the life of the process.
  static CSettingsDlg* s_pSettings = new CSettingsDlg;
  HWND ownerWindow = WindowFromNumber(owner);
  // A number that names no window (the caller's window is gone, or a mistyped switch) would make
  // the dialog fail to show: it is shown without an owner instead.
  if (ownerWindow && !IsWindow(ownerWindow)) {
    LogPrintf(
        GetMainLog(),
        "Warning: the owner window %u of the command line does not exist; the settings dialog has no owner\n",
        static_cast<unsigned>(owner));
    ownerWindow = nullptr;
  }
  s_pSettings->DoModal(ownerWindow, 0);
  CoUninitialize();
}

void RunPreview(HINSTANCE instance, uint32_t parentNumber) {
  PrepareWindowedMode();
  static CPreviewWnd* s_pPreview = new CPreviewWnd;
  const HWND parent = WindowFromNumber(parentNumber);
  RECT rect = {};
  GetClientRect(parent, &rect);
  AdjustWindowRectEx(&rect, WS_CHILD | WS_VISIBLE, FALSE, 0);
  if (!s_pPreview->Create(parent, rect)) {
    CoUninitialize();
    return;
  }
  s_pPreview->LoadPicture(instance);
  ShowWindow(s_pPreview->GetHandle(), SW_SHOW);
  MSG msg;
  for (;;) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) break;  // the quit message the destroyed window posted
    if (got == -1) continue;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  CoUninitialize();
}

// The platform's own password change for screen savers, when the system has it.
void ChangePassword() {
  HMODULE library = LoadLibraryA("MPR.DLL");
  if (!library) return;
  typedef DWORD(WINAPI * ChangePasswordProc)(LPCSTR, HWND, DWORD, DWORD);
  auto change =
      reinterpret_cast<ChangePasswordProc>(reinterpret_cast<void*>(GetProcAddress(library, "PwdChangePasswordA")));
  if (change) change("SCRSAVE", nullptr, 0, 0);
  FreeLibrary(library);
}

}  // namespace

int ScreensaverModuleMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // English texts from the module's own languages resource; no file is looked for.
  SetLocalizationResourceId(11);
  GetLocalization();
  const ScreensaverCommand command = ParseScreensaverCommandLine(GetCommandLineA());
  switch (command.mode) {
    case ScreensaverMode::Settings:
      RunSettings(command.window);
      break;
    case ScreensaverMode::Preview:
      RunPreview(instance, command.window);
      break;
    case ScreensaverMode::Run:
      RunSceneProgram();
      break;
    case ScreensaverMode::None:
      break;
    case ScreensaverMode::ChangePassword:
      ChangePassword();
      break;
  }
  return 0;
}
