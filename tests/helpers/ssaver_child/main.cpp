// ssaver_child <s|w> <obey|hang|hang-events|hang-embedded> <ready event>
// Takes the instance of its mode, shows a "Direct3D Window" captioned with the mode's title, sets
// the ready event, then runs: "obey" polls the instance events and ends with code 0 on WM_CLOSE;
// "hang" ignores both; "hang-events" ignores only the events; "hang-embedded" ignores both with its
// window a child of the desktop shell's worker window, as an embedded wallpaper has it. A wallpaper sets the
// events "<ready event> paused" and "<ready event> resumed" when a screensaver pauses and resumes it. Exit 20
// when the instance cannot be had; gives up after 15 s with code 30. ssaver_child post <caption>: posts the
// settings-reload message to the "Direct3D Window" with that caption, as the settings module does; exit 0
// when posted. ssaver_child start-wallpaper <change>: see main. ssaver_child reload <product title> <ready
// event>: a "Direct3D Window" of that product that, on the settings-reload message, reads its settings as the
// scene program does, writes them ("name value" lines) to <VELLIN_ROOT>/reloaded.txt and ends with code 0; 30
// after 60 s without the message.
#include <dwmapi.h>
#include <platform_testing.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ScreensaverAppInclude.h"

namespace {

bool g_obey = true;
bool g_closed = false;

class ChildApp : public CScreensaverApp {
 public:
  explicit ChildApp(const std::string& cmdLine) : CScreensaverApp(cmdLine) {
    m_strName = "Test";
    m_strTitle = "Test 3D Screensaver";
    m_strWallpaperTitle = "Test 3D Animated Wallpaper";
  }
  HRESULT LoadScene() override { return S_OK; }
  void DeleteSceneObjects() override {}
  HRESULT RenderScene() override { return S_OK; }

  HRESULT Start() {
    if (FAILED(AcquireSingleInstance())) return E_FAIL;
    m_hWnd = CreateWindowExA(0, "Direct3D Window",
                             ((m_bWallpaperMode ? m_strWallpaperTitle : m_strTitle) + " (c) 2026").c_str(),
                             WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    m_bActive = TRUE;
    return m_hWnd ? S_OK : E_FAIL;
  }
  // The window goes behind the desktop icons, into the shell's worker window.
  bool Embed() {
    FindDesktopHostWindow();
    if (!m_hDesktopHost) return false;
    SetWindowLongA(m_hWnd, GWL_STYLE, WS_CHILD | WS_VISIBLE);
    return SetParent(m_hWnd, m_hDesktopHost) != nullptr;
  }
  BOOL Active() const { return m_bActive; }
  void SetTitle(const std::string& title) { m_strTitle = title; }
  // The settings as read: one "name value" line each, integers only.
  std::string SettingsText() const {
    std::string text;
    for (const auto& entry : m_Settings.GetEntries())
      if (entry.second.GetType() == NodeValue::Int)
        text += entry.first + " " + std::to_string(entry.second.GetInt()) + "\n";
    return text;
  }
};

ChildApp* g_reloading = nullptr;

LRESULT CALLBACK ChildProc(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (g_reloading && msg == RegisterWindowMessageA("QuorvantixReloadSettingsMessage")) {
    g_reloading->LoadSettings();
    const std::string root = std::getenv("VELLIN_ROOT") ? std::getenv("VELLIN_ROOT") : ".";
    std::ofstream(root + "/reloaded.tmp") << g_reloading->SettingsText();
    std::rename((root + "/reloaded.tmp").c_str(), (root + "/reloaded.txt").c_str());
    g_closed = true;
    return 0;
  }
  if (msg == WM_CLOSE) {
    if (g_obey) g_closed = true;
    return 0;
  }
  return DefWindowProcA(hWnd, msg, wParam, lParam);
}

void Signal(const std::string& name) {
  HANDLE event = OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str());
  if (event) {
    SetEvent(event);
    CloseHandle(event);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "post") {
    HWND target = FindWindowA("Direct3D Window", argv[2]);
    return target && PostMessageA(target, RegisterWindowMessageA("QuorvantixReloadSettingsMessage"), 0, 0)
               ? 0
               : 1;
  }
  if (argc >= 2 && std::string(argv[1]) == "create") {
    ChildApp app("");
    return SUCCEEDED(app.Create(nullptr)) ? 40 : 41;
  }
  if (argc == 3 && std::string(argv[1]) == "start-wallpaper") {
    // A stopped wallpaper is started again after "mode" (the screen size changed), "composition"
    // (switched off) or "none": 50 when it restarted itself, 51 when it resumed, 41 when no start.
    platform_testing::DisplayConfiguration display;
    display.adapters[0].monitors[0].modes = {{1920, 1080, 60, 32}, {1280, 720, 60, 32}};
    platform_testing::SetDisplayConfiguration(display);
    ChildApp app("/w");
    if (FAILED(app.Create(nullptr))) return 41;
    app.StopWallpaper();
    const std::string change = argv[2];
    if (change == "mode") {
      DEVMODEA dm = {};
      dm.dmSize = sizeof(dm);
      dm.dmPelsWidth = 1280;
      dm.dmPelsHeight = 720;
      dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
      ChangeDisplaySettingsExA(nullptr, &dm, nullptr, CDS_FULLSCREEN, nullptr);
    } else if (change == "composition") {
      DwmEnableComposition(DWM_EC_DISABLECOMPOSITION);
    }
    app.StartWallpaper();
    return app.Active() ? 51 : 50;
  }
  if (argc == 4 && std::string(argv[1]) == "reload") {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ChildProc;
    wc.lpszClassName = "Direct3D Window";
    RegisterClassA(&wc);
    ChildApp app("");
    app.SetTitle(argv[2]);
    if (FAILED(app.Start())) return 20;
    g_reloading = &app;
    Signal(argv[3]);
    const DWORD start = timeGetTime();
    while (!g_closed && timeGetTime() - start < 60000) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(10);
    }
    g_reloading = nullptr;
    return g_closed ? 0 : 30;
  }
  if (argc < 4) return 100;
  const bool wallpaper = std::string(argv[1]) == "w";
  const std::string behaviour = argv[2];
  g_obey = behaviour != "hang" && behaviour != "hang-embedded";
  const bool poll = behaviour == "obey";
  const std::string ready = argv[3];

  WNDCLASSA wc = {};
  wc.lpfnWndProc = ChildProc;
  wc.lpszClassName = "Direct3D Window";
  RegisterClassA(&wc);

  ChildApp app(wallpaper ? "/w" : "");
  if (FAILED(app.Start())) return 20;
  if (behaviour == "hang-embedded" && !app.Embed()) return 21;
  Signal(ready);

  BOOL wasActive = TRUE;
  const DWORD start = timeGetTime();
  while (!g_closed && timeGetTime() - start < 15000) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    if (poll) app.PollInstanceEvents();
    if (app.Active() != wasActive) {
      wasActive = app.Active();
      Signal(ready + (wasActive ? " resumed" : " paused"));
    }
    Sleep(10);
  }
  return g_closed ? 0 : 30;
}
