// Adapters, modes, depth formats and monitors as the application lists them.
#include "app_fixture.h"

using platform_testing::DisplayConfiguration;
using platform_testing::VirtualAdapter;
using platform_testing::VirtualMonitor;

namespace {

// Each test describes a virtual display first, adds caps or a confirm hook if it needs them, and
// then builds the list. Google Test makes a new fixture per test, so app starts with no adapters
// each time.
class EnumerationTest : public AppFixture {
 protected:
  // Changes just the first monitor of the first adapter and leaves the rest of the default
  // configuration alone. The desktop is 1024x768 at 60 Hz; its bit depth matters because windowed
  // mode depends on the desktop format.
  void Configure(std::vector<platform_testing::VirtualMode> modes, uint32_t desktopBits = 32) {
    DisplayConfiguration config;
    config.adapters[0].monitors[0].modes = std::move(modes);
    config.adapters[0].monitors[0].current = {1024, 768, 60, desktopBits};
    platform_testing::SetDisplayConfiguration(config);
  }
  // Call it after the display and the caps are set up. BuildDeviceList works through m_pD3D, so
  // the Direct3D object has to exist before it.
  HRESULT Build() {
    app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    return app.BuildDeviceList();
  }
  // Valid only after a Build that kept an adapter, which is why the tests assert on Build first.
  const D3DDeviceInfo& Device() { return app.m_Adapters[0].devices[0]; }

  TestApp app;
};

TEST_F(EnumerationTest, ModesAreSortedBySizeWith16BitFirstAndRefreshRatesMerged) {
  Configure(ModeList({{1024, 768}, {800, 600}, {640, 480}, {320, 240}}));
  ASSERT_EQ(Build(), S_OK);
  const D3DDeviceInfo& device = Device();
  ASSERT_EQ(device.dwNumModes, 6u);  // 320x240 dropped, 60/75 Hz merged
  const DWORD expected[][3] = {{640, 480, D3DFMT_R5G6B5},  {640, 480, D3DFMT_X8R8G8B8},
                               {800, 600, D3DFMT_R5G6B5},  {800, 600, D3DFMT_X8R8G8B8},
                               {1024, 768, D3DFMT_R5G6B5}, {1024, 768, D3DFMT_X8R8G8B8}};
  // Three sizes in two formats make the six entries: the size decides the order, and within one
  // size the 16-bit format precedes the 32-bit one.
  for (DWORD i = 0; i < 6; ++i) {
    EXPECT_EQ(device.modes[i].Width, expected[i][0]) << i;
    EXPECT_EQ(device.modes[i].Height, expected[i][1]) << i;
    EXPECT_EQ(static_cast<DWORD>(device.modes[i].Format), expected[i][2]) << i;
    EXPECT_EQ(device.modes[i].dwBehavior, static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING));
    EXPECT_EQ(device.modes[i].DepthStencilFormat, D3DFMT_D24X8);  // the deepest the card has
  }
  EXPECT_TRUE(device.bCanDoWindowed);
  EXPECT_TRUE(app.m_bWindowed);
  // The desktop mode is the current one.
  EXPECT_EQ(device.dwCurrentMode, 5u);
}

TEST_F(EnumerationTest, AdapterWithOnlySmallModesIsNotKept) {
  // 640x400 is wide enough but too low, so the height alone is enough to refuse a mode. With no
  // mode left the adapter itself goes, and the build reports an error instead of an empty list.
  Configure(ModeList({{320, 240}, {640, 400}}));
  EXPECT_EQ(Build(), AppErrNoCompatibleDevices);
  EXPECT_EQ(app.m_dwNumAdapters, 0u);
}

TEST_F(EnumerationTest, PixelShaderVersionBelowTheMinimumDropsTheDevice) {
  Configure(ModeList({{800, 600}}));
  D3DCAPS9 caps = platform_testing::CapsForProfile(platform_testing::CapsProfile::ShaderModel3);
  caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
  platform_testing::SetDeviceCaps(caps);
  // The minimum is written as major times ten plus minor: version 1.4 counts as 14, which is below
  // 20 here but meets the 14 that the second application asks for.
  app.m_dwMinPixelShaderVersion = 20;
  EXPECT_EQ(Build(), AppErrNoCompatibleDevices);

  // A separate application, so nothing the failed build left in app can influence the result.
  TestApp second;
  second.m_dwMinPixelShaderVersion = 14;
  second.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  EXPECT_EQ(second.BuildDeviceList(), S_OK);
}

TEST_F(EnumerationTest, VertexProcessingFollowsTransformAndLightingAndShaders) {
  // Two conditions decide the behavior. The software-only profile gives software processing even
  // when shaders are not needed; the profile without shaders gives software only when needsShaders
  // is TRUE and hardware otherwise.
  struct Case {
    platform_testing::CapsProfile profile;
    BOOL needsShaders;
    DWORD behavior;
  } cases[] = {
      {platform_testing::CapsProfile::ShaderModel3, TRUE, D3DCREATE_HARDWARE_VERTEXPROCESSING},
      {platform_testing::CapsProfile::SoftwareVertexProcessingOnly, FALSE,
       D3DCREATE_SOFTWARE_VERTEXPROCESSING},
      {platform_testing::CapsProfile::NoShaders, TRUE, D3DCREATE_SOFTWARE_VERTEXPROCESSING},
      {platform_testing::CapsProfile::NoShaders, FALSE, D3DCREATE_HARDWARE_VERTEXPROCESSING},
  };
  Configure(ModeList({{800, 600}}));
  for (const Case& c : cases) {
    platform_testing::SetCapsProfile(c.profile);
    // Caps are switched before each probe is created, and a new probe per case keeps one profile's
    // device list out of the next.
    TestApp probe;
    probe.m_bHwVertexProcessingNeedsShaders = c.needsShaders;
    probe.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_EQ(probe.BuildDeviceList(), S_OK);
    const D3DDeviceInfo& device = probe.m_Adapters[0].devices[0];
    for (DWORD i = 0; i < device.dwNumModes; ++i)
      EXPECT_EQ(device.modes[i].dwBehavior, c.behavior) << static_cast<int>(c.profile) << " mode " << i;
  }
}

TEST_F(EnumerationTest, RefusedHardwareProcessingFallsBackToSoftwareAndRefusedFormatsGetNoModes) {
  Configure(ModeList({{800, 600}}), 32);
  // X8R8G8B8 is refused with either behavior and so loses its mode. R5G6B5 is refused with
  // hardware processing only, so the software retry saves it, and one of the two 800x600 modes
  // remains.
  app.confirm = [](D3DCAPS9*, DWORD behavior, D3DFORMAT format) -> HRESULT {
    if (format == D3DFMT_X8R8G8B8) return E_FAIL;  // the desktop format
    return behavior == D3DCREATE_HARDWARE_VERTEXPROCESSING ? E_FAIL : S_OK;
  };
  ASSERT_EQ(Build(), S_OK);
  const D3DDeviceInfo& device = Device();
  ASSERT_EQ(device.dwNumModes, 1u);
  EXPECT_EQ(device.modes[0].Format, D3DFMT_R5G6B5);
  EXPECT_EQ(device.modes[0].dwBehavior, static_cast<DWORD>(D3DCREATE_SOFTWARE_VERTEXPROCESSING));
  // Windowed mode needs the desktop format, and that is the one refused.
  EXPECT_FALSE(device.bCanDoWindowed);
  EXPECT_FALSE(device.bWindowed);
}

TEST_F(EnumerationTest, DepthFormatFollowsTheRequiredBits) {
  Configure(ModeList({{800, 600}}, {32}));
  // The search needs the Direct3D object and the two minimums but no device list, so
  // BuildDeviceList is not called.
  app.m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
  struct Case {
    DWORD depth, stencil;
    bool found;
    D3DFORMAT format;
  } cases[] = {
      {16, 0, true, D3DFMT_D24X8}, {24, 0, true, D3DFMT_D24X8},    {16, 1, true, D3DFMT_D24S8},
      {24, 8, true, D3DFMT_D24S8}, {16, 9, false, D3DFMT_UNKNOWN}, {33, 0, false, D3DFMT_UNKNOWN},
  };
  // A request for even one stencil bit rules out D24X8 and leads to D24S8, whose 8 bits cover it.
  // Nine stencil bits or 33 depth bits are more than is on offer, and then the format must still
  // read D3DFMT_UNKNOWN.
  for (const Case& c : cases) {
    app.m_dwMinDepthBits = c.depth;
    app.m_dwMinStencilBits = c.stencil;
    D3DFORMAT format = D3DFMT_UNKNOWN;
    EXPECT_EQ(app.FindDepthStencilFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, &format), c.found)
        << c.depth << "/" << c.stencil;
    EXPECT_EQ(format, c.format) << c.depth << "/" << c.stencil;
  }
}

TEST_F(EnumerationTest, TooManyModesStopAtTheCandidateListAndAreLogged) {
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  // Sizes grow by 8 in both directions from 640x480 to 1192x1032, so none is too small and no two
  // are merged.
  for (uint32_t i = 0; i < 70; ++i) sizes.push_back({640 + 8 * i, 480 + 8 * i});
  Configure(ModeList(sizes));  // 140 distinct sizes and formats
  ASSERT_EQ(Build(), S_OK);
  EXPECT_EQ(Device().dwNumModes, kMaxCandidateModes);
  EXPECT_TRUE(HasLine("Too many display modes on adapter 0: modes beyond 100 are not listed"));
}

TEST_F(EnumerationTest, TooManyAdaptersStopAtTheListAndAreLogged) {
  DisplayConfiguration config;
  // The default adapter is removed first; otherwise the list would hold 13 adapters and the
  // numbers in the log would shift.
  config.adapters.clear();
  for (int i = 0; i < 12; ++i) {
    VirtualAdapter adapter;
    // Names must differ and exactly one monitor is primary. The monitors stand side by side, 1920
    // pixels apart.
    adapter.monitors[0].deviceName = "\\\\.\\DISPLAY" + std::to_string(i + 1);
    adapter.monitors[0].primary = i == 0;
    adapter.monitors[0].left = 1920 * i;
    config.adapters.push_back(adapter);
  }
  platform_testing::SetDisplayConfiguration(config);
  ASSERT_EQ(Build(), S_OK);
  // Adapters count from 0, so a log line that starts at adapter 10 means that 0 to 9 were kept.
  EXPECT_EQ(app.m_dwNumAdapters, kMaxAdapters);
  EXPECT_TRUE(HasLine("Too many Direct3D adapters: adapter 10 and the following ones are not listed"));
}

TEST_F(EnumerationTest, FindModeIndexMatchesSizeAndFormatOrGivesTheSmallest) {
  Configure(ModeList({{640, 480}, {800, 600}, {1024, 768}}));
  ASSERT_EQ(Build(), S_OK);
  // The sorted list is 640x480 at 0 and 1, 800x600 at 2 and 3, 1024x768 at 4 and 5, 16-bit first
  // in each pair. The format picks within the pair, and an unknown size falls back to index 0.
  EXPECT_EQ(app.FindModeIndex(0, 800, 600, 75, D3DFMT_X8R8G8B8), 3u);
  EXPECT_EQ(app.FindModeIndex(0, 800, 600, 0, D3DFMT_R5G6B5), 2u);
  EXPECT_EQ(app.FindModeIndex(0, 1280, 1024, 0, D3DFMT_X8R8G8B8), 0u);
  EXPECT_EQ(app.FindLargestMode(0), 4u);  // the first 1024x768 mode
}

TEST_F(EnumerationTest, MonitorsCarryRectanglesRatesAndAdapters) {
  DisplayConfiguration config;
  VirtualMonitor second;
  second.deviceName = "\\\\.\\DISPLAY2";
  second.primary = false;
  second.left = 1920;
  second.top = -200;
  // Right and bottom are derived from the origin and the mode: 1920 + 1280 = 3200, and -200 + 1024
  // = 824. The negative top checks that coordinates stay signed.
  second.current = {1280, 1024, 75, 32};
  second.monitorName = "Side Monitor";
  config.adapters[0].monitors[0].left = 500;  // the primary starts at (0, 0) whatever it says
  config.adapters[0].monitors.push_back(second);
  platform_testing::SetDisplayConfiguration(config);
  app.Enumerate();
  ASSERT_EQ(app.m_dwNumMonitors, 2u);
  const D3DMonitorInfo& primary = app.m_Monitors[0];
  EXPECT_EQ(primary.rcMonitor.left, 0);
  EXPECT_EQ(primary.rcMonitor.top, 0);
  EXPECT_EQ(primary.rcMonitor.right, 1920);
  EXPECT_EQ(primary.rcMonitor.bottom, 1080);
  EXPECT_EQ(primary.dwRefreshRate, 60u);
  EXPECT_EQ(primary.nAdapter, 0);
  const D3DMonitorInfo& side = app.m_Monitors[1];
  EXPECT_EQ(side.rcMonitor.left, 1920);
  EXPECT_EQ(side.rcMonitor.top, -200);
  EXPECT_EQ(side.rcMonitor.right, 3200);
  EXPECT_EQ(side.rcMonitor.bottom, 824);
  EXPECT_EQ(side.dwRefreshRate, 75u);
  // Both monitors sit on one configured adapter, yet the second gets adapter number 1, since
  // Direct3D 9 counts one adapter per display output.
  EXPECT_EQ(side.nAdapter, 1);
  EXPECT_STREQ(side.strMonitorDesc, "Side Monitor");
  EXPECT_NE(side.hMonitor, nullptr);
  EXPECT_TRUE(HasLine("Monitor 0 found. l: 0 r: 1920 t: 0 b: 1080 60 Hz"));
  EXPECT_TRUE(HasLine("Monitor 1 found. l: 1920 r: 3200 t: -200 b: 824 75 Hz"));
}

TEST_F(EnumerationTest, ATenthMonitorIsNotListed) {
  DisplayConfiguration config;
  config.adapters[0].monitors.clear();
  // Ten monitors in a row; the last has index 9 and begins at 1920 * 9 = 17280, the left edge in
  // the log line that must not appear.
  for (int i = 0; i < 10; ++i) {
    VirtualMonitor monitor;
    monitor.deviceName = "\\\\.\\DISPLAY" + std::to_string(i + 1);
    monitor.primary = i == 0;
    monitor.left = 1920 * i;
    config.adapters[0].monitors.push_back(monitor);
  }
  platform_testing::SetDisplayConfiguration(config);
  app.Enumerate();
  EXPECT_EQ(app.m_dwNumMonitors, kMaxMonitors);
  EXPECT_FALSE(HasLine("Monitor 9 found. l: 17280 r: 19200 t: 0 b: 1080 60 Hz"));
}

}  // namespace
