// CD3DApplication: power management. The program switches the monitor off and suspends the
// system itself after the policy's timeouts; in wallpaper mode it follows the monitor's state.
#include <mmsystem.h>
#include <powrprof.h>

#include <cstring>

#include "D3DAppLoopState.h"
#include "Log.h"
#include "Timer.h"
#include "d3dapp.h"

namespace {

// Runs two countdowns in seconds, one to switching the monitor off and one to suspending the
// system, and ties them to the window's messages. SetUpPowerManagement loads the timeouts and
// starting values, MonitorPowerOffStep and SystemSleepStep take off the time since their previous
// call and act below zero, and OnUserInput puts both back to full. HandlePowerMessage feeds in
// keys, mouse and power broadcasts. The struct keeps the previous clock readings and mouse
// position between calls. In wallpaper mode the set-up returns before loading timeouts, and the
// broadcasts about the monitor pause and resume the program instead.
struct PowerState {
  bool bAppTimeTaken = false;
  float fLastAppTime = 0.0f;
  bool bClockTaken = false;
  DWORD dwLastClock = 0;
  bool bMouseSeen = false;
  int nMouseX = 0, nMouseY = 0;
};

PowerState& Power() {
  static PowerState state;
  return state;
}

// Time already spent idle counts: a timeout of 600 after 45 idle seconds starts at 555, and after
// 700 at -100, so the first step acts at once. A timeout of 0 means "never" and gives 0; the steps
// test the timeout itself, not this value.
float CountdownFrom(INT timeout, float fIdleSeconds) {
  return timeout ? static_cast<float>(timeout) - fIdleSeconds : 0.0f;
}

}  // namespace

// Clears the "taken" and "seen" flags, so the next step measures no elapsed time and the next
// mouse message only records a position.
void ResetPowerState() { Power() = PowerState(); }

void CD3DApplication::SetUpPowerManagement(float fIdleSeconds) {
  CLog* log = GetMainLog();
  if (m_bWallpaperMode) {
    m_hPowerNotify =
        RegisterPowerSettingNotification(m_hWnd, &GUID_MONITOR_POWER_ON, DEVICE_NOTIFY_WINDOW_HANDLE);
    LogPrintf(log, m_hPowerNotify ? "Register power setting notifications SUCCESSFUL\n"
                                  : "Register power setting notifications FAILED\n");
    // The device handle is opened only when the notification could not be registered.
    if (!m_hPowerNotify) {
      m_hMonitorDevice =
          CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
      LogPrintf(log, m_hMonitorDevice != INVALID_HANDLE_VALUE ? "Get monitor device handle SUCCESSFUL\n"
                                                              : "Get monitor device handle FAILED\n");
    }
    return;
  }

  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
  UINT powerOffTimeout = 0;
  SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &powerOffTimeout, 0);
  // A first value from the system parameters. The power policy below replaces it; if that query
  // fails, this one stays in force and the sleep timeout is left as it was.
  m_dwMonitorPowerOffTimeout = static_cast<INT>(powerOffTimeout);
  m_fMonitorPowerOffCountdown = CountdownFrom(m_dwMonitorPowerOffTimeout, fIdleSeconds);
  LogPrintf(log, "PM: current idle timeout: %f\n", static_cast<double>(fIdleSeconds));
  LogPrintf(log, "PM: MonitorPowerOffTimeOut: %i\n", m_dwMonitorPowerOffTimeout);

  if (m_hMonitorPowerTimerStopEvent) LogPrintf(log, "PM: Found m_hMonitorPowerTimerStopEvent\n");
  if (m_hMonitorPowerTimerStartEvent) LogPrintf(log, "PM: Found m_hMonitorPowerTimerStartEvent\n");
  if (m_hMonitorPowerTimerRestartEvent) LogPrintf(log, "PM: Found m_hMonitorPowerTimerRestartEvent\n");
  if (m_hMonitorPowerOffEvent) LogPrintf(log, "PM: Found m_hMonitorPowerOffEvent\n");

  GLOBAL_POWER_POLICY global;
  POWER_POLICY policy;
  std::memset(&global, 0, sizeof(global));
  std::memset(&policy, 0, sizeof(policy));
  if (GetCurrentPowerPolicies(&global, &policy)) {
    const USER_POWER_POLICY& user = policy.user;
    LogPrintf(log, "PM: IdleAc.Action: %u\n", static_cast<unsigned>(user.IdleAc.Action));
    LogPrintf(log, "PM: IdleDc.Action: %u\n", static_cast<unsigned>(user.IdleDc.Action));
    LogPrintf(log, "PM: IdleAc.Flags: %u\n", static_cast<unsigned>(user.IdleAc.Flags));
    LogPrintf(log, "PM: IdleDc.Flags: %u\n", static_cast<unsigned>(user.IdleDc.Flags));
    LogPrintf(log, "PM: IdleAc.EventCode: %u\n", static_cast<unsigned>(user.IdleAc.EventCode));
    LogPrintf(log, "PM: IdleDc.EventCode: %u\n", static_cast<unsigned>(user.IdleDc.EventCode));
    LogPrintf(log, "PM: IdleTimeoutAc: %u\n", static_cast<unsigned>(user.IdleTimeoutAc));
    LogPrintf(log, "PM: IdleTimeoutDc: %u\n", static_cast<unsigned>(user.IdleTimeoutDc));
    LogPrintf(log, "PM: VideoTimeoutAc: %u\n", static_cast<unsigned>(user.VideoTimeoutAc));
    LogPrintf(log, "PM: VideoTimeoutDc: %u\n", static_cast<unsigned>(user.VideoTimeoutDc));
    m_dwMonitorPowerOffTimeout = static_cast<INT>(user.VideoTimeoutAc);
    m_dwSleepTimeout = static_cast<INT>(user.IdleTimeoutAc);
    SYSTEM_POWER_STATUS status = {};
    if (GetSystemPowerStatus(&status)) {
      LogPrintf(log, "PM: ACLineStatus: %u\n", static_cast<unsigned>(status.ACLineStatus));
      // The mains values are already in place and give way only to a definite "offline" status of
      // 0. An unknown status, or a failed call, keeps them.
      if (status.ACLineStatus == 0) {
        m_dwMonitorPowerOffTimeout = static_cast<INT>(user.VideoTimeoutDc);
        m_dwSleepTimeout = static_cast<INT>(user.IdleTimeoutDc);
      }
    } else {
      LogPrintf(log, "PM: GetSystemPowerStatus call failed! Error code: %u\n",
                static_cast<unsigned>(GetLastError()));
    }
    m_fMonitorPowerOffCountdown = CountdownFrom(m_dwMonitorPowerOffTimeout, fIdleSeconds);
    m_fSleepCountdown = CountdownFrom(m_dwSleepTimeout, fIdleSeconds);
  } else {
    LogPrintf(log, "PM: GetCurrentPowerPolicies call failed! Error code: %u\n",
              static_cast<unsigned>(GetLastError()));
  }

  // Comes last so that it overrides both sources of the monitor timeout. The sleep countdown is
  // not touched, so the system can still be suspended.
  if (m_bDisableMonitorSleep) {
    m_dwMonitorPowerOffTimeout = 0;
    m_fMonitorPowerOffCountdown = 0.0f;
    LogPrintf(log, "PM: Disabling monitor sleep mode\n");
  }
}

void CD3DApplication::MonitorPowerOffStep() {
  if (!m_dwMonitorPowerOffTimeout) return;
  PowerState& state = Power();
  const float now = DXUtil::Timer(5);
  // Without this the first call would take off all the time since the timer's zero.
  if (!state.bAppTimeTaken) {
    state.bAppTimeTaken = true;
    state.fLastAppTime = now;
  }
  // When the event exists it decides alone and no time is subtracted: signaled forces the
  // countdown below zero, not signaled holds it at 1. If the wait fails, the countdown keeps its
  // value.
  if (m_hMonitorPowerOffEvent) {
    const DWORD wait = WaitForSingleObject(m_hMonitorPowerOffEvent, 0);
    if (wait == WAIT_OBJECT_0) {
      m_fMonitorPowerOffCountdown = -1.0f;
      LogPrintf(GetMainLog(), "PM: m_hMonitorPowerOffEvent is signaling\n");
    } else if (wait == WAIT_TIMEOUT) {
      m_fMonitorPowerOffCountdown = 1.0f;
    }
  } else {
    m_fMonitorPowerOffCountdown -= now - state.fLastAppTime;
  }
  state.fLastAppTime = now;

  if (m_bMonitorSwitchedOff || m_fMonitorPowerOffCountdown >= 0.0f) return;
  LogPrintf(GetMainLog(), "PM: sending SC_MONITORPOWER\n");
  // Set before the broadcast below, which also reaches this window: HandlePowerMessage then makes
  // the countdown negative again, but the check above stops a second switch-off.
  m_bMonitorSwitchedOff = TRUE;

  // The screen is black when it comes back.
  m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | (m_bUseDepthBuffer ? D3DCLEAR_ZBUFFER : 0), 0, 1.0f, 0);
  if (m_bMultiMonitor) CopyToSecondaryMonitors();
  IDirect3DSwapChain9* pChain = nullptr;
  if (SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &pChain)) && pChain) {
    // D3DPRESENT_DONOTWAIT returns at once while the device is busy, so the black frame is tried
    // again after a short sleep, at most 1000 times. Any other result, failures included, ends the
    // loop.
    for (int tries = 0; tries < 1000; ++tries) {
      if (pChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) != D3DERR_WASSTILLDRAWING)
        break;
      SleepWithTimerPeriod(1);
    }
    pChain->Release();
  }

  // Sent, so it is handled before the timers stop. OnUserInput sends the same message with 0 when
  // the monitor comes back.
  SendMessageA(m_hWnd, WM_USER, 1, 0);
  DXUtil::Timer(2);
  m_pGlobalTimer->Pause();
  PostMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
  m_bActive = FALSE;
  if (m_hMonitorPowerTimerStopEvent) SetEvent(m_hMonitorPowerTimerStopEvent);
  OnMonitorPower(false);
}

void CD3DApplication::SystemSleepStep() {
  if (!m_dwSleepTimeout) return;
  // Slows the caller down while the screen is dark. Waiting before the clock is read counts these
  // 500 ms in this step.
  if (m_bMonitorSwitchedOff) SleepWithTimerPeriod(500);
  PowerState& state = Power();
  const DWORD now = timeGetTime();
  if (!state.bClockTaken) {
    state.bClockTaken = true;
    state.dwLastClock = now;
  }
  // The unsigned difference survives the wrap of timeGetTime: from 0xFFFFFF00 to 0x00000100 it is
  // 512 ms, which takes 0.512 s off.
  m_fSleepCountdown -= static_cast<float>(now - state.dwLastClock) * 0.001f;
  state.dwLastClock = now;
  if (m_fSleepCountdown >= 0.0f) return;

  m_bActive = FALSE;
  PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
  LogPrintf(GetMainLog(), "PM: executing SetSuspendState\n");
  if (SetSuspendState(FALSE, FALSE, FALSE)) return;
  LogPrintf(GetMainLog(), "PM: SetSuspendState call failed! Error code: %u\n",
            static_cast<unsigned>(GetLastError()));
  if (SetSystemPowerState(FALSE, FALSE)) return;
  LogPrintf(GetMainLog(), "PM: SetSystemPowerState call failed! Error code: %u\n",
            static_cast<unsigned>(GetLastError()));
  // Both requests failed. A zero timeout makes later calls return at the top instead of asking
  // again each time.
  m_dwSleepTimeout = 0;
}

// Restores both countdowns from the timeouts and, if MonitorPowerOffStep had switched the monitor
// off, undoes its pause. The start event goes with that wake-up; input while the monitor is on
// sets the restart event instead.
void CD3DApplication::OnUserInput() {
  m_fMonitorPowerOffCountdown = static_cast<float>(m_dwMonitorPowerOffTimeout);
  m_fSleepCountdown = static_cast<float>(m_dwSleepTimeout);
  if (m_bMonitorSwitchedOff) {
    LogPrintf(GetMainLog(), "PM: monitor power on\n");
    m_bActive = TRUE;
    m_bMonitorSwitchedOff = FALSE;
    SendMessageA(m_hWnd, WM_USER, 0, 0);
    DXUtil::Timer(1);
    m_pGlobalTimer->Resume();
    if (m_hMonitorPowerTimerStartEvent) SetEvent(m_hMonitorPowerTimerStartEvent);
  } else if (m_hMonitorPowerTimerRestartEvent) {
    SetEvent(m_hMonitorPowerTimerRestartEvent);
  }
}

// Returns true only for the two suspend messages, whose answer goes into *pResult. Everything else
// returns false even when it was acted on, and leaves *pResult alone.
bool CD3DApplication::HandlePowerMessage(HWND, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
  switch (uMsg) {
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
      OnUserInput();
      return false;
    case WM_MOUSEMOVE: {
      PowerState& state = Power();
      // The coordinates are signed 16-bit values: 0xFFFF is -1, left of or above the client area,
      // not 65535.
      const int x = static_cast<short>(LOWORD(lParam));
      const int y = static_cast<short>(HIWORD(lParam));
      // Windows also sends WM_MOUSEMOVE when the pointer has not moved. Only a changed position
      // counts as input, and the first message has nothing to compare with.
      if (!state.bMouseSeen) {
        state.bMouseSeen = true;
      } else if (x != state.nMouseX || y != state.nMouseY) {
        OnUserInput();
      }
      state.nMouseX = x;
      state.nMouseY = y;
      return false;
    }
    case WM_SYSCOMMAND:
      if (wParam == SC_MONITORPOWER) {
        LogPrintf(GetMainLog(), "SC_MONITORPOWER received.\n");
        // Makes the next MonitorPowerOffStep switch off, unless the power-off event exists and
        // overrides the countdown.
        m_fMonitorPowerOffCountdown = -1.0f;
      }
      return false;
    case WM_POWERBROADCAST:
      break;
    default:
      return false;
  }

  // Only WM_POWERBROADCAST gets here; every other message has returned.
  if (wParam == PBT_APMQUERYSUSPEND) {
    *pResult = TRUE;
    return true;
  }
  if (wParam == PBT_APMRESUMESUSPEND) {
    OnResumeFromSuspend();
    *pResult = TRUE;
    return true;
  }
  if (wParam != PBT_POWERSETTINGCHANGE || !lParam) return false;
  const POWERBROADCAST_SETTING* pSetting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
  if (std::memcmp(&pSetting->PowerSetting, &GUID_MONITOR_POWER_ON, sizeof(GUID)) != 0) return false;
  DWORD dwData = 0;
  std::memcpy(&dwData, pSetting->Data, sizeof(dwData));
  // m_bMonitorOn lets only real changes through, so a repeated notification does not pause or
  // resume the timer twice. Values other than 0 and 1 are ignored.
  if (dwData == 0 && m_bMonitorOn) {
    LogPrintf(GetMainLog(), "PBT_POWERSETTINGCHANGE received: Monitor Off\n");
    m_bMonitorOn = false;
    DXUtil::Timer(2);
    m_pGlobalTimer->Pause();
    m_bActive = FALSE;
    OnMonitorPower(false);
  } else if (dwData == 1 && !m_bMonitorOn) {
    LogPrintf(GetMainLog(), "PBT_POWERSETTINGCHANGE received: Monitor On\n");
    m_bMonitorOn = true;
    DXUtil::Timer(1);
    m_pGlobalTimer->Resume();
    m_bActive = TRUE;
    OnMonitorPower(true);
  }
  return false;
}
