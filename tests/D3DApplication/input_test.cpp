// The window procedure of the screensaver layer: exit rules, hot keys and their help texts.
#include <d3d9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Camera.h"
#include "ControlledCamera.h"
#include "Scene.h"
#include "ScreensaverAppInclude.h"
#include "MusicPlayer.h"
#include "SoundObject.h"
#include "TimedMessages.h"
#include "SystemUtils.h"
#include "app_fixture.h"
#include "screensaver_fixture.h"

namespace {

// Remembers what the hot keys did to the global timer.
struct RecordingTimer : CTimer {
  // The time stands still at 0.0, so code that reads this timer sees no time pass between two key
  // presses.
  double GetTime() override { return 0.0; }
  void Pause() override {
    paused = true;
    // Counted apart from the flag, because paused is false again once Resume has run; a count of 1
    // with paused false proves one pause and a resume after it.
    ++pauses;
  }
  void Resume() override { paused = false; }
  bool paused = false;
  int pauses = 0;
};

// Drives the application's message handler without a message loop and opens up the members that
// the tests set and check. A test normally calls Start, sets its flags, calls RegisterHotKeys and
// then sends messages; leaving Start out gives an application without a window or device.
class InputApp : public TestScreensaverApp {
 public:
  using TestScreensaverApp::TestScreensaverApp;
  ~InputApp() override {
    // Runs before the base destructor, which then finds a null scene pointer. For tests that made
    // no scene this deletes a null pointer, which does nothing.
    delete m_pMainScene;
    m_pMainScene = nullptr;
  }

  // A window and a device, as the running screensaver has them; the first frame not yet drawn.
  void Start() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = D3DAppWndProc;
    wc.lpszClassName = "Direct3D Window";
    // The result is not checked because several tests call Start more than once in one process:
    // registering a class name again fails, and the class registered earlier stays usable.
    RegisterClassA(&wc);
    m_hWnd = CreateWindowExA(0, "Direct3D Window", "Input", WS_POPUP | WS_VISIBLE, 0, 0, 640, 480, nullptr,
                             nullptr, nullptr, nullptr);
    // A fatal assertion leaves only this function, not the test that called it. After a failure
    // here the recording timer is not installed and the settings are not loaded.
    ASSERT_EQ(CreateWindowedDevice(m_hWnd), S_OK);
    m_pGlobalTimer = &timer;
    LoadSettings();
  }

  // Calls the handler directly instead of posting, so its effects are in place and its result is
  // known when this returns.
  LRESULT Send(UINT uMsg, WPARAM wParam, LPARAM lParam = 0) { return MsgProc(m_hWnd, uMsg, wParam, lParam); }
  LRESULT Key(WPARAM key) { return Send(WM_KEYDOWN, key); }

  // Whether a close request is waiting; takes it.
  bool Ended() {
    // The filter takes one WM_CLOSE and leaves other messages queued. Since the request is
    // removed, a second call returns false until something asks to close again; tests that end the
    // application repeatedly rely on this to check each step on its own.
    MSG msg;
    return PeekMessageA(&msg, m_hWnd, WM_CLOSE, WM_CLOSE, PM_REMOVE) != FALSE;
  }

  // A scene of two archive cameras and a plain node.
  void MakeScene() {
    m_pMainScene = new Scene(m_pd3dDevice);
    for (const char* name : {"Camera01", "Camera02"}) m_pMainScene->AddObject(new Camera(name));
    // The name sorts between the two cameras, so a search for the next camera by name has to step
    // over an object that is not a camera.
    m_pMainScene->AddObject(new Object("Camera01_Target"));
    // The second camera starts as the current one, so that a switch to "Camera01" can be seen.
    m_pMainScene->SetCamera(m_pMainScene->GetCamera("Camera02"));
  }

  RecordingTimer timer;
  SoundObject sound;  // a sound of the list, without a buffer
  using CScreensaverApp::m_bEmbedded;
  using CScreensaverApp::m_bFirstFrameRendered;
  using CScreensaverApp::m_bNoMuteKey;
  using CScreensaverApp::m_bNoWidescreenKey;
  using CScreensaverApp::m_bOpenSettingsOnExit;
  using CScreensaverApp::m_bResetOnCleanup;
  using CScreensaverApp::m_bShowCursorWhenFullscreen;
  using CScreensaverApp::m_bShowFPS;
  using CScreensaverApp::m_bShowFPSChanged;
  using CScreensaverApp::m_bWallpaperReady;
  using CScreensaverApp::m_bWidescreenChanged;
  using CScreensaverApp::m_bWidescreenEmulation;
  using CScreensaverApp::m_bWidescreenMonitor;
  using CScreensaverApp::m_bWindowed;
  using CScreensaverApp::m_fAspectRatio;
  using CScreensaverApp::m_fWidescreenAspect;
  using CScreensaverApp::m_HotKeys;
  using CScreensaverApp::m_pMainScene;
  using CScreensaverApp::m_pMusicPlayer;
  using CScreensaverApp::m_ptMouseStart;
  using CScreensaverApp::RegisterHotKeys;
};

// The global controlled camera, the timed messages and the overlay state outlive a single
// application object, so they are cleared both before and after each test. The fresh current
// folder likewise keeps files written by one test from being found by another.
class InputTest : public AppFixture {
 protected:
  void SetUp() override {
    // The controlled camera's states file lives in the current folder.
    SetCurrentDirectoryA(platform_testing::UseFreshRoot().c_str());
    CControlledCamera::SetGlobal(nullptr);
    ResetTimedMessages();
    CScreensaverApp::ResetOverlayState();
  }
  void TearDown() override {
    CControlledCamera::SetGlobal(nullptr);
    ResetTimedMessages();
    CScreensaverApp::ResetOverlayState();
    platform_testing::ResetAll();
  }
  static std::string Pictures() {
    char folder[MAX_PATH] = "";
    // The TRUE argument creates the folder if it is missing, so a test can write pictures into it
    // straight away.
    SHGetSpecialFolderPathA(nullptr, folder, CSIDL_MYPICTURES, TRUE);
    return folder;
  }
};

std::vector<std::string> KeyNames(const std::vector<HotKey>& keys) {
  std::vector<std::string> names;
  for (const HotKey& k : keys) names.push_back(k.keyName);
  return names;
}

TEST_F(InputTest, HotKeysRegisterInTableOrderWithTheirHelpTexts) {
  ASSERT_EQ(
      WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EnableVideoRecording", "1", true),
      S_OK);
  InputApp app;
  // RegisterHotKeys builds the list from the flags as they are at the call, so this has to be
  // cleared first. Together with the registry value "1", which lets F9 in, it gives the full list
  // of seven keys.
  app.m_bNoShowFPSKey = false;
  app.RegisterHotKeys();
  EXPECT_EQ(KeyNames(app.m_HotKeys), (std::vector<std::string>{"F1", "W", "F", "M", "P", "S", "F9"}));
  const std::vector<std::string> help = {"- Help",
                                         "- Widescreen emulation",
                                         "- Show FPS",
                                         "- Mute",
                                         "- Take a screenshot to My Pictures",
                                         "- Open settings",
                                         "- Start/stop video recording"};
  const std::vector<int> codes = {VK_F1, 'W', 'F', 'M', 'P', 'S', VK_F9};
  for (size_t i = 0; i < app.m_HotKeys.size(); ++i) {
    const HotKey& k = app.m_HotKeys[i];
    EXPECT_EQ(k.helpText, help[i]);
    EXPECT_EQ(k.key, codes[i]);
    // For WM_KEYDOWN the wParam is the virtual key code, so the parameter to match equals the key
    // itself; for letters that code is the upper-case character.
    EXPECT_EQ(k.parameter, codes[i]);
    EXPECT_EQ(k.message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_TRUE(static_cast<bool>(k.action));
  }
}

TEST_F(InputTest, KeysKeptOutByTheirConditions) {
  // The third case shows a rule without a flag of its own: F and M are kept out by their flags and
  // F9 by "0", while S is missing because of the wallpaper mode. In the second case "1 " with a
  // trailing space does not count as "1", so F9 stays out.
  const struct {
    const char* recording;  // null: no value
    bool wallpaper, noShowFPS, noWidescreen, noMute;
    std::vector<std::string> names;
  } cases[] = {
      {nullptr, false, true, false, false, {"F1", "W", "M", "P", "S"}},
      {"1 ", false, false, true, false, {"F1", "F", "M", "P", "S"}},
      {"0", true, true, false, true, {"F1", "W", "P"}},
  };
  for (const auto& c : cases) {
    // The case without a value has to come first: nothing in the loop deletes the value, so one
    // written by an earlier case would still be there.
    if (c.recording)
      WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EnableVideoRecording", c.recording,
                          true);
    InputApp app(c.wallpaper ? "/w" : "");
    app.m_bNoShowFPSKey = c.noShowFPS;
    app.m_bNoWidescreenKey = c.noWidescreen;
    app.m_bNoMuteKey = c.noMute;
    app.RegisterHotKeys();
    EXPECT_EQ(KeyNames(app.m_HotKeys), c.names);
  }
}

TEST_F(InputTest, EachHotKeyDoesItsCommandAndOnlySettingsEndsTheScreensaver) {
  ASSERT_EQ(
      WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", "EnableVideoRecording", "1", true),
      S_OK);
  const struct {
    WPARAM key;
    bool ends;
    // Runs after the close request has been checked, so a check may press further keys, as the one
    // for M does to unmute again.
    std::function<void(InputApp&)> check;
  } cases[] = {
      {'F', false,
       [](InputApp& app) {
         EXPECT_TRUE(app.m_bShowFPS);
         EXPECT_TRUE(app.m_bShowFPSChanged);
       }},
      {'P', false,
       [](InputApp& app) {
         EXPECT_TRUE(std::filesystem::exists(Pictures() + "/Test Screenshot 01.jpg"));
         // The timer stands still while the picture is taken: one pause was made, and the next
         // line shows that it was lifted.
         EXPECT_EQ(app.timer.pauses, 1);
         EXPECT_FALSE(app.timer.paused);
       }},
      {'S', true,
       [](InputApp& app) {
         EXPECT_TRUE(app.m_bOpenSettingsOnExit);
         EXPECT_TRUE(app.m_bResetOnCleanup);
       }},
      {VK_F9, false, [](InputApp&) {}},
      {'W', false,
       [](InputApp& app) {
         EXPECT_TRUE(app.m_bWidescreenEmulation);
         EXPECT_FLOAT_EQ(app.m_pMainScene->GetCamera("Camera02")->GetAspectRatio(), 1.6f);
       }},
      {VK_F1, false,
       [](InputApp&) {
         // The help lines, key name and help text each, as timed messages.
         std::vector<std::string> texts;
         for (const auto& record : GetTimedMessages()->GetRecords()) texts.push_back(record.m_strText);
         // Seven keys give two records each: key i has its name at 2i and its help text at 2i + 1,
         // so F9, the last with i = 6, has its help at 13. A failure here leaves only this lambda,
         // which keeps the indexing below within the list.
         ASSERT_EQ(texts.size(), 14u);
         EXPECT_EQ(texts[0], "F1");
         EXPECT_EQ(texts[1], "- Help");
         EXPECT_EQ(texts[13], "- Start/stop video recording");
       }},
      {'M', false,
       [](InputApp& app) {
         EXPECT_TRUE(app.sound.m_bMuted);
         app.Key('M');
         EXPECT_FALSE(app.sound.m_bMuted);
       }},
  };
  for (const auto& c : cases) {
    InputApp app;
    app.Start();
    // Set after Start, so that LoadSettings has no chance to overwrite it, and before
    // RegisterHotKeys, which reads it.
    app.m_bNoShowFPSKey = false;
    app.RegisterHotKeys();
    app.MakeScene();
    app.m_bFirstFrameRendered = true;
    EXPECT_EQ(app.Key(c.key), 0);
    EXPECT_EQ(app.Ended(), c.ends) << c.key;
    c.check(app);
  }
}

TEST_F(InputTest, ShowFPSKeyTogglesBackAndDisabledKeysEnd) {
  InputApp app;
  app.Start();
  app.m_bNoShowFPSKey = false;
  app.RegisterHotKeys();
  app.m_bFirstFrameRendered = true;
  app.Key('F');
  app.Key('F');
  EXPECT_FALSE(app.m_bShowFPS);
  // The changed flag records that the key was used, not that the value differs from the start:
  // after two presses the display is off again but the flag is still set.
  EXPECT_TRUE(app.m_bShowFPSChanged);
  EXPECT_FALSE(app.Ended());
  // Not registered: the key ends the screensaver like any other.
  app.m_bNoShowFPSKey = true;
  app.m_bNoMuteKey = true;
  // Empties the list, so that the F and M entries of the first registration cannot linger and
  // catch the keys below.
  app.m_HotKeys.clear();
  app.RegisterHotKeys();
  for (WPARAM key : {'F', 'M'}) {
    app.Key(key);
    EXPECT_TRUE(app.Ended());
  }
  // The M press above only ended the screensaver; without its entry it must not also mute.
  EXPECT_FALSE(app.sound.m_bMuted);
}

TEST_F(InputTest, WidescreenKeyGivesEveryCameraTheNewAspectRatio) {
  InputApp app;
  app.Start();
  app.m_Settings.GetNode("MonitorAspectRatio") = NodeValue(1);  // a 4:3 monitor
  app.RegisterHotKeys();
  app.MakeScene();
  app.m_bFirstFrameRendered = true;
  // Reads both cameras, though only "Camera02" is current, so comparing the whole list shows that
  // the other one is updated too.
  auto aspects = [&app] {
    std::vector<float> out;
    for (const char* name : {"Camera01", "Camera02"})
      out.push_back(app.m_pMainScene->GetCamera(name)->GetAspectRatio());
    return out;
  };
  app.Key('W');
  EXPECT_FALSE(app.Ended());
  EXPECT_TRUE(app.m_bWidescreenEmulation);
  EXPECT_TRUE(app.m_bWidescreenChanged);
  EXPECT_FLOAT_EQ(app.m_fAspectRatio, 1.6f);
  EXPECT_EQ(aspects(), (std::vector<float>{1.6f, 1.6f}));
  Camera* camera = app.m_pMainScene->GetCamera("Camera01");
  // Checks that the projection matrix was rebuilt and not just the stored ratio: in a perspective
  // projection the horizontal scale is the vertical one divided by the aspect ratio, so a _22 of
  // 1.6 would go with a _11 of 1.
  EXPECT_NEAR(camera->GetProjection()._11, camera->GetProjection()._22 / 1.6f, 1e-6);

  app.Key('W');
  EXPECT_FALSE(app.m_bWidescreenEmulation);
  // The comparison is exact, without a tolerance, so the ratio restored by the application must
  // equal 4.0f / 3.0f as computed in float.
  EXPECT_EQ(aspects(), (std::vector<float>{4.0f / 3.0f, 4.0f / 3.0f}));
  EXPECT_FALSE(app.Ended());
}

TEST_F(InputTest, WidescreenKeyEndsWhileTheEditorIsShownOrOnASuperWideScreen) {
  const struct {
    float enableDraw, enableControl;
    bool superWide, toggles;
  } cases[] = {
      {1.0f, 1.0f, false, false},  // the editor is on screen
      {1.0f, 0.0f, false, true},   // drawing allowed but no control: not shown
      {0.0f, 1.0f, false, true},
      {0.0f, 0.0f, true, false},
  };
  for (const auto& c : cases) {
    InputApp app;
    app.Start();
    // The keys are registered before the conditions below are set, so W is in the list in all four
    // cases and the decision falls at the key press. The key either toggles and keeps the
    // screensaver running, or leaves the mode alone and ends it.
    app.RegisterHotKeys();
    app.MakeScene();
    app.m_bFirstFrameRendered = true;
    *app.m_Tuning.GetValue("Tuning.EnableDraw") = c.enableDraw;
    *app.m_Tuning.GetValue("EnableControl") = c.enableControl;
    app.m_bWidescreenMonitor = c.superWide;
    app.Key('W');
    EXPECT_EQ(app.m_bWidescreenEmulation, c.toggles);
    EXPECT_EQ(app.Ended(), !c.toggles);
  }
}

TEST_F(InputTest, MuteKeyReachesTheMusicPlayer) {
  InputApp app;
  app.Start();
  app.RegisterHotKeys();
  app.m_bFirstFrameRendered = true;
  app.m_pMusicPlayer = new CMusicPlayer();
  auto* track = new CMusicTrack();
  auto* music = new SoundObject();
  // Out of the sound list, as AddTrack leaves it: only the player's toggle reaches it.
  RemoveFromSoundList(music);
  track->SetSoundObject(music);
  app.m_pMusicPlayer->m_Tracks.push_back(track);
  // One press has to reach two places: the player's track, and the sound that is only in the sound
  // list.
  app.Key('M');
  EXPECT_TRUE(music->m_bMuted);
  EXPECT_TRUE(app.sound.m_bMuted);
  app.Key('M');
  EXPECT_FALSE(music->m_bMuted);
  EXPECT_FALSE(app.Ended());
  // The test made the player, so it deletes it here and clears the pointer before the application
  // is destroyed.
  delete app.m_pMusicPlayer;
  app.m_pMusicPlayer = nullptr;
}

TEST_F(InputTest, FailedScreenshotIsLoggedAndTheTimerResumes) {
  const std::string pictures = Pictures();
  // Takes up all the names from 01 to 999, so that no free one is left and the screenshot must
  // fail. The format pads to at least two digits: 1 becomes "01", while 999 keeps its three.
  for (int n = 1; n <= 999; ++n) {
    char name[64];
    std::snprintf(name, sizeof(name), "/Test Screenshot %02i.jpg", n);
    std::ofstream(pictures + name) << "user's picture";
  }
  InputApp app;
  app.Start();
  app.RegisterHotKeys();
  app.m_bFirstFrameRendered = true;
  app.Key('P');
  EXPECT_FALSE(app.timer.paused);
  EXPECT_EQ(app.timer.pauses, 1);
  bool logged = false;
  // Searching backwards from position 0 can match only at the start of the line, which makes this
  // a prefix test.
  for (const std::string& line : LogLines()) logged |= line.rfind("Screenshot failed: ", 0) == 0;
  EXPECT_TRUE(logged);
  EXPECT_FALSE(app.Ended());
}

TEST_F(InputTest, KeysEndOnlyAfterTheFirstFrame) {
  InputApp app;
  app.Start();
  app.RegisterHotKeys();
  for (UINT msg : {WM_KEYDOWN, WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN}) {
    app.m_bFirstFrameRendered = false;
    // Q belongs to no hot key, so it takes the path of an ordinary key; the mouse buttons need no
    // parameter.
    app.Send(msg, msg == WM_KEYDOWN ? 'Q' : 0);
    EXPECT_FALSE(app.Ended()) << msg;
    app.m_bFirstFrameRendered = true;
    app.Send(msg, msg == WM_KEYDOWN ? 'Q' : 0);
    EXPECT_TRUE(app.Ended()) << msg;
  }
}

TEST_F(InputTest, ControlHeldKeepsHotKeysFromFiringAndTheKeyEnds) {
  InputApp app;
  app.Start();
  app.m_bNoShowFPSKey = false;
  app.RegisterHotKeys();
  app.m_bFirstFrameRendered = true;
  for (uint8_t control : {VK_LCONTROL, VK_RCONTROL}) {
    // A key message does not say whether Control is held, so the state is injected into the
    // keyboard that the platform layer reports.
    platform_testing::InjectKey(control, true);
    app.Key('F');
    // Released before the next round, so that the left and the right key are each tested alone.
    platform_testing::InjectKey(control, false);
    EXPECT_FALSE(app.m_bShowFPS);
    EXPECT_TRUE(app.Ended());
  }
}

TEST_F(InputTest, PrintScreenNeverEnds) {
  InputApp app;
  app.Start();
  app.RegisterHotKeys();
  app.m_bFirstFrameRendered = true;
  // This key has no entry in the hot key list, and yet it is exempt from the rule that an
  // unregistered key ends the screensaver.
  app.Key(VK_SNAPSHOT);
  EXPECT_FALSE(app.Ended());
}

TEST_F(InputTest, ControlKeysOfTheCurrentControlledCameraNeverEnd) {
  InputApp app;
  app.Start();
  app.RegisterHotKeys();
  app.MakeScene();
  app.m_bFirstFrameRendered = true;
  app.OnCameraKey(app.m_hWnd, WM_KEYDOWN, VK_F2, 0);
  // Fatal, because with another camera current the control keys below would end the screensaver
  // and the test would say nothing about the controlled camera.
  ASSERT_EQ(app.m_pMainScene->GetCamera(), CControlledCamera::GetGlobal());
  app.Key(VK_UP);
  app.Key('5');
  app.Send(WM_LBUTTONDOWN, MK_LBUTTON);
  // One check covers all three inputs, since a close request from any of them would still be
  // waiting here.
  EXPECT_FALSE(app.Ended());
  app.Key('Q');
  EXPECT_TRUE(app.Ended());
  // With an archive camera current the same key ends it.
  app.OnCameraKey(app.m_hWnd, WM_KEYDOWN, VK_F1, 0);
  app.Key(VK_UP);
  EXPECT_TRUE(app.Ended());
}

TEST_F(InputTest, MouseMovesEndOnlyWhenAllowedAndPastTheReference) {
  InputApp app;
  app.Start();
  app.m_bFirstFrameRendered = true;
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(300, 200));
  EXPECT_FALSE(app.Ended());  // "DisableOnMouseActivate" is 1 by default

  app.m_Settings.GetNode("DisableOnMouseActivate") = NodeValue(0);
  app.m_bFirstFrameRendered = false;
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(10, 10));
  // A move before the first frame does not even set the reference point: it stays at -1, its unset
  // value.
  EXPECT_EQ(app.m_ptMouseStart.x, -1);
  app.m_bFirstFrameRendered = true;
  // The first move after the first frame only stores (100, 50) as the reference. The repeat at the
  // same spot must not end anything, as Windows also sends move messages when the pointer has not
  // moved.
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(100, 50));
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(100, 50));
  EXPECT_FALSE(app.Ended());
  EXPECT_EQ(app.m_ptMouseStart.x, 100);
  // One pixel in one direction is enough; there is no tolerance around the reference.
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(100, 51));
  EXPECT_TRUE(app.Ended());
  // Negative client coordinates are signed words.
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(100, 50));
  EXPECT_FALSE(app.Ended());
  // MAKELPARAM keeps 16 bits of each coordinate, so -3 travels as 0xFFFD, which would be 65533 if
  // it were read as unsigned.
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(-3, 50));
  EXPECT_TRUE(app.Ended());
}

TEST_F(InputTest, LosingTheForegroundEndsAfterTheFirstFrameAndLogsNoTitle) {
  InputApp app;
  app.Start();
  // Gives the foreground to a window with a recognisable title, so that the search of the log
  // below can tell whether the title was written there.
  HWND other = CreateWindowExA(0, "Direct3D Window", "Private mail - Inbox", WS_POPUP | WS_VISIBLE, 0, 0, 10,
                               10, nullptr, nullptr, nullptr, nullptr);
  SetForegroundWindow(other);
  app.Send(WM_ACTIVATEAPP, FALSE);
  EXPECT_FALSE(app.Ended());
  app.m_bFirstFrameRendered = true;
  // Gaining activation is not a reason to end, even with the first frame drawn; only the message
  // with FALSE is.
  app.Send(WM_ACTIVATEAPP, TRUE);
  EXPECT_FALSE(app.Ended());
  app.Send(WM_ACTIVATEAPP, FALSE);
  EXPECT_TRUE(app.Ended());
  EXPECT_TRUE(HasLine("WM_ACTIVATE received. Foreground window changed"));
  EXPECT_EQ(LogText().find("Private mail"), std::string::npos);
  DestroyWindow(other);
}

TEST_F(InputTest, WorkingWallpaperIgnoresInputAndActivation) {
  InputApp app("/w");
  app.Start();
  app.m_bWallpaperReady = true;
  app.m_bFirstFrameRendered = true;
  app.Send(WM_ACTIVATEAPP, FALSE);
  app.Key('Q');
  // Mouse exits are switched on so that the moves below would end a screensaver. Two are sent,
  // because the first one would only set the reference point.
  app.m_Settings.GetNode("DisableOnMouseActivate") = NodeValue(0);
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(1, 1));
  app.Send(WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
  EXPECT_FALSE(app.Ended());
}

TEST_F(InputTest, CloseAndScreensaveCommandsAreSwallowed) {
  InputApp app;
  app.Start();
  EXPECT_EQ(app.Send(WM_SYSCOMMAND, SC_CLOSE), 0);
  EXPECT_EQ(app.Send(WM_SYSCOMMAND, SC_SCREENSAVE), 0);
  // Windows uses the low four bits of a system command itself, so they have to be masked off
  // before comparing: 0xF062 must still be taken as SC_CLOSE, 0xF060.
  EXPECT_EQ(app.Send(WM_SYSCOMMAND, SC_CLOSE | 0x2), 0);
  EXPECT_FALSE(app.Ended());
  // The default handling of SC_CLOSE would lead to the window being destroyed, so a live window
  // shows that the command went no further.
  EXPECT_TRUE(IsWindow(app.m_hWnd));
}

TEST_F(InputTest, CursorIsRemovedOnlyInAFullScreenScreensaver) {
  InputApp app;
  app.Start();
  // Starts from a visible cursor; without one the null check at the end would prove nothing.
  SetCursor(LoadCursorA(nullptr, IDC_ARROW));
  app.m_bWindowed = TRUE;
  // TRUE tells Windows that the cursor has been dealt with. It is returned in both modes; only the
  // cursor itself differs.
  EXPECT_EQ(app.Send(WM_SETCURSOR, 0), TRUE);
  EXPECT_NE(GetCursor(), nullptr);
  app.m_bWindowed = FALSE;
  EXPECT_EQ(app.Send(WM_SETCURSOR, 0), TRUE);
  EXPECT_EQ(GetCursor(), nullptr);
}

TEST_F(InputTest, WithoutADeviceMessagesGoStraightToTheDefaultProcedure) {
  InputApp app;
  app.m_bFirstFrameRendered = true;
  app.Send(WM_KEYDOWN, 'Q');
  // With a device this message returns TRUE, so 0 shows that the application's own handling was
  // passed by.
  EXPECT_EQ(app.Send(WM_SETCURSOR, 0), 0);
}

TEST_F(InputTest, CameraKeysSwitchBetweenTheArchiveCamerasAndTheControlledCamera) {
  InputApp app;
  app.Start();
  app.MakeScene();
  Camera* first = app.m_pMainScene->GetCamera("Camera01");
  EXPECT_TRUE(app.OnCameraKey(app.m_hWnd, WM_KEYDOWN, VK_F1, 0));
  EXPECT_EQ(app.m_pMainScene->GetCamera(), first);
  EXPECT_TRUE(app.OnCameraKey(app.m_hWnd, WM_KEYDOWN, VK_F2, 0));
  EXPECT_EQ(app.m_pMainScene->GetCamera()->GetName(), "ControlledCamera");
  // Only key-down messages of the camera keys are taken; false tells the caller that the message
  // is still unhandled.
  EXPECT_FALSE(app.OnCameraKey(app.m_hWnd, WM_KEYUP, VK_F1, 0));
  EXPECT_FALSE(app.OnCameraKey(app.m_hWnd, WM_KEYDOWN, VK_F3, 0));

  // Without "Camera01" no camera is current; after it the next camera by name is taken.
  app.m_pMainScene->RemoveObject(first);
  delete first;
  app.OnCameraKey(app.m_hWnd, WM_KEYDOWN, VK_F1, 0);
  EXPECT_EQ(app.m_pMainScene->GetCamera(), nullptr);
  // A plain object, not a camera. The name alone gives the search its starting point, so
  // "Camera02" is found now, although it was in the scene a moment ago too, when the result was
  // null.
  Object* named = new Object("Camera01");
  app.m_pMainScene->AddObject(named);
  app.OnCameraKey(app.m_hWnd, WM_KEYDOWN, VK_F1, 0);
  EXPECT_EQ(app.m_pMainScene->GetCamera(), app.m_pMainScene->GetCamera("Camera02"));
}

TEST_F(InputTest, TuningKeysReachTheEditorOnlyWhileItHasControl) {
  InputApp app;
  app.Start();
  EXPECT_FALSE(app.OnTuningKey(app.m_hWnd, WM_KEYDOWN, VK_DOWN, 0));
  *app.m_Tuning.GetValue("EnableControl") = 1.0f;
  // While the editor has control it takes key releases as well as presses.
  EXPECT_TRUE(app.OnTuningKey(app.m_hWnd, WM_KEYUP, VK_DOWN, 0));
  EXPECT_TRUE(app.OnTuningKey(app.m_hWnd, WM_KEYDOWN, VK_DOWN, 0));
  EXPECT_FALSE(app.Ended());
  // Escape saves a changed tree and ends.
  *app.m_Tuning.GetValue("Water.Level") = 3.0f;
  EXPECT_TRUE(app.OnTuningKey(app.m_hWnd, WM_KEYDOWN, VK_ESCAPE, 0));
  EXPECT_TRUE(app.Ended());
  // The path is relative to the fresh folder made in SetUp, so the file can only come from this
  // test.
  EXPECT_TRUE(std::filesystem::exists("values.txt"));
}

TEST_F(InputTest, ReloadMessageStillReadsTheSettings) {
  InputApp app;
  app.Start();
  // The number of a registered message is handed out at run time, so the handler has to compare
  // against this member and not against a constant.
  app.m_uReloadSettingsMessage = RegisterWindowMessageA("QuorvantixReloadSettingsMessage");
  // Changed in memory only, so getting 50 back below shows that the settings were really read
  // again.
  app.m_Settings.GetNode("GammaControl") = NodeValue(70);
  app.Send(app.m_uReloadSettingsMessage, 0);
  EXPECT_EQ(app.m_Settings.GetNode("GammaControl").GetInt(), 50);
}

}  // namespace
