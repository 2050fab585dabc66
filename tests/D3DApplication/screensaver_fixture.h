// A test application over CScreensaverApp with the product texts of the helper program and its
// members in reach.
#pragma once

#include <windows.h>

#include <string>

#include "CrashHandler.h"
#include "ScreensaverAppInclude.h"
#include "app_fixture.h"

class TestScreensaverApp : public CScreensaverApp {
 public:
  explicit TestScreensaverApp(const std::string& cmdLine = std::string()) : CScreensaverApp(cmdLine) {
    m_strName = "Test";
    m_strTitle = "Test 3D Screensaver";
    m_strWallpaperTitle = "Test 3D Animated Wallpaper";
    m_strAppId = "testapp";
  }
  ~TestScreensaverApp() override {
    // What InitDeviceObjects made goes with the device.
    if (m_pd3dDevice) Cleanup3DEnvironment();
    for (HANDLE h : {m_hInstanceMutex, m_hInstanceEvent, m_hPauseEvent})
      if (h) CloseHandle(h);
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
    if (m_pd3dDevice) m_pd3dDevice->Release();
    if (m_pD3D) m_pD3D->Release();
  }
  // A small windowed device on the window, as the running program has one.
  HRESULT CreateWindowedDevice(HWND hWnd) {
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = {};
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 48;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.Windowed = TRUE;
    pp.hDeviceWindow = hWnd;
    return m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, hWnd, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                &m_pd3dDevice);
  }
  HRESULT LoadScene() override { return S_OK; }
  void DeleteSceneObjects() override {}
  HRESULT RenderScene() override { return S_OK; }

  using CScreensaverApp::m_Adapters;
  using CScreensaverApp::m_bActive;
  using CScreensaverApp::m_bDisableMonitorSleep;
  using CScreensaverApp::m_bHighQualityTextures;
  using CScreensaverApp::m_bMultiMonitor;
  using CScreensaverApp::m_bMusicMutedForPause;
  using CScreensaverApp::m_bNoShowFPSKey;
  using CScreensaverApp::m_bPausedByScreensaver;
  using CScreensaverApp::m_bShowBlackScreens;
  using CScreensaverApp::m_bSoundOk;
  using CScreensaverApp::m_bSoundsMutedForPause;
  using CScreensaverApp::m_bVSync;
  using CScreensaverApp::m_bWallpaperMode;
  using CScreensaverApp::m_d3dCaps;
  using CScreensaverApp::m_d3dsdBackBuffer;
  using CScreensaverApp::m_dwAdapter;
  using CScreensaverApp::m_dwCreationWidth;
  using CScreensaverApp::m_fFPSLimit;
  using CScreensaverApp::m_Font;
  using CScreensaverApp::m_fScaleY;
  using CScreensaverApp::m_fTextScale;
  using CScreensaverApp::m_hInstanceMutex;
  using CScreensaverApp::m_hWnd;
  using CScreensaverApp::m_pD3D;
  using CScreensaverApp::m_pd3dDevice;
  using CScreensaverApp::m_pMusicPlayer;
  using CScreensaverApp::m_Settings;
  using CScreensaverApp::m_strWindowTitle;
  using CScreensaverApp::m_Text;
  using CScreensaverApp::m_TextColor;
  using CScreensaverApp::m_Tuning;
  using CScreensaverApp::m_uReloadSettingsMessage;
};

// For tests that run the screensaver layer's Create, which installs the process-wide crash path:
// later tests must not crash into it.
class ScreensaverCreateFixture : public AppFixture {
 protected:
  ~ScreensaverCreateFixture() override {
    SetUnhandledExceptionFilter(nullptr);
    SetErrorMode(0);
    g_pCrashCallback = nullptr;
    g_pReportSentCallback = nullptr;
    g_strProductKeyName.clear();
  }
};

// Runs a helper program with these arguments; its exit code, or -1 when it does not start or has
// not ended after waitMs (a generous bound: a loaded machine is slow).
inline int RunHelperProgram(const char* program, const std::string& arguments, DWORD waitMs) {
  std::string command = std::string("\"") + program + "\" " + arguments;
  STARTUPINFOA si = {};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  int code = -1;
  DWORD exitCode = 0;
  if (WaitForSingleObject(pi.hProcess, waitMs) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &exitCode))
    code = static_cast<int>(exitCode);
  else
    TerminateProcess(pi.hProcess, 99);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return code;
}

// Runs the helper program ssaver_child with these arguments; its exit code, -1 after 60 s.
inline int RunSsaverChild(const std::string& arguments) {
  return RunHelperProgram(SSAVER_CHILD_PATH, arguments, 60000);
}
