// The screensaver layer's construction and start-up.
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <fstream>
#include <string>

#include "CrashHandler.h"
#include "ScreensaverAppInclude.h"
#include "SystemUtils.h"
#include "app_fixture.h"
#include "screensaver_fixture.h"

namespace {

// Writes one value under the program's root key. The ASSERT returns only from this helper, so a
// failed write is reported but the calling test carries on.
void StoreRoot(const char* name, const char* text) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix", name, text, true), S_OK);
}

void StoreProduct(const char* name, const char* text) {
  ASSERT_EQ(
      WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Test 3D Screensaver", name, text, true),
      S_OK);
}

// Adds nothing to the shared fixture; it only gives these tests their own suite name.
class ScreensaverStartup : public ScreensaverCreateFixture {};

// The switches are read while the object is constructed, so each case stores its registry value
// first and then builds a fresh temporary application.
TEST_F(ScreensaverStartup, CommandLineAndRegistrySwitches) {
  // The switch is found as a piece of text anywhere in the command line and in lower case only:
  // "-x/wide" contains "/w" and counts, "/W" does not.
  const struct {
    const char* cmdLine;
    bool wallpaper;
  } lines[] = {{"/w", true}, {"/W", false}, {"-x/wide", true}, {"/s", false}};
  for (const auto& l : lines)
    EXPECT_EQ(TestScreensaverApp(l.cmdLine).m_bWallpaperMode, l.wallpaper) << l.cmdLine;

  TestScreensaverApp wallpaper("/w");
  EXPECT_EQ(wallpaper.m_fFPSLimit, 25.0f);
  EXPECT_EQ(wallpaper.m_dwCreationWidth, static_cast<DWORD>(GetSystemMetrics(SM_CXSCREEN)));

  // Just the exact text "1" allows the key. A trailing blank, as in "1 ", or a word such as "true"
  // leaves it disabled.
  const struct {
    const char* showFps;
    bool noKey;
  } fps[] = {{"1", false}, {"1 ", true}, {"true", true}, {"0", true}};
  for (const auto& f : fps) {
    StoreRoot("EnableShowFPS", f.showFps);
    EXPECT_EQ(TestScreensaverApp().m_bNoShowFPSKey, f.noKey) << f.showFps;
  }
  EXPECT_TRUE(TestScreensaverApp("/w").m_bNoShowFPSKey);  // never in wallpaper mode

  StoreRoot("EnableVSync", "0");
  EXPECT_FALSE(TestScreensaverApp().m_bVSync);
  StoreRoot("EnableVSync", "1");
  EXPECT_TRUE(TestScreensaverApp().m_bVSync);
}

TEST_F(ScreensaverStartup, CreateTakesTheInstanceLogsAndCopiesTheSettingsInOrder) {
  // The number before the colon is the stored kind, 2 for an integer and 3 for a text. "2: 1"
  // therefore selects adapter 1, while "3: 1" leaves DisableMonitorSleep off.
  StoreProduct("CurMonitor", "2: 1");
  StoreProduct("EnableMultiMonitorMode", "2: 0");
  StoreProduct("DisableMonitorSleep", "3: 1");  // text does not count
  StoreProduct("AppPath", "C:\\Apps\\Test");
  // A second adapter with its monitor, so that the chosen monitor exists.
  platform_testing::DisplayConfiguration display;
  // The default configuration already holds one adapter, so the added one gets index 1, the index
  // that CurMonitor names. Its monitor begins at x = 1920, has its own device name and is not the
  // primary one.
  display.adapters.push_back(platform_testing::VirtualAdapter{});
  display.adapters[1].monitors[0].left = 1920;
  display.adapters[1].monitors[0].deviceName = "\\\\.\\DISPLAY2";
  display.adapters[1].monitors[0].primary = false;
  platform_testing::SetDisplayConfiguration(display);
  // An out-of-range testing-mode switch is refused before the log is open; its line still reaches
  // the log's file.
  TestScreensaverApp app("/TESTINGMODE=99999999999,2,2");
  ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();

  // Opening a named mutex succeeds only while it exists, so a handle here proves that Create took
  // the instance. The handle is closed again because an open one would keep the name alive after
  // the application has gone.
  HANDLE mutex = OpenMutexA(SYNCHRONIZE, FALSE, CScreensaverApp::kScreensaverMutex);
  EXPECT_NE(mutex, nullptr);
  if (mutex) CloseHandle(mutex);
  EXPECT_EQ(app.m_dwAdapter, 1u);
  EXPECT_FALSE(app.m_bMultiMonitor);
  EXPECT_TRUE(app.m_bShowBlackScreens);
  EXPECT_FALSE(app.m_bDisableMonitorSleep);
  EXPECT_EQ(app.m_uReloadSettingsMessage, RegisterWindowMessageA("QuorvantixReloadSettingsMessage"));
  ASSERT_NE(app.m_strWindowTitle, nullptr);
  // Looking backwards from position 0 can match only at the start, so this is a prefix test; what
  // follows "(c) " is left open.
  EXPECT_EQ(std::string(app.m_strWindowTitle).rfind("Test 3D Screensaver (c) ", 0), 0u);

  // The log's start-up lines, in order.
  const std::vector<std::string> lines = LogLines();
  std::vector<std::string> expected = {
      "Architecture: x86", "Build Hash: ", "Installation directory: C:\\Apps\\Test", "Reading m_Settings"};
  size_t at = 0;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("Test 3D Screensaver ", 0), 0u) << lines[0];
  // The index moves on only when a line equals the next expected one, so other lines may stand
  // between them but the order must hold. If "Reading m_Settings" came straight after the
  // architecture line, it would be passed over and the index would end at 3 instead of 4.
  for (const std::string& line : lines)
    if (at < expected.size() && line == expected[at]) ++at;
  EXPECT_EQ(at, expected.size()) << LogText();

  // Opened in binary mode so that the "\r\n" at the end of the line reaches the comparison
  // unchanged.
  std::ifstream file(std::string(getenv("VELLIN_ROOT")) + "/windows/system32/Test.log", std::ios::binary);
  const std::string fileText((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(fileText.find(" - Error: testing mode switch ignored, a number is out of range: "
                          "/TESTINGMODE=99999999999,2,2\r\n"),
            std::string::npos)
      << fileText;
}

TEST_F(ScreensaverStartup, CreateInstallsTheCrashPath) {
  TestScreensaverApp app("/w");
  app.Create(nullptr);
  // The product key is the screensaver's title in both modes.
  EXPECT_EQ(g_strProductKeyName, "Test 3D Screensaver");
  EXPECT_EQ(g_pReportSentCallback, &WriteLastErrorReportTime);
  EXPECT_EQ(g_pCrashCallback, &CrashReportCallback);
  // Both Windows calls return the previous setting, so they read what Create installed and clear
  // it in the same step. A second call would no longer see it.
  EXPECT_EQ(SetErrorMode(0), SEM_NOGPFAULTERRORBOX);
  EXPECT_EQ(SetUnhandledExceptionFilter(nullptr), &WriteMiniDump);
}

// Each start runs in a child process because these switches end the process, and the exit code is
// the only result to look at. With both switches given, /SHOWNORES wins and the code is 0, not 1.
TEST_F(ScreensaverStartup, ShowNoResEndsWithCodeZeroBeforeAnythingElse) {
  EXPECT_EQ(RunSsaverChild("create /SHOWNORES"), 0);
  EXPECT_EQ(RunSsaverChild("create /SHOWNORES /SHOWEXCEPTION"), 0);
  // The crash report start: this program carries no dialog 199, so nothing is sent; it ends with 1.
  EXPECT_EQ(RunSsaverChild("create /SHOWEXCEPTION"), 1);
  // A mutex vanishes with its last handle, so a null result shows that no ended child has left the
  // instance held.
  EXPECT_EQ(OpenMutexA(SYNCHRONIZE, FALSE, CScreensaverApp::kScreensaverMutex), nullptr);
  // The plain start creates the whole application.
  EXPECT_EQ(RunSsaverChild("create"), 40);
}

TEST_F(ScreensaverStartup, ExternalSceneFileFromTheInstallFolderBeforeTheCurrentFolder) {
  const std::string root = getenv("VELLIN_ROOT");
  CreateDirectoryA((root + "/current").c_str(), nullptr);
  CreateDirectoryA((root + "/install").c_str(), nullptr);
  // The current folder belongs to the whole process, so it is remembered here and put back at the
  // end for the tests that follow.
  char previous[2048] = {};
  GetCurrentDirectoryA(sizeof(previous), previous);
  ASSERT_TRUE(SetCurrentDirectoryA((root + "/current").c_str()));
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // search starts.
  std::ofstream(root + "/current/testapp.sss") << "x";

  TestScreensaverApp app;
  const std::string found = app.FindExternalSceneFile("testapp.sss");
  char cwd[2048] = {};
  GetCurrentDirectoryA(sizeof(cwd), cwd);
  ASSERT_NE(found.find("current"), std::string::npos) << cwd;
  // Found: the folder comes back and nothing restarts.
  EXPECT_NE(app.RestartWithMissingResource().find("current"), std::string::npos);

  // Both folders now hold the file, so the result shows which one is searched first. A name found
  // in neither gives an empty string.
  std::ofstream(root + "/install/testapp.sss") << "x";
  StoreProduct("AppPath", (root + "/install").c_str());
  EXPECT_NE(app.FindExternalSceneFile("testapp.sss").find("install"), std::string::npos);
  EXPECT_EQ(app.FindExternalSceneFile("missing.sss"), "");
  SetCurrentDirectoryA(previous);
}

}  // namespace
