/*
 * Tests the virtual desktop shell: the program manager, the icon view inside it and the worker
 * windows that message 0x052C asks for. The fixture gives each test a fresh root and resets the
 * platform afterwards, so each starts from a shell that has not been asked yet. The tests look
 * windows up by class name, send the request and look again, since the request rearranges the
 * window tree. One helper walks the top-level workers as a wallpaper program would, and another
 * reads the answer the shell leaves in a file under the root.
 */
#include <windows.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

class DesktopShell : public ::testing::Test {
 protected:
  void SetUp() override { root = platform_testing::UseFreshRoot(); }
  void TearDown() override { platform_testing::ResetAll(); }

  // The wallpaper host search of the scene program: the "WorkerW" after the one holding the icons.
  static HWND FindHostBehindIcons() {
    HWND worker = nullptr;
    // Each search starts after the worker found last, so the loop moves down the window order
    // instead of finding the same window again. With two workers, the first holding the icons, the
    // first pass already returns the second. The limit of ten ends the walk if the window list
    // keeps changing.
    for (int attempt = 0; attempt < 10; ++attempt) {
      worker = FindWindowExA(nullptr, worker, "WorkerW", nullptr);
      if (!worker) return nullptr;
      if (FindWindowExA(worker, nullptr, "SHELLDLL_DefView", nullptr))
        return FindWindowExA(nullptr, worker, "WorkerW", nullptr);
    }
    return nullptr;
  }
  // The shell's answer to the first worker request, shared by the root's processes.
  std::string SharedAnswer() const {
    // If the file does not exist, the read fails quietly and the word stays empty.
    std::ifstream in(root + "/runtime/shell/workers");
    std::string word;
    in >> word;
    return word;
  }
  std::string root;
};

TEST_F(DesktopShell, ProgramManagerHoldsTheIconViewUntilAskedForAWorker) {
  HWND progman = FindWindowA("Progman", "Program Manager");
  ASSERT_NE(progman, nullptr);
  EXPECT_EQ(GetShellWindow(), progman);
  HWND defView = FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr);
  ASSERT_NE(defView, nullptr);
  EXPECT_NE(FindWindowExA(defView, nullptr, "SysListView32", nullptr), nullptr);
  EXPECT_EQ(FindWindowA("WorkerW", nullptr), nullptr);
  EXPECT_EQ(FindHostBehindIcons(), nullptr);
  // Looking at the shell leaves nothing in the root.
  EXPECT_FALSE(std::filesystem::exists(root + "/runtime/shell"));
}

TEST_F(DesktopShell, SpawnRequestMakesAWorkerBehindTheIconsThatHostsTheWallpaper) {
  HWND progman = FindWindowA("Progman", "Program Manager");
  DWORD_PTR result = 1;
  EXPECT_TRUE(SendMessageTimeoutA(progman, 0x052C, 13, 0, SMTO_NORMAL, 1000, &result));
  EXPECT_TRUE(SendMessageTimeoutA(progman, 0x052C, 13, 1, SMTO_NORMAL, 1000, &result));
  HWND host = FindHostBehindIcons();
  ASSERT_NE(host, nullptr);
  auto shell = platform_testing::GetDesktopShellWindows();
  // Both requests are recorded, yet there are two workers in all: one that took over the icon view
  // and one left to host the wallpaper.
  ASSERT_EQ(shell.workers.size(), 2u);
  EXPECT_EQ(host, shell.workers[1]);
  EXPECT_EQ(GetParent(shell.defView), shell.workers[0]);
  EXPECT_EQ(shell.spawnRequests.size(), 2u);
  // GW_HWNDNEXT gives the window directly below, so the host sits just above the program manager.
  EXPECT_EQ(GetWindow(host, GW_HWNDNEXT), progman);
  EXPECT_EQ(SharedAnswer(), "workers");

  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = &DefWindowProcA;
  wc.lpszClassName = "Direct3D Window";
  RegisterClassExA(&wc);
  HWND wallpaper = CreateWindowExA(0, "Direct3D Window", "Garden", WS_CHILD | WS_VISIBLE, 0, 0, 1920, 1080,
                                   host, nullptr, nullptr, nullptr);
  ASSERT_NE(wallpaper, nullptr);
  EXPECT_EQ(GetParent(wallpaper), host);
  EXPECT_EQ(FindWindowExA(host, nullptr, "Direct3D Window", nullptr), wallpaper);
  EXPECT_TRUE(IsChild(host, wallpaper));
  EXPECT_TRUE(IsWindowVisible(wallpaper));
  EXPECT_EQ(GetForegroundWindow(), nullptr);  // children never take activation
}

TEST_F(DesktopShell, NewerShellsPutTheWorkerInsideTheProgramManagerBehindTheIconView) {
  auto machine = platform_testing::GetMachineDescription();
  // The build must be set before the request is sent, as it decides where the worker goes.
  machine.osBuild = 26100;
  platform_testing::SetMachineDescription(machine);
  HWND progman = FindWindowA("Progman", nullptr);
  SendMessageA(progman, 0x052C, 13, 0);
  // FindWindowA searches top-level windows alone, so null here shows that the worker is not on the
  // desktop; the child search below finds it.
  EXPECT_EQ(FindWindowA("WorkerW", nullptr), nullptr);
  HWND defView = FindWindowExA(progman, nullptr, "SHELLDLL_DefView", nullptr);
  ASSERT_NE(defView, nullptr);
  HWND worker = FindWindowExA(progman, nullptr, "WorkerW", nullptr);
  ASSERT_NE(worker, nullptr);
  EXPECT_EQ(GetWindow(defView, GW_HWNDNEXT), worker);

  HWND layered = CreateWindowExA(WS_EX_LAYERED, "Static", "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, progman,
                                 nullptr, nullptr, nullptr);
  EXPECT_TRUE(SetLayeredWindowAttributes(layered, 0, 255, LWA_ALPHA));
  // The second argument is the window to insert after, so the layered child lands directly below
  // the icon view, between it and the worker.
  EXPECT_TRUE(SetWindowPos(layered, defView, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE));
  EXPECT_EQ(GetWindow(defView, GW_HWNDNEXT), layered);
}

TEST_F(DesktopShell, ShellWindowsSurviveCloseRequests) {
  HWND progman = FindWindowA("Progman", nullptr);
  // The close is asked for both ways, through the message queue and straight to the window
  // procedure.
  PostMessageA(progman, WM_CLOSE, 0, 0);
  SendMessageA(progman, WM_CLOSE, 0, 0);
  EXPECT_TRUE(IsWindow(progman));
  EXPECT_FALSE(DestroyWindow(GetDesktopWindow()));
  EXPECT_FALSE(DestroyWindow(progman));
  EXPECT_TRUE(IsWindow(GetDesktopWindow()));
}

}  // namespace
