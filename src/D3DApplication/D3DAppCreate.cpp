// CD3DApplication: start-up (Direct3D, lists, windows, device), clean-up and error messages.
#include <dxerr.h>
#include <mmsystem.h>

#include <cstring>
#include <string>

#include "CrashHandler.h"
#include "DesktopOutput.h"
#include "GoogleAnalytics4.h"
#include "HardwareQueries.h"
#include "Log.h"
#include "Timer.h"
#include "d3dapp.h"

namespace {

const char kSourcePath[] = "src/D3DApplication/d3dapp";
const char kHelpPage[] = "https://www.quorvantix.com/support";
const char kSupportMail[] = "support@quorvantix.com";

// Exit code of the fatal start-up failures: the process did not do its job.
const UINT kFatalExitCode = 1;

}  // namespace

// Callers pass __LINE__, so the number is the place of the failed call, while the path is the
// fixed kSourcePath.
void CD3DApplication::LogSourceFailure(unsigned line) {
  LogPrintf(GetMainLog(), "Error in %s, line %u\n", kSourcePath, line);
}

void CD3DApplication::CallCrashCallback() {
  if (g_pCrashCallback) g_pCrashCallback();
}

// Create calls this only after Initialize3DEnvironment has succeeded. The monitor list is sent as
// plain rectangles, one for each entry of m_Monitors.
void CD3DApplication::SendStartEvent() {
  AnalyticsStartInfo info;
  info.appName = GetApplicationName();
  info.version = GetVersionString();
  info.buildTag = GetBuildHash();
  info.language = GetLanguage();
  info.backBufferWidth = m_d3dpp.BackBufferWidth;
  info.backBufferHeight = m_d3dpp.BackBufferHeight;
  info.wallpaperMode = m_bWallpaperMode != FALSE;
  for (DWORD i = 0; i < m_dwNumMonitors; ++i) info.monitors.push_back(m_Monitors[i].rcMonitor);
  info.appTimeSeconds = m_pAppTimer->GetTime();
  m_pAnalytics = StartAnalytics(info, m_strAnalyticsScreenName);
  // The heartbeat clock starts with the start event. If StartAnalytics gives null, PollIdle sends
  // no heartbeats.
  if (m_pAnalytics) m_fLastHeartbeat = static_cast<float>(m_pAppTimer->GetTime());
}

// Start-up runs in a fixed order: Direct3D object, device list, monitors, mode flags, window,
// scene, device. Each step reads what the earlier ones stored. A failure ends in one of two ways:
// some return an HRESULT to the caller, the others call ExitProcess and never come back.
HRESULT CD3DApplication::Create(HINSTANCE hInstance) {
  // The collected lines go through "%s", so a percent sign in them is not read as a format. They
  // are cleared so that they are logged once.
  if (!m_strEarlyLogLines.empty()) LogPrintf(GetMainLog(), "%s", m_strEarlyLogLines.c_str());
  m_strEarlyLogLines.clear();
  SetDirectInputInstance(hInstance);

  float fIdleSeconds = 0.0f;
  LASTINPUTINFO lastInput = {};
  lastInput.cbSize = sizeof(lastInput);
  // Idle time is taken before the slow loading and used at the end by SetUpPowerManagement. Both
  // values are 32-bit millisecond counts, so the unsigned difference holds across a wrap: last
  // input at 0xFFFFFF00 and now 0x100 gives 512 ms, or 0.512 s. A failed call leaves 0, as if the
  // user had just been active.
  if (GetLastInputInfo(&lastInput))
    fIdleSeconds = static_cast<float>(GetTickCount() - lastInput.dwTime) * 0.001f;
  else
    LogPrintf(GetMainLog(), "PM: GetLastInputInfo call failed! Error code: %u\n",
              static_cast<unsigned>(GetLastError()));

  TIMECAPS caps = {};
  if (timeGetDevCaps(&caps, sizeof(caps)) == TIMERR_NOERROR) {
    // The smallest period the system offers. Present hands it to timeBeginPeriod and
    // timeEndPeriod.
    m_dwTimerResolution = caps.wPeriodMin;
    LogPrintf(GetMainLog(), "Multimedia timer resolution: %u\n", m_dwTimerResolution);
  } else {
    m_dwTimerResolution = 0;
  }

  // A desktop that a copy-mode wallpaper changed and could not give back is given back now.
  DesktopOutput::RepairSavedDesktop();

  LogSystemInfo();

  m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  if (!m_pD3D) {
    DisplayErrorMsg(AppErrNoDirect3D);
    return E_FAIL;
  }

  HRESULT hr = BuildDeviceList();
  // This result has its own branch: every adapter is logged first, so the log shows what the
  // machine has, then the process exits after the message. Other failures return to the caller.
  if (hr == AppErrNoCompatibleDevices) {
    LogPrintf(GetMainLog(), "\nNo hardware-accelerated Direct3D devices");
    const UINT count = m_pD3D->GetAdapterCount();
    for (UINT i = 0; i < count; ++i) {
      LogPrintf(GetMainLog(), "\n");
      LogPrintf(GetMainLog(), "\nDevice %u:", i);
      LogPrintf(GetMainLog(), "\n");
      // Zeroed first, so a failed query logs empty fields instead of leftover stack bytes.
      D3DADAPTER_IDENTIFIER9 identifier = {};
      m_pD3D->GetAdapterIdentifier(i, 0, &identifier);
      LogAdapterInfo(identifier);
    }
    m_pD3D->Release();
    m_pD3D = nullptr;
    DisplayErrorMsg(AppErrNoHardwareDevice);
    ExitProcess(kFatalExitCode);
  }
  if (FAILED(hr)) {
    LogSourceFailure(__LINE__);
    CallCrashCallback();
    return hr;
  }

  EnumerateMonitors();
  // Needs at least one adapter with one device in the list, so it may only run after
  // BuildDeviceList has succeeded.
  m_d3dCaps = m_Adapters[0].devices[0].d3dCaps;

  if (m_bWallpaperMode) {
    OSVERSIONINFOEXA version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    // Major times 100 plus minor gives 600 for Windows Vista (6.0) and 601 for Windows 7 (6.1), so
    // embedding needs Windows 7 or later with desktop composition on. A failed version query
    // counts as too old.
    const bool bNt61 = GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&version)) &&
                       version.dwMajorVersion * 100 + version.dwMinorVersion >= 601;
    m_bEmbedded = bNt61 && IsCompositionEnabled();
    // A wallpaper that is not embedded runs on the first adapter, whatever was chosen before.
    if (!m_bEmbedded) m_dwAdapter = 0;
    m_bMultiMonitor = FALSE;
    m_bShowBlackScreens = FALSE;
  }

  // Driving several monitors from one device needs an adapter group with at least two heads.
  if (m_d3dCaps.NumberOfAdaptersInGroup < 2) m_bMultiMonitor = FALSE;
  // CreateMainWindow makes a window only for a monitor whose adapter equals m_dwAdapter, so an
  // index out of range must be corrected before it: with two monitors, 3 becomes 0.
  if (m_dwAdapter >= m_dwNumMonitors) m_dwAdapter = 0;

  if (!m_hWnd) {
    hr = CreateMainWindow(hInstance);
    if (FAILED(hr)) return hr;
  }

  if (m_pD3D) {
    LogPrintf(GetMainLog(), "\n");
    D3DADAPTER_IDENTIFIER9 identifier = {};
    m_pD3D->GetAdapterIdentifier(0, 0, &identifier);
    LogAdapterInfo(identifier);
    LogPrintf(GetMainLog(), "\n");
    LogCapsLines();
  }

  if (!m_hWndFocus) m_hWndFocus = m_hWnd;
  // CreateMainWindow returns S_OK even when no monitor matched or CreateWindowExA failed, so the
  // handle itself is tested here.
  if (!m_hWnd) {
    LogPrintf(GetMainLog(), "Failed to create window.\n");
    ExitProcess(kFatalExitCode);
  }

  // Read back from the window, since the system may add style bits and a window that existed
  // before never went through CreateMainWindow.
  m_dwWindowStyle = static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_STYLE));
  GetWindowRect(m_hWnd, &m_rcWindowBounds);
  GetClientRect(m_hWnd, &m_rcWindowClient);

  hr = OneTimeSceneInit();
  if (FAILED(hr)) {
    m_pD3D->Release();
    m_pD3D = nullptr;
    LogSourceFailure(__LINE__);
    CallCrashCallback();
    return hr;
  }

  hr = Initialize3DEnvironment();
  if (FAILED(hr)) {
    // The desktop is given back first, because each path below ends the process.
    RestoreWallpaperDesktop();
    // A windowed reset leaves exclusive full-screen mode, and minimizing clears the screen, so
    // that a message box can be seen.
    m_d3dpp.Windowed = TRUE;
    if (m_pd3dDevice) m_pd3dDevice->Reset(&m_d3dpp);
    ShowWindow(m_hWnd, SW_MINIMIZE);
    // Running out of memory is told to the user and other errors go to the crash callback. A lost
    // device does neither: the process just exits.
    if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY) {
      DisplayErrorMsg(hr);
    } else if (hr != D3DERR_DEVICELOST) {
      LogSourceFailure(__LINE__);
      CallCrashCallback();
    }
    ExitProcess(kFatalExitCode);
  }

  SendStartEvent();
  SetUpPowerManagement(fIdleSeconds);

  DXUtil::Timer(1);
  // Set last: Run draws only while this is TRUE, and EndOnQuit and WM_ENDSESSION use it to decide
  // whether there is an environment to close.
  m_bReady = TRUE;
  return S_OK;
}

// Walks the monitors but creates a window only for those on the chosen adapter, taking the frame
// limit and refresh rate from the same entry. Only a missing desktop host returns an error; the
// caller must check m_hWnd for the rest.
HRESULT CD3DApplication::CreateMainWindow(HINSTANCE hInstance) {
  WNDCLASSA wc = {};
  wc.style = 0;
  wc.lpfnWndProc = D3DAppWndProc;
  wc.hInstance = hInstance;
  wc.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(100));
  wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "Direct3D Window";
  RegisterClassA(&wc);

  const bool bEmbeddedWallpaper = m_bWallpaperMode && m_bEmbedded;
  // An embedded wallpaper must be a child of the desktop host. The other wallpaper mode gets a
  // popup without WS_VISIBLE, so its window is created hidden.
  if (bEmbeddedWallpaper)
    m_dwWindowStyle = WS_CHILD | WS_VISIBLE;
  else if (m_bWallpaperMode)
    m_dwWindowStyle = WS_POPUP;
  else
    m_dwWindowStyle = WS_POPUP | WS_VISIBLE;
  RECT rcAdjusted = {0, 0, static_cast<LONG>(m_dwCreationWidth), static_cast<LONG>(m_dwCreationHeight)};
  AdjustWindowRect(&rcAdjusted, m_dwWindowStyle, FALSE);

  // Monitors left of or above the primary have negative coordinates, while a child window is
  // placed relative to its parent. With a 1920-pixel-wide monitor on the left, the origin is -1920
  // and a window on the primary moves from 0 to 1920.
  POINT desktopOrigin = {0, 0};
  if (bEmbeddedWallpaper) {
    for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
      if (!m_Monitors[i].hMonitor) continue;
      if (m_Monitors[i].rcMonitor.left < desktopOrigin.x) desktopOrigin.x = m_Monitors[i].rcMonitor.left;
      if (m_Monitors[i].rcMonitor.top < desktopOrigin.y) desktopOrigin.y = m_Monitors[i].rcMonitor.top;
    }
  }

  for (DWORD i = 0; i < m_dwNumMonitors; ++i) {
    D3DMonitorInfo& monitor = m_Monitors[i];
    if (!monitor.hMonitor) continue;
    RECT rc = monitor.rcMonitor;
    // Only a plain window on the first adapter takes the configured size; otherwise the window
    // covers its whole monitor.
    if (monitor.nAdapter == static_cast<int>(m_dwAdapter) && monitor.nAdapter == 0 && m_bWindowed &&
        !m_bWallpaperMode) {
      rc.right = rc.left + (rcAdjusted.right - rcAdjusted.left);
      rc.bottom = rc.top + (rcAdjusted.bottom - rcAdjusted.top);
    }
    if (monitor.nAdapter != static_cast<int>(m_dwAdapter)) continue;

    // An unknown rate (0) counts as a multiple of 25.
    m_fFPSLimit = monitor.dwRefreshRate % 25 == 0 ? 25.0f : 30.0f;
    m_fRefreshRate = static_cast<float>(monitor.dwRefreshRate);

    DWORD dwExStyle = 0;
    HWND hParent = nullptr;
    if (!m_bWindowed) {
      dwExStyle = WS_EX_TOPMOST;
    } else if (bEmbeddedWallpaper) {
      FindDesktopHostWindow();
      if (!m_hDesktopHost) {
        DisplayErrorMsg(AppErrWallpaperFailed);
        return E_FAIL;
      }
      m_dwWindowStyle = WS_CHILD | WS_VISIBLE;
      if (m_bLayeredChild) dwExStyle = WS_EX_LAYERED;
      rc.left -= desktopOrigin.x;
      rc.right -= desktopOrigin.x;
      rc.top -= desktopOrigin.y;
      rc.bottom -= desktopOrigin.y;
      hParent = m_hDesktopHost;
    }

    monitor.hWnd =
        CreateWindowExA(dwExStyle, "Direct3D Window", m_strWindowTitle, m_dwWindowStyle, rc.left, rc.top,
                        rc.right - rc.left, rc.bottom - rc.top, hParent, nullptr, hInstance, nullptr);
    m_hWnd = monitor.hWnd;
    m_rcMainWindow = rc;
    if (!m_hWnd) continue;

    if (bEmbeddedWallpaper && m_bLayeredChild) {
      // A layered window stays invisible until its attributes are set; 255 makes it fully opaque.
      SetLayeredWindowAttributes(m_hWnd, 0, 255, LWA_ALPHA);
      // SHELLDLL_DefView holds the desktop icons. Inserting the window after it in the z-order
      // keeps the icons in front.
      HWND hDefView = FindWindowExA(m_hDesktopHost, nullptr, "SHELLDLL_DefView", nullptr);
      SetWindowPos(m_hWnd, hDefView, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
      // A null window means the whole desktop: everything is repainted at once, so no old pixels
      // remain around the new child.
      RedrawWindow(
          nullptr, nullptr, nullptr,
          RDW_INVALIDATE | RDW_ERASE | RDW_INTERNALPAINT | RDW_ALLCHILDREN | RDW_UPDATENOW | RDW_FRAME);
    }
    SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(wc.hIcon));

    DWORD dwVideoMemory = 0;
    GetVideoMemoryViaWmi(monitor.hMonitor, &dwVideoMemory);
    m_dwVideoMemory = static_cast<INT>(dwVideoMemory);
  }
  return S_OK;
}

void CD3DApplication::HideMainWindow() {
  // The handle may outlive its window, so IsWindow is asked as well.
  if (!m_hWnd || !IsWindow(m_hWnd)) return;
  ShowWindow(m_hWnd, SW_HIDE);
  UpdateWindow(m_hWnd);
}

// Swap chains go before the device and the device before the Direct3D object. Each pointer is
// cleared, so a second call releases nothing twice.
void CD3DApplication::ReleaseDeviceAndDirect3D() {
  LogPrintf(GetMainLog(), "Release m_pd3dDevice\n");
  if (m_pd3dDevice) {
    ReleaseSwapChains();
    m_pd3dDevice->Release();
    m_pd3dDevice = nullptr;
  }
  LogPrintf(GetMainLog(), "Release m_pD3D\n");
  if (m_pD3D) m_pD3D->Release();
  m_pD3D = nullptr;
}

HRESULT CD3DApplication::Cleanup3DEnvironment() {
  GetMainLog()->SetLineLimit(-1);
  // Both flags fall before anything is released, so the main loop cannot draw with a half-released
  // device. m_bReady also tells EndOnQuit that the closing is done.
  m_bActive = FALSE;
  m_bReady = FALSE;
  // Copy mode gives the desktop back and lets go of its device objects.
  RestoreWallpaperDesktop();
  ReleaseWallpaperTargets();
  if (m_pd3dDevice) {
    // Device objects are let go while the device still exists, and the window is hidden before the
    // device goes.
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    if (m_bResetOnCleanup) m_pd3dDevice->Reset(&m_d3dpp);
    HideMainWindow();
    ReleaseDeviceAndDirect3D();
  }
  LogPrintf(GetMainLog(), "FinalCleanup\n");
  return FinalCleanup();
}

// Unlike Cleanup3DEnvironment, this also destroys the window and calls none of the scene's own
// clean-up methods.
void CD3DApplication::ReleaseDeviceAndWindow() {
  if (m_pd3dDevice && m_bResetOnCleanup) m_pd3dDevice->Reset(m_pPresentParams);
  HideMainWindow();
  if (m_bEmbedded) SendProgmanSpawnMessage();
  ReleaseDeviceAndDirect3D();
  if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
}

// Shows the text for the code and returns the code unchanged, so a caller can pass it on. Unknown
// codes get the generic text.
HRESULT CD3DApplication::DisplayErrorMsg(HRESULT hr) {
  std::string text;
  switch (hr) {
    case E_OUTOFMEMORY:
      text = GetLocalizedText("Not enough memory.");
      break;
    case AppErrNoDirect3D:
      text =
          "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
          "correctly installed on your\nsystem";
      break;
    case AppErrNoCompatibleDevices:
      text = GetLocalizedText(
          std::string("Could not find any compatible Direct3D devices.\nPlease refer to ") + kHelpPage);
      break;
    case AppErrNoWindowableDevices:
      text =
          "This sample cannot run in a desktop\nwindow with the current display settings.\nPlease change "
          "your desktop settings to a\n16- or 32-bit display mode and re-run this\nsample.";
      break;
    case AppErrNoHardwareDevice:
      text = GetLocalizedText(
          std::string("No hardware-accelerated Direct3D devices were found.\nPlease refer to ") + kHelpPage);
      break;
    case AppErrHalNotCompatible:
      text =
          "This program requires functionality that is\nnot available on your Direct3D "
          "hardware\naccelerator.";
      break;
    case AppErrNoWindowedHal:
      text = "Your Direct3D hardware accelerator cannot\nrender into a window.\n";
      break;
    case AppErrNoDesktopHal:
      text =
          "Your Direct3D hardware accelerator cannot\nrender into a window with the current\ndesktop display "
          "settings.\n";
      break;
    case AppErrNoHalThisMode:
      text =
          "This sample requires functionality that is\nnot available on your Direct3D hardware\naccelerator "
          "with the current desktop display\nsettings.\n";
      break;
    case AppErrNonZeroRefCount:
      text = "A D3D object has a non-zero reference\ncount (meaning things were not properly\ncleaned up).";
      break;
    case AppErrMediaNotFound:
      text = "Could not load required media.";
      break;
    case AppErrResetFailed:
      text = "Could not reset the Direct3D device.";
      break;
    case AppErrWallpaperFailed:
      text = GetLocalizedText(std::string("Could not initialize wallpaper mode. Please write us at ") +
                              kSupportMail);
      break;
    case D3DERR_OUTOFVIDEOMEMORY:
      text = GetLocalizedText("Not enough video memory for selected mode.");
      break;
    default:
      text = "Generic application error. Enable\ndebug output for detailed information.";
      break;
  }
  text += "\n\n";
  text += GetLocalizedText("This screensaver will now exit.");
  // The box has no owner, since it may appear before the main window exists. It blocks until the
  // user closes it.
  MessageBoxA(nullptr, text.c_str(), m_strWindowTitle, MB_ICONERROR | MB_OK);
  // With a window, closing goes through WM_CLOSE and the message loop. Without one nothing is
  // posted, and the caller has to end the program.
  if (m_hWnd) {
    m_bActive = FALSE;
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  }
  return hr;
}
