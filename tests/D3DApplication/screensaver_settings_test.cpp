// The user's settings over their defaults, the reload message from another process, the display
// mode of a monitor, texture filtering and the interface language.
#include <gtest/gtest.h>
#include <platform_testing.h>
#include <windows.h>

#include <algorithm>
#include <string>

#include "DeviceStateManager.h"
#include "ScreensaverAppInclude.h"
#include "SystemUtils.h"
#include "TexMap.h"
#include "app_fixture.h"
#include "screensaver_fixture.h"

namespace {

// The last part is the m_strTitle that TestScreensaverApp sets; values stored elsewhere would not
// reach the app.
const char kSettingsKey[] = "Software\\Quorvantix\\Test 3D Screensaver";

// The scene class adds its hardware-dependent values over the shared ones.
class SettingsApp : public TestScreensaverApp {
 public:
  using TestScreensaverApp::TestScreensaverApp;
  // The shared defaults go in first, so that the value set here is not overwritten by them.
  void InitDefaultSettings() override {
    CScreensaverApp::InitDefaultSettings();
    m_Settings.GetNode("GraphicsQuality") = NodeValue(2);
  }
  // Gives 0 for a setting that is missing or holds another kind of value, so a 0 alone does not
  // prove that something was stored.
  int Int(const char* name) { return m_Settings.GetNode(name).GetInt(); }
};

// The text carries its kind before the value: "2: 70" reads as the number 70, and "3: de" as the
// text "de".
void Store(const char* name, const char* text) {
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, kSettingsKey, name, text, true), S_OK);
}

class ScreensaverSettings : public AppFixture {};

TEST_F(ScreensaverSettings, DefaultsThenStoredValuesOverThem) {
  // Loading twice on an empty registry shows that the notice about missing settings is logged
  // once, not once per load.
  SettingsApp app;
  app.LoadSettings();
  app.LoadSettings();
  // Nothing stored (a fresh machine): the defaults, said once and not as a fault, and 0 for
  // settings without one.
  EXPECT_FALSE(HasLine("Warning: Can't load m_Settings!"));
  const std::vector<std::string> lines = LogLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "No settings stored yet: the defaults are used."), 1);
  EXPECT_TRUE(HasLine("Autodetected graphics quality: 2"));
  const struct {
    const char* name;
    int value;
  } defaults[] = {{"EnableMultiMonitorMode", 1},
                  {"ShowBlackScreens", 1},
                  {"ShowFPS", 0},
                  {"GammaControl", 50},
                  {"DisableOnMouseActivate", 1},
                  {"SoundsVolumePercentage", 100},
                  {"MusicVolumePercentage", 100},
                  {"DisableSound", 0},
                  {"DisableMusic", 0},
                  {"MonitorAspectRatio", 4},
                  {"WidescreenMode", 0},
                  {"HighQualityTextures", 1},
                  {"CurMonitor", 0}};
  for (const auto& d : defaults) EXPECT_EQ(app.Int(d.name), d.value) << d.name;

  Store("GammaControl", "2: 70");
  Store("CurMonitor", "3: 1");  // wrong kind: reads as 0
  // A stored 0 must win over the detected 2, so zero counts as a value and not as "not set".
  Store("GraphicsQuality", "2: 0");
  app.LoadSettings();
  EXPECT_EQ(app.Int("GammaControl"), 70);
  EXPECT_EQ(app.Int("CurMonitor"), 0);
  EXPECT_EQ(app.Int("GraphicsQuality"), 0);
  // A setting with nothing stored keeps its default of 1 while its neighbours change.
  EXPECT_EQ(app.Int("ShowBlackScreens"), 1);
}

TEST_F(ScreensaverSettings, ReloadMessageFromAnotherProcessReadsTheSettingsAgain) {
  SettingsApp app;
  app.LoadSettings();
  // Windows gives the same message number to every process that registers the same text, which
  // lets the helper and this window agree on it.
  app.m_uReloadSettingsMessage = RegisterWindowMessageA("QuorvantixReloadSettingsMessage");
  WNDCLASSA wc = {};
  // The application's own window procedure is used, since it has to turn the message into a
  // reload.
  wc.lpfnWndProc = D3DAppWndProc;
  wc.lpszClassName = "Direct3D Window";
  RegisterClassA(&wc);
  // The title is how the helper is told which window to reach, so it must match the argument
  // passed to it below.
  app.m_hWnd = CreateWindowExA(0, "Direct3D Window", "Reload target", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr,
                               nullptr, nullptr);
  ASSERT_NE(app.m_hWnd, nullptr);
  ASSERT_EQ(app.CreateWindowedDevice(app.m_hWnd), S_OK);  // the window procedure needs the device

  Store("SoundsVolumePercentage", "2: 40");
  // Changed in memory and never stored, so a reload that kept old values would leave it at 1.
  app.m_Settings.GetNode("ShowFPS") = NodeValue(1);  // a reload starts from the defaults again
  ASSERT_EQ(RunSsaverChild("post \"Reload target\""), 0);

  MSG msg;
  // Pumps this thread's messages until the stored 40 replaces the default 100. The limit is 200
  // rounds with 10 ms of sleep, about two seconds or somewhat more, so a lost message fails the
  // checks below instead of hanging the test.
  for (int i = 0; i < 200 && app.Int("SoundsVolumePercentage") != 40; ++i) {
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(10);
  }
  EXPECT_EQ(app.Int("SoundsVolumePercentage"), 40);
  EXPECT_EQ(app.Int("ShowFPS"), 0);
}

// LoadSettings is not called here, and each new stored text shows at once, so GetLanguage reads
// the registry itself and does not depend on loaded settings.
TEST_F(ScreensaverSettings, LanguageFromTheExactRegistryText) {
  SettingsApp app;
  EXPECT_EQ(app.GetLanguage(), "en");  // missing
  // The match is exact: "3:de" lacks the space, "3: es" names a language outside the accepted ones
  // and "2: 1" is a number, so all three fall back to English.
  const struct {
    const char* stored;
    const char* language;
  } cases[] = {{"3: de", "de"}, {"3: fr", "fr"}, {"3: ru", "ru"},
               {"3:de", "en"},  {"3: es", "en"}, {"2: 1", "en"}};
  for (const auto& c : cases) {
    Store("Language", c.stored);
    EXPECT_EQ(app.GetLanguage(), c.language) << c.stored;
  }
  // A text without a translation comes back unchanged, so the key doubles as the English wording.
  EXPECT_EQ(app.GetLocalizedText("No such interface text"), "No such interface text");
}

// A device for the cached states, with caps the test chooses.
class TextureFiltering : public AppFixture {
 protected:
  // The order matters: the window and the Direct3D object are needed for the device, and the
  // device for the state manager. The app's destructor releases what is made here.
  void SetUp() override {
    app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(app.m_pD3D, nullptr);
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "Filter Window";
    RegisterClassA(&wc);
    app.m_hWnd =
        CreateWindowExA(0, "Filter Window", "", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferWidth = 64;
    pp.BackBufferHeight = 64;
    ASSERT_EQ(app.m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, app.m_hWnd, D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                                       &pp, &app.m_pd3dDevice),
              S_OK);
    // The state manager is a shared instance that outlives the test, so it has to be pointed at
    // this test's device before any state goes through it.
    CDeviceStateManager::Instance()->SetDevice(app.m_pd3dDevice);
    app.LoadSettings();
  }
  // Asks the device and not the state manager, so the checks see what really reached Direct3D.
  DWORD Sampler(DWORD stage, D3DSAMPLERSTATETYPE type) {
    DWORD value = 0;
    app.m_pd3dDevice->GetSamplerState(stage, type, &value);
    return value;
  }
  // Overwrites the caps of the real device, starting from zero, so that a row sees just the
  // filters it lists. The device ID goes to adapter 0, the one this fixture creates its device on.
  void Caps(DWORD filterCaps, DWORD deviceId) {
    app.m_d3dCaps = D3DCAPS9{};
    app.m_d3dCaps.TextureCaps = D3DPTEXTURECAPS_MIPMAP;
    app.m_d3dCaps.TextureFilterCaps = filterCaps;
    app.m_Adapters[0].d3dAdapterIdentifier.DeviceId = deviceId;
  }
  SettingsApp app;
};

TEST_F(TextureFiltering, FiltersFollowTheCapsTheSettingAndTheDeviceExceptions) {
  // Covers magnification and minification; the mip filter bits are added row by row, as the
  // exceptions concern them.
  const DWORD all = D3DPTFILTERCAPS_MAGFANISOTROPIC | D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                    D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFPOINT;
  // Lies outside the D3DTEXTUREFILTERTYPE values used here, so it can mark "not set" in the mip
  // column.
  const DWORD kNone = 0xFFFF;  // the state stays as it was
  // The first three rows go down from anisotropic to linear, by the setting, and to point, by the
  // caps. The last two are the device exceptions: 0x28 gets point mip filtering although linear is
  // offered, and 0xA0, offered no point mip filter, has its mip state left alone.
  const struct {
    DWORD caps;
    DWORD deviceId;
    int disableAnisotropic;
    DWORD mag, min, mip;
  } cases[] = {
      {all | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MIPFPOINT, 0x1234, 0, D3DTEXF_ANISOTROPIC,
       D3DTEXF_ANISOTROPIC, D3DTEXF_LINEAR},
      {all | D3DPTFILTERCAPS_MIPFLINEAR, 0x1234, 1, D3DTEXF_LINEAR, D3DTEXF_LINEAR, D3DTEXF_LINEAR},
      {D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MIPFPOINT, 0x1234, 0,
       D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_POINT},
      {all | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MIPFPOINT, 0x28, 0, D3DTEXF_ANISOTROPIC,
       D3DTEXF_ANISOTROPIC, D3DTEXF_POINT},
      {all | D3DPTFILTERCAPS_MIPFLINEAR, 0xA0, 0, D3DTEXF_ANISOTROPIC, D3DTEXF_ANISOTROPIC, kNone},
  };
  for (const auto& c : cases) {
    // Start from marks that no rule sets.
    for (DWORD stage = 0; stage < 8; ++stage) {
      // The marks go through the manager, so its idea of the current state and the device's stay
      // in step and a later set is judged against the right value.
      CDeviceStateManager::Instance()->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_GAUSSIANQUAD);
      CDeviceStateManager::Instance()->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_GAUSSIANQUAD);
      CDeviceStateManager::Instance()->SetSamplerState(stage, D3DSAMP_MIPFILTER, D3DTEXF_GAUSSIANQUAD);
    }
    Caps(c.caps, c.deviceId);
    app.m_Settings.GetNode("DisableAnisotropicFiltering") = NodeValue(c.disableAnisotropic);
    app.ApplyTextureFiltering();
    // For kNone the expected value is the mark itself, which proves that the state was left
    // untouched.
    const DWORD mip = c.mip == kNone ? static_cast<DWORD>(D3DTEXF_GAUSSIANQUAD) : c.mip;
    for (DWORD stage = 0; stage < 8; ++stage) {
      EXPECT_EQ(Sampler(stage, D3DSAMP_MAGFILTER), c.mag) << "device " << c.deviceId << " stage " << stage;
      EXPECT_EQ(Sampler(stage, D3DSAMP_MINFILTER), c.min) << "device " << c.deviceId << " stage " << stage;
      EXPECT_EQ(Sampler(stage, D3DSAMP_MIPFILTER), mip) << "device " << c.deviceId << " stage " << stage;
    }
  }
  // The maps' mip levels follow the tuning value, truncated.
  *app.m_Tuning.GetValue("MipMapNumber") = 10.7f;
  app.ApplyTextureFiltering();
  for (int32_t levels :
       {g_nDiffuseMipLevels, g_nLightMapMipLevels, g_nDiffuseAlphaMipLevels, g_nAlphaMipLevels})
    EXPECT_EQ(levels, 10);
  // These are globals that outlive the fixture, so the 10 must not leak into later tests.
  g_nDiffuseMipLevels = g_nLightMapMipLevels = g_nDiffuseAlphaMipLevels = g_nAlphaMipLevels = 1;

  // GREATER and TRUE differ from the Direct3D 9 defaults (ALWAYS and FALSE), so these two show
  // that the states were set; FALSE for specular is also the default.
  DWORD value = 0;
  app.m_pd3dDevice->GetRenderState(D3DRS_ALPHAFUNC, &value);
  EXPECT_EQ(value, static_cast<DWORD>(D3DCMP_GREATER));
  app.m_pd3dDevice->GetRenderState(D3DRS_SPECULARENABLE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(FALSE));
  app.m_pd3dDevice->GetRenderState(D3DRS_RANGEFOGENABLE, &value);
  EXPECT_EQ(value, static_cast<DWORD>(TRUE));
}

TEST_F(TextureFiltering, DisplayModeFromTheSettingsOrTheDesktop) {
  ASSERT_EQ(app.BuildDeviceList(), S_OK);
  app.EnumerateMonitors();
  const D3DDISPLAYMODE& desktop = app.m_Adapters[0].d3ddmDesktop;
  // Looks the index up anew on each call, because SelectDisplayMode changes it between the checks.
  auto chosen = [&]() {
    const D3DAdapterInfo& a = app.m_Adapters[0];
    return a.devices[a.dwCurrentDevice].dwCurrentMode;
  };
  const DWORD desktopIndex = app.FindModeIndex(0, desktop.Width, desktop.Height, 0, desktop.Format);

  // The digit at the end of the setting names is the monitor number passed to SelectDisplayMode.
  app.m_Settings.GetNode("ModeWidth0") = NodeValue(static_cast<int>(desktop.Width));
  app.m_Settings.GetNode("ModeHeight0") = NodeValue(static_cast<int>(desktop.Height));
  app.m_Settings.GetNode("ModeFormat0") = NodeValue(static_cast<int>(desktop.Format));
  app.SelectDisplayMode(0);
  EXPECT_EQ(chosen(), desktopIndex);
  EXPECT_NE(LogText().find("Setting video mode: " + std::to_string(desktop.Width) + "x"), std::string::npos);

  // A stored mode that the adapter does not have gives index 0; the desktop setting overrides it.
  app.m_Settings.GetNode("ModeWidth0") = NodeValue(123);
  app.SelectDisplayMode(0);
  EXPECT_EQ(chosen(), 0u);
  app.m_Settings.GetNode("UseDesktopRes0") = NodeValue(1);
  // The width of 123 is still stored, so reaching the desktop index shows that the desktop setting
  // is obeyed before the stored size.
  app.SelectDisplayMode(0);
  EXPECT_EQ(chosen(), desktopIndex);
  EXPECT_NE(LogText().find("Setting desktop resolution: "), std::string::npos);

  // In wallpaper mode the desktop's mode is taken, and the log still names a video mode.
  app.m_Settings.GetNode("UseDesktopRes0") = NodeValue(0);
  // With the desktop setting off and the width still 123, only wallpaper mode can lead back to the
  // desktop index.
  app.m_bWallpaperMode = true;
  // The first selection already logged "Setting video mode: ", so without a clean log the check
  // below would pass on that old line.
  ResetMainLog();
  app.SelectDisplayMode(0);
  EXPECT_EQ(chosen(), desktopIndex);
  EXPECT_NE(LogText().find("Setting video mode: "), std::string::npos);
  EXPECT_NE(LogText().find("Supported depth/stencil buffer formats for "), std::string::npos);
}

// Sizes the adapter cannot show: one warning names the stored mode and the mode used, and the
// mode line names the mode used, not the stored one.
TEST_F(TextureFiltering, AStoredModeTheAdapterLacksIsLoggedOnceWithTheModeUsed) {
  ASSERT_EQ(app.BuildDeviceList(), S_OK);
  app.EnumerateMonitors();
  const D3DAdapterInfo& adapter = app.m_Adapters[0];
  // Index 0 of the current device's modes is what an unmatched size falls back to, so its text is
  // expected as the mode used.
  const D3DModeInfo& first = adapter.devices[adapter.dwCurrentDevice].modes[0];
  const std::string used = std::to_string(first.Width) + "x" + std::to_string(first.Height) + "x" +
                           CD3DApplication::GetFormatName(first.Format);
  const struct {
    int width, height;
  } cases[] = {{100000, 100000}, {0, 0}, {100000, 768}, {1024, 0}, {-1, -1}};
  for (const auto& c : cases) {
    // The sizes are logged as unsigned numbers: a stored -1 appears as 4294967295.
    const std::string stored = std::to_string(static_cast<unsigned>(c.width)) + "x" +
                               std::to_string(static_cast<unsigned>(c.height));
    SCOPED_TRACE(stored);
    // Cleared for each case, so that the count below covers one selection.
    ResetMainLog();
    app.m_Settings.GetNode("ModeWidth0") = NodeValue(c.width);
    app.m_Settings.GetNode("ModeHeight0") = NodeValue(c.height);
    // The format is an ordinary one in every case, so the size is what fails to match.
    app.m_Settings.GetNode("ModeFormat0") = NodeValue(static_cast<int>(D3DFMT_X8R8G8B8));
    app.SelectDisplayMode(0);
    size_t warnings = 0;
    // rfind with position 0 tests whether the line starts with the text, and the comparison adds 1
    // or 0 to the count.
    for (const std::string& line : LogLines()) warnings += line.rfind("Warning: the display mode", 0) == 0;
    EXPECT_EQ(warnings, 1u) << LogText();
    EXPECT_TRUE(HasLine("Warning: the display mode " + stored +
                        "xD3DFMT_X8R8G8B8 is not offered by adapter 0; using " + used))
        << LogText();
    EXPECT_TRUE(HasLine("Setting video mode: " + used)) << LogText();
  }
}

TEST_F(TextureFiltering, DisplayModeFallsBackToTheUnnumberedSettingsOfTheDialog) {
  ASSERT_EQ(app.BuildDeviceList(), S_OK);
  app.EnumerateMonitors();
  const D3DDISPLAYMODE& desktop = app.m_Adapters[0].d3ddmDesktop;
  // No number at the end: this applies to a monitor that has no value of its own.
  app.m_Settings.GetNode("UseDesktopRes") = NodeValue(1);
  app.SelectDisplayMode(0);
  EXPECT_NE(LogText().find("Setting desktop resolution: " + std::to_string(desktop.Width) + "x"),
            std::string::npos);

  // A value for the monitor's own number wins.
  ResetMainLog();
  // The 0 stored for monitor 0 beats the unnumbered 1, so a zero counts as a value here too. The
  // mode below still comes from unnumbered names, so the fallback works for each setting
  // separately.
  app.m_Settings.GetNode("UseDesktopRes0") = NodeValue(0);
  // A mode the adapter offers, so that the line names it and not a replacement.
  const D3DDeviceInfo& device = app.m_Adapters[0].devices[app.m_Adapters[0].dwCurrentDevice];
  // An empty list would make dwNumModes - 1 wrap round to a huge index.
  ASSERT_GT(device.dwNumModes, 0u);
  const D3DModeInfo& listed = device.modes[device.dwNumModes - 1];
  app.m_Settings.GetNode("ModeWidth") = NodeValue(static_cast<int>(listed.Width));
  app.m_Settings.GetNode("ModeHeight") = NodeValue(static_cast<int>(listed.Height));
  app.m_Settings.GetNode("ModeFormat") = NodeValue(static_cast<int>(listed.Format));
  app.SelectDisplayMode(0);
  EXPECT_NE(LogText().find("Setting video mode: " + std::to_string(listed.Width) + "x" +
                           std::to_string(listed.Height) + "x" + CD3DApplication::GetFormatName(listed.Format)),
            std::string::npos)
      << LogText();
  EXPECT_EQ(LogText().find("Warning: the display mode"), std::string::npos);
}

TEST_F(TextureFiltering, TextureSizesAreHalvedOnlyAtLowQuality) {
  Map::CTextureSizeModifier* modifier = &app;
  // The odd height shows the rounding: 257 halves to 128, with the remainder dropped.
  uint32_t width = 512, height = 257;
  modifier->ModifySize("bark.dds", &width, &height);
  EXPECT_EQ(width, 512u);
  EXPECT_EQ(height, 257u);
  // The same variables are passed again; they still hold 512 and 257 because the call at high
  // quality left them alone.
  app.m_bHighQualityTextures = FALSE;
  modifier->ModifySize("bark.dds", &width, &height);
  EXPECT_EQ(width, 256u);
  EXPECT_EQ(height, 128u);
}

TEST_F(TextureFiltering, InterfaceFontFromTheFileScaledByTheBackBufferWidth) {
  const std::string root = getenv("VELLIN_ROOT");
  // The current directory belongs to the whole process, so it is kept here and put back at the
  // end.
  char previous[2048] = {};
  GetCurrentDirectoryA(sizeof(previous), previous);
  // The font file is looked for from the current directory, hence the move to the root that
  // newfont.fnt is copied into.
  ASSERT_TRUE(SetCurrentDirectoryA(root.c_str()));
  ASSERT_TRUE(CopyFileA(FONT_DIR "/newfont.fnt", (root + "/newfont.fnt").c_str(), FALSE));
  app.m_fScaleY = 2.0f;
  // Narrower back buffers get a larger factor, from 1.5 at 640 down to 1.0 at 1920.
  const struct {
    UINT width;
    float factor;
  } widths[] = {{640, 1.5f}, {800, 1.35f}, {1000, 1.2f}, {1280, 1.1f}, {1920, 1.0f}};
  for (const auto& w : widths) {
    app.m_d3dsdBackBuffer.Width = w.width;
    app.SetUpInterfaceFont();
    // The line height divides in the expected scale, so a font that failed to load must stop the
    // test here.
    ASSERT_GT(app.m_Font.GetLineHeight(), 0u);
    // The vertical scale times 15 over the line height, times the width factor. A line height of
    // 30 at width 640 would give 2 * 15 / 30 * 1.5 = 1.5.
    EXPECT_FLOAT_EQ(app.m_fTextScale, 2.0f * 15.0f / app.m_Font.GetLineHeight() * w.factor) << w.width;
  }
  EXPECT_EQ(app.m_Text.GetFont(), &app.m_Font);
  EXPECT_FLOAT_EQ(app.m_TextColor[0], 110.0f / 255.0f);
  EXPECT_FLOAT_EQ(app.m_TextColor[3], 1.0f);

  // Russian takes the built-in font only; this program has none, so no font and no scale.
  Store("Language", "3: ru");
  // A new application is needed, since the first one already holds a loaded font and a scale that
  // would hide the result.
  TestScreensaverApp russian;
  russian.m_d3dsdBackBuffer.Width = 800;
  russian.SetUpInterfaceFont();
  // newfont.fnt still lies in the current directory, so a line height of 0 shows that the file is
  // not used for Russian.
  EXPECT_EQ(russian.m_Font.GetLineHeight(), 0u);
  EXPECT_EQ(russian.m_fTextScale, 0.0f);
  SetCurrentDirectoryA(previous);
}

}  // namespace
