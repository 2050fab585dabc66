// Device creation on several display configurations and caps profiles, with the fallbacks that a
// failed creation walks through.
#include "app_fixture.h"

using platform_testing::DisplayConfiguration;
using platform_testing::VirtualMonitor;

namespace {

// Asks the device itself for its adapter, flags and focus window, so the tests compare what
// reached CreateDevice rather than what the application noted in its own fields. The result code
// is not looked at; the struct is zeroed first, so it holds defined values in either case.
D3DDEVICE_CREATION_PARAMETERS CreationParameters(IDirect3DDevice9* device) {
  D3DDEVICE_CREATION_PARAMETERS params = {};
  device->GetCreationParameters(&params);
  return params;
}

// The tests follow one order: describe the display, Prepare, queue the failures to inject, then
// Initialize3DEnvironment. Failures are queued after Prepare so that the counts passed to FailNext
// apply to the creation attempts under test. The display helpers are static because they change
// the simulated platform, not the fixture's application.
class DeviceCreationTest : public AppFixture {
 protected:
  // One adapter; its monitors as given (the first primary).
  static void UseMonitors(std::vector<VirtualMonitor> monitors) {
    DisplayConfiguration config;
    // Replaces only the monitor list of the adapter that a default configuration already has, so
    // its description stays the one the device statistics tests expect.
    config.adapters[0].monitors = std::move(monitors);
    platform_testing::SetDisplayConfiguration(config);
  }
  // Builds a 1920x1080 monitor placed to the right of the ones before it: index 0 is primary at
  // left 0, index 1 starts at 1920. The modes are listed in the given colour depth only, so a
  // 32-bit monitor offers no 16-bit 640x480 mode.
  static VirtualMonitor Monitor(int index, uint32_t bits = 32) {
    VirtualMonitor monitor;
    // Display device names count from 1, so index 0 becomes DISPLAY1.
    monitor.deviceName = "\\\\.\\DISPLAY" + std::to_string(index + 1);
    monitor.primary = index == 0;
    monitor.left = 1920 * index;
    monitor.current = {1920, 1080, 60, bits};
    monitor.modes = ModeList({{640, 480}, {1280, 720}, {1920, 1080}}, {bits});
    return monitor;
  }
  // Lists, main window, and the desktop mode chosen full screen or windowed.
  void Prepare(bool windowed) {
    app.Enumerate();
    // Set before the window is made, so that CreateMainWindow already finds the choice between
    // window and full screen.
    app.m_bWindowed = windowed ? TRUE : FALSE;
    app.CreateMainWindow();
  }

  // A new one for each test, since the fixture is built anew. Tests that loop over cases make a
  // local application per pass instead, because enumeration and creation start afresh there.
  TestApp app;
};

// The plain case against which the fallback tests can be read: no injected failure, one adapter,
// one monitor, hardware vertex processing.
TEST_F(DeviceCreationTest, FullScreenDeviceTakesTheDesktopModeAndIsHandedOn) {
  UseMonitors({Monitor(0)});
  Prepare(false);
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  const D3DPRESENT_PARAMETERS& pp = app.m_d3dpp;
  EXPECT_FALSE(pp.Windowed);
  EXPECT_EQ(pp.BackBufferWidth, 1920u);
  EXPECT_EQ(pp.BackBufferHeight, 1080u);
  EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
  EXPECT_EQ(pp.BackBufferCount, 1u);
  EXPECT_EQ(pp.SwapEffect, D3DSWAPEFFECT_DISCARD);
  EXPECT_TRUE(pp.EnableAutoDepthStencil);
  EXPECT_EQ(pp.AutoDepthStencilFormat, D3DFMT_D24X8);
  EXPECT_EQ(pp.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_ONE));
  EXPECT_EQ(pp.MultiSampleType, D3DMULTISAMPLE_NONE);
  // With a single head the parameters in use are the application's own struct; adapter group mode
  // points to a separate array instead.
  EXPECT_EQ(app.m_pPresentParams, &app.m_d3dpp);

  const D3DDEVICE_CREATION_PARAMETERS created = CreationParameters(app.m_pd3dDevice);
  EXPECT_EQ(created.AdapterOrdinal, 0u);
  EXPECT_EQ(created.DeviceType, D3DDEVTYPE_HAL);
  // The device carries D3DCREATE_FPU_PRESERVE, while m_dwCreateFlags checked below does not: the
  // flag is added for the creation call and is not part of the stored choice.
  EXPECT_EQ(created.BehaviorFlags,
            static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE));
  EXPECT_EQ(created.hFocusWindow, app.m_hWnd);
  EXPECT_EQ(app.m_dwCreateFlags, static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING));

  EXPECT_TRUE(app.m_bActive);
  EXPECT_EQ(CDeviceStateManager::Instance()->GetDevice(), app.m_pd3dDevice);
  EXPECT_STREQ(app.m_strDeviceStats, "HAL (hw vp): Vellin Reference Adapter");
  // The scale is taken against a 1024x768 layout: 1920 / 1024 = 1.875 across and 1080 / 768 =
  // 1.40625 down, so the two factors differ on a wide screen.
  EXPECT_FLOAT_EQ(app.m_fScaleX, 1920.0f / 1024.0f);
  EXPECT_FLOAT_EQ(app.m_fScaleY, 1080.0f / 768.0f);
  EXPECT_EQ(app.m_d3dsdBackBuffer.Width, 1920u);
  EXPECT_EQ(app.initDeviceObjectsCalls, 1);
  // Scene time starts with the first finished frame.
  EXPECT_EQ(GetGlobalTimer()->GetTime(), 0.0);
  EXPECT_TRUE(HasLine("Using device: HAL (hw vp): Vellin Reference Adapter"));
}

// Runs once per desktop depth. The window's format has to follow the desktop, so 32 bits gives
// X8R8G8B8 and 16 bits gives R5G6B5.
TEST_F(DeviceCreationTest, WindowedDeviceTakesTheClientAreaAndTheDesktopFormat) {
  struct Case {
    uint32_t bits;
    D3DFORMAT format;
  } cases[] = {{32, D3DFMT_X8R8G8B8}, {16, D3DFMT_R5G6B5}};
  for (const Case& c : cases) {
    // Must come before Enumerate, which runs on a new application in each pass; an application
    // that had already enumerated would hold the lists of the former display.
    UseMonitors({Monitor(0, c.bits)});
    TestApp probe;
    probe.Enumerate();
    probe.m_bWindowed = TRUE;
    probe.CreateMainWindow();
    // Resized away from the 1920x1080 desktop, so that a back buffer of 800x600 shows that the
    // window and not the display mode gave the size.
    SetWindowPos(probe.m_hWnd, nullptr, 0, 0, 800, 600, SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_EQ(probe.Initialize3DEnvironment(), S_OK) << c.bits;
    EXPECT_TRUE(probe.m_d3dpp.Windowed);
    EXPECT_EQ(probe.m_d3dpp.BackBufferWidth, 800u);
    EXPECT_EQ(probe.m_d3dpp.BackBufferHeight, 600u);
    EXPECT_EQ(probe.m_d3dpp.BackBufferFormat, c.format);
    EXPECT_EQ(probe.m_d3dsdBackBuffer.Format, c.format);
  }
}

TEST_F(DeviceCreationTest, SixteenBitDisplayRunsFullScreenInItsOwnFormat) {
  UseMonitors({Monitor(0, 16)});
  Prepare(false);
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  EXPECT_EQ(app.m_d3dpp.BackBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(app.m_d3dpp.BackBufferWidth, 1920u);
  // The depth format does not shrink with the colour format: a 16-bit back buffer still gets a
  // 24-bit depth buffer.
  EXPECT_EQ(app.m_d3dpp.AutoDepthStencilFormat, D3DFMT_D24X8);
}

TEST_F(DeviceCreationTest, WithoutHardwareVertexProcessingTheDeviceProcessesInSoftware) {
  UseMonitors({Monitor(0)});
  // Set before Prepare, so that enumeration already runs against a device without hardware vertex
  // processing.
  platform_testing::SetCapsProfile(platform_testing::CapsProfile::SoftwareVertexProcessingOnly);
  Prepare(false);
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  EXPECT_EQ(CreationParameters(app.m_pd3dDevice).BehaviorFlags,
            static_cast<DWORD>(D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE));
  EXPECT_STREQ(app.m_strDeviceStats, "HAL (sw vp): Vellin Reference Adapter");
}

// One queued failure uses up the full-screen attempt; the second attempt, in a window, goes
// through. The absent 640x480 line shows that the chain stops at the first success.
TEST_F(DeviceCreationTest, FailedFullScreenCreationIsRetriedWindowed) {
  UseMonitors({Monitor(0)});
  Prepare(false);
  platform_testing::FailNext("IDirect3D9::CreateDevice", 1, E_FAIL);
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  EXPECT_TRUE(app.m_d3dpp.Windowed);
  // The window was made for a 1920x1080 desktop, and the windowed retry keeps that width.
  EXPECT_EQ(app.m_d3dpp.BackBufferWidth, 1920u);
  EXPECT_TRUE(HasLine("ERROR: Failed to create device E_FAIL"));
  EXPECT_TRUE(HasLine("       Trying to create device in windowed mode"));
  EXPECT_FALSE(HasLine("       Trying to create device in 640x480x16 mode"));
  EXPECT_TRUE(app.m_bActive);
}

// Two queued failures use up the full-screen and the windowed attempt, which leaves 640x480x16 as
// the third. The monitor is a 16-bit one so that its mode list holds a 640x480 R5G6B5 entry for
// the application to select.
TEST_F(DeviceCreationTest, DeviceThatAcceptsOnly640x480TakesThatModeAsCurrent) {
  UseMonitors({Monitor(0, 16)});
  Prepare(false);
  platform_testing::FailNext("IDirect3D9::CreateDevice", 2, E_FAIL);
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  EXPECT_EQ(app.m_d3dpp.BackBufferWidth, 640u);
  EXPECT_EQ(app.m_d3dpp.BackBufferHeight, 480u);
  EXPECT_EQ(app.m_d3dpp.BackBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(app.m_d3dpp.SwapEffect, D3DSWAPEFFECT_COPY);
  // Without D3DCREATE_FPU_PRESERVE.
  EXPECT_EQ(CreationParameters(app.m_pd3dDevice).BehaviorFlags,
            static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING));
  const D3DDeviceInfo& device = app.m_Adapters[0].devices[0];
  // The index must move along with the fallback: before creation the desktop's 1920x1080 was in
  // use, and code that reads the current mode afterwards has to find the size the device really
  // has.
  EXPECT_EQ(device.modes[device.dwCurrentMode].Width, 640u);
  EXPECT_EQ(device.modes[device.dwCurrentMode].Format, D3DFMT_R5G6B5);
}

// A start in a window has no windowed retry to make, so the first failure leads directly to the
// 640x480 attempt.
TEST_F(DeviceCreationTest, FailedWindowedCreationGoesStraightTo640x480) {
  UseMonitors({Monitor(0)});
  Prepare(true);
  platform_testing::FailNext("IDirect3D9::CreateDevice", 1, E_FAIL);
  // The result is left unchecked here; the log lines alone tell which attempts were made.
  app.Initialize3DEnvironment();
  EXPECT_FALSE(HasLine("       Trying to create device in windowed mode"));
  EXPECT_TRUE(HasLine("       Trying to create device in 640x480x16 mode"));
}

TEST_F(DeviceCreationTest, WhenEveryAttemptFailsTheErrorIsReturnedAndLogged) {
  UseMonitors({Monitor(0)});
  Prepare(false);
  // Three failures cover the whole chain: full screen, windowed, 640x480. With one fewer the last
  // attempt would succeed.
  platform_testing::FailNext("IDirect3D9::CreateDevice", 3, E_OUTOFMEMORY);
  EXPECT_EQ(app.Initialize3DEnvironment(), E_OUTOFMEMORY);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_FALSE(app.m_bActive);
  // The device objects hook must not run without a device.
  EXPECT_EQ(app.initDeviceObjectsCalls, 0);
  EXPECT_TRUE(HasLine("Can't CreateDevice: E_OUTOFMEMORY!"));
}

TEST_F(DeviceCreationTest, LostDeviceEndsTheFallbacksAtOnce) {
  UseMonitors({Monitor(0)});
  Prepare(false);
  // Just one failure is queued, so a second attempt would succeed and return S_OK. Getting
  // D3DERR_DEVICELOST back therefore shows that no further attempt followed.
  platform_testing::FailNext("IDirect3D9::CreateDevice", 1, D3DERR_DEVICELOST);
  EXPECT_EQ(app.Initialize3DEnvironment(), D3DERR_DEVICELOST);
  EXPECT_FALSE(HasLine("       Trying to create device in windowed mode"));
  EXPECT_TRUE(HasLine("Can't CreateDevice: D3DERR_DEVICELOST!"));
}

// Quality values count from 0, so 4 levels allow 0 to 3: a request for 7 becomes 3, and a request
// for 2 passes unchanged.
TEST_F(DeviceCreationTest, AntialiasingQualityIsClampedToTheDevicesLevels) {
  UseMonitors({Monitor(0)});
  for (DWORD requested : {7u, 2u}) {
    TestApp probe;
    probe.Enumerate();
    probe.m_bWindowed = FALSE;
    probe.CreateMainWindow();
    probe.m_bAntialiasing = true;
    probe.m_dwAntialiasingQuality = requested;
    ASSERT_EQ(probe.Initialize3DEnvironment(), S_OK);
    // The non-maskable type is the one whose quality number picks among the levels, which is why
    // the request goes there and not into the sample type.
    EXPECT_EQ(probe.m_d3dpp.MultiSampleType, D3DMULTISAMPLE_NONMASKABLE);
    EXPECT_EQ(probe.m_d3dpp.MultiSampleQuality, requested == 7 ? 3u : 2u);  // the device offers 4 levels
  }
}

// Here CreateDevice succeeds and the step after it fails. The error must reach the caller, with
// the invalidate and delete hooks run once each and the device given up.
TEST_F(DeviceCreationTest, FailedDeviceObjectsReleaseTheDevice) {
  UseMonitors({Monitor(0)});
  Prepare(false);
  app.initDeviceObjectsResult = E_FAIL;
  EXPECT_EQ(app.Initialize3DEnvironment(), E_FAIL);
  EXPECT_EQ(app.m_pd3dDevice, nullptr);
  EXPECT_EQ(app.invalidateCalls, 1);
  EXPECT_EQ(app.deleteCalls, 1);
  EXPECT_FALSE(app.m_bActive);
  // The state manager is told of the device too, so it goes before the count is taken; zero then
  // means that no reference is left behind.
  CDeviceStateManager::DestroyInstance();
  EXPECT_EQ(platform_testing::LiveDeviceCount(), 0);
  EXPECT_NE(LogText().find("Error: InitDeviceObjects FAILED!\n"), std::string::npos);
}

// The second monitor starts at 1920 and is 1920 wide, so its cover window has to span 1920 to
// 3840. It is a window of its own, separate from the main one that the device uses.
TEST_F(DeviceCreationTest, BlackScreensCoverTheOtherMonitors) {
  UseMonitors({Monitor(0), Monitor(1)});
  Prepare(false);
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  HWND other = app.m_Monitors[1].hWnd;
  ASSERT_NE(other, nullptr);
  EXPECT_NE(other, app.m_hWnd);
  RECT rc = {};
  GetWindowRect(other, &rc);
  EXPECT_EQ(rc.left, 1920);
  EXPECT_EQ(rc.right, 3840);
  EXPECT_TRUE(IsZoomed(other));
  EXPECT_EQ(GetWindowLongA(other, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);
  // A single device on the chosen adapter.
  EXPECT_EQ(CreationParameters(app.m_pd3dDevice).BehaviorFlags & D3DCREATE_ADAPTERGROUP_DEVICE, 0u);
}

TEST_F(DeviceCreationTest, MultiMonitorModeCreatesOneDeviceForTheAdapterGroup) {
  UseMonitors({Monitor(0), Monitor(1)});
  Prepare(false);
  // Set after enumeration and before creation; Initialize3DEnvironment then asks for the group
  // device without a setting being read.
  app.m_bMultiMonitor = TRUE;
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  EXPECT_FALSE(app.m_bVSync);
  EXPECT_FALSE(app.m_d3dpp.EnableAutoDepthStencil);
  EXPECT_EQ(app.m_d3dpp.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_IMMEDIATE));
  // In group mode this is an array with one entry per head. The check comes first because entry 1
  // read below exists only if the pointer has left the single struct.
  ASSERT_NE(app.m_pPresentParams, &app.m_d3dpp);
  EXPECT_EQ(app.m_pPresentParams[1].hDeviceWindow, app.m_Monitors[1].hWnd);
  EXPECT_EQ(app.m_pPresentParams[1].BackBufferWidth, 1920u);
  // Head 0 takes the mode already chosen for the main monitor, so a mode is selected for head 1
  // alone.
  EXPECT_EQ(app.selectedModes, std::vector<DWORD>{1});
  const D3DDEVICE_CREATION_PARAMETERS created = CreationParameters(app.m_pd3dDevice);
  EXPECT_EQ(created.BehaviorFlags & D3DCREATE_ADAPTERGROUP_DEVICE,
            static_cast<DWORD>(D3DCREATE_ADAPTERGROUP_DEVICE));
  EXPECT_EQ(created.hFocusWindow, app.m_hWnd);
  // The depth buffer is made apart, at the main monitor's size, and is current.
  IDirect3DSurface9* depth = nullptr;
  // The call hands out a counted reference. It is released right after the description is read,
  // before the checks, so that a failed check leaves none behind.
  ASSERT_EQ(app.m_pd3dDevice->GetDepthStencilSurface(&depth), S_OK);
  D3DSURFACE_DESC desc = {};
  depth->GetDesc(&desc);
  depth->Release();
  EXPECT_EQ(desc.Width, 1920u);
  EXPECT_EQ(desc.Height, 1080u);
  EXPECT_EQ(desc.Format, D3DFMT_D24X8);
}

// Twelve heads in the group meet an adapter list of at most ten entries. Indexing the list by head
// number without a bound would read past its end for heads 10 and 11.
TEST_F(DeviceCreationTest, GroupOfMoreHeadsThanTheAdapterListKeepsToTheList) {
  std::vector<VirtualMonitor> monitors;
  for (int i = 0; i < 12; ++i) monitors.push_back(Monitor(i));
  UseMonitors(monitors);
  Prepare(false);
  ASSERT_EQ(app.m_d3dCaps.NumberOfAdaptersInGroup, 12u);
  ASSERT_LE(app.m_dwNumAdapters, 10u);
  app.m_bMultiMonitor = TRUE;
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  // Only heads with an entry in the list get their own mode; the others keep the main head's.
  ASSERT_FALSE(app.selectedModes.empty());
  for (DWORD head : app.selectedModes) EXPECT_LT(head, app.m_dwNumAdapters);
  // Stops the test before entry 11 is read if there is no array; the single struct has no such
  // entry.
  ASSERT_NE(app.m_pPresentParams, &app.m_d3dpp);
  EXPECT_EQ(app.m_pPresentParams[11].BackBufferWidth, app.m_d3dpp.BackBufferWidth);
}

// The one failure hits the group device. The application then makes an ordinary windowed device
// and serves the second monitor through a swap chain, staying in multi-monitor mode.
TEST_F(DeviceCreationTest, FailedGroupDeviceFallsBackToAdditionalSwapChains) {
  UseMonitors({Monitor(0), Monitor(1)});
  Prepare(false);
  app.m_bMultiMonitor = TRUE;
  platform_testing::FailNext("IDirect3D9::CreateDevice", 1, E_FAIL);
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  EXPECT_TRUE(HasLine("ERROR: Failed to create multihead device E_FAIL"));
  EXPECT_TRUE(app.m_bMultiMonitor);
  EXPECT_TRUE(app.m_d3dpp.Windowed);
  // One, not two: the main monitor is served by the device's own swap chain.
  EXPECT_EQ(app.m_wNumSwapChains, 1);
  ASSERT_NE(app.m_pSwapChains[0], nullptr);
  D3DPRESENT_PARAMETERS chain = {};
  app.m_pSwapChains[0]->GetPresentParameters(&chain);
  EXPECT_TRUE(chain.Windowed);
  EXPECT_EQ(chain.BackBufferWidth, 1920u);
  EXPECT_EQ(chain.PresentationInterval, static_cast<UINT>(D3DPRESENT_INTERVAL_ONE));
  EXPECT_EQ(CreationParameters(app.m_pd3dDevice).BehaviorFlags & D3DCREATE_ADAPTERGROUP_DEVICE, 0u);
}

// Three monitors need two further chains, so a failure on the second leaves one that must be
// released again. Multi-monitor mode is then dropped and the application goes on with a single
// head.
TEST_F(DeviceCreationTest, FailedSwapChainReleasesTheChainsAndDropsMultiMonitorMode) {
  UseMonitors({Monitor(0), Monitor(1), Monitor(2)});
  Prepare(false);
  app.m_bMultiMonitor = TRUE;
  platform_testing::FailNext("IDirect3D9::CreateDevice", 1, E_FAIL);
  // The first further chain is made, the second fails.
  platform_testing::FailAfter("IDirect3DDevice9::CreateAdditionalSwapChain", 1, 1, E_OUTOFMEMORY);
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  EXPECT_TRUE(HasLine("ERROR: Failed to create additional swap chain"));
  EXPECT_TRUE(HasLine("ERROR: Failed to create device in multi head mode: E_OUTOFMEMORY"));
  EXPECT_TRUE(HasLine("       Trying to create device when multi head mode is disabled"));
  EXPECT_FALSE(app.m_bMultiMonitor);
  EXPECT_EQ(app.m_wNumSwapChains, 0);
  EXPECT_EQ(app.m_pSwapChains[0], nullptr);
  EXPECT_EQ(app.m_pPresentParams, &app.m_d3dpp);
  // The retry must not leave a second device alive beside the one in use.
  EXPECT_EQ(platform_testing::LiveDeviceCount(), 1);
  // Clearing the application's pointer is not enough; the device itself must no longer list the
  // chain that was made before the failure.
  for (const auto& resource : platform_testing::LiveResources(app.m_pd3dDevice))
    EXPECT_NE(resource.kind, "SwapChain");
}

TEST_F(DeviceCreationTest, FullScreenCursorIsShownOnlyWhenAskedFor) {
  UseMonitors({Monitor(0)});
  for (BOOL show : {FALSE, TRUE}) {
    TestApp probe;
    probe.Enumerate();
    probe.m_bWindowed = FALSE;
    probe.CreateMainWindow();
    probe.m_bShowCursorWhenFullscreen = show;
    ASSERT_EQ(probe.Initialize3DEnvironment(), S_OK);
    // Opened after creation and still gives the calls made during it, so the cursor call of
    // Initialize3DEnvironment can be found.
    platform_testing::Journal journal(probe.m_pd3dDevice);
    const auto calls = journal.CallsNamed("ShowCursor");
    ASSERT_EQ(calls.size(), show ? 1u : 0u);
    if (show) {
      EXPECT_EQ(calls[0].args[0], 1u);
    }
  }
}

// Needs two adapters, so it builds the configuration itself instead of going through UseMonitors.
// The adapter with the special description comes second; ordinal 0 at the end shows that creation
// returned to the first one.
TEST_F(DeviceCreationTest, PerfHudAdapterIsTriedWithTheReferenceDevice) {
  DisplayConfiguration config;
  platform_testing::VirtualAdapter hud;
  hud.description = "NVIDIA PerfHUD";
  hud.monitors[0] = Monitor(1);
  config.adapters[0].monitors[0] = Monitor(0);
  config.adapters.push_back(hud);
  platform_testing::SetDisplayConfiguration(config);
  Prepare(false);
  // The layer has no reference device: the chain ends on the chosen adapter's own device type.
  ASSERT_EQ(app.Initialize3DEnvironment(), S_OK);
  EXPECT_TRUE(HasLine("ERROR: Failed to create device D3DERR_NOTAVAILABLE"));
  EXPECT_EQ(CreationParameters(app.m_pd3dDevice).AdapterOrdinal, 0u);
  EXPECT_STREQ(app.m_strDeviceStats, "HAL (hw vp): Vellin Reference Adapter");
}

}  // namespace
