// The settings-reload notice: the scene window behind the desktop icons, a top-level scene window,
// or every top-level window when there is none.
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include "ReloadNotice.h"

namespace {

const char kSceneClass[] = "Direct3D Window";

// The reload message waiting for this window, with its parameters; false when none came.
bool TookNotice(HWND window, WPARAM* wParam = nullptr, LPARAM* lParam = nullptr) {
  const UINT message = RegisterWindowMessageA("QuorvantixReloadSettingsMessage");
  MSG msg;
  if (!PeekMessageA(&msg, window, message, message, PM_REMOVE)) return false;
  if (wParam) *wParam = msg.wParam;
  if (lParam) *lParam = msg.lParam;
  return true;
}

class ReloadNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = kSceneClass;
    RegisterClassA(&wc);
  }
  void TearDown() override { platform_testing::ResetAll(); }
};

TEST_F(ReloadNotice, WallpaperBehindTheIconsGetsTheNotice) {
  // The wallpaper's place: the worker behind the icon view.
  SendMessageA(GetShellWindow(), 0x052C, 0, 0);
  const platform_testing::DesktopShellWindows shell = platform_testing::GetDesktopShellWindows();
  ASSERT_EQ(shell.workers.size(), 2u);
  HWND other = CreateWindowExA(0, "Static", "Some program", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                               nullptr, nullptr, nullptr);
  HWND wallpaper = CreateWindowExA(0, kSceneClass, "Wallpaper", WS_CHILD | WS_VISIBLE, 0, 0, 1920, 1080,
                                   shell.workers[1], nullptr, nullptr, nullptr);
  ASSERT_NE(wallpaper, nullptr);

  HWND programManager = nullptr, defView = nullptr, listView = nullptr, scene = nullptr;
  FindWallpaperWindow(&programManager, &defView, &listView, &scene);
  EXPECT_EQ(programManager, shell.progman);
  EXPECT_EQ(defView, shell.defView);
  EXPECT_EQ(listView, shell.listView);
  EXPECT_EQ(scene, wallpaper);

  NotifySceneProgram();
  WPARAM wParam = 1;
  LPARAM lParam = 1;
  EXPECT_TRUE(TookNotice(wallpaper, &wParam, &lParam));
  EXPECT_EQ(wParam, 0u);
  EXPECT_EQ(lParam, 0);
  EXPECT_FALSE(TookNotice(other));
  DestroyWindow(wallpaper);
  DestroyWindow(other);
}

TEST_F(ReloadNotice, TopLevelSceneWindowFoundBeforeTheIconsIsTheTarget) {
  HWND screensaver = CreateWindowExA(WS_EX_TOPMOST, kSceneClass, "Screensaver", WS_POPUP | WS_VISIBLE, 0, 0,
                                     1920, 1080, nullptr, nullptr, nullptr, nullptr);
  HWND programManager = nullptr, defView = nullptr, listView = nullptr, scene = nullptr;
  FindWallpaperWindow(&programManager, &defView, &listView, &scene);
  EXPECT_EQ(scene, screensaver);
  EXPECT_EQ(listView, platform_testing::GetDesktopShellWindows().listView);
  NotifySceneProgram();
  EXPECT_TRUE(TookNotice(screensaver));
  DestroyWindow(screensaver);
}

TEST_F(ReloadNotice, WithoutASceneWindowEveryTopLevelWindowIsTold) {
  HWND first = CreateWindowExA(0, "Static", "One", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               nullptr, nullptr);
  HWND second =
      CreateWindowExA(0, "Static", "Two", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND programManager = nullptr, defView = nullptr, listView = nullptr, scene = nullptr;
  FindWallpaperWindow(&programManager, &defView, &listView, &scene);
  EXPECT_EQ(scene, nullptr);
  NotifySceneProgram();
  WPARAM wParam = 1;
  LPARAM lParam = 1;
  EXPECT_TRUE(TookNotice(first, &wParam, &lParam));
  EXPECT_EQ(wParam, 0u);
  EXPECT_EQ(lParam, 0);
  EXPECT_TRUE(TookNotice(second));
  DestroyWindow(first);
  DestroyWindow(second);
}

}  // namespace
