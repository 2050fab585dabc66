// Wallpaper hosting against the layer's desktop shell: the host behind the icons, the embedded
// window, stopping and starting, and the watch of the desktop picture.
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "MusicPlayer.h"
#include "SoundObject.h"
#include "SystemUtils.h"
#include "Timer.h"
#include "app_fixture.h"
#include "screensaver_fixture.h"
#include "support/time_scale.h"

namespace {

using platform_testing::DesktopShellWindows;
using platform_testing::GetDesktopShellWindows;
using Requests = std::vector<std::pair<WPARAM, LPARAM>>;

// Made with the "/w" command line, this app re-exposes base members as public, so that tests can
// read state and set it by hand. Tests that skip Create must set the members they rely on
// themselves, as the sound and music tests do.
class WallpaperApp : public TestScreensaverApp {
 public:
  WallpaperApp() : TestScreensaverApp("/w") {}
  // Closing here gives the watch up even when a failed ASSERT leaves the test early. It also runs
  // after a test has closed the watch itself, and for apps that never started one, so
  // CloseWallpaperWatch must bear both.
  ~WallpaperApp() override { CloseWallpaperWatch(); }

  using CScreensaverApp::m_bActive;
  using CScreensaverApp::m_bEmbedded;
  using CScreensaverApp::m_bLayeredChild;
  using CScreensaverApp::m_bSoundOk;
  using CScreensaverApp::m_bWallpaperReady;
  using CScreensaverApp::m_dwTimerResolution;
  using CScreensaverApp::m_hDesktopHost;
  using CScreensaverApp::m_hTrayMenuThread;
  using CScreensaverApp::m_hWallpaperEvent;
  using CScreensaverApp::m_pGlobalTimer;
  using CScreensaverApp::m_pMusicPlayer;
  using CScreensaverApp::m_strWallpaperValue;
};

// Changes only the version numbers and keeps the rest of the current machine description. Call it
// before the app looks for its host, since the kind of host depends on the version.
void SetMachine(uint32_t major, uint32_t minor, uint32_t build) {
  auto machine = platform_testing::GetMachineDescription();
  machine.osMajor = major, machine.osMinor = minor, machine.osBuild = build;
  platform_testing::SetMachineDescription(machine);
}

// The ASSERT returns only from this helper: if the write fails, the test is marked as failed but
// its body runs on.
void SetDesktopPicture(const char* path) {
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallPaper", path, false), S_OK);
}

// The registry tells the watch from its own thread, by the watch's event: this waits (bounded) for
// that signal and leaves it set, so the app's next look finds what the registry told.
bool WatchSignalled(WallpaperApp& app) {
  // A timeout and a failed wait, such as one on a null handle, both count as no signal.
  if (WaitForSingleObject(app.m_hWallpaperEvent, ScaledMilliseconds(5000)) != WAIT_OBJECT_0) return false;
  SetEvent(app.m_hWallpaperEvent);
  return true;
}

// The order matters: asked before the signal has come, the app could answer false merely because
// the notice was late.
bool WatchSeesChange(WallpaperApp& app) { return WatchSignalled(app) && app.WatchWallpaperRegistry(); }

// Balloons "Wallpaper has been stopped." shown for 3 seconds.
size_t StoppedBalloons() {
  // The count covers all balloons on record, so callers expect running totals, such as 1 after the
  // first stop and 2 after the second. A balloon with another text or timeout fails the test but
  // is still counted.
  size_t count = 0;
  for (const auto& balloon : platform_testing::TrayBalloonsShown()) {
    EXPECT_EQ(balloon.text, "Wallpaper has been stopped.");
    EXPECT_EQ(balloon.timeoutMs, 3000u);
    ++count;
  }
  return count;
}

// Dispatches this thread's messages until the condition holds; false after about two seconds.
template <typename Condition>
bool PumpUntil(Condition condition) {
  for (int i = 0; i < 6000; ++i) {  // 30 s: a loaded machine may be slow to run the menu's thread
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    // The queue is emptied before the condition is asked, so it sees what the handlers have just
    // done. It is asked at least once, and a condition that is always true makes this a single
    // pass over the queue.
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

class WallpaperHosting : public ScreensaverCreateFixture {
 protected:
  // The manual clock is in place before a test body begins. Loops that call UseFreshRoot choose it
  // again afterwards.
  WallpaperHosting() { platform_testing::UseManualClock(); }
};

// Two things are told apart: how the window is attached (layered or not) and which window is the
// host. Version 10.0.19045 gets the second worker; 6.1 and build 26100 both get the desktop
// window, but only the latter sets the layered flag.
TEST_F(WallpaperHosting, HostIsTheWorkerBehindTheIconsOrTheDesktopWindowBySystem) {
  const struct {
    const char* system;
    uint32_t major, minor, build;
    bool layered;
    bool hostIsProgman;
    bool workerHidden;
  } cases[] = {
      {"Windows 10", 10, 0, 19045, false, false, false},
      {"Windows 7", 6, 1, 7601, false, true, true},
      {"build 26100", 10, 0, 26100, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    // Each case needs a shell without history, because the whole list of spawn requests is
    // compared below and would otherwise include those of the case before.
    platform_testing::UseFreshRoot();
    platform_testing::UseManualClock();
    SetMachine(c.major, c.minor, c.build);
    WallpaperApp app;
    app.m_dwTimerResolution = 1;
    app.FindDesktopHostWindow();

    const DesktopShellWindows shell = GetDesktopShellWindows();
    EXPECT_EQ(app.m_bLayeredChild, c.layered);
    // The shell is asked twice, with 13 and 0 and then 13 and 1, in that order and whatever the
    // system.
    EXPECT_EQ(shell.spawnRequests, (Requests{{13, 0}, {13, 1}}));
    if (c.hostIsProgman) {
      EXPECT_EQ(app.m_hDesktopHost, shell.progman);
    } else {
      // Stops the test before workers[1] is read from a list that is too short.
      ASSERT_EQ(shell.workers.size(), 2u);
      EXPECT_EQ(app.m_hDesktopHost, shell.workers[1]);
    }
    // For the layered case nothing is claimed about workers. In the others the second worker
    // exists; on 6.1 it must be hidden, as the desktop window itself is the host there.
    if (!c.layered) {
      ASSERT_EQ(shell.workers.size(), 2u);
      EXPECT_EQ(IsWindowVisible(shell.workers[1]) == FALSE, c.workerHidden);
    }
    // The resolution was set to 1 above, so a timer period opened during the search must have been
    // closed again by the time it returns.
    EXPECT_TRUE(platform_testing::OpenTimerPeriods().empty());
  }
}

// A worker that holds only the icons is no host: the search must end with null for it just as when
// no worker appears.
TEST_F(WallpaperHosting, NoHostWhenTheShellMakesNoWorkerBehindTheIcons) {
  const struct {
    const char* shell;
    platform_testing::ShellSpawnAnswer answer;
  } cases[] = {
      {"no worker at all", platform_testing::ShellSpawnAnswer::Nothing},
      {"only the icons' worker", platform_testing::ShellSpawnAnswer::IconsWorkerOnly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell);
    platform_testing::UseFreshRoot();
    platform_testing::UseManualClock();
    platform_testing::SetShellSpawnAnswer(c.answer);
    WallpaperApp app;
    const DWORD start = GetTickCount();
    app.FindDesktopHostWindow();
    // The search gives the shell its full five seconds.
    EXPECT_GE(GetTickCount() - start, 5000u);
    // The upper bound leaves 100 ms over the five seconds, so a search that keeps waiting after
    // its limit fails. The unsigned difference stays right even if the tick count wraps.
    EXPECT_LT(GetTickCount() - start, 5100u);
    EXPECT_EQ(app.m_hDesktopHost, nullptr);
  }
}

// Follows the host found above through the whole of Create: parent, styles and place in the window
// order must agree for both ways of embedding.
TEST_F(WallpaperHosting, CreateEmbedsTheWindowBehindTheIcons) {
  const struct {
    const char* system;
    uint32_t build;
    bool layered;
  } cases[] = {{"Windows 10", 19045, false}, {"build 26100", 26100, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    platform_testing::UseFreshRoot();
    Reset();
    platform_testing::UseManualClock();
    SetMachine(10, 0, c.build);
    WallpaperApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
    ASSERT_TRUE(app.m_bEmbedded);
    EXPECT_TRUE(app.m_bWallpaperReady);
    EXPECT_TRUE(app.m_bActive);

    const DesktopShellWindows shell = GetDesktopShellWindows();
    HWND hWnd = app.m_hWnd;
    EXPECT_EQ(GetParent(hWnd), c.layered ? shell.progman : shell.workers[1]);
    // WS_POPUP is in the mask but not in the expected value, so a popup style left over from
    // before the embedding fails here.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(hWnd, GWL_STYLE)) & (WS_CHILD | WS_VISIBLE | WS_POPUP),
              static_cast<DWORD>(WS_CHILD | WS_VISIBLE));
    EXPECT_EQ((GetWindowLongA(hWnd, GWL_EXSTYLE) & WS_EX_LAYERED) != 0, c.layered);
    if (c.layered) {
      // Directly behind the icon view of the desktop window.
      EXPECT_EQ(GetWindow(shell.defView, GW_HWNDNEXT), hWnd);
    } else {
      // The host lies directly behind the worker that holds the icon view.
      EXPECT_EQ(GetParent(shell.defView), shell.workers[0]);
      // GW_HWNDNEXT gives the next window below in the order, so equality means that nothing lies
      // between the two.
      EXPECT_EQ(GetWindow(shell.workers[0], GW_HWNDNEXT), shell.workers[1]);
    }
    EXPECT_TRUE(platform_testing::MessageBoxesShown().empty());
  }
}

// Without a host, Create must fail as a whole: no window is left and the user sees exactly one
// message box.
TEST_F(WallpaperHosting, CreateFailsWithTheWallpaperErrorWithoutAHost) {
  platform_testing::SetShellSpawnAnswer(platform_testing::ShellSpawnAnswer::Nothing);
  WallpaperApp app;
  EXPECT_EQ(app.Create(nullptr), E_FAIL);
  EXPECT_EQ(app.m_hWnd, nullptr);
  const auto boxes = platform_testing::MessageBoxesShown();
  ASSERT_EQ(boxes.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // rest of the text free.
  EXPECT_EQ(boxes[0].text.rfind("Could not initialize wallpaper mode. Please write us at ", 0), 0u)
      << boxes[0].text;
}

TEST_F(WallpaperHosting, StopHidesAndStartShowsTheWindowWithoutTheStoppedTime) {
  WallpaperApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  app.m_pGlobalTimer->Resume();  // as the loop does once it runs
  // Create has already sent requests of its own, so the later counts are taken relative to this
  // one.
  const size_t requests = GetDesktopShellWindows().spawnRequests.size();

  app.StopWallpaper();
  EXPECT_FALSE(app.m_bActive);
  EXPECT_FALSE(IsWindowVisible(app.m_hWnd));
  Requests sent = GetDesktopShellWindows().spawnRequests;
  // Stopping sends one more request, 13 with 1; the start further down sends another, which makes
  // two over the count taken before.
  ASSERT_EQ(sent.size(), requests + 1);
  EXPECT_EQ(sent.back(), (std::pair<WPARAM, LPARAM>{13, 1}));

  // The timer takes in the clock on Update, so it is brought up to date before its time is read.
  app.m_pGlobalTimer->Update();
  const double before = app.m_pGlobalTimer->GetTime();
  platform_testing::AdvanceClockMs(10000);
  app.StartWallpaper();
  EXPECT_TRUE(app.m_bActive);
  EXPECT_TRUE(IsWindowVisible(app.m_hWnd));
  // Showing the window again must not bring it to the foreground.
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(GetDesktopShellWindows().spawnRequests.size(), requests + 2);
  EXPECT_TRUE(HasLine("Start wallpaper: composition Enabled")) << LogText();
  platform_testing::AdvanceClockMs(40);
  app.m_pGlobalTimer->Update();
  // The clock moved 10000 ms while stopped and 40 ms while running, yet the timer may gain only
  // about 0.04 s. Were the pause counted, the difference would be about 10.04 s.
  EXPECT_NEAR(app.m_pGlobalTimer->GetTime() - before, 0.04, 0.01);
}

// The four cases cross the two switches to show that each mutes its own kind alone: with sounds 1
// and music 0, the effect is muted and the track still plays.
TEST_F(WallpaperHosting, StopMutesWhatPlaysInTheWallpaperOnceAndStartGivesItBack) {
  const struct { int sounds, music; } cases[] = {{1, 0}, {0, 1}, {0, 0}, {1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "sounds " << c.sounds << ", music " << c.music);
    SoundObject effect;
    CMusicPlayer player;
    auto* track = new CMusicTrack;
    track->SetSoundObject(new SoundObject);
    RemoveFromSoundList(track->m_pSound);  // as AddTrack does: its track mutes it
    player.m_Tracks.push_back(track);
    WallpaperApp app;
    // Create is not run here, so the sound state and the player are put in by hand.
    app.m_bSoundOk = true;
    app.m_pMusicPlayer = &player;
    app.m_Settings.GetNode("SoundsInWallpaper") = c.sounds;
    app.m_Settings.GetNode("MusicInWallpaper") = c.music;

    // Muting works by toggling, so a second stop that toggled again would bring the sound back.
    // The expectations are therefore the same in both rounds.
    for (int stop = 0; stop < 2; ++stop) {  // the second from a menu opened before the first
      app.StopWallpaper();
      // The music's track plays through a sound object, which only the music switch mutes.
      EXPECT_EQ(effect.m_bMuted != FALSE, c.sounds > 0);
      EXPECT_EQ(track->m_pSound->m_bMuted != FALSE, c.music > 0);
    }
    // One start has to undo both stops.
    app.StartWallpaper();
    EXPECT_FALSE(effect.m_bMuted);
    EXPECT_FALSE(track->m_pSound->m_bMuted);
    // The player belongs to this loop body, so the app gives up its pointer before either is
    // destroyed.
    app.m_pMusicPlayer = nullptr;
  }
}

// Reads what the app has stored rather than what it holds in memory. A failed read becomes a text
// of its own, so a missing value shows up in the failure message.
std::string StoredSwitch(WallpaperApp& app, const char* name) {
  std::string value;
  if (FAILED(ReadRegistryString(HKEY_LOCAL_MACHINE, app.SettingsKey().c_str(), name, value, true)))
    return "<absent>";
  return value;
}

TEST_F(WallpaperHosting, TrayMenuSwitchesSoundsNowOrAtTheNextStart) {
  SoundObject effect;
  WallpaperApp app;
  app.m_bSoundOk = true;
  app.m_bActive = TRUE;
  // Off, as the device objects leave a wallpaper that wants no sounds: muted.
  app.m_Settings.GetNode("SoundsInWallpaper") = 0;
  // Setting and mute state must agree at the outset, because the command flips both. The effect is
  // created first, so that this toggle reaches it.
  ToggleMuteAllSounds();
  ASSERT_TRUE(effect.m_bMuted);

  // Running: on and off at once, stored in the settings' integer form.
  app.OnTrayCommand(1008);
  EXPECT_FALSE(effect.m_bMuted);
  EXPECT_TRUE(app.IsSoundsInWallpaper());
  EXPECT_EQ(StoredSwitch(app, "SoundsInWallpaper"), "2: 1");
  app.OnTrayCommand(1008);
  EXPECT_TRUE(effect.m_bMuted);
  EXPECT_EQ(StoredSwitch(app, "SoundsInWallpaper"), "2: 0");

  // Stopped: switched on, heard from the start; switched off while stopped, never heard again.
  app.StopWallpaper();
  app.OnTrayCommand(1008);
  // The setting is on now, but a stopped wallpaper stays silent until it starts.
  EXPECT_TRUE(effect.m_bMuted);
  app.StartWallpaper();
  EXPECT_FALSE(effect.m_bMuted);
  app.StopWallpaper();
  EXPECT_TRUE(effect.m_bMuted);
  // The setting was on when the stop muted the effect, and this turns it off. The start must go by
  // the present setting and not simply undo the mute made by the stop.
  app.OnTrayCommand(1008);
  app.StartWallpaper();
  EXPECT_TRUE(effect.m_bMuted);
}

TEST_F(WallpaperHosting, TrayMenuSwitchesMusicOnlyWithAPlayer) {
  CMusicPlayer player;
  auto* track = new CMusicTrack;
  track->SetSoundObject(new SoundObject);
  player.m_Tracks.push_back(track);
  WallpaperApp app;
  app.m_pMusicPlayer = &player;
  app.m_bActive = TRUE;
  app.m_Settings.GetNode("MusicInWallpaper") = 0;
  // Brings the track into line with the setting of 0, as the sounds test does for its effect.
  player.ToggleMute();
  ASSERT_TRUE(track->m_pSound->m_bMuted);

  app.OnTrayCommand(1009);
  EXPECT_FALSE(track->m_pSound->m_bMuted);
  EXPECT_EQ(StoredSwitch(app, "MusicInWallpaper"), "2: 1");
  app.OnTrayCommand(1009);
  EXPECT_TRUE(track->m_pSound->m_bMuted);
  app.StopWallpaper();
  app.OnTrayCommand(1009);
  // Music switched on while stopped waits for the start, as sounds do.
  EXPECT_TRUE(track->m_pSound->m_bMuted);
  app.StartWallpaper();
  EXPECT_FALSE(track->m_pSound->m_bMuted);

  app.m_pMusicPlayer = nullptr;
  // Without a player the command must change nothing: the switch stood at 1 after the last
  // command, and both the setting and the stored value stay there.
  app.OnTrayCommand(1009);
  EXPECT_TRUE(app.IsMusicInWallpaper());
  EXPECT_EQ(StoredSwitch(app, "MusicInWallpaper"), "2: 1");
}

TEST_F(WallpaperHosting, WatchReportsOnlyANewDesktopPicture) {
  SetDesktopPicture("C:\\Users\\user\\Pictures\\lake.jpg");
  WallpaperApp app;
  app.StartWallpaperWatch();
  EXPECT_EQ(app.m_strWallpaperValue, "C:\\Users\\user\\Pictures\\lake.jpg");
  EXPECT_FALSE(app.WatchWallpaperRegistry());

  // Another value of the key signals the watch, but the picture is the same.
  ASSERT_EQ(WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "2", false),
            S_OK);
  // Waiting for the signal first makes the next check meaningful: the false comes from comparing
  // the picture, not from a notice that has yet to arrive.
  ASSERT_TRUE(WatchSignalled(app));
  EXPECT_FALSE(app.WatchWallpaperRegistry());

  // Letter case counts; the watch is armed again after each look.
  SetDesktopPicture("C:\\Users\\user\\Pictures\\Lake.jpg");
  EXPECT_TRUE(WatchSeesChange(app));
  // The look before has taken over the new value, so one change is reported only once.
  EXPECT_FALSE(app.WatchWallpaperRegistry());
  SetDesktopPicture("C:\\Users\\user\\Pictures\\forest.jpg");
  EXPECT_TRUE(WatchSeesChange(app));
  EXPECT_EQ(app.m_strWallpaperValue, "C:\\Users\\user\\Pictures\\forest.jpg");

  const size_t handles = platform_testing::OpenHandleCount();
  app.CloseWallpaperWatch();
  // An open watch holds two handles, and closing must return both. After that a look answers
  // false.
  EXPECT_EQ(platform_testing::OpenHandleCount(), handles - 2);
  EXPECT_FALSE(app.WatchWallpaperRegistry());
}

TEST_F(WallpaperHosting, NewPictureStopsARunningWallpaperOnce) {
  SetDesktopPicture("C:\\lake.jpg");
  WallpaperApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  // Create itself starts the watch, so the picture set before it is the one that later looks
  // compare with.
  EXPECT_EQ(app.m_strWallpaperValue, "C:\\lake.jpg");
  HWND hWnd = app.m_hWnd;

  // Running: the announcement of a new picture stops it.
  SetDesktopPicture("C:\\forest.jpg");
  // The signal must be there before the message is sent, or the handler might look too early and
  // find no change.
  ASSERT_TRUE(WatchSignalled(app));
  EXPECT_EQ(SendMessageA(hWnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_FALSE(IsWindowVisible(hWnd));
  EXPECT_EQ(app.m_strWallpaperValue, "C:\\forest.jpg");
  EXPECT_EQ(StoppedBalloons(), 1u);

  // Stopped: the announcement is consumed without looking at the registry; the first frame after
  // the next start sees the picture and stops again; the start after that runs.
  SetDesktopPicture("C:\\river.jpg");
  ASSERT_TRUE(WatchSignalled(app));
  EXPECT_EQ(SendMessageA(hWnd, WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, 0), 0);
  // The old value is kept on purpose: it lets the first frame after the start still notice
  // river.jpg as new.
  EXPECT_EQ(app.m_strWallpaperValue, "C:\\forest.jpg");
  EXPECT_EQ(StoppedBalloons(), 1u);
  app.StartWallpaper();
  ASSERT_TRUE(app.m_bActive);
  // The frame that stops the wallpaper still returns S_OK, so a stop is not an error to the
  // caller.
  EXPECT_EQ(app.Render(), S_OK);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_EQ(app.m_strWallpaperValue, "C:\\river.jpg");
  EXPECT_EQ(StoppedBalloons(), 2u);
  app.StartWallpaper();
  // The value is river.jpg by now, so this frame finds nothing new and the balloon count stays at
  // 2.
  EXPECT_EQ(app.Render(), S_OK);
  EXPECT_TRUE(app.m_bActive);
  EXPECT_TRUE(IsWindowVisible(hWnd));
  EXPECT_EQ(StoppedBalloons(), 2u);
}

TEST_F(WallpaperHosting, CompositionChangeStopsTheWallpaper) {
  WallpaperApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  const size_t requests = GetDesktopShellWindows().spawnRequests.size();
  SendMessageA(app.m_hWnd, WM_DWMCOMPOSITIONCHANGED, 0, 0);
  EXPECT_TRUE(HasLine("WM_DWMCOMPOSITIONCHANGED")) << LogText();
  EXPECT_EQ(StoppedBalloons(), 1u);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_FALSE(IsWindowVisible(app.m_hWnd));
  const Requests sent = GetDesktopShellWindows().spawnRequests;
  ASSERT_EQ(sent.size(), requests + 1);
  // The same closing request as for a direct StopWallpaper, sent once.
  EXPECT_EQ(sent.back(), (std::pair<WPARAM, LPARAM>{13, 1}));
}

TEST_F(WallpaperHosting, RightClickOnTheIconOpensTheMenuWhoseChoiceIsCarriedOut) {
  WallpaperApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  ASSERT_EQ(platform_testing::TrayIcons().size(), 1u);

  // A left click opens nothing (the count of menus at the end tells).
  ASSERT_TRUE(platform_testing::ClickTrayIcon(app.m_hWnd, 15, WM_LBUTTONUP));
  // One pass over the queue, so that the left click is dealt with before the right click follows.
  PumpUntil([] { return true; });

  // The answer is set before the click, because the menu runs on a thread of its own and may ask
  // for it at once. Choice 1003 stops the wallpaper and 1002 below starts it.
  platform_testing::ChooseMenuItem(1003);
  ASSERT_TRUE(platform_testing::ClickTrayIcon(app.m_hWnd, 15, WM_RBUTTONUP));
  EXPECT_TRUE(PumpUntil([&] { return !app.m_bActive; }));
  EXPECT_FALSE(IsWindowVisible(app.m_hWnd));
  // A click while the last menu's thread still runs opens nothing, so wait for it to end.
  EXPECT_TRUE(PumpUntil([&] { return WaitForSingleObject(app.m_hTrayMenuThread, 0) != WAIT_TIMEOUT; }));

  platform_testing::ChooseMenuItem(1002);
  ASSERT_TRUE(platform_testing::ClickTrayIcon(app.m_hWnd, 15, WM_RBUTTONUP));
  EXPECT_TRUE(PumpUntil([&] { return app.m_bActive != FALSE; }));
  EXPECT_TRUE(IsWindowVisible(app.m_hWnd));
  // Two right clicks make two menus; a third would mean that the left click had opened one.
  EXPECT_EQ(platform_testing::MenusShown().size(), 2u);
}

TEST_F(WallpaperHosting, TaskbarMadeAgainBringsTheIconBack) {
  WallpaperApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  // A new taskbar starts without icons, so the one found at the end can only come from the app
  // adding it again.
  platform_testing::RestartTaskbar();
  ASSERT_TRUE(platform_testing::TrayIcons().empty());
  // The shell's broadcast reaches top-level windows; the embedded window is handed it here.
  SendMessageA(app.m_hWnd, RegisterWindowMessageA("TaskbarCreated"), 0, 0);
  const auto icons = platform_testing::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].hwnd, app.m_hWnd);
  EXPECT_EQ(icons[0].tip, "Test 3D Animated Wallpaper");
}

// The result is read from the exit code of each run: 51 when nothing changed before the start, 50
// when the display mode or the composition did.
TEST_F(WallpaperHosting, StartRestartsTheProgramWhenTheDesktopChangedUnderIt) {
  // Replaces the manual clock that the fixture has chosen.
  platform_testing::UseRealClock();
  const struct {
    const char* change;
    int code;
  } cases[] = {{"none", 51}, {"mode", 50}, {"composition", 50}};
  for (const auto& c : cases)
    EXPECT_EQ(RunSsaverChild(std::string("start-wallpaper ") + c.change), c.code) << c.change;
}

TEST_F(WallpaperHosting, DisplayLookupsByDeviceNameAndAdapter) {
  platform_testing::DisplayConfiguration display;
  display.adapters.resize(2);
  auto& second = display.adapters[1].monitors[0];
  second.left = 1920;
  second.primary = false;
  second.deviceName = "\\\\.\\DISPLAY2";
  // The second mode gives the display something valid to switch to later in the test.
  second.modes = {{1920, 1080, 60, 32}, {1280, 720, 60, 32}};
  platform_testing::SetDisplayConfiguration(display);
  TestApp app;
  // The lookups work on what is enumerated here, so the display configuration has to be set
  // before.
  app.Enumerate();

  EXPECT_EQ(app.FindAdapterByName("\\\\.\\DISPLAY2"), 1);
  EXPECT_EQ(app.FindAdapterByName("\\\\.\\display2"), -1);  // exact, with case
  EXPECT_EQ(app.FindAdapterByName("\\\\.\\DISPLAY"), -1);
  EXPECT_EQ(app.FindMonitorByAdapter(1), 1);
  // With two adapters the valid indexes are 0 and 1, so 2 gives -1.
  EXPECT_EQ(app.FindMonitorByAdapter(2), -1);

  EXPECT_EQ(app.IsDisplayModeChanged(1), 0);
  DEVMODEA dm = {};
  dm.dmSize = sizeof(dm);
  dm.dmPelsWidth = 1280;
  dm.dmPelsHeight = 720;
  // Only the members named here count for the change; refresh rate and colour depth are left
  // unspecified.
  dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  ASSERT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY2", &dm, nullptr, CDS_FULLSCREEN, nullptr),
            DISP_CHANGE_SUCCESSFUL);
  // Adapter 1 was enumerated at 1920 by 1080 and now runs at 1280 by 720, so it reports 1, while
  // adapter 0 is untouched and stays at 0.
  EXPECT_EQ(app.IsDisplayModeChanged(1), 1);
  EXPECT_EQ(app.IsDisplayModeChanged(0), 0);
}

}  // namespace
