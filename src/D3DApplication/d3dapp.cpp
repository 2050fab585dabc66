// CD3DApplication: construction, destruction and the window procedure.
#include "d3dapp.h"

#include <dinput.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "DesktopOutput.h"
#include "Log.h"
#include "RegularExpression.h"
#include "ManagedTexture.h"
#include "Timer.h"

// Set by the constructor and cleared by the destructor; the window procedure finds the application
// object through it.
CD3DApplication* g_pD3DApp = nullptr;

namespace {

// A decimal group of the testing-mode switch; false when it does not fit a 32-bit signed int.
const INT kMaxTestShots = 999;

// The callers pass only groups of digits, so signs and blanks need no handling here. Two checks
// are needed: ERANGE catches what overflows even 64 bits, the comparison catches the rest.
// "2147483647" is accepted, "2147483648" is refused.
bool ParseTestNumber(const std::string& text, INT* out) {
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (errno == ERANGE || value > static_cast<unsigned long long>(INT_MAX)) return false;
  *out = static_cast<INT>(value);
  return true;
}

// The switch is taken in capitals only; written otherwise it is said in the log, not taken.
std::string MisspelledTestingSwitchLine(const std::string& strCmdLine) {
  static const std::string kSwitch = "/TESTINGMODE";
  std::string upper = strCmdLine;
  // Converting character by character keeps the length, so a position found in the upper-case copy
  // is valid in the original too. The unsigned char cast is needed because toupper is undefined
  // for negative values.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (size_t at = upper.find(kSwitch); at != std::string::npos; at = upper.find(kSwitch, at + 1)) {
    // An occurrence already in capitals is not misspelled; the search goes on behind it.
    if (strCmdLine.compare(at, kSwitch.size(), kSwitch) == 0) continue;
    // The log line quotes the switch up to the next blank or tab, or to the end of the command
    // line: "/TestingMode=5,10,2 /x" is quoted as "/TestingMode=5,10,2".
    const size_t end = strCmdLine.find_first_of(" \t", at);
    return "Error: testing mode switch ignored, it is taken in capitals only: " +
           strCmdLine.substr(at, end == std::string::npos ? std::string::npos : end - at) + "\n";
  }
  return std::string();
}

}  // namespace

// ---- the application object ----

LRESULT CALLBACK D3DAppWndProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  // Windows can deliver messages while no application object exists, before construction or after
  // destruction; these get the default handling.
  if (!g_pD3DApp) return DefWindowProcA(hWnd, uMsg, wParam, lParam);
  return g_pD3DApp->MsgProc(hWnd, uMsg, wParam, lParam);
}

// Puts the members into a neutral state, then reads the testing switch, fetches the timers and
// opens the power events. No Direct3D object or window is created here; those pointers and handles
// start as null.
CD3DApplication::CD3DApplication(std::string strCmdLine)
    : m_bWallpaperErrorLogged(false),
      m_bWallpaperMode(false),
      m_bWallpaperReady(false),
      m_bEmbedded(false),
      m_bLayeredChild(false),
      m_pWallpaperTarget(nullptr),
      m_pWallpaperLockable(nullptr),
      m_bColorKeyApplied(false),
      m_pDesktopOutput(nullptr),
      m_pOverlayTarget(nullptr),
      m_pOverlayShader(nullptr),
      m_hDesktopHost(nullptr),
      m_dwFrameCount(0),
      m_fRefreshRate(30.0f),
      m_fFPSLimit(100000.0f),
      m_bVSync(true),
      m_dwMinPixelShaderVersion(0),
      m_bAntialiasing(false),
      m_dwAntialiasingQuality(1),
      m_pGlobalTimer(nullptr),
      m_pAppTimer(nullptr),
      m_Adapters(),
      m_dwNumAdapters(0),
      m_bActive(FALSE),
      m_bReady(FALSE),
      m_bWindowed(FALSE),
      m_Monitors(),
      m_dwNumMonitors(0),
      m_dwAdapter(0),
      m_bShowBlackScreens(TRUE),
      m_bMultiMonitor(FALSE),
      m_dwVideoMemory(-1),
      m_bFrameMoving(TRUE),
      m_bSingleStep(FALSE),
      m_dwMonitorPowerOffTimeout(0),
      m_fMonitorPowerOffCountdown(0.0f),
      m_bMonitorSwitchedOff(FALSE),
      m_hMonitorPowerTimerStopEvent(nullptr),
      m_hMonitorPowerTimerStartEvent(nullptr),
      m_hMonitorPowerTimerRestartEvent(nullptr),
      m_hMonitorPowerOffEvent(nullptr),
      m_hPowerNotify(nullptr),
      m_hMonitorDevice(nullptr),
      m_bMonitorOn(true),
      m_dwSleepTimeout(0),
      m_fSleepCountdown(0.0f),
      m_bResetOnCleanup(false),
      m_rcMainWindow(),
      m_dwTimerResolution(0),
      m_bTestingMode(false),
      m_dwTestShots(0),
      m_dwTestFirstDelay(0),
      m_dwTestInterval(0),
      m_d3dpp(),
      m_pPresentParams(&m_d3dpp),
      m_hWnd(nullptr),
      m_hWndFocus(nullptr),
      m_pD3D(nullptr),
      m_pd3dDevice(nullptr),
      m_d3dCaps(),
      m_d3dsdBackBuffer(),
      m_dwCreateFlags(0),
      m_dwWindowStyle(0),
      m_rcWindowBounds(),
      m_rcWindowClient(),
      m_wNumSwapChains(0),
      m_pSwapChains(),
      m_fFPS(0.0f),
      m_strDeviceStats(),
      m_fScaleX(0.0f),
      m_fScaleY(0.0f),
      m_dwCreationWidth(400),
      m_dwCreationHeight(300),
      m_strWindowTitle("D3D9 Application"),
      m_bUseDepthBuffer(TRUE),
      m_dwMinDepthBits(16),
      m_dwMinStencilBits(0),
      m_bShowCursorWhenFullscreen(FALSE),
      m_bHwVertexProcessingNeedsShaders(TRUE),
      m_bDisableMonitorSleep(FALSE),
      m_pSplash(nullptr),
      m_FadeColor(),
      m_fFadeLevel(1.0f),
      m_fLastHeartbeat(0.0f) {
  g_pD3DApp = this;

  static const CRegularExpression kTestingMode("/TESTINGMODE=(\\d+),(\\d+),(\\d+)");
  static const CRegularExpression kAnyTestingMode("/TESTINGMODE=\\S*");
  std::vector<CRegularExpression::CGroup> match;
  // Reads whatever the last successful search left in match. Group 0 is the whole switch, so the
  // refusal line below can quote it whichever of the two patterns matched.
  const auto group = [&strCmdLine, &match](size_t i) {
    return strCmdLine.substr(match[i].offset, match[i].length);
  };
  const char* refusal = nullptr;  // why the switch is ignored
  if (kTestingMode.Search(strCmdLine, 0, match)) {
    INT shots = 0, firstDelay = 0, interval = 0;
    // The numbers go into locals first, so a refused switch leaves the testing members at their
    // defaults.
    if (!ParseTestNumber(group(1), &shots) || !ParseTestNumber(group(2), &firstDelay) ||
        !ParseTestNumber(group(3), &interval)) {
      refusal = "a number is out of range";
    } else if (shots > kMaxTestShots) {
      // Picture names have room for three digits.
      refusal = "more than 999 pictures";
    } else {
      // "/TESTINGMODE=5,10,2" asks for 5 pictures: RunTestingMode renders 10 * 25 = 250 frames
      // before the first and 2 * 25 = 50 before each later one.
      m_bTestingMode = true;
      m_dwTestShots = shots;
      m_dwTestFirstDelay = firstDelay;
      m_dwTestInterval = interval;
      EnableDebugTimer();
    }
  } else if (kAnyTestingMode.Search(strCmdLine, 0, match)) {
    // Reached when the switch is present but the strict pattern did not match, as with
    // "/TESTINGMODE=5,10".
    refusal = "it takes three whole numbers: pictures, first delay and interval in seconds";
  }
  // Said once the main log is open (Create): before that the line would reach no file. A very long
  // switch is shown cut, so the line stays within one log message.
  if (refusal)
    m_strEarlyLogLines +=
        std::string("Error: testing mode switch ignored, ") + refusal + ": " + group(0).substr(0, 200) + "\n";
  // Other spellings are looked for only when no switch in capitals was found, so at most one
  // complaint is logged.
  if (!refusal && !m_bTestingMode) m_strEarlyLogLines += MisspelledTestingSwitchLine(strCmdLine);

  // The global timer is shared and only borrowed; the application timer is owned and deleted in
  // the destructor.
  m_pGlobalTimer = GetGlobalTimer();
  m_pAppTimer = new CMultimediaTimer();

  // These events are opened, not created: if nobody has created them, the handles stay null. The
  // first three are opened with the right to signal them, the last only with the right to wait on
  // it.
  m_hMonitorPowerTimerStopEvent =
      OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvantix screensaver manager event stop timer");
  m_hMonitorPowerTimerStartEvent =
      OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvantix screensaver manager event start timer");
  m_hMonitorPowerTimerRestartEvent =
      OpenEventA(EVENT_MODIFY_STATE, FALSE, "Quorvantix screensaver manager event restart timer");
  m_hMonitorPowerOffEvent =
      OpenEventA(SYNCHRONIZE, FALSE, "Quorvantix screensaver manager event monitor power off");

  m_bMonitorOn = true;
  m_hPowerNotify = nullptr;
  m_dwVideoMemory = -1;
}

CD3DApplication::~CD3DApplication() {
  // Iterates over the addresses of the members, so that each handle is also reset and not just
  // closed.
  for (HANDLE* pEvent : {&m_hMonitorPowerTimerStopEvent, &m_hMonitorPowerTimerStartEvent,
                         &m_hMonitorPowerTimerRestartEvent, &m_hMonitorPowerOffEvent}) {
    if (*pEvent) CloseHandle(*pEvent);
    *pEvent = nullptr;
  }
  if (m_hPowerNotify && UnregisterPowerSettingNotification(m_hPowerNotify)) m_hPowerNotify = nullptr;
  // Both null and INVALID_HANDLE_VALUE count as "no device", so both are excluded before closing.
  if (m_hMonitorDevice && m_hMonitorDevice != INVALID_HANDLE_VALUE) CloseHandle(m_hMonitorDevice);
  m_hMonitorDevice = INVALID_HANDLE_VALUE;

  m_strAnalyticsScreenName.clear();
  m_pAnalytics.reset();
  delete m_pAppTimer;
  m_pAppTimer = nullptr;
  ReleaseWallpaperObjects();
  ReleaseSwapChains();
  // Cleared only if it still points here; an object constructed later keeps its registration.
  if (g_pD3DApp == this) g_pD3DApp = nullptr;
}

// ---- frame pacing ----

bool CD3DApplication::CanPresent() {
  // Only wallpaper mode holds frames back, while the monitor is off or a screen saver is running.
  if (!m_bWallpaperMode) return true;
  if (!m_bMonitorOn) return false;
  BOOL running = FALSE;
  // If the query fails, the frame is presented rather than the wallpaper left frozen.
  if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0)) return true;
  return !running;
}

void CD3DApplication::PollMonitorPower() {
  // Polling is the fallback for when no power notification is registered, and it needs an open
  // monitor device.
  if (m_hPowerNotify || !m_hMonitorDevice || m_hMonitorDevice == INVALID_HANDLE_VALUE) return;
  BOOL on = FALSE;
  // A failed query says nothing about the monitor, so the last known state stays in force.
  if (!GetDevicePowerState(m_hMonitorDevice, &on)) return;
  // Acts on a change of state only, so repeated polls neither resume nor pause the global timer a
  // second time.
  if (on && !m_bMonitorOn) {
    m_bMonitorOn = true;
    DXUtil::Timer(1);
    m_pGlobalTimer->Resume();
    m_bActive = TRUE;
    LogPrintf(GetMainLog(), "GetDevicePowerState: Monitor On\n");
  } else if (!on && m_bMonitorOn) {
    // Pausing the global timer stops scene time while the monitor is off, and the cleared flag
    // makes CanPresent refuse frames in wallpaper mode.
    m_bMonitorOn = false;
    DXUtil::Timer(2);
    m_pGlobalTimer->Pause();
    m_bActive = FALSE;
    LogPrintf(GetMainLog(), "GetDevicePowerState: Monitor Off\n");
  }
}
