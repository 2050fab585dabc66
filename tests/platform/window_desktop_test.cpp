/*
 * Drives the simulated desktop through the ordinary Windows calls: monitors and display modes,
 * screen saver settings, wallpaper and colours, composition, tray icons and popup menus. The
 * fixture creates one window whose procedure records every message, and tests look in that record
 * to see whether a change was announced. Some messages reach the window during the call itself,
 * others wait in the queue until Pump dispatches them. platform_testing supplies the other side:
 * it sets up the displays, plays the user's clicks and menu choices, and reports what the desktop
 * was left with.
 */
#include <dwmapi.h>
#include <shellapi.h>
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Global because a window procedure has no access to the fixture object. SetUp empties it, so a
// test does not see messages from the one before.
std::vector<MSG> g_received;
// Records first and then passes the message on, so default handling still takes place. The time
// and cursor position of the record are left at zero.
LRESULT CALLBACK RecordingProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  g_received.push_back(MSG{h, m, w, l, 0, {}});
  return DefWindowProcA(h, m, w, l);
}

class Desktop : public ::testing::Test {
 protected:
  // Order matters: the fresh root comes before the window class is registered and the window
  // created, and the record is cleared last so that creation messages do not count as a test's
  // own.
  void SetUp() override {
    platform_testing::UseFreshRoot();
    g_received.clear();
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = &RecordingProc;
    wc.lpszClassName = "Direct3D Window";
    RegisterClassExA(&wc);
    hwnd_ = CreateWindowExA(0, "Direct3D Window", "Garden", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                            nullptr, nullptr);
    g_received.clear();
  }
  void TearDown() override { platform_testing::ResetAll(); }
  // Looks through everything recorded since the last clear, whatever the order or number. To show
  // that a message did not come, clear g_received first.
  bool Received(UINT msg, WPARAM wParam) {
    for (const auto& m : g_received)
      if (m.message == msg && m.wParam == wParam) return true;
    return false;
  }
  // Empties the queue without waiting: PeekMessageA returns FALSE as soon as nothing is left.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  HWND hwnd_ = nullptr;
};

// Builds a desktop with a 1920x1080 primary monitor at the origin, a 1280x1024 one to its right,
// and on the second adapter a 1600x900 one to the left, 100 pixels lower. The negative coordinates
// are deliberate test data for the lookups and metrics below.
platform_testing::DisplayConfiguration TwoAdaptersThreeMonitors() {
  platform_testing::DisplayConfiguration config;
  // A new adapter already has one monitor, which is why b[0] is filled in below without a resize.
  config.adapters.resize(2);
  auto& a = config.adapters[0].monitors;
  a.resize(2);
  a[1].left = 1920;
  a[1].primary = false;
  a[1].deviceName = "\\\\.\\DISPLAY2";
  a[1].current = {1280, 1024, 75, 32};
  auto& b = config.adapters[1].monitors;
  b[0].left = -1600;
  b[0].top = 100;
  b[0].primary = false;
  b[0].deviceName = "\\\\.\\DISPLAY3";
  b[0].current = {1600, 900, 60, 32};
  // Exactly two modes, so that tests can ask for one that exists, one that does not, and an index
  // past the end.
  b[0].modes = {{1600, 900, 60, 32}, {1280, 720, 60, 32}};
  return config;
}

TEST_F(Desktop, MonitorsComeFromTheVirtualDisplayWithTheAdaptersHandles) {
  platform_testing::SetDisplayConfiguration(TwoAdaptersThreeMonitors());
  std::vector<std::pair<HMONITOR, RECT>> seen;
  // A lambda used as a Windows callback cannot capture, so the vector travels through the LPARAM
  // argument.
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT r, LPARAM p) -> BOOL {
        reinterpret_cast<std::vector<std::pair<HMONITOR, RECT>>*>(p)->push_back({m, *r});
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&seen));
  ASSERT_EQ(seen.size(), 3u);
  // Monitor numbers run on across the adapters: 0 and 1 belong to the first, 2 to the second.
  for (size_t i = 0; i < seen.size(); ++i)
    EXPECT_EQ(reinterpret_cast<uintptr_t>(seen[i].first), platform_testing::MonitorHandleValue(i));
  EXPECT_EQ(seen[2].second.left, -1600);

  MONITORINFOEXA info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetMonitorInfoA(seen[1].first, &info));
  EXPECT_STREQ(info.szDevice, "\\\\.\\DISPLAY2");
  EXPECT_EQ(info.rcMonitor.right, 1920 + 1280);
  EXPECT_EQ(info.dwFlags, 0u);
  // The first rectangle lies wholly inside the second monitor, which spans 1920 to 3200. The other
  // touches no monitor, so the three fallback flags must give three different answers.
  RECT onSecond{2000, 10, 2100, 50}, nowhere{-5000, -5000, -4000, -4000};
  EXPECT_EQ(MonitorFromRect(&onSecond, MONITOR_DEFAULTTONULL), seen[1].first);
  EXPECT_EQ(MonitorFromRect(&nowhere, MONITOR_DEFAULTTONULL), nullptr);
  EXPECT_EQ(MonitorFromRect(&nowhere, MONITOR_DEFAULTTOPRIMARY), seen[0].first);
  // The rectangle lies far to the left, so the monitor starting at -1600 is the nearest.
  EXPECT_EQ(MonitorFromRect(&nowhere, MONITOR_DEFAULTTONEAREST), seen[2].first);
  // x = -1 is just left of the primary monitor, and y = 500 falls within the left one's range of
  // 100 to 1000.
  EXPECT_EQ(MonitorFromPoint(POINT{-1, 500}, MONITOR_DEFAULTTONULL), seen[2].first);
  // The window covers 1900 to 2100: 20 columns on the first monitor and 180 on the second, so the
  // larger share decides.
  MoveWindow(hwnd_, 1900, 0, 200, 100, FALSE);  // mostly on the second monitor
  EXPECT_EQ(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTONULL), seen[1].first);
  EXPECT_FALSE(GetMonitorInfoA(reinterpret_cast<HMONITOR>(0x10003), &info));

  // The virtual screen is the box around all monitors: from -1600 to 3200 is 4800 wide. The lowest
  // edges are 1080, 1024 and 100 + 900 = 1000, so it is 1080 high.
  struct Metric {
    int index, value;
  } metrics[] = {{SM_CXSCREEN, 1920},    {SM_CYSCREEN, 1080},        {SM_XVIRTUALSCREEN, -1600},
                 {SM_YVIRTUALSCREEN, 0}, {SM_CXVIRTUALSCREEN, 4800}, {SM_CYVIRTUALSCREEN, 1080},
                 {SM_CMONITORS, 3},      {SM_CXSMICON, 16},          {SM_CYSMICON, 16}};
  for (const auto& m : metrics) EXPECT_EQ(GetSystemMetrics(m.index), m.value) << m.index;
}

TEST_F(Desktop, DisplayDevicesAndModesAndModeChanges) {
  platform_testing::SetDisplayConfiguration(TwoAdaptersThreeMonitors());
  DISPLAY_DEVICEA dd{};
  dd.cb = sizeof(dd);
  std::vector<std::string> names;
  // The list has no count; the first index that fails ends it.
  for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &dd, 0); ++i) names.push_back(dd.DeviceName);
  EXPECT_EQ(names, (std::vector<std::string>{"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2", "\\\\.\\DISPLAY3"}));
  // Asks for the first adapter again, since dd was last passed to the call that ended the loop.
  ASSERT_TRUE(EnumDisplayDevicesA(nullptr, 0, &dd, 0));
  EXPECT_EQ(dd.StateFlags,
            static_cast<DWORD>(DISPLAY_DEVICE_ATTACHED_TO_DESKTOP | DISPLAY_DEVICE_PRIMARY_DEVICE));
  EXPECT_STREQ(dd.DeviceString, "Vellin Reference Adapter");
  // With a device name instead of null, the same function lists the monitors attached to that
  // device.
  ASSERT_TRUE(EnumDisplayDevicesA("\\\\.\\DISPLAY2", 0, &dd, 0));
  EXPECT_STREQ(dd.DeviceString, "Generic PnP Monitor");
  EXPECT_EQ(std::count(dd.DeviceID, dd.DeviceID + std::strlen(dd.DeviceID), '\\'), 3);
  EXPECT_FALSE(EnumDisplayDevicesA("\\\\.\\DISPLAY9", 0, &dd, 0));

  DEVMODEA dm{};
  dm.dmSize = sizeof(dm);
  ASSERT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY2", ENUM_CURRENT_SETTINGS, &dm));
  EXPECT_EQ(dm.dmPelsWidth, 1280u);
  EXPECT_EQ(dm.dmDisplayFrequency, 75u);
  EXPECT_EQ(dm.dmPosition.x, 1920);
  // Mode indexes start at 0, so 1 is the second and last mode of this monitor and 2 is past the
  // end.
  EXPECT_TRUE(EnumDisplaySettingsA("\\\\.\\DISPLAY3", 1, &dm));
  EXPECT_FALSE(EnumDisplaySettingsA("\\\\.\\DISPLAY3", 2, &dm));

  // 1024x768 is not in the monitor's mode list, so the change must be refused. dmFields tells the
  // call which members to take into account.
  dm.dmPelsWidth = 1024;
  dm.dmPelsHeight = 768;
  dm.dmFields = DM_PELSWIDTH | DM_PELSHEIGHT;
  EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY3", &dm, nullptr, 0, nullptr), DISP_CHANGE_BADMODE);
  dm.dmPelsWidth = 1280;
  dm.dmPelsHeight = 720;
  // CDS_TEST only asks whether the mode would work; the width checked next is still 1600.
  EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY3", &dm, nullptr, CDS_TEST, nullptr),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(platform_testing::GetDisplayConfiguration().adapters[1].monitors[0].current.width, 1600u);
  EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY3", &dm, nullptr, CDS_FULLSCREEN, nullptr),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(platform_testing::GetDisplayConfiguration().adapters[1].monitors[0].current.width, 1280u);
  // wParam of this message is the colour depth, 32 bits. There is no Pump before the check, so the
  // message must arrive during the call.
  EXPECT_TRUE(Received(WM_DISPLAYCHANGE, 32));
  // A null mode goes back to the configured setting, undoing the full-screen change.
  EXPECT_EQ(ChangeDisplaySettingsExA("\\\\.\\DISPLAY3", nullptr, nullptr, 0, nullptr),
            DISP_CHANGE_SUCCESSFUL);
  EXPECT_EQ(platform_testing::GetDisplayConfiguration().adapters[1].monitors[0].current.width, 1600u);
}

TEST_F(Desktop, ScreenSaverSwitchesAndTimeouts) {
  BOOL active = FALSE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0));
  EXPECT_TRUE(active);
  SystemParametersInfoA(SPI_SETSCREENSAVEACTIVE, FALSE, nullptr, SPIF_SENDCHANGE);
  SystemParametersInfoA(SPI_GETSCREENSAVEACTIVE, 0, &active, 0);
  EXPECT_FALSE(active);
  // Receives the previous state, and starts as TRUE so that the FALSE checked below must have been
  // written by the call.
  BOOL wasRunning = TRUE;
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &wasRunning, 0));
  EXPECT_FALSE(wasRunning);
  EXPECT_TRUE(platform_testing::GetDesktopSettings().screenSaverRunning);
  // Reads, changes one field and writes back, so the other desktop settings keep their values.
  auto settings = platform_testing::GetDesktopSettings();
  settings.powerOffTimeout = 600;
  platform_testing::SetDesktopSettings(settings);
  UINT timeout = 0;
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &timeout, 0));
  EXPECT_EQ(timeout, 600u);
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.right, 1920);
  EXPECT_FALSE(SystemParametersInfoA(0xFFFF, 0, nullptr, 0));
}

TEST_F(Desktop, WallpaperPictureStyleAndColourAreKeptAndAnnounced) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char user[] = "C:\\Users\\user\\Pictures\\lake.jpg";
  // sizeof counts the terminating zero, which belongs to the stored data of a REG_SZ value.
  RegSetValueExA(key, "WallPaper", 0, REG_SZ, reinterpret_cast<const BYTE*>(user), sizeof(user));
  char path[MAX_PATH];
  // No wallpaper has been set through the call yet, so the answer has to come from the registry
  // value just written.
  ASSERT_TRUE(SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0));
  EXPECT_STREQ(path, user);

  // Copy mode's key picture: shown and announced, but the user's registry value stays.
  char key_picture[] = "C:\\Program Files\\Garden\\Background.bmp";
  ASSERT_TRUE(SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, key_picture, SPIF_SENDCHANGE));
  EXPECT_TRUE(Received(WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER));
  SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0);
  EXPECT_STREQ(path, key_picture);
  char stored[MAX_PATH] = {};
  DWORD size = sizeof(stored), type = 0;
  RegQueryValueExA(key, "WallPaper", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size);
  EXPECT_STREQ(stored, user);
  char other[] = "C:\\other.bmp";
  // With SPIF_UPDATEINIFILE the new path is also written to the user's registry value, unlike the
  // call with SPIF_SENDCHANGE alone.
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, other, SPIF_UPDATEINIFILE);
  // The previous query replaced size with the length it returned, so the full capacity is given
  // again; a longer path would otherwise not fit.
  size = sizeof(stored);
  RegQueryValueExA(key, "WallPaper", nullptr, &type, reinterpret_cast<BYTE*>(stored), &size);
  EXPECT_STREQ(stored, other);
  RegCloseKey(key);
  // Only pictures set through SystemParametersInfoA are listed, oldest first; the path written
  // straight to the registry is not.
  EXPECT_EQ(platform_testing::WallpapersSet(), (std::vector<std::string>{key_picture, other}));

  COLORREF saved = GetSysColor(COLOR_BACKGROUND);
  INT element = COLOR_BACKGROUND;
  COLORREF keyColour = 0x100010;
  ASSERT_TRUE(SetSysColors(1, &element, &keyColour));
  // COLOR_DESKTOP and COLOR_BACKGROUND are two names for the same index, so a colour set under one
  // is read back under the other.
  EXPECT_EQ(GetSysColor(COLOR_DESKTOP), 0x100010u);
  EXPECT_EQ(platform_testing::GetDesktopSettings().backgroundColour, 0x100010u);
  EXPECT_TRUE(Received(WM_SYSCOLORCHANGE, 0));
  SetSysColors(1, &element, &saved);
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), saved);
}

TEST_F(Desktop, CompositionIsASwitchThatTellsTheWindows) {
  BOOL on = FALSE;
  ASSERT_EQ(DwmIsCompositionEnabled(&on), S_OK);
  EXPECT_TRUE(on);
  EXPECT_EQ(DwmEnableComposition(DWM_EC_DISABLECOMPOSITION), S_OK);
  DwmIsCompositionEnabled(&on);
  EXPECT_FALSE(on);
  EXPECT_TRUE(Received(WM_DWMCOMPOSITIONCHANGED, 0));
  // The first switch-off was recorded above, so without this the check for silence would find the
  // old message.
  g_received.clear();
  EXPECT_EQ(DwmEnableComposition(DWM_EC_DISABLECOMPOSITION), S_OK);  // no change, no message
  EXPECT_FALSE(Received(WM_DWMCOMPOSITIONCHANGED, 0));
  EXPECT_EQ(DwmIsCompositionEnabled(nullptr), E_INVALIDARG);
}

TEST_F(Desktop, TrayIconIsKeptClickedAndAddedAgainAfterTheTaskbarRestarts) {
  // An icon is identified by its window and uID together, so the same structure can be used for
  // adding, changing and deleting it.
  NOTIFYICONDATAA nid{};
  nid.cbSize = 508;  // the size the program gives, whatever this build's structure is
  nid.hWnd = hwnd_;
  nid.uID = 15;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = 0x7E8;
  std::strcpy(nid.szTip, "Animated Garden");
  nid.uTimeout = 3;
  // Changing an icon that was never added fails, and so does adding it twice below.
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &nid));
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid));
  auto icons = platform_testing::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, "Animated Garden");
  EXPECT_EQ(icons[0].callbackMessage, 0x7E8u);

  // The copy keeps window and uID, so it addresses the same icon, while NIF_INFO alone limits the
  // change to the balloon.
  NOTIFYICONDATAA balloon = nid;
  balloon.uFlags = NIF_INFO;
  balloon.dwInfoFlags = NIIF_INFO;
  balloon.uTimeout = 3000;
  std::strcpy(balloon.szInfoTitle, "Garden");
  std::strcpy(balloon.szInfo, "Wallpaper has been stopped.");
  ASSERT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &balloon));
  auto balloons = platform_testing::TrayBalloonsShown();
  ASSERT_EQ(balloons.size(), 1u);
  EXPECT_EQ(balloons[0].text, "Wallpaper has been stopped.");
  EXPECT_EQ(balloons[0].timeoutMs, 3000u);
  EXPECT_EQ(platform_testing::TrayIcons()[0].tip, "Animated Garden");  // the balloon left the tip alone

  // The click is queued for the window, so it is seen only after Pump. It arrives as the icon's
  // own callback message with the mouse message in lParam.
  ASSERT_TRUE(platform_testing::ClickTrayIcon(hwnd_, 15, WM_RBUTTONUP));
  Pump();
  ASSERT_FALSE(g_received.empty());
  EXPECT_EQ(g_received.back().message, 0x7E8u);
  EXPECT_EQ(g_received.back().lParam, WM_RBUTTONUP);

  // Registering the same text gives the same message number throughout the session, so this is the
  // number the restarted taskbar announces itself with.
  UINT taskbarCreated = RegisterWindowMessageA("TaskbarCreated");
  // Drops the icons at once, but the announcement is queued, so the program learns of the loss
  // only when it handles its messages.
  platform_testing::RestartTaskbar();
  EXPECT_TRUE(platform_testing::TrayIcons().empty());
  Pump();
  EXPECT_EQ(g_received.back().message, taskbarCreated);
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &nid));  // gone with the old taskbar: add it again
  EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
  EXPECT_TRUE(platform_testing::TrayIcons().empty());
}

TEST_F(Desktop, TrayIconOfADestroyedWindowCanOnlyBeDeleted) {
  NOTIFYICONDATAA nid{};
  nid.cbSize = sizeof(nid);
  nid.hWnd = hwnd_;
  nid.uID = 15;
  nid.uFlags = NIF_TIP;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &nid));
  // The icon outlives its window: it is still listed afterwards and can no longer be changed, only
  // deleted. Once deleted it cannot be added again for the dead window.
  ASSERT_TRUE(DestroyWindow(hwnd_));
  EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &nid));
  EXPECT_EQ(platform_testing::TrayIcons().size(), 1u);
  EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &nid));
  EXPECT_TRUE(platform_testing::TrayIcons().empty());
  EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &nid));
}

TEST_F(Desktop, PopupMenuAnswersTheChosenItemUnlessItIsGreyed) {
  HMENU menu = CreatePopupMenu();
  ASSERT_NE(menu, nullptr);
  AppendMenuA(menu, MF_STRING | MF_DISABLED | MF_GRAYED, 1002, "Start");
  AppendMenuA(menu, MF_STRING, 1003, "Stop");
  AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(menu, MF_STRING | MF_CHECKED, 1006, "Run at Windows startup");
  AppendMenuA(menu, MF_STRING, 1001, "Exit");
  // Returns the item's state before the change, which is checked because it was appended that way.
  EXPECT_EQ(CheckMenuItem(menu, 1006, MF_UNCHECKED), static_cast<DWORD>(MF_CHECKED));
  // The separator counts as an item, so positions in the list include it.
  EXPECT_EQ(GetMenuItemCount(menu), 5);

  HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(SetForegroundWindow(owner));
  // Choices are queued in advance because TrackPopupMenu does not return until the menu closes.
  // Each menu shown takes one: first 1001, then the greyed 1002, then nothing.
  platform_testing::ChooseMenuItem(1001);
  platform_testing::ChooseMenuItem(1002);  // greyed: the click does nothing
  // TPM_RETURNCMD makes the return value the chosen item's id, with 0 for no choice.
  UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN;
  EXPECT_EQ(TrackPopupMenu(menu, flags, 10, 20, 0, owner, nullptr), 1001);
  EXPECT_EQ(TrackPopupMenu(menu, flags, 10, 20, 0, owner, nullptr), 0);
  EXPECT_EQ(TrackPopupMenu(menu, flags, 10, 20, 0, owner, nullptr), 0);  // nothing chosen: dismissed
  auto shown = platform_testing::MenusShown();
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].items[0].text, "Start");
  EXPECT_TRUE(shown[0].items[0].flags & MF_GRAYED);
  // Position 3 is item 1006, counting the separator before it. It was added checked and cleared by
  // CheckMenuItem before the menu was shown.
  EXPECT_FALSE(shown[0].items[3].flags & MF_CHECKED);
  EXPECT_EQ(shown[0].x, 10);

  // Without TPM_RETURNCMD the choice comes as WM_COMMAND to the owner.
  platform_testing::ChooseMenuItem(1003);
  // The owner is now hwnd_, because its window procedure is the one that records messages. The
  // return value only says that the call worked.
  EXPECT_TRUE(TrackPopupMenuEx(menu, 0, 0, 0, hwnd_, nullptr));
  Pump();
  EXPECT_TRUE(Received(WM_COMMAND, 1003));
  EXPECT_TRUE(DestroyMenu(menu));
  // The handle is dead after the first DestroyMenu, so destroying it again or showing it must
  // fail.
  EXPECT_FALSE(DestroyMenu(menu));
  EXPECT_FALSE(TrackPopupMenu(menu, flags, 0, 0, 0, owner, nullptr));
  DestroyWindow(owner);
}

}  // namespace
