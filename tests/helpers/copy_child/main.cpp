// copy_child crash|crash-in-log|die|wait|start
//   crash:        starts as a wallpaper in copy mode (the screensaver layer's start-up, which installs
//                 the crash path), puts two frames on the desktop and then crashes.
//   crash-in-log: the same, but the crash happens inside the log, which holds its locks then.
//   die:          the same, then ends at once without any clean-up.
//   wait:         the same, then runs its message loop until it is told to go.
//   start:        a plain screensaver start-up, then exits with code 40.
// Exit codes: 41 start-up failed, 42 not in copy mode, 43 no colour key, 7 for "die".
#include <dwmapi.h>
#include <platform_testing.h>
#include <windows.h>

#include <string>

#include "DesktopOutput.h"
#include "Log.h"
#include "ScreensaverAppInclude.h"

namespace {

HRESULT WINAPI SwitchComposition(UINT action) { return DwmEnableComposition(action); }

class ChildApp : public CScreensaverApp {
 public:
  explicit ChildApp(const std::string& cmdLine) : CScreensaverApp(cmdLine) {
    m_strName = "Test";
    m_strTitle = "Test 3D Screensaver";
    m_strWallpaperTitle = "Test 3D Animated Wallpaper";
    m_strAppId = "testapp";
  }
  HRESULT LoadScene() override { return S_OK; }
  void DeleteSceneObjects() override {}
  HRESULT RenderScene() override { return S_OK; }

  int Wallpaper(const std::string& mode) {
    if (FAILED(Create(GetModuleHandleA(nullptr)))) return 41;
    if (m_bEmbedded || !m_pDesktopOutput || !m_pDesktopOutput->IsEnabled()) return 42;
    m_pDesktopOutput->SetBackgroundWallpaper();  // as the device objects' set-up does
    for (int frame = 0; frame < 2; ++frame) {
      Render3DEnvironment();
      Present();
    }
    if (!m_bColorKeyApplied) return 43;
    if (mode == "die") TerminateProcess(GetCurrentProcess(), 7);
    if (mode == "wait") return Run();
    // Address 0x10, computed so the compiler cannot see it.
    volatile int* bad = reinterpret_cast<int*>(static_cast<uintptr_t>(m_bColorKeyApplied) * 0x10);
    if (mode == "crash-in-log") {
      const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(m_bColorKeyApplied) * 0x10);
      LogPrintf(GetMainLog(), "%s\n", text);
    }
    *bad = 1;
    return 0;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 100;
  const std::string mode = argv[1];
  // The desktop window manager library of the machine.
  platform_testing::RegisterLibraryDouble("dwmapi.dll", {{"#102", &SwitchComposition}});
  if (mode == "start") {
    ChildApp app("");
    return SUCCEEDED(app.Create(GetModuleHandleA(nullptr))) ? 40 : 41;
  }
  ChildApp app("/w");
  return app.Wallpaper(mode);
}
