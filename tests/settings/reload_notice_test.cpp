// The settings-reload notice: the scene window behind the desktop icons, a top-level scene window,
// or every top-level window when there is none.
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <filesystem>
#include <string>

#include "ReloadNotice.h"
#include "settings_support.h"

namespace {

// Creates windows, or starts a program that does, then lets FindWallpaperWindow pick a target and
// NotifySceneProgram send the notice. Windows of this process are checked with TookNotice. The
// tests that start another process read what it wrote under root_ instead, so they poll with
// WaitFor before and after the notice. FindWallpaperWindow is also called directly, to tell a
// wrong choice of window apart from a notice that was not delivered.
const char kSceneClass[] = "Direct3D Window";

class ReloadNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = platform_testing::UseFreshRoot();
    // The tests create windows of this class in their own process, which needs it registered here;
    // DefWindowProcA is enough because the windows only have to exist and receive. The result is
    // ignored: SetUp runs for each test, and registering a class name that is already taken just
    // returns 0 and leaves the class usable.
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = kSceneClass;
    RegisterClassA(&wc);
  }
  void TearDown() override { platform_testing::ResetAll(); }
  std::string root_;
};

TEST_F(ReloadNotice, WallpaperBehindTheIconsGetsTheNotice) {
  // The wallpaper's place: the worker behind the icon view.
  SendMessageA(GetShellWindow(), 0x052C, 0, 0);
  const platform_testing::DesktopShellWindows shell = platform_testing::GetDesktopShellWindows();
  ASSERT_EQ(shell.workers.size(), 2u);
  HWND other = CreateWindowExA(0, "Static", "Some program", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                               nullptr, nullptr, nullptr);
  // A child of the second worker, so a search of top-level windows alone would miss it.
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
  // Both start at 1, so the zeros expected below must have been written by TookNotice and are not
  // leftovers.
  WPARAM wParam = 1;
  LPARAM lParam = 1;
  EXPECT_TRUE(TookNotice(wallpaper, &wParam, &lParam));
  EXPECT_EQ(wParam, 0u);
  EXPECT_EQ(lParam, 0);
  // With a scene window present the notice goes to it alone; an unrelated top-level window must
  // stay untouched.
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
  // Finding the scene window first must not cut the search short: the icon list is still reported.
  EXPECT_EQ(listView, platform_testing::GetDesktopShellWindows().listView);
  NotifySceneProgram();
  EXPECT_TRUE(TookNotice(screensaver));
  DestroyWindow(screensaver);
}

TEST_F(ReloadNotice, WithoutASceneWindowEveryTopLevelWindowIsTold) {
  HWND first = CreateWindowExA(0, "Static", "One", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr, nullptr,
                               nullptr, nullptr);
  // Created without WS_VISIBLE: a hidden top-level window has to be told as well.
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

TEST_F(ReloadNotice, WallpaperOfAnotherProcessBehindTheIconsGetsTheNotice) {
  // A program of another process with its scene window behind the icons; it logs what it gets.
  std::string command = std::string("\"") + WINDOW_PEER_PATH +
                        "\" \"Direct3D Window\" Wallpaper QuorvantixReloadSettingsMessage 1 embed";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // The command line parameter is a non-const pointer, so it gets the string's own writable
  // buffer.
  ASSERT_TRUE(
      CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  // A notice sent before the peer reports itself ready could find no scene window to go to.
  ASSERT_TRUE(WaitFor([&] { return !ReadText(root_ + "/peer_ready.txt").empty(); }));

  NotifySceneProgram();
  ASSERT_TRUE(WaitFor([&] { return !ReadText(root_ + "/peer_received.txt").empty(); }));
  EXPECT_EQ(ReadText(root_ + "/peer_received.txt"), "0 0 0\n");

  // 0xDEAD ends it.
  HWND programManager = nullptr, defView = nullptr, listView = nullptr, scene = nullptr;
  FindWallpaperWindow(&programManager, &defView, &listView, &scene);
  ASSERT_NE(scene, nullptr);
  DWORD owner = 0;
  GetWindowThreadProcessId(scene, &owner);
  EXPECT_EQ(owner, process.dwProcessId);
  // RegisterWindowMessageA gives the same number for the same string in each process, so the peer
  // recognises this as its reload message.
  PostMessageA(scene, RegisterWindowMessageA("QuorvantixReloadSettingsMessage"), 0xDEAD, 0);
  EXPECT_EQ(WaitForSingleObject(process.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
}

// Each search resumes one character after the last match, so overlapping matches count: "aa" in
// "aaa" is found at 0 and 1, giving 2.
size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST_F(ReloadNotice, SceneProgramRunningAsWallpaperReadsItsSettingsAgain) {
  // The build puts the scene program beside the module.
  const std::string program =
      std::filesystem::path(SETTINGS_PROGRAM).parent_path().string() + "/Vellin Garden 3D Screensaver.exe";
  const std::string log = root_ + "/windows/system32/Vellin Garden.log";
  std::string command = "\"" + program + "\" /w";
  STARTUPINFOA startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, root_.c_str(),
                             &startup, &process));
  HWND scene = nullptr;
  const bool embedded = WaitFor(
      [&] {
        HWND programManager = nullptr, defView = nullptr, listView = nullptr;
        FindWallpaperWindow(&programManager, &defView, &listView, &scene);
        // Started (the splash screen is gone), its window behind the icons, not at top level.
        return scene && !FindWindowA("Direct3D Window", nullptr) &&
               ReadText(log).find("Deleting splash screen") != std::string::npos;
      },
      90);
  // Plain checks and no early return in here: the program must reach TerminateProcess below even
  // when it never embedded itself.
  if (embedded) {
    DWORD owner = 0;
    GetWindowThreadProcessId(scene, &owner);
    EXPECT_EQ(owner, process.dwProcessId);
    // The program may have read its settings while starting, so the count before the notice is the
    // base, and exactly one more is expected.
    const size_t reads = Count(ReadText(log), "Reading m_Settings");
    NotifySceneProgram();
    EXPECT_TRUE(WaitFor([&] { return Count(ReadText(log), "Reading m_Settings") == reads + 1; }, 60))
        << ReadText(log);
  }
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 20000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Asserted last, once the process has ended and its handles are closed.
  ASSERT_TRUE(embedded) << ReadText(log);
}

}  // namespace
