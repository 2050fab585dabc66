// A test application over CD3DApplication with its members in reach, and a fixture with a fresh
// layer, log and timers.
#pragma once

#include <gtest/gtest.h>

#include <platform_testing.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "EffectManager.h"
#include "Log.h"
#include "ScreensaverAppInclude.h"
#include "TimedMessages.h"
#include "TexMap.h"
#include "Timer.h"
#include "d3dapp.h"

// The overrides replace the device callbacks with counters and results a test can set, so it can
// steer the base class and see which callbacks it ran. The using declarations further down make
// the base's protected members public.
class TestApp : public CD3DApplication {
 public:
  explicit TestApp(std::string cmdLine = std::string()) : CD3DApplication(std::move(cmdLine)) {}
  // The device goes before the Direct3D object that made it. The main window is usually also
  // entered in m_Monitors and is then already destroyed by the loop, hence the IsWindow test
  // before the second DestroyWindow.
  ~TestApp() override {
    if (m_pd3dDevice) m_pd3dDevice->Release();
    if (m_pD3D) m_pD3D->Release();
    for (DWORD i = 0; i < m_dwNumMonitors; ++i)
      if (m_Monitors[i].hWnd) DestroyWindow(m_Monitors[i].hWnd);
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  }

  // Without a `confirm` function every device is accepted.
  HRESULT ConfirmDevice(D3DCAPS9* caps, DWORD behavior, D3DFORMAT format) override {
    return confirm ? confirm(caps, behavior, format) : S_OK;
  }
  HRESULT InitDeviceObjects() override {
    ++initDeviceObjectsCalls;
    return initDeviceObjectsResult;
  }
  HRESULT InvalidateDeviceObjects() override {
    ++invalidateCalls;
    return S_OK;
  }
  HRESULT DeleteDeviceObjects() override {
    ++deleteCalls;
    return S_OK;
  }
  // As the screensaver layer does: the adapter's desktop mode.
  void SelectDisplayMode(DWORD adapter) override {
    // Noted before the mode is looked up, so a test can check which adapters were asked and in
    // what order.
    selectedModes.push_back(adapter);
    D3DAdapterInfo& info = m_Adapters[adapter];
    info.devices[info.dwCurrentDevice].dwCurrentMode = FindModeIndex(
        adapter, info.d3ddmDesktop.Width, info.d3ddmDesktop.Height, 0, info.d3ddmDesktop.Format);
  }

  // What Create does before the device: Direct3D, the lists, the caps of the first device.
  void Enumerate() {
    // The order matters: BuildDeviceList needs the Direct3D object and fills m_Adapters, from
    // which the caps are read at the end. A failed ASSERT leaves only this method; the calling
    // test goes on unless it checks for a fatal failure.
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(m_pD3D, nullptr);
    ASSERT_EQ(BuildDeviceList(), S_OK);
    EnumerateMonitors();
    m_d3dCaps = m_Adapters[0].devices[0].d3dCaps;
  }

  // A main window on the chosen monitor, as Create makes it.
  void CreateMainWindow() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = D3DAppWndProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "Direct3D Window";
    // The result is not looked at: registering the same class name again in one process fails, and
    // the class registered first stays in use.
    RegisterClassA(&wc);
    m_dwWindowStyle = WS_POPUP | WS_VISIBLE;
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      // Only the first monitor of the chosen adapter gets the window. If none matches, no window
      // is made and m_hWnd stays as it was.
      if (m_Monitors[i].nAdapter != static_cast<int>(m_dwAdapter)) continue;
      const RECT& rc = m_Monitors[i].rcMonitor;
      // Position and size come from the monitor's rectangle in desktop coordinates: one from 1920
      // to 3840 gives x = 1920 and a width of 1920.
      m_hWnd = CreateWindowExA(0, "Direct3D Window", m_strWindowTitle, m_dwWindowStyle, rc.left, rc.top,
                               rc.right - rc.left, rc.bottom - rc.top, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
      m_Monitors[i].hWnd = m_hWnd;
      break;
    }
    m_hWndFocus = m_hWnd;
  }

  using CD3DApplication::m_Adapters;
  using CD3DApplication::m_bActive;
  using CD3DApplication::m_strEarlyLogLines;
  using CD3DApplication::m_bAntialiasing;
  using CD3DApplication::m_bHwVertexProcessingNeedsShaders;
  using CD3DApplication::m_bMultiMonitor;
  using CD3DApplication::m_bShowBlackScreens;
  using CD3DApplication::m_bShowCursorWhenFullscreen;
  using CD3DApplication::m_bTestingMode;
  using CD3DApplication::m_bUseDepthBuffer;
  using CD3DApplication::m_bVSync;
  using CD3DApplication::m_bWindowed;
  using CD3DApplication::m_d3dCaps;
  using CD3DApplication::m_d3dpp;
  using CD3DApplication::m_d3dsdBackBuffer;
  using CD3DApplication::m_dwAdapter;
  using CD3DApplication::m_dwAntialiasingQuality;
  using CD3DApplication::m_dwCreateFlags;
  using CD3DApplication::m_dwMinDepthBits;
  using CD3DApplication::m_dwMinPixelShaderVersion;
  using CD3DApplication::m_dwMinStencilBits;
  using CD3DApplication::m_dwNumAdapters;
  using CD3DApplication::m_dwNumMonitors;
  using CD3DApplication::m_dwTestFirstDelay;
  using CD3DApplication::m_dwTestInterval;
  using CD3DApplication::m_dwTestShots;
  using CD3DApplication::m_dwVideoMemory;
  using CD3DApplication::m_fScaleX;
  using CD3DApplication::m_fScaleY;
  using CD3DApplication::m_hMonitorPowerOffEvent;
  using CD3DApplication::m_hMonitorPowerTimerRestartEvent;
  using CD3DApplication::m_hMonitorPowerTimerStartEvent;
  using CD3DApplication::m_hMonitorPowerTimerStopEvent;
  using CD3DApplication::m_hWnd;
  using CD3DApplication::m_hWndFocus;
  using CD3DApplication::m_Monitors;
  using CD3DApplication::m_pD3D;
  using CD3DApplication::m_pd3dDevice;
  using CD3DApplication::m_pPresentParams;
  using CD3DApplication::m_pSwapChains;
  using CD3DApplication::m_strDeviceStats;
  using CD3DApplication::m_wNumSwapChains;

  std::function<HRESULT(D3DCAPS9*, DWORD, D3DFORMAT)> confirm;
  // Set it to a failure code to see how the base class handles device objects that cannot be
  // created.
  HRESULT initDeviceObjectsResult = S_OK;
  int initDeviceObjectsCalls = 0, invalidateCalls = 0, deleteCalls = 0;
  std::vector<DWORD> selectedModes;
};

// Brings the process-wide state back to its start before and after each test, since the log,
// timers and singletons would otherwise carry over from one test to the next.
class AppFixture : public ::testing::Test {
 protected:
  // Before the members of a derived fixture: a test application takes the global timer.
  AppFixture() {
    platform_testing::UseFreshRoot();
    Reset();
  }
  // Members of a derived fixture are destroyed before this body runs, so an application held there
  // is gone before the global timers are reset.
  ~AppFixture() override { Reset(); }

  // Static and repeatable, so a test with a table of cases can call it before each one. Call it
  // while no TestApp is alive, as an application uses the timers reset here.
  static void Reset() {
    ResetMainLog();
    ResetGlobalTimers();
    // Both keep clocks on the global timer.
    ResetTimedMessages();
    CScreensaverApp::ResetOverlayState();
    ResetDirectInput();
    // The singletons of the device objects go before the manager they are registered with.
    DestroyDebugInfo();
    CBufferManager<IDirect3DVertexBuffer9*>::DestroyInstance();
    CBufferManager<IDirect3DIndexBuffer9*>::DestroyInstance();
    EffectManager::DestroyInstance();
    // Only the pointer is cleared, so that a modifier set by one test is not used in the next.
    g_pTextureSizeModifier = nullptr;
    CDeviceStateManager::DestroyInstance();
  }

  static std::string LogText() { return GetMainLog()->GetText(); }

  // The log's lines without their time stamps.
  static std::vector<std::string> LogLines() {
    std::vector<std::string> lines;
    std::istringstream in(LogText());
    std::string line;
    while (std::getline(in, line)) {
      const size_t stamp = line.find(" - ");
      // A stamp takes 13 characters and the separator 3, so the text starts at 16. A line whose
      // first " - " is elsewhere, or that has none, is kept whole.
      lines.push_back(stamp == 13 ? line.substr(16) : line);
    }
    return lines;
  }

  // Compares whole lines without their stamps; a part of a line does not match.
  static bool HasLine(const std::string& line) {
    for (const std::string& l : LogLines())
      if (l == line) return true;
    return false;
  }
};

// Texts as the platform's wide characters, and back.
inline std::vector<WCHAR> Wide(const std::string& text) {
  // Each byte becomes one wide character without decoding, so this is for ASCII only. The closing
  // zero lets data() be passed as a C string; empty text gives just that zero.
  std::vector<WCHAR> wide(text.begin(), text.end());
  wide.push_back(0);
  return wide;
}

// A null pointer gives an empty string. Each character is cut to one byte, so only ASCII survives.
inline std::string Narrow(const WCHAR* text) {
  std::string out;
  for (; text && *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// A display mode list: each size at 60 and 75 Hz in 16 and 32 bits.
inline std::vector<platform_testing::VirtualMode> ModeList(std::vector<std::pair<uint32_t, uint32_t>> sizes,
                                                           std::vector<uint32_t> depths = {16, 32}) {
  // Sorted by size, then depth, then rate: one size with the default depths gives 16 bits at 60
  // and 75 Hz, then 32 bits at 60 and 75 Hz. Two sizes give 2 x 2 x 2 = 8 modes.
  std::vector<platform_testing::VirtualMode> modes;
  for (auto size : sizes)
    for (uint32_t bits : depths)
      for (uint32_t hz : {60u, 75u}) modes.push_back({size.first, size.second, hz, bits});
  return modes;
}
