// Wallpaper copy mode: frames from the wallpaper target reach the desktop renderer (rows by the
// locked pitch, 4:2:2 words of known colours), the overlay is keyed on the desktop colour, and the
// desktop the user had comes back at the end, also after a crash.
#include <d3dx9shader.h>
#include <dwmapi.h>
#include <tlhelp32.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "CrashHandler.h"
#include "DesktopOutput.h"
#include "DesktopRenderer.h"
#include "ManagedTexture.h"
#include "SystemUtils.h"
#include "app_fixture.h"
#include "support/ddraw_double.h"
#include "support/renderer.h"
#include "screensaver_fixture.h"

extern char** environ;

using ddraw_double::Dd;
using platform_testing::DesktopSettings;

namespace {

const char kUserPicture[] = "C:\\Users\\me\\Pictures\\lake.jpg";
const COLORREF kUserColour = 0x336699;
const DWORD kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0xFF0000;

class CopyModeApp : public TestApp {
 public:
  using CD3DApplication::m_bColorKeyApplied;
  using CD3DApplication::m_bWallpaperMode;
  using CD3DApplication::m_bWallpaperReady;
  using CD3DApplication::m_pDesktopOutput;
  using CD3DApplication::m_pOverlayShader;
  using CD3DApplication::m_pOverlayTarget;
  using CD3DApplication::m_pWallpaperLockable;
  using CD3DApplication::m_pWallpaperTarget;
  using CD3DApplication::SetWallpaperRenderTarget;
};

std::string DesktopStyle() {
  std::string style;
  ReadRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", style, false);
  return style;
}

DWORD ParentProcessId() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32 entry = {};
  entry.dwSize = sizeof(entry);
  DWORD parent = 0;
  for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  return parent;
}

bool SavedCopyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Quorvantix\\Saved Desktop", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The user's desktop: a picture tiled ("WallpaperStyle" 10), a blue-grey background, composition on.
void SetUserDesktop() {
  DesktopSettings desktop;
  desktop.wallpaper = kUserPicture;
  desktop.backgroundColour = kUserColour;
  desktop.composition = true;
  platform_testing::SetDesktopSettings(desktop);
  WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "10", false);
}

// The desktop as the user had it, and no copy left.
void ExpectUsersDesktop() {
  const DesktopSettings desktop = platform_testing::GetDesktopSettings();
  EXPECT_EQ(desktop.wallpaper, kUserPicture);
  EXPECT_EQ(desktop.backgroundColour, kUserColour);
  EXPECT_TRUE(desktop.composition);
  EXPECT_EQ(DesktopStyle(), "10");
  EXPECT_FALSE(SavedCopyExists());
}

HRESULT WINAPI SwitchComposition(UINT action) { return DwmEnableComposition(action); }

class CopyModeTest : public AppFixture {
 protected:
  static const UINT kWidth = 6, kHeight = 4;

  void SetUp() override {
    SetUserDesktop();
    platform_testing::RegisterLibraryDouble("dwmapi.dll", {{"#102", &SwitchComposition}});
    // Rows of 24 bytes, locked with a pitch of 64.
    platform_testing::SetSystemMemoryRowAlignment(64);
    g_bFirstDesktopFrame = true;
    app.Enumerate();
    app.m_bWindowed = TRUE;
    app.CreateMainWindow();
    ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
    // A small desktop keeps the frames short.
    app.m_bWallpaperMode = true;
    app.m_d3dsdBackBuffer.Width = kWidth;
    app.m_d3dsdBackBuffer.Height = kHeight;
  }
  void TearDown() override {
    app.Cleanup3DEnvironment();
    platform_testing::RemoveLibraryDouble("ddraw.dll");
  }

  // Copy mode with the DirectDraw double; the overlay shader left out unless asked for.
  void StartCopyMode(bool bWithShader = false) {
    ddraw_double::Install();
    if (!bWithShader) platform_testing::FailNext("IDirect3DDevice9::CreatePixelShader", 1, E_FAIL);
    ASSERT_EQ(app.InitWallpaperTarget(), S_OK);
    ASSERT_TRUE(app.m_pDesktopOutput->IsEnabled());
    app.m_pDesktopOutput->SetBackgroundWallpaper();
    app.SetWallpaperRenderTarget();  // as each frame of the main loop does
  }

  // Paints the wallpaper target: each row a list of pixel-pair colours.
  void Paint(const std::vector<std::vector<DWORD>>& rows) {
    app.SetWallpaperRenderTarget();
    for (UINT y = 0; y < rows.size(); ++y)
      for (UINT pair = 0; pair < rows[y].size(); ++pair) {
        const D3DRECT rect = {static_cast<LONG>(pair * 2), static_cast<LONG>(y), static_cast<LONG>(pair * 2 + 2),
                              static_cast<LONG>(y + 1)};
        app.m_pd3dDevice->Clear(1, &rect, D3DCLEAR_TARGET, 0xFF000000 | rows[y][pair], 1.0f, 0);
      }
  }

  // The word the overlay shows for pixel pair `pair` of row y, in memory order.
  static std::vector<int> Shown(UINT pair, UINT y) {
    const BYTE* w = Dd().overlay->Word(pair * 2, y);
    return {w[0], w[1], w[2], w[3]};
  }

  CopyModeApp app;
};

TEST_F(CopyModeTest, FramesReachTheOverlayRowByRowAsUyvyOfKnownColours) {
  StartCopyMode();
  D3DLOCKED_RECT locked = {};
  ASSERT_EQ(app.m_pWallpaperLockable->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
  app.m_pWallpaperLockable->UnlockRect(0);
  ASSERT_GT(locked.Pitch, static_cast<INT>(kWidth * 4));  // the fault this guards: rows at W x 4

  Paint({{kBlack, kWhite, kRed}, {kWhite, kRed, kBlack}, {kRed, kBlack, kWhite}, {kBlack, kBlack, kRed}});
  EXPECT_EQ(app.RenderToDesktop(), S_OK);

  // U Y0 V Y1: black 128 16 128 16, white 129 233 129 233, red 91 79 239 79.
  const std::vector<int> black = {128, 16, 128, 16}, white = {129, 233, 129, 233}, red = {91, 79, 239, 79};
  const std::vector<std::vector<std::vector<int>>> expected = {
      {black, white, red}, {white, red, black}, {red, black, white}, {black, black, red}};
  for (UINT y = 0; y < kHeight; ++y)
    for (UINT pair = 0; pair < 3; ++pair) EXPECT_EQ(Shown(pair, y), expected[y][pair]) << "row " << y << " pair " << pair;
  EXPECT_EQ(Dd().flips, 1);
  EXPECT_EQ(Dd().overlay->format.dwFourCC, MAKEFOURCC('U', 'Y', 'V', 'Y'));
}

TEST_F(CopyModeTest, WithOnlyYuy2TheWordsAreLumaFirst) {
  ddraw_double::Install();
  Dd().fourCCs = {MAKEFOURCC('Y', 'U', 'Y', '2')};
  platform_testing::FailNext("IDirect3DDevice9::CreatePixelShader", 1, E_FAIL);
  ASSERT_EQ(app.InitWallpaperTarget(), S_OK);
  Paint({{kRed, kWhite, kBlack}, {kRed, kWhite, kBlack}, {kRed, kWhite, kBlack}, {kRed, kWhite, kBlack}});
  app.RenderToDesktop();
  EXPECT_EQ(Shown(0, 3), (std::vector<int>{79, 91, 79, 239}));
  EXPECT_EQ(Shown(1, 3), (std::vector<int>{233, 129, 233, 129}));
}

TEST_F(CopyModeTest, OverlayIsShownKeyedWithTheSecondFrameAndTheDesktopTakesTheKey) {
  StartCopyMode();
  EXPECT_EQ(platform_testing::GetDesktopSettings().wallpaper, app.m_pDesktopOutput->m_strKeyPicture);
  EXPECT_EQ(DesktopStyle(), "2");
  EXPECT_FALSE(platform_testing::GetDesktopSettings().composition);

  Paint({{kWhite, kWhite, kWhite}});
  app.RenderToDesktop();
  EXPECT_EQ(Dd().flips, 1);  // written before it is shown
  EXPECT_TRUE(Dd().updates.empty());
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), kUserColour);

  app.RenderToDesktop();
  ASSERT_EQ(Dd().updates.size(), 1u);
  const ddraw_double::OverlayUpdate& shown = Dd().updates[0];
  EXPECT_EQ(shown.source.right, static_cast<LONG>(kWidth));
  EXPECT_EQ(shown.source.bottom, static_cast<LONG>(kHeight));
  EXPECT_TRUE(shown.destIsPrimary);
  EXPECT_FALSE(shown.destRectGiven);  // the whole screen
  EXPECT_EQ(shown.flags, 0x4800u);
  EXPECT_EQ(shown.fxSize, 56u);
  EXPECT_EQ(shown.keyLow, 0x100010u);
  EXPECT_EQ(shown.keyHigh, 0x100010u);
  EXPECT_EQ(GetSysColor(COLOR_BACKGROUND), 0x100010u);

  app.RenderToDesktop();
  EXPECT_EQ(Dd().updates.size(), 1u);
}

TEST_F(CopyModeTest, LostSurfacesAreRestoredAndTheOverlayShownAgainWithTheLastKey) {
  StartCopyMode();
  app.RenderToDesktop();
  app.RenderToDesktop();
  ASSERT_EQ(Dd().updates.size(), 1u);
  Dd().primary->lost = true;
  Dd().overlay->back->lost = true;
  app.RenderToDesktop();
  EXPECT_EQ(Dd().primary->restores, 1);
  EXPECT_EQ(Dd().overlay->back->restores + Dd().overlay->restores, 1);
  ASSERT_EQ(Dd().updates.size(), 2u);
  EXPECT_EQ(Dd().updates[1].keyLow, 0x100010u);
  EXPECT_EQ(Dd().flips, 3);
}

TEST_F(CopyModeTest, OverlayShaderConvertsOnTheCardAndTheRendererOnlyPacks) {
  StartCopyMode(true);
  ASSERT_NE(app.m_pOverlayShader, nullptr);
  IDirect3DSurface9* overlay = nullptr;
  ASSERT_EQ(app.m_pOverlayTarget->GetTexture()->GetSurfaceLevel(0, &overlay), S_OK);
  Paint({{kRed, kRed, kRed}});
  platform_testing::Journal journal(app.m_pd3dDevice);
  journal.Clear();

  app.RenderToDesktop();

  ASSERT_EQ(journal.Draws().size(), 1u);
  const platform_testing::DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.pixelShader, app.m_pOverlayShader);
  EXPECT_EQ(draw.textures[0], app.m_pWallpaperTarget->GetTexture());
  EXPECT_EQ(draw.renderTargets[0], overlay);
  // The shader's studio-range conversion of red: Y = 0.257 + 0.062, V = 0.439 + 0.5, U = 0.5 - 0.148.
  const bool drawn = platform_testing::DeviceDraws(app.m_pd3dDevice);
  if (drawn) {
    EXPECT_EQ(Shown(0, 0), (std::vector<int>{90, 81, 239, 81}));
  }
  // The scene's target and shader are back for the next frame.
  IDirect3DSurface9* target = nullptr;
  app.m_pd3dDevice->GetRenderTarget(0, &target);
  IDirect3DSurface9* wallpaper = nullptr;
  app.m_pWallpaperTarget->GetTexture()->GetSurfaceLevel(0, &wallpaper);
  EXPECT_EQ(target, wallpaper);
  IDirect3DPixelShader9* shader = nullptr;
  app.m_pd3dDevice->GetPixelShader(&shader);
  EXPECT_EQ(shader, nullptr);
  for (IUnknown* p : {static_cast<IUnknown*>(target), static_cast<IUnknown*>(wallpaper),
                      static_cast<IUnknown*>(overlay), static_cast<IUnknown*>(shader)})
    if (p) p->Release();
  SKIP_UNLESS_DRAWN(drawn);  // the converted pixels went unchecked
}

TEST_F(CopyModeTest, TwoRenderErrorsWriteOnlyTheFirst) {
  StartCopyMode();
  app.m_pDesktopOutput->m_bEnabled = false;
  EXPECT_EQ(app.RenderToDesktop(), E_FAIL);
  EXPECT_EQ(app.RenderToDesktop(), E_FAIL);
  int lines = 0;
  for (const std::string& line : LogLines())
    lines += line == "Wallpaper render error: render to desktop is not initialized.";
  EXPECT_EQ(lines, 1);
}

TEST_F(CopyModeTest, WithoutOverlaysTheGdiRendererDrawsBehindTheIcons) {
  ASSERT_EQ(app.InitWallpaperTarget(), S_OK);
  // The system's DirectDraw loads but has no overlay hardware.
  EXPECT_TRUE(HasLine("Direct draw initialized correctly."));
  EXPECT_TRUE(HasLine("Bad overlay caps."));
  EXPECT_TRUE(HasLine("Overlay.Enabled (false)."));
  EXPECT_TRUE(HasLine("Failed to initialize RenderToDesktop object: E_FAIL"));
  ASSERT_NE(app.m_pDesktopOutput->m_pBitBltRenderer, nullptr);
  EXPECT_EQ(app.m_pOverlayShader, nullptr);  // YUV is for the overlay only

  // The icon list shows the desktop colour with one icon at (1, 1).
  const HWND list = platform_testing::GetDesktopShellWindows().listView;
  HDC dc = GetDC(list);
  RECT all = {0, 0, 100, 100}, icon = {1, 1, 2, 2};
  HBRUSH key = CreateSolidBrush(0x100010), iconColour = CreateSolidBrush(0x00FF00);
  FillRect(dc, &all, key);
  FillRect(dc, &icon, iconColour);
  ReleaseDC(list, dc);
  DeleteObject(key);
  DeleteObject(iconColour);

  Paint({{kRed, kRed, kRed}, {kRed, kRed, kRed}, {kWhite, kWhite, kWhite}, {kWhite, kWhite, kWhite}});
  app.RenderToDesktop();
  const platform_testing::WindowSurface surface = platform_testing::GetWindowSurface(list);
  auto at = [&](int x, int y) { return surface.pixels[static_cast<size_t>(y) * surface.width + x] & 0xFFFFFF; };
  EXPECT_EQ(at(0, 0), kRed);
  EXPECT_EQ(at(1, 1), 0x00FF00u);
  EXPECT_EQ(at(5, 3), kWhite);
}

// ---- the desktop given back ----

TEST_F(CopyModeTest, EndOfCopyModeGivesTheUsersDesktopBack) {
  StartCopyMode();
  app.RenderToDesktop();
  app.RenderToDesktop();
  ASSERT_TRUE(SavedCopyExists());

  app.Cleanup3DEnvironment();
  ExpectUsersDesktop();
}

TEST_F(CopyModeTest, WhatTheUserChoseMeanwhileStays) {
  struct Case {
    const char* name;
    bool newPicture, newColour;
  };
  for (const Case& c : {Case{"picture", true, false}, Case{"colour", false, true}}) {
    SetUserDesktop();
    StartCopyMode();
    app.RenderToDesktop();
    app.RenderToDesktop();
    if (c.newPicture) {
      SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>("C:\\new.jpg"), SPIF_SENDCHANGE);
      WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "6", false);
    }
    const INT element = COLOR_BACKGROUND;
    const COLORREF green = 0x00AA00;
    if (c.newColour) SetSysColors(1, &element, &green);

    app.RestoreWallpaperDesktop();

    const DesktopSettings desktop = platform_testing::GetDesktopSettings();
    EXPECT_EQ(desktop.wallpaper, c.newPicture ? "C:\\new.jpg" : kUserPicture) << c.name;
    EXPECT_EQ(desktop.backgroundColour, c.newColour ? green : kUserColour) << c.name;
    EXPECT_EQ(DesktopStyle(), c.newPicture ? "6" : "10") << c.name;
  }
}

TEST_F(CopyModeTest, CompositionComesBackOnEvenWhenItWasOffBefore) {
  DesktopSettings desktop = platform_testing::GetDesktopSettings();
  desktop.composition = false;
  platform_testing::SetDesktopSettings(desktop);
  StartCopyMode();
  app.Cleanup3DEnvironment();
  EXPECT_TRUE(platform_testing::GetDesktopSettings().composition);
}

TEST_F(CopyModeTest, FailedSetUpLeavesTheDesktopAsItWas) {
  // No DirectDraw and no icon list to draw into: nothing can show the frames.
  const HWND list = platform_testing::GetDesktopShellWindows().listView;
  SetWindowPos(list, nullptr, 0, 0, 2, 2, SWP_NOZORDER | SWP_NOMOVE);
  EXPECT_EQ(app.InitWallpaperTarget(), E_FAIL);
  EXPECT_FALSE(app.m_bWallpaperReady);
  const DesktopSettings desktop = platform_testing::GetDesktopSettings();
  EXPECT_TRUE(desktop.composition);
  EXPECT_EQ(desktop.wallpaper, kUserPicture);
  EXPECT_FALSE(SavedCopyExists());
}

TEST_F(CopyModeTest, NextStartRepairsWhatADeadInstanceLeftBeforeSavingAgain) {
  StartCopyMode();
  app.RenderToDesktop();
  app.RenderToDesktop();
  // The instance dies: its copy names a process that no longer runs.
  WriteRegistryString(HKEY_CURRENT_USER, "Software\\Quorvantix\\Saved Desktop", "Owner", "999999", false);
  delete app.m_pDesktopOutput;  // gone without a word
  app.m_pDesktopOutput = nullptr;

  ASSERT_EQ(app.InitWallpaperTarget(), S_OK);
  EXPECT_EQ(app.m_pDesktopOutput->m_strSavedWallpaper, kUserPicture);
  EXPECT_EQ(app.m_pDesktopOutput->m_SavedBackground, kUserColour);
  EXPECT_EQ(app.m_pDesktopOutput->m_strSavedStyle, "10");
}

TEST_F(CopyModeTest, ACopyOfAnotherRunningInstanceIsLeftAlone) {
  StartCopyMode();
  app.RenderToDesktop();
  app.RenderToDesktop();
  WriteRegistryString(HKEY_CURRENT_USER, "Software\\Quorvantix\\Saved Desktop", "Owner",
                      std::to_string(ParentProcessId()), false);
  EXPECT_FALSE(DesktopOutput::RepairSavedDesktop());
  DesktopOutput::RestoreDesktopAfterCrash();
  EXPECT_EQ(platform_testing::GetDesktopSettings().wallpaper, app.m_pDesktopOutput->m_strKeyPicture);
  EXPECT_TRUE(SavedCopyExists());
}

// ---- a wallpaper that crashes or dies in copy mode (a child process) ----

class CopyModeCrashTest : public AppFixture {
 protected:
  CopyModeCrashTest() {
    SetUserDesktop();
    // Copy mode is chosen when composition is off at start.
    DesktopSettings desktop = platform_testing::GetDesktopSettings();
    desktop.composition = false;
    platform_testing::SetDesktopSettings(desktop);
  }

  static int RunChild(const std::string& mode) { return RunHelperProgram(COPY_CHILD_PATH, mode, 60000); }
};

TEST_F(CopyModeCrashTest, CrashInCopyModeGivesTheDesktopBack) {
  // A report was offered today already: the crash path ends the process at once.
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Test 3D Screensaver", "LastErrorReportTime",
                      TodayReportDateText(), true);
  EXPECT_EQ(RunChild("crash"), 1);
  ExpectUsersDesktop();
}

TEST_F(CopyModeCrashTest, CrashInsideTheLogEndsAndGivesTheDesktopBack) {
  // The crash path switches composition on; the window's answer to that logs, and the log's locks
  // are held by the crashed thread: the crash path must not wait for the window.
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Test 3D Screensaver", "LastErrorReportTime",
                      TodayReportDateText(), true);
  EXPECT_EQ(RunChild("crash-in-log"), 1);
  ExpectUsersDesktop();
}

TEST_F(CopyModeCrashTest, CrashWithNothingToSendTheReportKeepsIt) {
  EXPECT_EQ(RunChild("crash"), 1);
  ExpectUsersDesktop();
  std::ifstream file(std::string(getenv("VELLIN_ROOT")) + "/windows/system32/Test.log", std::ios::binary);
  const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("Error report: no mail server is configured to send it; the report is kept with its "
                     "minidump"),
            std::string::npos)
      << log;
}

TEST_F(CopyModeCrashTest, TerminateSignalEndsTheSessionWithTheDesktopGivenBack) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    SetUserDesktop();
    DesktopSettings desktop = platform_testing::GetDesktopSettings();
    desktop.composition = false;
    platform_testing::SetDesktopSettings(desktop);
    std::string program = COPY_CHILD_PATH, mode = "wait";
    char* argv[] = {program.data(), mode.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
    // Running once the key picture is up.
    bool keyed = false;
    for (int i = 0; i < 6000 && !keyed; ++i) {
      keyed = platform_testing::GetDesktopSettings().wallpaper.find("Background.bmp") != std::string::npos;
      if (!keyed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(keyed);
    // The layer's runtime entries of the process go with it, as at a normal exit.
    const std::string entries = std::string(getenv("VELLIN_ROOT")) + "/runtime/windows/" + std::to_string(pid);
    EXPECT_EQ(access((entries + ".windows").c_str(), F_OK), 0);
    EXPECT_EQ(access((entries + ".sock").c_str(), F_OK), 0);
    kill(pid, signal);
    int status = 0, ended = 0;
    for (int i = 0; i < 6000 && ended != pid; ++i) {
      ended = waitpid(pid, &status, WNOHANG);
      if (ended != pid) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended != pid) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      FAIL() << "the wallpaper did not end";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    ExpectUsersDesktop();
    EXPECT_NE(access((entries + ".windows").c_str(), F_OK), 0);
    EXPECT_NE(access((entries + ".sock").c_str(), F_OK), 0);
  }
}

TEST_F(CopyModeCrashTest, NextStartRepairsTheDesktopOfAWallpaperThatDied) {
  ASSERT_EQ(RunChild("die"), 7);
  const DesktopSettings left = platform_testing::GetDesktopSettings();
  EXPECT_NE(left.wallpaper.find("Background.bmp"), std::string::npos);
  EXPECT_EQ(left.backgroundColour, 0x100010u);
  EXPECT_FALSE(left.composition);
  EXPECT_EQ(DesktopStyle(), "2");
  ASSERT_TRUE(SavedCopyExists());

  EXPECT_EQ(RunChild("start"), 40);
  ExpectUsersDesktop();
}

// ---- stop and start of a copy-mode wallpaper ----

class CopyWallpaperApp : public TestScreensaverApp {
 public:
  CopyWallpaperApp() : TestScreensaverApp("/w") {}
  using CScreensaverApp::m_bEmbedded;
  using CScreensaverApp::m_pDesktopOutput;
};

class CopyModeWallpaper : public ScreensaverCreateFixture {
 protected:
  // The user's desktop with composition off, so the wallpaper takes copy mode; DirectDraw there.
  CopyModeWallpaper() {
    g_bFirstDesktopFrame = true;
    SetUserDesktop();
    DesktopSettings desktop = platform_testing::GetDesktopSettings();
    desktop.composition = false;
    platform_testing::SetDesktopSettings(desktop);
    platform_testing::RegisterLibraryDouble("dwmapi.dll", {{"#102", &SwitchComposition}});
    ddraw_double::Install();
  }
  ~CopyModeWallpaper() override { platform_testing::RemoveLibraryDouble("ddraw.dll"); }
};

// Loading puts the key picture up and then fails, as when the program is closed while it loads.
class FailingLoadApp : public CopyWallpaperApp {
 public:
  HRESULT InitDeviceObjects() override {
    m_pDesktopOutput->SetBackgroundWallpaper();
    return E_FAIL;
  }
};

TEST_F(CopyModeWallpaper, FailedLoadingEndsTheProcessWithTheDesktopGivenBack) {
  // A report was offered today already: the crash callback ends the process at once.
  WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Test 3D Screensaver", "LastErrorReportTime",
                      TodayReportDateText(), true);
  platform_testing::InterceptExitProcess();
  FailingLoadApp app;
  EXPECT_THROW(app.Create(nullptr), platform_testing::ExitProcessCalled);
  ExpectUsersDesktop();
}

// The program is closed while it loads: the close request ends the process at once.
class ClosedWhileLoadingApp : public CopyWallpaperApp {
 public:
  HRESULT LoadScene() override {
    PostMessageA(m_hWnd, WM_CLOSE, 0, 0);
    OnLoadingProgress(0, 2);
    return S_OK;
  }
};

TEST_F(CopyModeWallpaper, CloseWhileLoadingEndsTheProcessWithTheDesktopGivenBack) {
  platform_testing::InterceptExitProcess();
  ClosedWhileLoadingApp app;
  try {
    app.Create(nullptr);
    ADD_FAILURE() << "the process did not end";
  } catch (const platform_testing::ExitProcessCalled& exit) {
    EXPECT_EQ(exit.exitCode, 0u);
  }
  ExpectUsersDesktop();
}

TEST_F(CopyModeWallpaper, PictureChosenWhileStoppedIsKept) {
  CopyWallpaperApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  app.m_pDesktopOutput->ApplyColorKey();
  app.StopWallpaper();
  ExpectUsersDesktop();
  // The user picks another picture and style while the wallpaper stands still.
  const char kNewPicture[] = "C:\\Users\\me\\Pictures\\hills.jpg";
  SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(kNewPicture), SPIF_SENDCHANGE);
  WriteRegistryString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "6", false);

  app.StartWallpaper();
  EXPECT_EQ(platform_testing::GetDesktopSettings().wallpaper, app.m_pDesktopOutput->m_strKeyPicture);
  app.Cleanup3DEnvironment();
  const DesktopSettings desktop = platform_testing::GetDesktopSettings();
  EXPECT_EQ(desktop.wallpaper, kNewPicture);
  EXPECT_EQ(desktop.backgroundColour, kUserColour);
  EXPECT_TRUE(desktop.composition);
  EXPECT_EQ(DesktopStyle(), "6");
}

TEST_F(CopyModeWallpaper, StopGivesTheDesktopBackAndStartKeysItAgain) {
  CopyWallpaperApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  ASSERT_FALSE(app.m_bEmbedded);
  ASSERT_TRUE(app.m_pDesktopOutput && app.m_pDesktopOutput->IsEnabled());
  // The device objects' set-up puts the key picture up; the second frame applies the key.
  EXPECT_EQ(platform_testing::GetDesktopSettings().wallpaper, app.m_pDesktopOutput->m_strKeyPicture);
  EXPECT_EQ(DesktopStyle(), "2");
  app.m_pDesktopOutput->ApplyColorKey();

  app.StopWallpaper();
  ExpectUsersDesktop();

  app.StartWallpaper();
  const DesktopSettings desktop = platform_testing::GetDesktopSettings();
  EXPECT_EQ(desktop.wallpaper, app.m_pDesktopOutput->m_strKeyPicture);
  EXPECT_EQ(desktop.backgroundColour, 0x100010u);
  EXPECT_FALSE(desktop.composition);
  EXPECT_EQ(DesktopStyle(), "2");
  EXPECT_EQ(Dd().updates.size(), 2u);
  EXPECT_TRUE(SavedCopyExists());

  app.Cleanup3DEnvironment();
  ExpectUsersDesktop();
}

TEST_F(CopyModeWallpaper, ShellRestartBringsTheIconBack) {
  CopyWallpaperApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  ASSERT_EQ(platform_testing::TrayIcons().size(), 1u);
  platform_testing::RestartTaskbar();
  ASSERT_TRUE(platform_testing::TrayIcons().empty());
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  const auto icons = platform_testing::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].hwnd, app.m_hWnd);
  app.Cleanup3DEnvironment();
}

TEST_F(CopyModeWallpaper, ItsOwnCompositionSwitchDoesNotStopIt) {
  CopyWallpaperApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
  ASSERT_TRUE(app.m_pDesktopOutput && app.m_pDesktopOutput->IsEnabled());

  // Stopping switches composition on, starting off again: both reach the window.
  app.StopWallpaper();
  app.StartWallpaper();
  EXPECT_TRUE(app.m_bActive);
  EXPECT_EQ(platform_testing::GetDesktopSettings().wallpaper, app.m_pDesktopOutput->m_strKeyPicture);
  EXPECT_FALSE(HasLine("WM_DWMCOMPOSITIONCHANGED")) << LogText();

  // The user switching composition on under the running copy stops it and gives the desktop back.
  DwmEnableComposition(DWM_EC_ENABLECOMPOSITION);
  EXPECT_FALSE(app.m_bActive);
  EXPECT_TRUE(HasLine("WM_DWMCOMPOSITIONCHANGED")) << LogText();
  ExpectUsersDesktop();

  app.Cleanup3DEnvironment();
}

}  // namespace
