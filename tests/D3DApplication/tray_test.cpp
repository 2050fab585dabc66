// The wallpaper's tray icon, balloon and menu, the autorun entry, the start of the settings module
// and the end of Run, against the layer's desktop shell.
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ScreensaverAppInclude.h"
#include "SystemUtils.h"
#include "app_fixture.h"
#include "screensaver_fixture.h"

namespace {

// Windows starts the commands stored as values of this key when the user logs on.
const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunValue[] = "QuorvantixAnimatedWallpaper";

// Opens members of CScreensaverApp to the tests, which set switches directly and check flags after
// a call; it adds no behaviour of its own.
class TrayApp : public TestScreensaverApp {
 public:
  using TestScreensaverApp::TestScreensaverApp;
  using CScreensaverApp::m_bAutorun;
  using CScreensaverApp::m_bAutorunChanged;
  using CScreensaverApp::m_bOpenSettingsOnExit;
  using CScreensaverApp::m_bTrayOffersMusic;
  using CScreensaverApp::m_bTrayOffersSounds;
  using CScreensaverApp::m_bWallpaperReady;
  using CScreensaverApp::m_hTrayCommandWnd;
  using CScreensaverApp::m_hTrayMenuThread;
  using CScreensaverApp::m_nid;
  using CScreensaverApp::m_uTaskbarCreatedMessage;
};

// Global because the window procedure has no link to the test object. SetUp empties it, as it
// outlives each test.
std::vector<MSG> g_commands;
LRESULT CALLBACK RecordCommands(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
  if (uMsg == WM_COMMAND) g_commands.push_back(MSG{hWnd, uMsg, wParam, lParam, 0, {}});
  return DefWindowProcA(hWnd, uMsg, wParam, lParam);
}

// Empties this thread's queue and returns without waiting for more. A WM_QUIT met here would be
// taken out and lost, so a test must not pump between PostQuitMessage and Run.
void Pump() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
}

// The Run value: S_OK with its text, or the failure of a missing value.
HRESULT ReadRunValue(std::string* text) {
  *text = std::string();
  // A value of another type counts as a failure too: after a REG_DWORD is stored under this name
  // the result is E_FAIL.
  return ReadRegistryString(HKEY_CURRENT_USER, kRunKey, kRunValue, *text, true);
}

// Accepts GetSystemDirectoryA or GetWindowsDirectoryA, which share this signature. The buffer
// starts zeroed, so a failed call yields an empty string.
std::string Folder(UINT(WINAPI* get)(LPSTR, UINT)) {
  char path[2048] = {};
  get(path, sizeof(path));
  return path;
}

// Gives each test a plain window that records WM_COMMAND, so that what the tray menu posts can be
// checked without the application's own window procedure.
class Tray : public AppFixture {
 protected:
  void SetUp() override {
    g_commands.clear();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = RecordCommands;
    wc.lpszClassName = "Tray Test Window";
    // The result is not checked: when an earlier test in the process has registered the class,
    // this call fails and CreateWindowExA uses the class already there.
    RegisterClassA(&wc);
    window_ = CreateWindowExA(0, "Tray Test Window", "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr,
                              nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // Some tests destroy the window themselves, so it may be gone by now.
    if (IsWindow(window_)) DestroyWindow(window_);
  }

  // Runs the menu thread to its end while this thread takes its messages.
  void RunMenu(TrayApp& app, HWND hCommandWnd = nullptr) {
    ASSERT_TRUE(app.OpenTrayMenu(hCommandWnd ? hCommandWnd : window_));
    // Kept in a local, as JoinTrayMenu sets the member to null.
    HANDLE thread = app.m_hTrayMenuThread;
    ASSERT_NE(thread, nullptr);
    // Waits in slices of 10 ms, about 10 seconds in all, and pumps between them. A plain wait
    // would block a menu thread that sends messages to a window of this thread.
    for (int i = 0; i < 1000 && WaitForSingleObject(thread, 10) == WAIT_TIMEOUT; ++i) Pump();
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_OBJECT_0);
    app.JoinTrayMenu();
    EXPECT_EQ(app.m_hTrayMenuThread, nullptr);
    // Delivers the command posted by the menu thread, which may have arrived after the last round
    // of the loop.
    Pump();
  }

  // The application's own window, with a device so that its window procedure answers.
  static void GiveWindowAndDevice(TrayApp& app, const char* title) {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = D3DAppWndProc;
    wc.lpszClassName = "Direct3D Window";
    RegisterClassA(&wc);
    app.m_hWnd =
        CreateWindowExA(0, "Direct3D Window", title, WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    // The helper returns void because a failing ASSERT leaves through a plain return. That ends
    // this function, and the calling test goes on.
    ASSERT_NE(app.m_hWnd, nullptr);
    ASSERT_EQ(app.CreateWindowedDevice(app.m_hWnd), S_OK);
  }

  HWND window_ = nullptr;
};

TEST_F(Tray, IconCarriesTheWallpaperTitleAndComesBackAfterTheTaskbarRestarts) {
  TrayApp app("/w");
  app.m_hWnd = window_;
  app.InitTrayIcon();
  auto icons = platform_testing::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].hwnd, window_);
  EXPECT_EQ(icons[0].id, 15u);
  EXPECT_EQ(icons[0].callbackMessage, 0x7E8u);
  EXPECT_EQ(icons[0].tip, "Test 3D Animated Wallpaper");
  // RegisterWindowMessageA returns the same number for the same text, so equality shows that the
  // application registered this name, the message Explorer broadcasts when the taskbar is created.
  EXPECT_EQ(app.m_uTaskbarCreatedMessage, RegisterWindowMessageA("TaskbarCreated"));

  platform_testing::RestartTaskbar();
  ASSERT_TRUE(platform_testing::TrayIcons().empty());
  app.RefreshTrayIcon();  // not there to modify: added again
  icons = platform_testing::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, "Test 3D Animated Wallpaper");
  app.RefreshTrayIcon();  // there: modified, not doubled
  EXPECT_EQ(platform_testing::TrayIcons().size(), 1u);

  // The window is gone by the time the loop has ended; the icon goes all the same.
  DestroyWindow(window_);
  // app.m_hWnd still holds the destroyed window's handle, and the shell identifies the icon by
  // that handle and its id.
  app.RemoveTrayIcon();
  EXPECT_TRUE(platform_testing::TrayIcons().empty());
}

TEST_F(Tray, BalloonShowsTheTextUnderTheTitleAndLeavesTheIconAlone) {
  TrayApp app("/w");
  app.m_hWnd = window_;
  app.InitTrayIcon();
  app.ShowTrayBalloon("Wallpaper has been stopped.", 3.0f);
  // The text field of NOTIFYICONDATA holds 256 characters with its terminator, so 255 of the 300
  // remain. Seconds become milliseconds: 2.5 gives 2500.
  app.ShowTrayBalloon(std::string(300, 'x'), 2.5f);  // cut to the field
  const auto balloons = platform_testing::TrayBalloonsShown();
  ASSERT_EQ(balloons.size(), 2u);
  EXPECT_EQ(balloons[0].title, "Test 3D Animated Wallpaper");
  EXPECT_EQ(balloons[0].text, "Wallpaper has been stopped.");
  EXPECT_EQ(balloons[0].infoFlags, static_cast<DWORD>(NIIF_INFO));
  EXPECT_EQ(balloons[0].timeoutMs, 3000u);
  EXPECT_EQ(balloons[1].text, std::string(255, 'x'));
  EXPECT_EQ(balloons[1].timeoutMs, 2500u);
  EXPECT_EQ(platform_testing::TrayIcons()[0].tip, "Test 3D Animated Wallpaper");
  // NIF_INFO must be gone from the kept flags, or a later refresh of the icon would show the
  // balloon again.
  EXPECT_EQ(app.m_nid.uFlags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
}

TEST_F(Tray, MenuShowsTheStateOfTheWallpaperAndItsSwitches) {
  const UINT grey = MF_DISABLED | MF_GRAYED;
  using Item = platform_testing::MenuItemRecord;
  const Item separator{MF_SEPARATOR, 0, ""};
  // The first row has a running wallpaper: Start is greyed, and music, offered but not stored, is
  // unchecked. In the second, sounds are stored but not offered, so their item is missing, and
  // music stored as 2 is checked.
  const struct {
    BOOL active;
    int sounds, music;  // -1: not stored
    bool autorun, offersSounds, offersMusic;
    std::vector<Item> items;
  } cases[] = {
      {TRUE, 1, -1, false, true, true,
       {{grey, 1002, "Start"},
        {0, 1003, "Stop"},
        separator,
        {0, 1007, "Restart"},
        separator,
        {MF_CHECKED, 1008, "Enable sounds"},
        {0, 1009, "Enable music"},
        separator,
        {0, 1004, "Settings..."},
        separator,
        {0, 1006, "Run at Windows startup"},
        separator,
        {0, 1001, "Exit"}}},
      {FALSE, 0, 2, true, false, true,
       {{0, 1002, "Start"},
        {grey, 1003, "Stop"},
        separator,
        {0, 1007, "Restart"},
        separator,
        {MF_CHECKED, 1009, "Enable music"},
        separator,
        {0, 1004, "Settings..."},
        separator,
        {MF_CHECKED, 1006, "Run at Windows startup"},
        separator,
        {0, 1001, "Exit"}}},
  };
  for (const auto& c : cases) {
    TrayApp app("/w");
    app.m_bActive = c.active;
    if (c.sounds >= 0) app.m_Settings.GetNode("SoundsInWallpaper") = NodeValue(c.sounds);
    if (c.music >= 0) app.m_Settings.GetNode("MusicInWallpaper") = NodeValue(c.music);
    app.m_bAutorun = c.autorun;
    app.m_bTrayOffersSounds = c.offersSounds;
    app.m_bTrayOffersMusic = c.offersMusic;
    // The record of menus shown grows over the whole test, so the new menu is told by the count
    // before it.
    const size_t shownBefore = platform_testing::MenusShown().size();
    RunMenu(app);
    const auto shown = platform_testing::MenusShown();
    ASSERT_EQ(shown.size(), shownBefore + 1);
    const auto& menu = shown.back();
    ASSERT_EQ(menu.items.size(), c.items.size());
    for (size_t i = 0; i < c.items.size(); ++i) {
      SCOPED_TRACE(c.items[i].text);
      EXPECT_EQ(menu.items[i].flags & ~static_cast<UINT>(MF_STRING), c.items[i].flags);
      if (!(c.items[i].flags & MF_SEPARATOR)) {
        EXPECT_EQ(menu.items[i].id, c.items[i].id);
        EXPECT_EQ(menu.items[i].text, c.items[i].text);
      }
    }
    // TPM_RETURNCMD makes the menu call return the chosen id instead of sending a command, so the
    // menu thread posts WM_COMMAND itself.
    EXPECT_EQ(menu.flags, static_cast<UINT>(TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN));
    POINT cursor = {};
    GetCursorPos(&cursor);
    EXPECT_EQ(menu.x, cursor.x);
    EXPECT_EQ(menu.y, cursor.y);
    EXPECT_FALSE(IsWindow(menu.owner));  // the hidden owner went with the thread
  }
}

TEST_F(Tray, MenuPostsTheChosenCommandAndZeroWhenDismissed) {
  TrayApp app("/w");
  app.m_bActive = TRUE;
  const struct {
    UINT choice;  // 0: the menu is dismissed
    // A dismissed menu and a greyed choice both post 0, so each opening yields exactly one
    // command.
    WPARAM posted;
  } cases[] = {{1006, 1006}, {1003, 1003}, {0, 0}, {1002, 0} /* greyed while running */};
  for (const auto& c : cases) {
    g_commands.clear();
    if (c.choice) platform_testing::ChooseMenuItem(c.choice);
    RunMenu(app);
    ASSERT_EQ(g_commands.size(), 1u) << c.choice;
    EXPECT_EQ(g_commands[0].wParam, c.posted);
    EXPECT_EQ(g_commands[0].lParam, 0);
  }
}

TEST_F(Tray, AMenuOpenedJustBeforeShutdownIsWaitedForAndShowsWhatWasTakenAtItsStart) {
  const size_t shownBefore = platform_testing::MenusShown().size();
  platform_testing::ChooseMenuItem(1004);
  {
    // The application lives in an inner scope. The window outlives it, so the command posted by
    // the joined menu thread can still be pumped afterwards.
    TrayApp app("/w");
    app.m_bTrayOffersSounds = true;
    app.m_Settings.GetNode("SoundsInWallpaper") = NodeValue(1);
    ASSERT_TRUE(app.OpenTrayMenu(window_));
    // The tree changes at once on this thread; the menu shows the copy taken when it opened.
    app.m_Settings.GetNode("SoundsInWallpaper") = NodeValue(0);
  }  // the application goes: its menu thread is joined first
  const auto shown = platform_testing::MenusShown();
  ASSERT_EQ(shown.size(), shownBefore + 1);
  bool checked = false;
  // 1008 is the sounds switch. Its check mark proves the copy, since the node was already 0 by the
  // time the thread was joined.
  for (const auto& item : shown.back().items) checked = checked || (item.id == 1008 && (item.flags & MF_CHECKED));
  EXPECT_TRUE(checked);
  Pump();
  ASSERT_EQ(g_commands.size(), 1u);
  EXPECT_EQ(g_commands[0].wParam, 1004u);
}

TEST_F(Tray, ChosenCommandIsCarriedOutByTheRunningWallpapersWindowOnly) {
  TrayApp app("/w");
  GiveWindowAndDevice(app, "Tray command target");
  std::string text;
  // Before the wallpaper is ready a command is only a window message.
  PostMessageA(app.m_hWnd, WM_COMMAND, 1006, 0);
  Pump();
  EXPECT_EQ(ReadRunValue(&text), E_FAIL);

  // From here the window procedure acts on tray commands; the same 1006 that had no effect above
  // now writes the registry value.
  app.m_bWallpaperReady = true;
  platform_testing::ChooseMenuItem(1006);
  RunMenu(app, app.m_hWnd);
  ASSERT_EQ(ReadRunValue(&text), S_OK);
  EXPECT_EQ(text, app.BuildAutorunCommand());
  EXPECT_TRUE(app.m_bAutorun);
  // A notification from a control (high word set) is not a tray command.
  PostMessageA(app.m_hWnd, WM_COMMAND, MAKEWPARAM(1006, 1), 0);
  Pump();
  // A second toggle would have cleared the flag, so true shows that the notification was passed
  // over.
  EXPECT_TRUE(app.m_bAutorun);

  // "Stop" and "Start" stop and resume the wallpaper.
  ASSERT_EQ(app.BuildDeviceList(), S_OK);
  app.m_bActive = TRUE;
  // Stop can be chosen since the wallpaper is active. Start below works because this command has
  // made it inactive, as each is greyed in the other state.
  platform_testing::ChooseMenuItem(1003);
  RunMenu(app, app.m_hWnd);
  EXPECT_FALSE(app.m_bActive);
  platform_testing::ChooseMenuItem(1002);
  RunMenu(app, app.m_hWnd);
  EXPECT_TRUE(app.m_bActive);
}

TEST_F(Tray, AutorunSwitchWritesTheCommandOnlyInWallpaperMode) {
  std::string text;
  {
    TrayApp app("/a");
    EXPECT_EQ(ReadRunValue(&text), E_FAIL);
  }
  TrayApp app("/w /a");
  ASSERT_EQ(ReadRunValue(&text), S_OK);
  EXPECT_EQ(text, app.BuildAutorunCommand());
  EXPECT_EQ(text.front(), '"');
  EXPECT_EQ(text.substr(text.size() - 4), "\" /w");
  EXPECT_FALSE(app.m_bAutorun);  // both flags are cleared again after the write
  EXPECT_FALSE(app.m_bAutorunChanged);
  // True although the flag was just false: the answer comes from the registry value.
  EXPECT_TRUE(app.IsAutorunEnabled());
}

TEST_F(Tray, AutorunCommandTwiceWritesTheCommandThenAnEmptyText) {
  TrayApp app("/w");
  std::string text;
  EXPECT_FALSE(app.IsAutorunEnabled());  // no value: unchanged
  EXPECT_EQ(app.OnTrayCommand(1006), 0);
  ASSERT_EQ(ReadRunValue(&text), S_OK);
  EXPECT_EQ(text, app.BuildAutorunCommand());
  EXPECT_TRUE(app.m_bAutorun);
  EXPECT_TRUE(app.IsAutorunEnabled());

  EXPECT_EQ(app.OnTrayCommand(1006), 0);
  ASSERT_EQ(ReadRunValue(&text), S_OK);  // kept, with an empty text
  EXPECT_EQ(text, "");
  EXPECT_FALSE(app.IsAutorunEnabled());

  // The value is compared without case; another program's command does not count.
  std::string upper = app.BuildAutorunCommand();
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
  WriteRegistryString(HKEY_CURRENT_USER, kRunKey, kRunValue, upper, true);
  EXPECT_TRUE(app.IsAutorunEnabled());
  WriteRegistryString(HKEY_CURRENT_USER, kRunKey, kRunValue, "\"C:\\Other\\program.exe\" /w", true);
  EXPECT_FALSE(app.IsAutorunEnabled());

  // An unreadable value leaves the flag as it was.
  app.m_bAutorun = true;
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  const DWORD number = 1;
  RegSetValueExA(key, kRunValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  RegCloseKey(key);
  EXPECT_TRUE(app.IsAutorunEnabled());

  // Nothing is written unless a change is pending.
  app.m_bAutorunChanged = false;
  app.m_bAutorun = false;
  // With no change pending this leaves the value alone. A write would have put a string over the
  // number, and the read below would give S_OK.
  app.SetAutorun();
  EXPECT_EQ(ReadRunValue(&text), E_FAIL);  // still the number
}

TEST_F(Tray, ReloadMessageFromAnotherProcessReadsTheAutorunValueAgain) {
  TrayApp app("/w");
  // The same text gives the same message number in every process of the session, which lets the
  // child's message be recognised here.
  app.m_uReloadSettingsMessage = RegisterWindowMessageA("QuorvantixReloadSettingsMessage");
  GiveWindowAndDevice(app, "Autorun reload target");
  ASSERT_FALSE(app.IsAutorunEnabled());

  WriteRegistryString(HKEY_CURRENT_USER, kRunKey, kRunValue, app.BuildAutorunCommand(), true);
  // The registry was changed without telling the application, so the posted message is what makes
  // it look again. The child only posts, so its exit code 0 does not mean that the message has
  // been handled.
  ASSERT_EQ(RunSsaverChild("post \"Autorun reload target\""), 0);
  // Pumps for about 5 seconds at most (500 rounds of 10 ms), and stops as soon as the handler has
  // set the flag.
  for (int i = 0; i < 500 && !app.m_bAutorun; ++i) {
    Pump();
    Sleep(10);
  }
  EXPECT_TRUE(app.m_bAutorun);
}

TEST_F(Tray, EndOfWallpaperRunWritesTheTrayChangeAndRemovesTheIcon) {
  TrayApp app("/w");
  app.m_hWnd = window_;
  app.m_bWallpaperReady = true;
  app.InitTrayIcon();
  ASSERT_EQ(platform_testing::TrayIcons().size(), 1u);
  app.m_bAutorun = true;
  // Both flags are needed: one holds the new state, the other marks it as not yet written, and
  // without that mark nothing would be written.
  app.m_bAutorunChanged = true;
  DestroyWindow(window_);  // as the close request does before the loop ends
  // Posted in advance, so the loop in Run ends at once and the test reaches the work done after
  // it.
  PostQuitMessage(0);
  EXPECT_EQ(app.Run(), 0);
  std::string text;
  ASSERT_EQ(ReadRunValue(&text), S_OK);
  EXPECT_EQ(text, app.BuildAutorunCommand());
  EXPECT_TRUE(platform_testing::TrayIcons().empty());
}

// Runs the full sequence of Create and Run on a manual clock from the start.
class TrayLifeCycle : public ScreensaverCreateFixture {
 protected:
  TrayLifeCycle() { platform_testing::UseManualClock(); }
};

TEST_F(TrayLifeCycle, WallpaperHasItsIconFromCreationToTheEndOfRun) {
  TrayApp app("/w");
  // Written before Create, which takes the flag from the registry; otherwise the first toggle
  // below would switch autorun on instead of off.
  WriteRegistryString(HKEY_CURRENT_USER, kRunKey, kRunValue, app.BuildAutorunCommand(), true);
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  ASSERT_TRUE(app.m_bWallpaperReady);
  EXPECT_TRUE(app.m_bAutorun);
  auto icons = platform_testing::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].hwnd, app.m_hWnd);
  EXPECT_EQ(icons[0].tip, "Test 3D Animated Wallpaper");

  app.OnTrayCommand(1006);  // switched off from the tray, and then removed by hand
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  // Deleting the value makes the final write visible: an empty text found after Run cannot be left
  // over from the toggle.
  RegDeleteValueA(key, kRunValue);
  RegCloseKey(key);
  PostMessageA(app.m_hWnd, WM_COMMAND, 1001, 0);  // "Exit"
  EXPECT_EQ(app.Run(), 0);
  EXPECT_FALSE(IsWindow(app.m_hWnd));
  EXPECT_TRUE(platform_testing::TrayIcons().empty());
  std::string text;
  ASSERT_EQ(ReadRunValue(&text), S_OK);  // the tray's change is written once more at the end
  EXPECT_EQ(text, "");
}

// The settings module in the system folder, stood for by a program that reports how it was started.
class SettingsModule : public Tray {
 protected:
  static std::string SystemFolder() { return Folder(&GetSystemDirectoryA); }
  static void Place(const std::string& name) {
    // A copy started before may still be ending: a new file, not an overwrite of the running one.
    std::filesystem::remove(SystemFolder() + "/" + name);
    std::filesystem::copy_file(MODULE_DOUBLE_PATH, SystemFolder() + "/" + name);
    // Clears the report of an earlier copy, so Runs cannot take old lines for new ones.
    std::filesystem::remove(SystemFolder() + "/" + name + ".runs");
  }
  // What the copy of that name was started with: its lines, up to "end"; empty when it never ran.
  static std::vector<std::string> Runs(const std::string& name, int waitMs) {
    const std::string path = SystemFolder() + "/" + name + ".runs";
    // With waitMs 0 the file is read once. Otherwise it is read again every 10 ms until its last
    // line is "end", since a report without that line may be half written; on timeout the lines so
    // far are returned.
    for (int i = 0;; i += 10) {
      std::ifstream in(path, std::ios::binary);
      std::vector<std::string> lines;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if ((!lines.empty() && lines.back() == "end") || i >= waitMs) return lines;
      Sleep(10);
    }
  }
};

TEST_F(SettingsModule, TrayStartsTheQuotedPathWithItsSwitchAndNeverAProgramNamedByItsFirstWord) {
  Place("Test 3D Screensaver.scr");
  Place("Test");  // what an unquoted path would start
  TrayApp app("/w");
  EXPECT_EQ(app.OnTrayCommand(1004), 0);
  const std::string path = SystemFolder() + "\\Test 3D Screensaver.scr";
  const std::vector<std::string> expected = {"command: \"" + path + "\" /c", "arg: /c", "end"};
  EXPECT_EQ(Runs("Test 3D Screensaver.scr", 5000), expected);
  EXPECT_TRUE(Runs("Test", 0).empty());
  EXPECT_TRUE(HasLine("Opening settings window: \"" + path + "\" /c ... succeeded"));
}

TEST_F(SettingsModule, UnderscoreNameIsPreferredOnNtfsOnly) {
  const struct {
    const char* fileSystem;
    const char* started;
  } cases[] = {{"NTFS", "Test_3D_Screensaver.scr"}, {"ntfs", "Test_3D_Screensaver.scr"},
               {"FAT32", "Test 3D Screensaver.scr"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileSystem);
    auto machine = platform_testing::GetMachineDescription();
    machine.fileSystem = c.fileSystem;
    platform_testing::SetMachineDescription(machine);
    Place("Test 3D Screensaver.scr");
    // Both names exist in each round, so the file system decides and not which file is there. The
    // ntfs row shows that case does not matter.
    Place("Test_3D_Screensaver.scr");
    TrayApp app("/w");
    app.OpenSettingsModule();
    const std::vector<std::string> runs = Runs(c.started, 5000);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0], "command: \"" + SystemFolder() + "\\" + c.started + "\" /c");
    const std::string other =
        std::string(c.started) == "Test 3D Screensaver.scr" ? "Test_3D_Screensaver.scr" : "Test 3D Screensaver.scr";
    EXPECT_TRUE(Runs(other, 0).empty());
  }
}

TEST_F(SettingsModule, SettingsKeyStartsTheModuleWithoutASwitchAfterTheLoopAndWaitsForIt) {
  Place("Test 3D Screensaver.scr");
  Place("Test");
  TrayApp app;
  // Set directly here instead of by the settings key; Run acts on it once its loop has ended.
  app.m_bOpenSettingsOnExit = true;
  PostQuitMessage(0);
  EXPECT_EQ(app.Run(), 0);
  const std::string path = SystemFolder() + "\\Test 3D Screensaver.scr";
  // Already complete: Run waited for the module.
  const std::vector<std::string> expected = {"command: \"" + path + "\"", "end"};
  EXPECT_EQ(Runs("Test 3D Screensaver.scr", 0), expected);
  EXPECT_TRUE(Runs("Test", 0).empty());
  EXPECT_TRUE(platform_testing::ShellExecuteRecords().empty());
}

TEST_F(SettingsModule, MissingModuleOpensTheHelpPageAfterTheSettingsKeyButOnlyLogsFromTheTray) {
  const std::string windows = Folder(&GetWindowsDirectoryA);
  std::ofstream(windows + "/Test 3D Screensaver.html") << "<html></html>";
  const std::string path = SystemFolder() + "\\Test 3D Screensaver.scr";

  TrayApp app("/w");
  app.OpenSettingsModule();
  // 2 is ERROR_FILE_NOT_FOUND. The help page exists already, so the empty record below shows that
  // the tray does not open it.
  EXPECT_TRUE(HasLine("Opening settings window: \"" + path + "\" /c ... failed (2)"));
  EXPECT_TRUE(platform_testing::ShellExecuteRecords().empty());

  TrayApp screensaver;
  screensaver.m_bOpenSettingsOnExit = true;
  PostQuitMessage(0);
  EXPECT_EQ(screensaver.Run(), 0);
  EXPECT_TRUE(HasLine("Opening settings window: \"" + path + "\" ... failed (2)"));
  const auto opened = platform_testing::ShellExecuteRecords();
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].operation, "open");
  EXPECT_EQ(opened[0].file, windows + "\\Test 3D Screensaver.html");
  EXPECT_EQ(opened[0].parameters, "");
  EXPECT_EQ(opened[0].showCommand, SW_SHOWNORMAL);
}

}  // namespace
