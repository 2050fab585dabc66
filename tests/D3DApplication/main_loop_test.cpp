// Start-up, the paced main loop, lost devices, power management, close requests and testing mode,
// driven through Create and Run on the manual clock.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "D3DAppLoopState.h"
#include "DeviceObject.h"
#include "SystemUtils.h"
#include "app_fixture.h"
#include "support/local_servers.h"

namespace {

using platform_testing::JournalCall;

// Drives a CD3DApplication through Create and Run and records what the main loop does to it. The
// overridden callbacks append to one event list and take timer readings, so a test can check both
// order and time once Run has returned. While Run is busy the test steers it through onIdle,
// mostly by posting window messages or changing the simulated device and clock. MainLoopTest
// resets the process-wide loop, power and timer state around these runs. A test that reads the
// journal of device calls after Run must call HoldDevice between Create and Run.
class LoopApp : public CD3DApplication {
 public:
  explicit LoopApp(std::string cmdLine = std::string()) : CD3DApplication(std::move(cmdLine)) {
    m_strWindowTitle = "Loop Test";
  }
  // After a completed Run the device is already gone and m_pd3dDevice is null; these checks serve
  // a test that stops early or never enters Run. The reference taken by HoldDevice is a separate
  // one and is given back last.
  ~LoopApp() override {
    if (m_pd3dDevice) m_pd3dDevice->Release();
    if (m_pD3D) m_pD3D->Release();
    if (m_hWnd && IsWindow(m_hWnd)) DestroyWindow(m_hWnd);
    if (heldDevice) heldDevice->Release();
  }

  // Keeps the device (and its journal) alive past the clean-up.
  void HoldDevice() {
    // Needs an existing device, so call it after Create has succeeded, and once per application:
    // the destructor gives back a single reference.
    heldDevice = m_pd3dDevice;
    heldDevice->AddRef();
  }

  // The count goes up before the hook runs, so onIdle sees turn 1 on its first call. The hook runs
  // inside the loop, so a message it posts is handled later, not during the call.
  void PollInstanceEvents() override {
    ++turn;
    // Ends a run whose hook never reaches its closing condition, so that the test fails on its
    // checks instead of hanging.
    if (turn > kMaxTurns) PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    if (onIdle) onIdle(*this);
  }
  HRESULT RestoreDeviceObjects() override {
    // Recorded before the manager's Reset, because that call is what notifies the device objects:
    // their OnLostDevice entry then follows directly after this one.
    events.push_back("RestoreDeviceObjects");
    // As the screensaver layer does.
    if (!CDeviceStateManager::Instance()->Reset(&m_d3dpp)) return E_FAIL;
    // The global timer must run again after a reset, or the render times recorded after a lost
    // device would not advance.
    m_pGlobalTimer->Resume();
    return S_OK;
  }
  HRESULT FrameMove() override {
    events.push_back("FrameMove");
    appTimes.push_back(m_pAppTimer->GetTime());
    // S_OK unless a test sets frameMoveResult; a failure here is how a test makes a frame fail
    // before Render.
    return frameMoveResult;
  }
  HRESULT Render() override {
    events.push_back("Render");
    // Read from the global timer, while FrameMove reads the application timer, so the two lists
    // allow both clocks to be checked frame by frame.
    renderTimes.push_back(m_pGlobalTimer->GetTime());
    // The one Clear of a frame marks it in the device journal. Tests count these calls to learn
    // how many frames came before a picture, or look for their absence while the device is lost.
    m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, clearColor, 1.0f, 0);
    return S_OK;
  }
  HRESULT FinalCleanup() override {
    events.push_back("FinalCleanup");
    return S_OK;
  }
  void OnMonitorPower(bool on) override {
    events.push_back(on ? "OnMonitorPower(on)" : "OnMonitorPower(off)");
  }
  std::string GetApplicationName() override { return appName; }
  HRESULT OnBeforeCreateDevice() override {
    if (beforeCreateDevice) beforeCreateDevice();
    return S_OK;
  }
  // Records the message before the base class handles it, so the events caused by the handling
  // come later in the list: "WM_USER 1" stands before "OnMonitorPower(off)".
  LRESULT MsgProc(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override {
    if (uMsg == WM_USER) {
      events.push_back("WM_USER " + std::to_string(wParam));
      userMessageTimes.push_back(timeGetTime());
    }
    if (uMsg == WM_CLOSE) {
      events.push_back("WM_CLOSE");
      // Keeps the time of the first request, since a hook may post WM_CLOSE on several turns. Zero
      // can mean "none yet" because the manual clock starts an hour after its origin.
      if (!closeTime) closeTime = timeGetTime();
    }
    return CD3DApplication::MsgProc(hWnd, uMsg, wParam, lParam);
  }

  // Scene time in seconds, from the same timer that fills renderTimes; it can stand still while
  // timeGetTime goes on.
  double Now() { return m_pGlobalTimer->GetTime(); }

  using CD3DApplication::m_bActive;
  using CD3DApplication::m_bDisableMonitorSleep;
  using CD3DApplication::m_bMonitorSwitchedOff;
  using CD3DApplication::m_bMultiMonitor;
  using CD3DApplication::m_bReady;
  using CD3DApplication::m_d3dpp;
  using CD3DApplication::m_dwMonitorPowerOffTimeout;
  using CD3DApplication::m_dwSleepTimeout;
  using CD3DApplication::m_fFadeLevel;
  using CD3DApplication::m_fFPSLimit;
  using CD3DApplication::m_fMonitorPowerOffCountdown;
  using CD3DApplication::m_hWnd;
  using CD3DApplication::m_pd3dDevice;

  static const int kMaxTurns = 200000;
  int turn = 0;
  std::function<void(LoopApp&)> onIdle;
  std::function<void()> beforeCreateDevice;
  std::vector<std::string> events;
  std::vector<double> renderTimes;
  std::vector<double> appTimes;  // the application timer at each FrameMove
  // Milliseconds from timeGetTime, one entry for each "WM_USER" event and in the same order, so
  // entry 0 tells when the monitor was first asked to go off.
  std::vector<DWORD> userMessageTimes;
  DWORD closeTime = 0;  // of the first WM_CLOSE
  HRESULT frameMoveResult = S_OK;
  D3DCOLOR clearColor = 0xFF204060;
  // Testing mode builds its picture names from this: "Demo" gives Demo01.jpg, Demo02.jpg and so
  // on.
  std::string appName = "Demo";
  IDirect3DDevice9* heldDevice = nullptr;
};

// Writes into the application's own event list, so that a device object's notification can be
// placed among the application's callbacks. The list is borrowed: declare the object after the
// application that owns it, so that it is destroyed first.
class RecordingObject : public CDeviceObject {
 public:
  explicit RecordingObject(std::vector<std::string>* events) : m_pEvents(events) {}
  void OnLostDevice() override { m_pEvents->push_back("OnLostDevice"); }

 private:
  std::vector<std::string>* m_pEvents;
};

// Puts the whole test on a manual clock, so seconds or minutes of loop time pass without real
// waiting and the measured times can be checked closely. Loop state, power state and the timer
// outlive a single application, hence the resets on both sides of a test.
class MainLoopTest : public AppFixture {
 protected:
  MainLoopTest() {
    // An hour after the clock's origin, so that the application time (a float of seconds of the
    // performance counter) keeps its precision.
    platform_testing::UseManualClock(10000000ull * 3600);
    ResetMainLoopState();
    ResetPowerState();
    // Comes after the switch to the manual clock, so the timer does not start from a reading of
    // the real one.
    DXUtil::ResetTimer();
  }
  ~MainLoopTest() override {
    ResetMainLoopState();
    ResetPowerState();
    DXUtil::ResetTimer();
    // A fault armed with FailNext but not used up would otherwise hit a later test.
    platform_testing::ClearFaults();
    platform_testing::UseRealClock();
  }

  // The mains timeouts of the power policy, in seconds.
  static void SetPolicyTimeouts(uint32_t video, uint32_t idle) {
    // Starts from a default description, so the battery timeouts and the other fields keep their
    // defaults. Call it before Create, which reads the policy. In these tests a timeout of 0 means
    // that the action never happens.
    platform_testing::PowerDescription power;
    power.videoTimeoutAc = video;
    power.idleTimeoutAc = idle;
    platform_testing::SetPowerDescription(power);
  }

  // Counts exact matches of the whole entry: "WM_USER" does not count "WM_USER 1".
  static int Count(const std::vector<std::string>& events, const std::string& name) {
    int n = 0;
    for (const std::string& e : events) n += e == name;
    return n;
  }
  static size_t IndexOf(const std::vector<std::string>& events, const std::string& name, size_t from = 0) {
    for (size_t i = from; i < events.size(); ++i)
      if (events[i] == name) return i;
    // "Not found" is the size of the list, so a missing entry compares as later than any entry
    // that was found. A check that needs the entry to exist must also compare the result with the
    // size.
    return events.size();
  }
};

TEST_F(MainLoopTest, FramesArePresentedAtTheLimitOfTheMonitorsRefreshRate) {
  struct Case {
    uint32_t hz;
    // In these cases the rates that divide by 25 (75, 100 and also 0, no known rate) expect 25
    // frames a second, and the others (60 and 144) expect 30.
    float limit;
  } cases[] = {{60, 30.0f}, {75, 25.0f}, {100, 25.0f}, {144, 30.0f}, {0, 25.0f}};
  for (const Case& c : cases) {
    Reset();
    ResetMainLoopState();
    platform_testing::DisplayConfiguration config;
    config.adapters[0].monitors[0].current.refreshRate = c.hz;
    // Must be in place before Create, as the limit is already checked right after it.
    platform_testing::SetDisplayConfiguration(config);
    LoopApp app;
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK) << c.hz;
    EXPECT_EQ(app.m_fFPSLimit, c.limit) << c.hz;
    app.HoldDevice();
    // Taken after Create, so start-up does not count towards the two seconds.
    const DWORD start = timeGetTime();
    app.onIdle = [&](LoopApp& a) {
      if (timeGetTime() - start >= 2000) PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(app.Run(), 0);
    platform_testing::Journal journal(app.heldDevice);
    // Two seconds at the limit; rendering runs one frame ahead of presentation.
    const int presents = static_cast<int>(journal.PresentCount());
    // At 60 Hz the limit is 30, so 2 s give 60 presents, give or take one at the edges. A render
    // count of 60 or 61 then fits 60 presents.
    EXPECT_NEAR(presents, 2 * static_cast<int>(c.limit), 1) << c.hz;
    const int renders = Count(app.events, "Render");
    EXPECT_TRUE(renders == presents || renders == presents + 1) << c.hz << ": " << renders << " " << presents;
  }
  // The configuration belongs to the process, so the default goes back for the tests that follow.
  platform_testing::SetDisplayConfiguration(platform_testing::DisplayConfiguration());
}

TEST_F(MainLoopTest, CloseRequestCleansUpAndEndsTheLoop) {
  LoopApp app;
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  EXPECT_TRUE(app.m_bActive && app.m_bReady);
  // Copied before Run, so that the window's destruction can be checked by its handle whatever the
  // clean-up does to the member.
  HWND hWnd = app.m_hWnd;
  app.onIdle = [](LoopApp& a) {
    if (a.turn == 100) PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(app.Run(), 0);
  EXPECT_FALSE(IsWindow(hWnd));
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_FALSE(app.m_bActive || app.m_bReady);
  EXPECT_EQ(app.events.back(), "FinalCleanup");
  // Together with the next check this fixes the release order: the device, then the Direct3D
  // object, then FinalCleanup.
  EXPECT_GT(IndexOf(LogLines(), "FinalCleanup"), IndexOf(LogLines(), "Release m_pD3D"));
  EXPECT_GT(IndexOf(LogLines(), "Release m_pD3D"), IndexOf(LogLines(), "Release m_pd3dDevice"));
  EXPECT_FALSE(platform_testing::GetDesktopSettings().screenSaverRunning);
  // Holds because this test does not call HoldDevice; an extra reference would keep the device
  // alive past the clean-up.
  EXPECT_EQ(platform_testing::LiveDeviceCount(), 0);
}

TEST_F(MainLoopTest, FailedFrameClosesTheProgram) {
  LoopApp app;
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  // The first FrameMove fails, so the frame never gets to Render and the loop asks for its own
  // close. Run still returns 0: a failed frame is an ordinary end, not an exit code.
  app.frameMoveResult = E_FAIL;
  EXPECT_EQ(app.Run(), 0);
  EXPECT_EQ(Count(app.events, "FrameMove"), 1);
  EXPECT_EQ(Count(app.events, "Render"), 0);
  EXPECT_EQ(Count(app.events, "WM_CLOSE"), 1);
  // Shows that the failure closed the program, not the limit of kMaxTurns.
  EXPECT_LT(app.turn, 10);
}

TEST_F(MainLoopTest, LostDeviceIsResetThroughTheDeviceObjectsAndTheSceneTimeStandsStill) {
  LoopApp app;
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  app.HoldDevice();
  RecordingObject object(&app.events);
  size_t lostAtRender = 0;
  DWORD lostAt = 0;
  app.onIdle = [&](LoopApp& a) {
    const size_t renders = a.renderTimes.size();
    // Three stages: lose the device after 10 renders, make it restorable one second later, and
    // close after 5 further renders. The restorable stage is a window of 100 ms because the clock
    // may step over any single millisecond.
    if (!lostAt && renders == 10) {
      platform_testing::LoseDevice(a.m_pd3dDevice);
      lostAt = timeGetTime();
      lostAtRender = renders;
      // A marker in the event list; the checks after the run search from here, so events from
      // before the loss cannot satisfy them.
      a.events.push_back("lost");
    } else if (lostAt && timeGetTime() - lostAt >= 1000 && timeGetTime() - lostAt < 1100) {
      platform_testing::MakeDeviceRestorable(a.m_pd3dDevice);
    } else if (renders == lostAtRender + 5 && lostAt) {
      // The test of lostAt matters: lostAtRender is still 0 before the loss, so without it the run
      // would close at render 5 and never lose the device.
      PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
    }
  };
  EXPECT_EQ(app.Run(), 0);

  // Nothing renders while the device is lost; the reset tells the device objects first.
  const size_t lost = IndexOf(app.events, "lost");
  // The expected entries after the marker are RestoreDeviceObjects, OnLostDevice, FrameMove,
  // Render, which puts Render two places after OnLostDevice.
  EXPECT_EQ(IndexOf(app.events, "Render", lost), IndexOf(app.events, "OnLostDevice", lost) + 2);
  EXPECT_EQ(IndexOf(app.events, "RestoreDeviceObjects", lost) + 1, IndexOf(app.events, "OnLostDevice", lost));
  EXPECT_EQ(Count(app.events, "RestoreDeviceObjects"), 1);

  platform_testing::Journal journal(app.heldDevice);
  const std::vector<JournalCall>& calls = journal.Calls();
  // Both start at the size of the list, meaning "not found". The scan keeps the first
  // TestCooperativeLevel that reports the loss and the last Reset that succeeded; the two
  // assertions below then prove that both exist and in that order.
  size_t firstLost = calls.size(), reset = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].name == "TestCooperativeLevel" && calls[i].result == D3DERR_DEVICELOST &&
        firstLost == calls.size())
      firstLost = i;
    if (calls[i].name == "Reset" && calls[i].result == S_OK) reset = i;
  }
  ASSERT_LT(firstLost, reset);
  ASSERT_LT(reset, calls.size());
  for (size_t i = firstLost; i < reset; ++i) EXPECT_NE(calls[i].name, "Clear") << i;

  // The second of loss does not reach scene time: one frame step between the renders around it.
  const double gap = app.renderTimes[lostAtRender] - app.renderTimes[lostAtRender - 1];
  EXPECT_LT(gap, 0.2);
  EXPECT_GT(gap, 0.0);
}

// Also for an application started after another in the same process.
TEST_F(MainLoopTest, SceneTimeStartsAtTheFirstFrameOfEachApplicationHoweverLongTheLoadingTook) {
  // The second round shows that nothing left in the process by the first application shifts the
  // zero of the next one's timers.
  for (int start = 1; start <= 2; ++start) {
    SCOPED_TRACE(start);
    LoopApp app;
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    platform_testing::AdvanceClockMs(3500);  // loading, after the timers were made
    app.onIdle = [](LoopApp& a) {
      // Checked on the idle turn, before another frame is made, so exactly four frames are
      // recorded.
      if (a.appTimes.size() == 4) PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(app.Run(), 0);
    ASSERT_EQ(app.appTimes.size(), 4u);
    // The first frame reads 0 on both timers; from there on both run with the frames.
    EXPECT_EQ(app.appTimes[0], 0.0);
    EXPECT_EQ(app.renderTimes[0], 0.0);
    for (size_t i = 1; i < app.appTimes.size(); ++i) {
      EXPECT_GT(app.appTimes[i], app.appTimes[i - 1]) << i;
      EXPECT_GT(app.renderTimes[i], app.renderTimes[i - 1]) << i;
      // Frame 3 at 25 a second reads about 0.12 s, under its bound of 0.15 s. If the 3.5 s of
      // loading leaked in, frame 1 would already fail.
      EXPECT_LT(app.appTimes[i], 0.05 * static_cast<double>(i)) << i;  // frames at 25 or 30 a second
    }
  }
}

TEST_F(MainLoopTest, MonitorIsSwitchedOffAfterItsTimeoutAndOnAgainByAKey) {
  // The monitor goes off after 2 s without input; the 0 keeps the system sleep out of this test.
  SetPolicyTimeouts(2, 0);
  LoopApp app;
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  EXPECT_TRUE(HasLine("PM: VideoTimeoutAc: 2"));
  EXPECT_TRUE(platform_testing::GetDesktopSettings().screenSaverRunning);
  const DWORD start = timeGetTime();
  DWORD offAt = 0;
  bool keyPosted = false;
  double timeAtOff = 0;
  app.onIdle = [&](LoopApp& a) {
    // Catches the first turn on which the monitor is off and notes both clocks: timeGetTime to
    // measure the three seconds until the key, and scene time to show that it does not move
    // meanwhile.
    if (a.m_bMonitorSwitchedOff && !offAt) {
      offAt = timeGetTime();
      timeAtOff = a.Now();
    }
    if (offAt && !keyPosted && timeGetTime() - offAt >= 3000) {
      EXPECT_NEAR(a.Now(), timeAtOff, 1e-6);  // the scene stands still while the monitor is off
      PostMessageA(a.m_hWnd, WM_KEYDOWN, 'A', 0);
      keyPosted = true;
    }
    // While the monitor is off the newest event is not a Render, so a Render at the end of the
    // list means that a frame was made after the key woke the program.
    if (keyPosted && a.m_bActive && Count(a.events, "Render") > 0 && a.events.back() == "Render")
      PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
  };
  EXPECT_EQ(app.Run(), 0);

  ASSERT_NE(offAt, 0u);
  ASSERT_FALSE(app.userMessageTimes.empty());
  EXPECT_NEAR(static_cast<double>(app.userMessageTimes[0] - start), 2000.0, 100.0);
  // WM_USER with 1 asks for the monitor to go off, with 0 for it to come back on. The FrameMove
  // shows that frames resume after that.
  const std::vector<std::string> expected = {"WM_USER 1", "OnMonitorPower(off)", "WM_USER 0", "FrameMove"};
  std::vector<std::string> power_events;
  // Render entries are skipped but FrameMove entries are not, so a frame moved while the monitor
  // was off would break the sequence.
  for (size_t i = IndexOf(app.events, "WM_USER 1"); i < app.events.size() && power_events.size() < 4; ++i)
    if (app.events[i] != "Render") power_events.push_back(app.events[i]);
  EXPECT_EQ(power_events, expected);
  const std::vector<std::string> lines = LogLines();
  EXPECT_LT(IndexOf(lines, "PM: sending SC_MONITORPOWER"), IndexOf(lines, "SC_MONITORPOWER received."));
  EXPECT_LT(IndexOf(lines, "SC_MONITORPOWER received."), IndexOf(lines, "PM: monitor power on"));
  // IndexOf gives the size for a missing line, so this check is what proves that the last line,
  // and through the two before it the earlier ones, were really logged.
  EXPECT_LT(IndexOf(lines, "PM: monitor power on"), lines.size());
}

TEST_F(MainLoopTest, ScreensaverManagerEventsDecideAndAreTold) {
  // All four are manual-reset events that start unsignalled: they stay set once set, and the
  // zero-length waits below read them without changing them. They exist before Create so that the
  // application can find them by name.
  HANDLE off = CreateEventA(nullptr, TRUE, FALSE, "Quorvantix screensaver manager event monitor power off");
  HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, "Quorvantix screensaver manager event stop timer");
  HANDLE start = CreateEventA(nullptr, TRUE, FALSE, "Quorvantix screensaver manager event start timer");
  HANDLE restart = CreateEventA(nullptr, TRUE, FALSE, "Quorvantix screensaver manager event restart timer");
  // One second, well before the check at three seconds, so a monitor still on by then shows that
  // the policy's timeout was not followed.
  SetPolicyTimeouts(1, 0);
  {
    LoopApp app;
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    const DWORD begin = timeGetTime();
    bool clicked = false, signalled = false, moved = false;
    app.onIdle = [&](LoopApp& a) {
      const DWORD t = timeGetTime() - begin;
      if (t >= 3000 && !clicked) {
        // Past the policy's timeout the manager alone decides.
        EXPECT_FALSE(a.m_bMonitorSwitchedOff);
        EXPECT_EQ(WaitForSingleObject(restart, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        // Input while the monitor is on must set the restart event. It is checked on the next
        // turn, when the posted click has been handled.
        PostMessageA(a.m_hWnd, WM_LBUTTONDOWN, 0, 0);
        clicked = true;
      } else if (clicked && !signalled) {
        EXPECT_EQ(WaitForSingleObject(restart, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        SetEvent(off);
        signalled = true;
      }
      if (signalled && a.m_bMonitorSwitchedOff && !moved) {
        EXPECT_EQ(WaitForSingleObject(stop, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        // The event would stay set by itself and go on asking for the monitor to be off, so it is
        // cleared before the wake-up is tried.
        ResetEvent(off);
        PostMessageA(a.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));  // first move: not input
        PostMessageA(a.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));  // same place: not input
        moved = true;
      } else if (moved && a.m_bMonitorSwitchedOff && timeGetTime() - begin > 8000) {
        // More than eight seconds in, the two moves to the same place have neither woken the
        // monitor nor set the start event.
        EXPECT_EQ(WaitForSingleObject(start, 0), static_cast<DWORD>(WAIT_TIMEOUT));
        // One pixel away from the last position: this is a real move, so it counts as input, turns
        // the monitor on and sets the start event.
        PostMessageA(a.m_hWnd, WM_MOUSEMOVE, 0, MAKELPARAM(11, 10));
      } else if (moved && !a.m_bMonitorSwitchedOff) {
        PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
      }
    };
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(moved);
    EXPECT_EQ(WaitForSingleObject(start, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(HasLine("PM: m_hMonitorPowerOffEvent is signaling"));
    EXPECT_TRUE(HasLine("PM: Found m_hMonitorPowerOffEvent"));
  }
  for (HANDLE h : {off, stop, start, restart}) CloseHandle(h);
}

TEST_F(MainLoopTest, SystemSleepAsksForSuspensionAndCloses) {
  struct Case {
    // How many of the two ways to suspend are refused: 0 lets SetSuspendState succeed, 1 leads on
    // to SetSystemPowerState, and 2 refuses both, after which the sleep timeout is 0 and no
    // further try is made.
    int failures;
    INT timeoutAfter;
  } cases[] = {{0, 3}, {1, 3}, {2, 0}};
  for (const Case& c : cases) {
    Reset();
    ResetMainLoopState();
    ResetPowerState();
    platform_testing::UseFreshRoot();
    platform_testing::UseManualClock(10000000ull * 3600);
    // The monitor's 600 s lie far beyond the run, so the 3 s sleep timeout acts alone.
    SetPolicyTimeouts(600, 3);
    if (c.failures >= 1) platform_testing::FailNext("SetSuspendState", 1, ERROR_ACCESS_DENIED);
    if (c.failures >= 2) platform_testing::FailNext("SetSystemPowerState", 1, ERROR_ACCESS_DENIED);
    LoopApp app;
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    const DWORD start = timeGetTime();
    EXPECT_EQ(app.Run(), 0) << c.failures;
    EXPECT_NEAR(static_cast<double>(timeGetTime() - start), 3000.0, 150.0) << c.failures;
    // Refused requests are not recorded.
    const std::vector<platform_testing::SuspendRequest> requests = platform_testing::SuspendRequests();
    ASSERT_EQ(requests.size(), c.failures < 2 ? 1u : 0u) << c.failures;
    if (c.failures == 0) {
      EXPECT_FALSE(requests[0].viaSystemPowerState);
      EXPECT_FALSE(requests[0].hibernate || requests[0].force || requests[0].wakeupEventsDisabled);
    } else if (c.failures == 1) {
      EXPECT_TRUE(requests[0].viaSystemPowerState);
      EXPECT_TRUE(requests[0].hibernate);
      EXPECT_FALSE(requests[0].force);
    }
    // ERROR_ACCESS_DENIED is 5, the code the log line must carry. The comparison works both ways:
    // the line must be missing when the call was not refused.
    EXPECT_EQ(HasLine("PM: SetSuspendState call failed! Error code: 5"), c.failures >= 1);
    EXPECT_EQ(HasLine("PM: SetSystemPowerState call failed! Error code: 5"), c.failures >= 2);
    EXPECT_EQ(app.m_dwSleepTimeout, c.timeoutAfter) << c.failures;
    // The program closes itself after asking for sleep, refused or not; there is no onIdle hook
    // here to post the request.
    EXPECT_EQ(Count(app.events, "WM_CLOSE"), 1) << c.failures;
    EXPECT_TRUE(HasLine("PM: executing SetSuspendState"));
  }
}

// The policy's mains and battery timeouts differ, so when the monitor goes off and when the system
// is asked to sleep tell which were taken.
TEST_F(MainLoopTest, TheTimeoutsOfThePowerSourceInUseSwitchTheMonitorOffAndSuspend) {
  // On mains the set-up takes 4 s and 6 s, on battery 2 s and 3 s. An unreadable power status
  // counts as mains even though the machine is on battery. With unreadable policies the monitor
  // timeout comes from the desktop setting, 5 s, and the system does not sleep.
  const struct Case {
    const char* name;
    bool onMains, statusFails, policiesFail, disableMonitorSleep;
    const char* line;  // what the set-up logged about the power source
    INT monitorTimeout, sleepTimeout;  // in force after the set-up, seconds
    DWORD offAt, sleepAt;  // ms after the start; 0: never
  } cases[] = {
      {"mains", true, false, false, false, "PM: ACLineStatus: 1", 4, 6, 4000, 6000},
      {"battery", false, false, false, false, "PM: ACLineStatus: 0", 2, 3, 2000, 3000},
      {"battery, status unreadable", false, true, false, false,
       "PM: GetSystemPowerStatus call failed! Error code: 5", 4, 6, 4000, 6000},
      {"battery, monitor sleep disabled", false, false, false, true, "PM: Disabling monitor sleep mode", 0, 3, 0,
       3000},
      {"battery, policies unreadable", false, false, true, false,
       "PM: GetCurrentPowerPolicies call failed! Error code: 5", 5, 0, 5000, 0},
  };
  // Later than the latest expected sleep, 6000 ms, and its allowance, so this close cannot be
  // mistaken for one caused by the sleep timeout.
  const DWORD kEnd = 8000;  // the test closes a run that does not suspend
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ResetMainLoopState();
    ResetPowerState();
    platform_testing::UseFreshRoot();
    platform_testing::UseManualClock(10000000ull * 3600);
    platform_testing::PowerDescription power;
    power.onMains = c.onMains;
    power.policiesReadable = !c.policiesFail;
    power.videoTimeoutAc = 4, power.idleTimeoutAc = 6;
    power.videoTimeoutDc = 2, power.idleTimeoutDc = 3;
    platform_testing::SetPowerDescription(power);
    platform_testing::DesktopSettings desktop = platform_testing::GetDesktopSettings();
    // Differs from the 4 s and 2 s of the policies, so the result tells when this fall-back value
    // was the one used.
    desktop.powerOffTimeout = 5;
    platform_testing::SetDesktopSettings(desktop);
    if (c.statusFails) platform_testing::FailNext("GetSystemPowerStatus", 1, ERROR_ACCESS_DENIED);

    LoopApp app;
    // Set before Create, because the timeouts are settled during the set-up.
    app.m_bDisableMonitorSleep = c.disableMonitorSleep;
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    EXPECT_TRUE(HasLine(c.line));
    EXPECT_EQ(app.m_dwMonitorPowerOffTimeout, c.monitorTimeout);
    EXPECT_EQ(app.m_dwSleepTimeout, c.sleepTimeout);
    const DWORD start = timeGetTime();
    app.onIdle = [&](LoopApp& a) {
      if (timeGetTime() - start >= kEnd) PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(app.Run(), 0);
    // Measured at the first WM_CLOSE, so the time the clean-up takes is left out.
    const double closedAt = static_cast<double>(app.closeTime - start);

    if (c.offAt) {
      ASSERT_FALSE(app.userMessageTimes.empty());
      EXPECT_NEAR(static_cast<double>(app.userMessageTimes[0] - start), c.offAt, 100.0);
    } else {
      EXPECT_TRUE(app.userMessageTimes.empty());
      EXPECT_FALSE(HasLine("PM: sending SC_MONITORPOWER"));
    }
    const std::vector<platform_testing::SuspendRequest> requests = platform_testing::SuspendRequests();
    if (c.sleepAt) {
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_FALSE(requests[0].viaSystemPowerState);
      // With the monitor off an idle turn of the loop sleeps 1.1 s and a message 0.5 s.
      EXPECT_GE(closedAt, c.sleepAt - 50.0);
      // The 1700 ms are those 1.1 s and 0.5 s plus 100 ms of slack. On mains the close may thus
      // come from 5950 to 7700 ms; with monitor sleep disabled the loop is not slowed and it must
      // come from 2950 to 3150 ms.
      EXPECT_LE(closedAt, c.sleepAt + (c.offAt ? 1700.0 : 150.0));
    } else {
      EXPECT_TRUE(requests.empty());
      EXPECT_GE(closedAt, kEnd);
    }
    // The program only reads the policy, and tells Windows at the close that it no longer runs.
    const platform_testing::PowerDescription after = platform_testing::GetPowerDescription();
    EXPECT_EQ(after.videoTimeoutAc, 4u);
    EXPECT_EQ(after.idleTimeoutAc, 6u);
    EXPECT_EQ(after.videoTimeoutDc, 2u);
    EXPECT_EQ(after.idleTimeoutDc, 3u);
    EXPECT_EQ(platform_testing::GetDesktopSettings().powerOffTimeout, 5u);
    EXPECT_FALSE(platform_testing::GetDesktopSettings().screenSaverRunning);
  }
}

TEST_F(MainLoopTest, MonitorPowerSettingChangesStopAndStartRendering) {
  LoopApp app;
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  // POWERBROADCAST_SETTING declares Data with a single byte, as its real length is given by
  // DataLength; the extra bytes make room for the four-byte value.
  struct {
    POWERBROADCAST_SETTING header;
    BYTE more[4];
  } setting = {};
  setting.header.PowerSetting = GUID_MONITOR_POWER_ON;
  setting.header.DataLength = 4;
  const LPARAM lParam = reinterpret_cast<LPARAM>(&setting);
  // Each value is sent twice but must lead to one OnMonitorPower call: only a change counts.
  // MsgProc is called directly, so the events are there as soon as it returns.
  for (DWORD value : {0u, 0u, 1u, 1u}) {
    std::memcpy(setting.header.Data, &value, 4);
    app.MsgProc(app.m_hWnd, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, lParam);
  }
  EXPECT_EQ(app.events, (std::vector<std::string>{"OnMonitorPower(off)", "OnMonitorPower(on)"}));
  EXPECT_TRUE(app.m_bActive);
  // TRUE agrees to the suspension that Windows asks about.
  EXPECT_EQ(app.MsgProc(app.m_hWnd, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
  EXPECT_TRUE(HasLine("PBT_POWERSETTINGCHANGE received: Monitor Off"));
  EXPECT_TRUE(HasLine("PBT_POWERSETTINGCHANGE received: Monitor On"));
}

TEST_F(MainLoopTest, FadeQuadBelowFullVisibility) {
  struct Case {
    // 0.99607843 is 254/255, one step of an 8-bit level below full, and still draws no quad; 0.99
    // lies just under it and does.
    float level;
    bool quad;
  } cases[] = {{0.99607843f, false}, {1.0f, false}, {0.99f, true}, {0.25f, true}};
  for (const Case& c : cases) {
    Reset();
    ResetMainLoopState();
    LoopApp app;
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    app.HoldDevice();
    app.m_fFadeLevel = c.level;
    // Renders one frame directly, without the loop, so the journal holds the draws of that frame
    // alone.
    ASSERT_EQ(app.Render3DEnvironment(), S_OK);
    platform_testing::Journal journal(app.heldDevice);
    const std::vector<platform_testing::DrawRecord>& draws = journal.Draws();
    ASSERT_EQ(draws.size(), c.quad ? 1u : 0u) << c.level;
    if (!c.quad) continue;
    const platform_testing::DrawRecord& draw = draws[0];
    EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
    EXPECT_EQ(draw.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
    EXPECT_EQ(draw.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(draw.renderStates[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_FALSE));
    EXPECT_EQ(draw.fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_DIFFUSE));
    EXPECT_EQ(draw.textures[0], nullptr);
    EXPECT_EQ(draw.primitiveCount, 2u);
    DWORD colour = 0;
    // An XYZRHW position is four floats, 16 bytes, so the diffuse colour of the first vertex
    // starts at offset 16.
    std::memcpy(&colour, draw.vertexData.data() + 16, sizeof(colour));
    // Opacity is the missing part of the level, rounded: 0.25 gives 0.75 * 255 + 0.5 = 191.75, so
    // 191, and 0.99 gives 3. It sits in the top byte of a D3DCOLOR.
    const DWORD alpha = static_cast<DWORD>((1.0f - c.level) * 255.0f + 0.5f);
    EXPECT_EQ(colour >> 24, alpha) << c.level;
    // The state frame is closed again.
    EXPECT_EQ(CDeviceStateManager::Instance()->GetRenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_TRUE));
  }
}

TEST_F(MainLoopTest, TestingModeTakesPicturesAtFixedSceneTimes) {
  struct Case {
    // The numbers are the count of pictures, the scene time of the first and the interval, in
    // seconds. At 0.04 s a frame, "2,3,5" takes pictures at 3 s and 8 s, which is after 75 and 200
    // renders. A first time of 0 takes the picture before any render, and a count of 0 takes none.
    std::string cmdLine;
    std::vector<std::string> files;
    std::vector<size_t> rendersAtPicture;
  } cases[] = {
      {"/TESTINGMODE=2,3,5", {"Demo01.jpg", "Demo02.jpg"}, {75, 200}},
      {"/TESTINGMODE=1,0,1", {"Demo01.jpg"}, {0}},
      {"/TESTINGMODE=0,1,1", {}, {}},
  };
  for (const Case& c : cases) {
    Reset();
    ResetMainLoopState();
    const std::string root = platform_testing::UseFreshRoot();
    LoopApp app(c.cmdLine);
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    app.HoldDevice();
    std::vector<size_t> renders;
    std::vector<std::string> written;
    // Pictures land in the current folder, so one left by an earlier run could pass for a new one.
    for (const std::string& f : c.files) std::remove(f.c_str());
    EXPECT_EQ(app.Run(), 0) << c.cmdLine;
    platform_testing::Journal journal(app.heldDevice);
    size_t clears = 0;
    for (const JournalCall& call : journal.Calls()) {
      if (call.name == "Clear") ++clears;
      // Fetching the front buffer is the moment a picture is taken; the Clear calls counted so far
      // are the frames rendered before it.
      if (call.name == "GetFrontBufferData") renders.push_back(clears);
    }
    EXPECT_EQ(renders, c.rendersAtPicture) << c.cmdLine;
    for (const std::string& f : c.files) {
      std::ifstream in(f, std::ios::binary);
      ASSERT_TRUE(in.good()) << f;
      unsigned char magic[2] = {};
      in.read(reinterpret_cast<char*>(magic), 2);
      // FF D8 opens every JPEG file, so the picture was really written in that format.
      EXPECT_EQ(magic[0], 0xFF);
      EXPECT_EQ(magic[1], 0xD8);
      std::remove(f.c_str());
    }
    // Keeps back() off an empty list: the third case has no pictures, and the second takes its
    // only one before any render, so there is no last render time to check.
    if (!c.rendersAtPicture.empty() && c.rendersAtPicture.back() > 0) {
      // Scene time of the last picture: 0.04 s per frame.
      ASSERT_EQ(app.renderTimes.size(), c.rendersAtPicture.back());
      EXPECT_NEAR(app.renderTimes.back(), 0.04 * c.rendersAtPicture.back(), 1e-3);
    }
    EXPECT_EQ(app.m_pd3dDevice, nullptr) << c.cmdLine;
    EXPECT_TRUE(HasLine("FinalCleanup"));
  }
}

TEST_F(MainLoopTest, TestingModeStopsWithTwoAtThePictureThatCannotBeWritten) {
  // Pictures go to the current folder: a folder of this test's own, with a folder in the way of
  // the second picture's file.
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(platform_testing::UseFreshRoot());
  // A folder of that name cannot be opened as a file for writing, which makes the second of the
  // four pictures fail.
  std::filesystem::create_directory("Demo02.jpg");
  LoopApp app("/TESTINGMODE=4,0,1");
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  app.HoldDevice();
  EXPECT_EQ(app.Run(), 2);
  EXPECT_TRUE(std::filesystem::is_regular_file("Demo01.jpg"));
  EXPECT_FALSE(std::filesystem::exists("Demo03.jpg"));
  // Back only after the checks above, which use names relative to the test's folder.
  std::filesystem::current_path(before);
  size_t pictures = 0;
  for (const JournalCall& call : platform_testing::Journal(app.heldDevice).Calls())
    pictures += call.name == "GetFrontBufferData";
  EXPECT_EQ(pictures, 2u);  // none after the failed one
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_EQ(Count(app.events, "FinalCleanup"), 1);
  EXPECT_NE(LogText().find("ERROR: testing mode picture not saved: "), std::string::npos);
}

TEST_F(MainLoopTest, TestingModeEndsWithOneOnACloseRequest) {
  LoopApp app("/TESTINGMODE=2,10,10");
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  // Waiting in the queue before Run starts, so it is taken before the first frame. Testing mode
  // returns 1 here because its pictures were not completed, where an ordinary close returns 0.
  PostMessageA(app.m_hWnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(app.Run(), 1);
  EXPECT_EQ(app.renderTimes.size(), 0u);
  EXPECT_EQ(Count(app.events, "FinalCleanup"), 1);
}

// A quit without a close before it (the layer's, when the process is told to go: 128 + the signal)
// releases what a close would have, and the run ends with its code.
TEST_F(MainLoopTest, AQuitWithoutACloseReleasesAndEndsWithItsCode) {
  struct Case {
    const char* cmdLine;
    const char* line;
  } cases[] = {
      {"", nullptr},
      {"/TESTINGMODE=2,10,10", "Testing mode ended by a quit message after 0 of 2 pictures: exit code 143"},
  };
  for (const Case& c : cases) {
    Reset();
    ResetMainLoopState();
    LoopApp app(c.cmdLine);
    ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
    PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 143, 0);
    EXPECT_EQ(app.Run(), 143) << c.cmdLine;
    EXPECT_EQ(Count(app.events, "FinalCleanup"), 1) << c.cmdLine;
    EXPECT_EQ(app.m_pd3dDevice, nullptr) << c.cmdLine;
    if (c.line) {
      EXPECT_TRUE(HasLine(c.line)) << LogText();
      // Said before the release.
      const std::vector<std::string> lines = LogLines();
      const auto said = std::find(lines.begin(), lines.end(), c.line);
      // The search starts at the line found before, so FinalCleanup must come after it. If that
      // line were missing, the search would start at the end and the check would fail as well.
      EXPECT_NE(std::find(said, lines.end(), "FinalCleanup"), lines.end());
    }
  }
}

// The adapter group's device fails and creation falls back to one device with further swap chains;
// a quit waiting then is kept by the fall-back's message pump (nothing after it is taken), and the
// run ends with its code through the release.
TEST_F(MainLoopTest, AQuitDuringTheMultiMonitorFallbackIsKeptAndEndsTheRun) {
  platform_testing::DisplayConfiguration config;
  platform_testing::VirtualMonitor second = config.adapters[0].monitors[0];
  second.deviceName = "\\\\.\\DISPLAY2";
  second.primary = false;
  // Places the copied monitor to the right of a first one 1920 wide; two monitors on one adapter
  // are what lead to the multihead device.
  second.left = 1920;
  config.adapters[0].monitors.push_back(second);
  platform_testing::SetDisplayConfiguration(config);
  LoopApp app;
  app.m_bMultiMonitor = TRUE;
  // Runs inside Create, just before the device is made, so both messages are waiting when the
  // fall-back pumps. The WM_USER is queued after the quit to show that the pump stops there.
  app.beforeCreateDevice = [&app] {
    PostThreadMessageA(GetCurrentThreadId(), WM_QUIT, 143, 0);
    PostMessageA(app.m_hWnd, WM_USER, 1, 0);
  };
  // One failure only: it hits the multihead device, and the fall-back's own creation succeeds.
  platform_testing::FailNext("IDirect3D9::CreateDevice", 1, E_FAIL);
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  EXPECT_TRUE(HasLine("ERROR: Failed to create multihead device E_FAIL"));
  EXPECT_TRUE(app.m_bMultiMonitor);
  ASSERT_TRUE(app.QuitTaken());
  EXPECT_EQ(app.QuitExitCode(), 143);
  EXPECT_EQ(Count(app.events, "WM_USER 1"), 0);
  // Create finishes its work in spite of the quit; the release is left to Run.
  ASSERT_NE(app.m_pd3dDevice, nullptr);

  EXPECT_EQ(app.Run(), 143);
  EXPECT_EQ(app.renderTimes.size(), 0u);
  EXPECT_EQ(Count(app.events, "WM_USER 1"), 0);
  EXPECT_EQ(Count(app.events, "FinalCleanup"), 1);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_EQ(platform_testing::LiveDeviceCount(), 0);
}

TEST_F(MainLoopTest, DisplayErrorMsgShowsTheTextAndAsksToClose) {
  LoopApp app;
  ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK);
  // The code passed in is also the result, so a caller can return it directly. A code without a
  // text of its own gets the generic message.
  EXPECT_EQ(app.DisplayErrorMsg(static_cast<HRESULT>(0x80001234)), static_cast<HRESULT>(0x80001234));
  EXPECT_EQ(app.DisplayErrorMsg(AppErrResetFailed), AppErrResetFailed);
  const std::vector<platform_testing::MessageBoxRecord> boxes = platform_testing::MessageBoxesShown();
  ASSERT_GE(boxes.size(), 2u);
  // The last two boxes, in the order of the two calls; counting from the end ignores any shown
  // before.
  const platform_testing::MessageBoxRecord& generic = boxes[boxes.size() - 2];
  EXPECT_EQ(
      generic.text,
      "Generic application error. Enable\ndebug output for detailed information.\n\nThis screensaver will "
      "now exit.");
  EXPECT_EQ(generic.caption, "Loop Test");
  EXPECT_EQ(generic.owner, nullptr);
  EXPECT_TRUE(generic.type & MB_ICONERROR);
  EXPECT_EQ(boxes.back().text, "Could not reset the Direct3D device.\n\nThis screensaver will now exit.");
  EXPECT_FALSE(app.m_bActive);
  EXPECT_EQ(app.Run(), 0);  // the posted close ends the loop at once
  EXPECT_EQ(app.renderTimes.size(), 0u);
}

TEST_F(MainLoopTest, CleanupWithoutADeviceOnlyCallsFinalCleanup) {
  // No Create here, so there is no device, window or Direct3D object to release, and the log may
  // hold nothing but the one line.
  LoopApp app;
  EXPECT_EQ(app.Cleanup3DEnvironment(), S_OK);
  EXPECT_EQ(app.events, std::vector<std::string>{"FinalCleanup"});
  EXPECT_EQ(LogLines(), std::vector<std::string>{"FinalCleanup"});
}

// The hits' event names ("en") in the order of their hit numbers ("_s"); they may arrive out of order.
std::vector<std::string> EventNames(const std::vector<test_servers::HttpRequest>& hits) {
  // Returns the value of one query parameter, or an empty string if it is absent. The "&" in the
  // search keeps "_s" from matching the end of a longer name. In "&_s=12&en=timing", "_s" is found
  // at 0, its value starts at 0 + 2 + 2 = 4 and ends before the next "&", giving "12". For the
  // last parameter find returns npos, and substr stops at the end of the text.
  auto field = [](const std::string& target, const std::string& name) {
    const size_t at = target.find("&" + name + "=");
    if (at == std::string::npos) return std::string();
    const size_t start = at + name.size() + 2;
    return target.substr(start, target.find('&', start) - start);
  };
  // The map sorts by number, so 10 comes after 9, as it would not among strings. Two hits with the
  // same number leave one name, that of the later arrival.
  std::map<int, std::string> byNumber;
  for (const auto& hit : hits) byNumber[std::atoi(field(hit.target, "_s").c_str())] = field(hit.target, "en");
  std::vector<std::string> names;
  for (const auto& entry : byNumber) names.push_back(entry.second);
  return names;
}

TEST_F(MainLoopTest, AnalyticsStartAtCreateAndHeartbeatFromTheIdleTurn) {
  // In the test's root, which goes with the process.
  const std::string folder = std::string(std::getenv("VELLIN_ROOT")) + "/certificates";
  std::filesystem::create_directories(folder);
  const test_servers::TestCertificate cert = test_servers::MakeCertificate(folder);
  ASSERT_FALSE(cert.certFile.empty()) << "openssl could not make a test certificate";
  platform_testing::SetTrustedCaFile(cert.certFile);
  // With both timeouts at 0 a jump of up to half an hour switches no monitor off and asks for no
  // sleep, so the heartbeat is tested alone.
  SetPolicyTimeouts(0, 0);

  // Seconds passed on one idle turn after the first frame, and the hits that follow the start.
  const struct {
    DWORD advanceMs;
    std::vector<std::string> after;
  } cases[] = {{299000, {}}, {301000, {"page_view"}}, {1801000, {"page_view", "ScreenView"}}};
  for (const auto& c : cases) {
    // Made anew for each case, so its list holds the hits of one application. Its port must be
    // known before the host is written to the registry, and it must outlive the application, which
    // sends a last hit as it goes.
    test_servers::HttpsServer server(cert);
    const char key[] = "Software\\Quorvantix";
    WriteRegistryString(HKEY_LOCAL_MACHINE, key, "AnalyticsHost", "localhost:" + std::to_string(server.Port()),
                        true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, key, "AnalyticsMeasurementId", "G-TEST000001", true);
    WriteRegistryString(HKEY_LOCAL_MACHINE, key, "AnalyticsOrigin", "https://garden.test", true);
    ResetMainLoopState();
    {
      LoopApp app;
      ASSERT_EQ(app.Create(GetModuleHandleA(nullptr)), S_OK) << c.advanceMs;
      EXPECT_EQ(EventNames(server.Wait(3)), (std::vector<std::string>{"timing", "page_view", "ScreenView"}));
      // On the first idle turn after the first frame (which restarts the application clock) the
      // time jumps; the heartbeat of that same turn decides.
      int closeTurn = 0;
      app.onIdle = [&](LoopApp& a) {
        if (closeTurn == 0 && !a.renderTimes.empty()) {
          platform_testing::AdvanceClockMs(c.advanceMs);
          // The close waits for the next turn, so that the heartbeat of this one still sees the
          // jump.
          closeTurn = a.turn + 1;
        }
        if (a.turn == closeTurn) PostMessageA(a.m_hWnd, WM_CLOSE, 0, 0);
      };
      app.Run();
      ASSERT_NE(closeTurn, 0);
      std::vector<std::string> expected = {"timing", "page_view", "ScreenView"};
      expected.insert(expected.end(), c.after.begin(), c.after.end());
      if (!c.after.empty()) server.Wait(expected.size());
      // Waits until no request is under way before comparing, so a surplus hit would show too,
      // above all in the case that expects none.
      EXPECT_TRUE(platform_testing::WaitForInternetIdle(30000));
      EXPECT_EQ(EventNames(server.Items()), expected) << c.advanceMs;
    }
    // The client's "end" hit as the application goes.
    EXPECT_TRUE(platform_testing::WaitForInternetIdle(30000));
  }
  platform_testing::SetTrustedCaFile("");
}

TEST_F(MainLoopTest, FatalStartUpFailureEndsTheProcessWithAnError) {
  // The statement runs in a child process, since a fatal start-up failure ends the whole process.
  // Arming 100 failures also covers further tries at creating a device. If Create returned,
  // exit(0) would follow and the expected code 1 would not be met.
  EXPECT_EXIT(
      {
        platform_testing::FailNext("IDirect3D9::CreateDevice", 100, E_FAIL);
        LoopApp app;
        app.Create(GetModuleHandleA(nullptr));
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
