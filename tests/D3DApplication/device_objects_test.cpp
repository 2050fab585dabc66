// The screensaver layer's device objects: what InitDeviceObjects sets up from the settings, the
// reset of a lost device, and the clean-up of DeleteDeviceObjects.
#include <cmath>
#include <string>
#include <vector>

#include "BufferManager.h"
#include "DXUtil.h"
#include "DebugVectors.h"
#include "DirectSoundDevice.h"
#include "EffectManager.h"
#include "Material.h"
#include "SoundObject.h"
#include "TexMap.h"
#include "device_objects_fixture.h"

namespace {

// Creates the application once per row and compares the viewport, the flags and the aspect ratio
// that result from screen size and stored settings together.
TEST_F(DeviceObjectsTest, WidescreenViewportsAndAspectRatioFollowTheScreenAndTheSettings) {
  const struct {
    const char* name;
    uint32_t width, height;
    const char* monitorAspect;  // stored "MonitorAspectRatio"
    const char* widescreen;     // stored "WidescreenMode"
    // The scene area is 16:10 inside the screen. At 1024x768 it is 1024 / 1.6 = 640 high, with
    // (768 - 640) / 2 = 64 above; at 3440x1440 it is 1440 * 1.6 = 2304 wide, with 568 at the left.
    // On a 5:4 monitor at 1920x1080 the pixels are not square: 1200 * 1.25 / (16 / 9) = 843.75,
    // cut to 843, with 118 above. The 32:9 row fills the screen instead.
    DWORD x, y, w, h;           // m_vpScene
    bool emulation, superWide, noKey;
    // With emulation on this is the 1.6 of the scene area; in the other rows it is the ratio of
    // the monitor.
    float aspect;
  } cases[] = {
      {"4:3 monitor, emulation on", 1024, 768, "2: 1", "2: 1", 0, 64, 1024, 640, true, false, false, 1.6f},
      {"32:9 screen", 3840, 1080, "2: 4", "2: 0", 0, 0, 3840, 1080, false, true, true, 32.0f / 9.0f},
      {"21:9 screen pillarboxes", 3440, 1440, "2: 4", "2: 1", 568, 0, 2304, 1440, false, false, true,
       3440.0f / 1440.0f},
      {"automatic, narrow monitor", 1280, 1024, "2: 4", "2: 1", 0, 112, 1280, 800, true, false, false, 1.6f},
      {"stored ratio kept", 1024, 768, "2: 7", "2: 0", 0, 64, 1024, 640, false, false, false, 4.0f / 3.0f},
      {"text counts as 5:4", 1280, 1024, "3: wide", "2: 1", 0, 112, 1280, 800, true, false, false, 1.6f},
      // A 5:4 monitor driven at a 16:9 mode: 16:10 is letterboxed inside the screen.
      {"5:4 monitor at a 16:9 mode", 1920, 1080, "2: 0", "2: 0", 0, 118, 1920, 843, false, false, false,
       1.25f},
  };
  for (const auto& c : cases) {
    // Settings live in the registry, so a row starts from a fresh root; otherwise values stored
    // for the row before would still apply.
    Reset();
    platform_testing::UseFreshRoot();
    UseDesktop(c.width, c.height);
    StoreProduct("MonitorAspectRatio", c.monitorAspect);
    StoreProduct("WidescreenMode", c.widescreen);
    DeviceObjectsApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK) << c.name;
    EXPECT_EQ(app.m_vpFull.Width, c.width) << c.name;
    const D3DVIEWPORT9& vp = app.m_vpScene;
    // Compared as vectors so that a failure prints the four numbers together.
    EXPECT_EQ((std::vector<DWORD>{vp.X, vp.Y, vp.Width, vp.Height}), (std::vector<DWORD>{c.x, c.y, c.w, c.h}))
        << c.name;
    EXPECT_EQ(app.m_bWidescreenEmulation, c.emulation) << c.name;
    EXPECT_EQ(app.m_bWidescreenMonitor, c.superWide) << c.name;
    EXPECT_EQ(app.m_bNoWidescreenKey, c.noKey) << c.name;
    EXPECT_FLOAT_EQ(app.m_fAspectRatio, c.aspect) << c.name;
  }
}

TEST_F(DeviceObjectsTest, MonitorAspectRatioByTheSetting) {
  // 1680 / 1050 is 1.6, the value expected wherever the ratio comes from the screen rather than
  // from the setting.
  UseDesktop(1680, 1050);
  DeviceObjectsApp app;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  const struct {
    NodeValue value;
    // Setting 3 names 16:10, 4 works it out from the screen and 9 falls back to the stored ratio,
    // so 1.6 has three different sources here. The last row holds a float: it is not read as
    // setting 2, which would give 16:9, but ends at 5:4.
    float ratio;
  } cases[] = {{NodeValue(0), 1.25f},   {NodeValue(1), 4.0f / 3.0f}, {NodeValue(2), 16.0f / 9.0f},
               {NodeValue(3), 1.6f},    {NodeValue(4), 1.6f},        {NodeValue(5), 7.0f / 3.0f},
               {NodeValue(9), 1.6f},  // the stored ratio, 16:10 of this screen
               {NodeValue(2.0f), 1.25f}};
  for (const auto& c : cases) {
    // Changed in the running application: the ratio is worked out from the setting when asked for,
    // so no new Create is needed.
    app.m_Settings.GetNode("MonitorAspectRatio") = c.value;
    EXPECT_FLOAT_EQ(app.GetMonitorAspectRatio(), c.ratio) << c.value.GetInt();
  }
}

TEST_F(DeviceObjectsTest, GammaRampFollowsGammaControl) {
  const struct {
    const char* stored;
    // The setting maps 0-100 onto 0.5-1.5, that is 0.5 + value / 100: 50 gives 1.0, which leaves
    // the ramp alone. Values outside are clamped first, so 101 gives 1.5 and -1 gives 0.5.
    float gamma;
    bool applied;
    const char* logged;  // the range line, for a value outside 0-100
  } cases[] = {{"2: 50", 1.0f, false, nullptr},
               {"2: 0", 0.5f, true, nullptr},
               {"2: 100", 1.5f, true, nullptr},
               {"2: 101", 1.5f, true, "Error: GammaControl 101 is outside 0-100; 100 used."},
               {"2: -1", 0.5f, true, "Error: GammaControl -1 is outside 0-100; 0 used."},
               {"2: 100000000", 1.5f, true, "Error: GammaControl 100000000 is outside 0-100; 100 used."},
               {"2: -1000", 0.5f, true, "Error: GammaControl -1000 is outside 0-100; 0 used."}};
  for (const auto& c : cases) {
    Reset();
    platform_testing::UseFreshRoot();
    // The expected entry below is worked out from the linear ramp, so a ramp carried over from the
    // row before would falsify it.
    ForgetStartupGammaRamp();
    StoreProduct("GammaControl", c.stored);
    DeviceObjectsApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK) << c.stored;
    EXPECT_FLOAT_EQ(app.m_fGamma, c.gamma) << c.stored;
    D3DGAMMARAMP ramp = {};
    app.m_pd3dDevice->GetGammaRamp(0, &ramp);
    // 257 spreads 8 bits over 16, as 255 * 257 = 65535; entry 128 is 32896.
    const double entry = 128 * 257;  // the device's linear ramp at 128
    // Up to 1 the entry is scaled: 32896 * 0.5 = 16448. Above 1 it follows a power curve, which
    // lifts the middle and keeps the top at 65535: for 1.5 the entry comes to about 41390.
    double expected = entry;
    if (c.applied)
      expected = c.gamma <= 1.0f ? entry * c.gamma : std::pow(entry / 65535.0, 1.0 / c.gamma) * 65535.0;
    // Ramp entries are whole numbers, so a difference of 1 is allowed for rounding.
    EXPECT_NEAR(ramp.red[128], expected, 1.0) << c.stored;
    if (c.logged) {
      EXPECT_TRUE(HasLine(c.logged)) << c.stored;
    }
  }
}

// GraphicsQuality decides when it is stored: 2 keeps the full size even with HighQualityTextures
// at 0, and 1 halves even with it at 1. Without it HighQualityTextures decides. A stored text does
// not count as high quality.
TEST_F(DeviceObjectsTest, TextureSizeFollowsTheGraphicsQuality) {
  const struct {
    const char* quality;  // stored "GraphicsQuality", or null
    const char* highQuality;
    bool fullSize;
  } cases[] = {{nullptr, "2: 1", true},
               {nullptr, "2: 0", false},
               {"2: 1", "2: 1", false},
               {"2: 2", "2: 0", true},
               {"3: high", "2: 0", false}};
  for (const auto& c : cases) {
    Reset();
    platform_testing::UseFreshRoot();
    if (c.quality) StoreProduct("GraphicsQuality", c.quality);
    StoreProduct("HighQualityTextures", c.highQuality);
    DeviceObjectsApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    // The cast matters: the interface is one base of the application, and its address may differ
    // from that of the whole object.
    ASSERT_EQ(g_pTextureSizeModifier, static_cast<Map::CTextureSizeModifier*>(&app));
    // The odd height shows the rounding: 257 halved is 128, not 129.
    uint32_t width = 512, height = 257;
    g_pTextureSizeModifier->ModifySize("Leaves.dds", &width, &height);
    EXPECT_EQ(width, c.fullSize ? 512u : 256u) << (c.quality ? c.quality : "-") << " " << c.highQuality;
    EXPECT_EQ(height, c.fullSize ? 257u : 128u);
  }
  // The application object is gone: so is every process-wide pointer to it.
  EXPECT_EQ(g_pTextureSizeModifier, nullptr);
  EXPECT_EQ(SoundObject::s_pLoadingProgressHandler, nullptr);
}

TEST_F(DeviceObjectsTest, CustomFrameRateLimitInScreensaverMode) {
  const struct {
    const char* stored;  // null: no value
    // A number of 0 or less gives 60, not an unlimited rate. Text that is not wholly a number is
    // ignored, so "40fps" does not count as 40.
    float limit;         // 0: the limit chosen at creation
  } cases[] = {{nullptr, 0}, {"40", 40}, {"0", 60}, {"-5", 60}, {"fast", 0}, {"40fps", 0}};
  // Filled by the first row, which stores no limit, so that row has to stay first: the rows with
  // limit 0 are compared with it.
  float createdLimit = 0;
  for (const auto& c : cases) {
    Reset();
    platform_testing::UseFreshRoot();
    platform_testing::UseManualClock(10000000ull * 3600);
    if (c.stored) StoreRoot("CustomFPSLimit", c.stored);
    DeviceObjectsApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    if (!c.stored) createdLimit = app.m_fFPSLimit;
    EXPECT_FLOAT_EQ(app.m_fFPSLimit, c.limit ? c.limit : createdLimit) << (c.stored ? c.stored : "-");
    // The warning belongs to the rows that store a value and still expect the creation limit,
    // "fast" and "40fps". The row without a value must stay silent.
    EXPECT_EQ(HasLine("Warning: CustomFPSLimit is not a whole number, ignored"), c.stored && !c.limit);
  }
}

// The stored ShowFPS takes effect only if EnableShowFPS is "1"; the third row has the counter
// switched on and still expects it hidden.
TEST_F(DeviceObjectsTest, TuningValuesAreBoundAndShowFpsNeedsTheKey) {
  const struct {
    const char* enableShowFps;
    const char* showFps;
    BOOL shown;
  } cases[] = {{"1", "2: 1", TRUE}, {"1", "2: 0", FALSE}, {"0", "2: 1", FALSE}};
  for (const auto& c : cases) {
    Reset();
    platform_testing::UseFreshRoot();
    StoreRoot("EnableShowFPS", c.enableShowFps);
    StoreProduct("ShowFPS", c.showFps);
    DeviceObjectsApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    EXPECT_EQ(app.m_bShowFPS, c.shown) << c.enableShowFps << c.showFps;

    // A missing depth bias is created with its default; both values follow later changes.
    EXPECT_FLOAT_EQ(*app.m_Tuning.GetValue("MultipassDepthBias"), -0.00001f);
    EXPECT_FLOAT_EQ(g_fMultipassDepthBias, -0.00001f);
    // A change through the tuning object must reach the global the renderer reads, which shows
    // that the two are bound and not merely copied once at start.
    app.m_Tuning.OnValueChanged("MultipassDepthBias", 0.002f);
    EXPECT_FLOAT_EQ(g_fMultipassDepthBias, 0.002f);
    app.m_Tuning.OnValueChanged("Debug.VectorsLength", 0.5f);
    EXPECT_FLOAT_EQ(g_fDebugVectorsLength, 0.5f);
    EXPECT_TRUE(app.m_Tuning.Exists("Debug.TimerSpeed"));
  }
}

// The stored widescreen values are those that letterbox a 4:3 screen in screensaver mode; with /w
// they must have no effect, and neither must the frame rate limit of 40.
TEST_F(DeviceObjectsTest, WallpaperMutesUnwantedSoundsAndIgnoresScreensaverOnlySettings) {
  for (const char* soundsInWallpaper : {"2: 0", "2: 1"}) {
    Reset();
    platform_testing::UseFreshRoot();
    StoreProduct("WidescreenMode", "2: 1");
    StoreProduct("MonitorAspectRatio", "2: 1");
    StoreProduct("SoundsInWallpaper", soundsInWallpaper);
    StoreRoot("CustomFPSLimit", "40");
    DeviceObjectsApp app("/w");
    // Exists before Create, so it is there when the sounds are muted, and the result can be read
    // from it.
    SoundObject sound;
    // DirectSound needs the window, which does not exist until Create is under way, so it is set
    // up from the callback.
    app.initSounds = [&app] { app.m_bSoundOk = SUCCEEDED(InitDirectSound(app.m_hWnd)); };
    ASSERT_EQ(app.Create(nullptr), S_OK) << LogText();
    ASSERT_TRUE(app.m_bSoundOk);
    EXPECT_EQ(sound.m_bMuted, std::string(soundsInWallpaper) == "2: 0") << soundsInWallpaper;
    EXPECT_FALSE(app.m_bWidescreenEmulation);
    EXPECT_NE(app.m_fFPSLimit, 40.0f);  // the limit chosen at creation stays
    // Called while the sound object still exists; it is declared after the application and would
    // otherwise be destroyed first.
    app.Cleanup3DEnvironment();
  }
}

// Takes the device through both stages of a loss: first not restorable, where the attempt must
// fail without harm, then restorable, where the next frame resets it.
TEST_F(DeviceObjectsTest, DeviceObjectsSurviveAReset) {
  DeviceObjectsApp app;
  app.expectedItems = app.reportedItems = 2;
  ASSERT_EQ(app.Create(nullptr), S_OK);
  // A reset works on the same device object, so this pointer stays usable throughout.
  IDirect3DDevice9* device = app.m_pd3dDevice;
  ASSERT_NE(app.m_pSplash, nullptr);
  DWORD minFilter = 0;
  device->GetSamplerState(3, D3DSAMP_MINFILTER, &minFilter);
  // Point filtering is the Direct3D default, so another value shows that the application set it. A
  // reset brings back the defaults, which is why the same check is repeated afterwards.
  ASSERT_NE(minFilter, static_cast<DWORD>(D3DTEXF_POINT));

  platform_testing::LoseDevice(device);
  // The device cannot be reset yet: the reset fails and the timer stays paused.
  GetGlobalTimer()->Pause();
  app.RestoreDeviceObjects();
  // A running timer would report this second as frame time; 0 shows that it is still paused after
  // the failed attempt.
  platform_testing::AdvanceClockMs(1000);
  GetGlobalTimer()->Update();
  EXPECT_EQ(GetGlobalTimer()->GetFrameTime(), 0.0);

  platform_testing::MakeDeviceRestorable(device);
  EXPECT_EQ(app.Render3DEnvironment(), S_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  // Filtering is set again on the reset device, the splash target is made again on use, and the
  // global timer runs again.
  device->GetSamplerState(3, D3DSAMP_MINFILTER, &minFilter);
  EXPECT_NE(minFilter, static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_NE(app.m_pSplash->GetTexture(), nullptr);
  // Begin and end together show that the target can really be drawn to, beyond having a texture
  // pointer.
  EXPECT_EQ(app.m_pSplash->BeginRender(true), S_OK);
  EXPECT_EQ(app.m_pSplash->EndRender(), S_OK);
  platform_testing::AdvanceClockMs(1000);
  GetGlobalTimer()->Update();
  EXPECT_GT(GetGlobalTimer()->GetFrameTime(), 0.0);
}

TEST_F(DeviceObjectsTest, DeleteDeviceObjectsLeavesNothing) {
  // Something of every kind the clean-up deletes.
  EffectManager::GetInstance(nullptr);
  DeviceObjectsApp app;
  app.expectedItems = 3;
  app.reportedItems = 2;
  IDirectSoundBuffer* primary = nullptr;
  app.initSounds = [&] {
    app.m_bSoundOk = SUCCEEDED(InitDirectSound(app.m_hWnd));
    // A sound decoding at load time is one more loading step.
    ASSERT_EQ(SoundObject::s_pLoadingProgressHandler,
              static_cast<SoundObject::CLoadingProgressHandler*>(&app));
    SoundObject::s_pLoadingProgressHandler->OnProgress(0, 1);
    ToggleMutePrimaryBuffer();
    primary = g_pDSBPrimary;
    // An extra reference keeps the primary buffer readable after the clean-up has released its
    // own, so the restored volume can be checked at the end.
    primary->AddRef();
  };
  ASSERT_EQ(app.Create(nullptr), S_OK);
  ASSERT_TRUE(app.m_bSoundOk);
  // The two scene items and the one sound step make up the 3 at the end of this count.
  EXPECT_EQ(app.m_nLoadingCount, 100003);
  // Instance makes the manager if there is none. The checks after the clean-up use PeekInstance,
  // which must not do so, or they would create what they look for.
  CBufferManager<IDirect3DVertexBuffer9*>::Instance();
  CBufferManager<IDirect3DIndexBuffer9*>::Instance();
  ASSERT_NE(app.m_hInstanceEvent, nullptr);
  IDirect3DDevice9* device = app.m_pd3dDevice;
  // Keeps the device alive past the clean-up so that its remaining resources can be listed; it is
  // given back once that is done.
  device->AddRef();
  // Taken when everything has been made, so the difference afterwards comes from the clean-up
  // alone: one handle fewer.
  const size_t handlesBefore = platform_testing::OpenHandleCount();

  EXPECT_EQ(app.Cleanup3DEnvironment(), S_OK);
  EXPECT_EQ(app.deleteSceneCalls, 1);
  EXPECT_EQ(g_pTextureSizeModifier, nullptr);
  EXPECT_EQ(SoundObject::s_pLoadingProgressHandler, nullptr);
  EXPECT_EQ(CBufferManager<IDirect3DVertexBuffer9*>::PeekInstance(), nullptr);
  EXPECT_EQ(CBufferManager<IDirect3DIndexBuffer9*>::PeekInstance(), nullptr);
  EXPECT_EQ(EffectManager::PeekInstance(), nullptr);
  EXPECT_EQ(app.m_pSplash, nullptr);
  EXPECT_EQ(app.m_Loading.pLogo, nullptr);
  EXPECT_EQ(app.m_hInstanceEvent, nullptr);
  EXPECT_EQ(CDeviceStateManager::Instance()->GetDeviceObjectCount(), 0u);
  // The instance event is closed; the instance mutex is held until the process ends.
  EXPECT_EQ(platform_testing::OpenHandleCount(), handlesBefore - 1);
  // Nothing of the default pool is left on the device.
  for (const platform_testing::LiveResource& resource : platform_testing::LiveResources(device))
    EXPECT_NE(resource.pool, D3DPOOL_DEFAULT) << resource.kind;
  device->Release();
  // DirectSound is released with the primary volume given back, and COM is left as found.
  EXPECT_EQ(g_pDS, nullptr);
  EXPECT_EQ(g_pDSBPrimary, nullptr);
  EXPECT_EQ(g_pDSListener, nullptr);
  LONG volume = 0;
  primary->GetVolume(&volume);
  EXPECT_EQ(volume, g_lPrimaryVolume);
  primary->Release();
  EXPECT_EQ(platform_testing::ComInitializeBalance(), 0);

  const std::vector<std::string> order = {
      "Deleting resources...", "Delete m_pMainScene",    "Delete sounds",
      "Releasing DirectSound", " Release g_pDSBPrimary", " Release g_pDSListener",
      " Release g_pDS",        "Releasing managers",     "Deleting resources completed"};
  size_t at = 0;
  // Walks the log once and moves on to the next expected text only after finding the current one.
  // Other lines may stand in between, but a line out of order leaves the count short.
  for (const std::string& line : LogLines())
    if (at < order.size() && line == order[at]) ++at;
  EXPECT_EQ(at, order.size()) << LogText();
}

// Both rows set the two options to on; the changed flags alone decide which of them is written
// back.
TEST_F(DeviceObjectsTest, FrameStatisticsAndChangedSettingsAreWrittenAtTheEnd) {
  const struct {
    DWORD frames;
    bool showFpsChanged, widescreenChanged;
  } cases[] = {{250, true, false}, {0, false, true}};
  for (const auto& c : cases) {
    Reset();
    platform_testing::UseFreshRoot();
    DeviceObjectsApp app;
    ASSERT_EQ(app.Create(nullptr), S_OK);
    app.m_dwStatFrames = c.frames;
    app.m_fStatLowestFPS = 20.0f;
    app.m_fStatHighestFPS = 30.0f;
    // Puts the start 10 seconds into the past on the run timer: 250 frames / 10 s = 25.0. With 0
    // frames no average line may appear.
    app.m_fStatStartTime = static_cast<float>(app.m_RunTimer.GetTime()) - 10.0f;
    app.m_bShowFPS = TRUE;
    app.m_bShowFPSChanged = c.showFpsChanged;
    app.m_bWidescreenEmulation = true;
    app.m_bWidescreenChanged = c.widescreenChanged;
    app.Cleanup3DEnvironment();

    // The average over the run timer's span, whatever the application timer says.
    EXPECT_EQ(HasLine("Average FPS: 25.0 (lowest: 20.0, highest: 30.0)"), c.frames != 0) << LogText();
    std::string value;
    const std::string key = "Software\\Quorvantix\\Test 3D Screensaver";
    // The root is fresh, so the value can be read only if the clean-up wrote it; a failing read
    // stands for an option left unsaved.
    EXPECT_EQ(SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "ShowFPS", value, true)),
              c.showFpsChanged);
    if (c.showFpsChanged) {
      EXPECT_EQ(value, "2: 1");
    }
    // The reverse of the check above: in each row one value is written and the other is absent.
    EXPECT_EQ(SUCCEEDED(ReadRegistryString(HKEY_LOCAL_MACHINE, key.c_str(), "WidescreenMode", value, true)),
              c.widescreenChanged);
    if (c.widescreenChanged) {
      EXPECT_EQ(value, "2: 1");
    }
  }
}

}  // namespace
