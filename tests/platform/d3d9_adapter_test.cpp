// Adapters over the virtual display, caps profiles, and the COM basics.
#include <windows.h>

#include "d3d9_fixture.h"

namespace {

// Builds three heads on two cards: adapters 0 and 1 share the first card, adapter 2 is alone on
// the second. The first card is edited in place, so this relies on a default configuration already
// holding one adapter.
platform_testing::DisplayConfiguration TwoCards() {
  platform_testing::DisplayConfiguration config;
  platform_testing::VirtualMonitor left, right, single;
  // Two 32-bit modes and one 16-bit mode, which the mode counts for adapter 0 below depend on.
  left.modes = {{1920, 1080, 60, 32}, {1280, 720, 60, 32}, {1024, 768, 60, 16}};
  right.left = 1920;
  right.primary = false;
  right.deviceName = "\\\\.\\DISPLAY2";
  single.current = {1024, 768, 75, 16};
  single.deviceName = "\\\\.\\DISPLAY3";
  single.primary = false;
  config.adapters[0].monitors = {left, right};
  platform_testing::VirtualAdapter second;
  second.description = "Second Card";
  second.vendorId = 0x1002;
  second.monitors = {single};
  config.adapters.push_back(second);
  return config;
}

}  // namespace

TEST_F(D3D9Test, AdaptersAreTheHeadsOfTheVirtualDisplay) {
  platform_testing::SetDisplayConfiguration(TwoCards());
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  ASSERT_EQ(d3d->GetAdapterCount(), 3u);

  D3DADAPTER_IDENTIFIER9 id{};
  ASSERT_EQ(d3d->GetAdapterIdentifier(2, 0, &id), S_OK);
  EXPECT_STREQ(id.Description, "Second Card");
  EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY3");
  EXPECT_EQ(id.VendorId, 0x1002u);

  // The master head reports the size of its whole group, while the other head of the same card
  // reports 0. Hence adapter 0 gives 2, adapter 1 gives 0 with master 0, and the lone adapter 2 is
  // its own master with size 1.
  const struct {
    UINT adapter, master, inGroup, groupSize;
  } groups[] = {{0, 0, 0, 2}, {1, 0, 1, 0}, {2, 2, 0, 1}};
  for (const auto& g : groups) {
    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(g.adapter, D3DDEVTYPE_HAL, &caps), S_OK);
    EXPECT_EQ(caps.AdapterOrdinal, g.adapter);
    EXPECT_EQ(caps.MasterAdapterOrdinal, g.master) << g.adapter;
    EXPECT_EQ(caps.AdapterOrdinalInGroup, g.inGroup) << g.adapter;
    EXPECT_EQ(caps.NumberOfAdaptersInGroup, g.groupSize) << g.adapter;
    const uintptr_t handle = reinterpret_cast<uintptr_t>(d3d->GetAdapterMonitor(g.adapter));
    // A fresh TwoCards() has the same layout as the configuration in force, so the handle must
    // resolve to the same index as the adapter.
    EXPECT_EQ(platform_testing::MonitorIndexFromHandleValue(handle, TwoCards()), static_cast<int>(g.adapter));
  }
  // Ordinals run from 0 to 2, so 3 is the first one past the end.
  EXPECT_EQ(d3d->GetAdapterMonitor(3), nullptr);

  // Modes are counted per format: the 32-bit ones match X8R8G8B8 and the 16-bit one matches
  // R5G6B5.
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 2u);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), 1u);
  D3DDISPLAYMODE mode{};
  // The mode index counts only modes of the requested format, so index 1 is 1280x720 and index 2
  // is already out of range even though the monitor lists three modes.
  ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 1, &mode), S_OK);
  EXPECT_EQ(mode.Width, 1280u);
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 2, &mode), D3DERR_INVALIDCALL);
  // The current mode of the third monitor is 16-bit at 75 Hz, which comes back as R5G6B5.
  ASSERT_EQ(d3d->GetAdapterDisplayMode(2, &mode), S_OK);
  EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
  EXPECT_EQ(mode.RefreshRate, 75u);
}

TEST_F(D3D9Test, AdapterGroupDeviceHasOneSwapChainPerHead) {
  platform_testing::SetDisplayConfiguration(TwoCards());
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  // A group device reads one parameter block for each head, so the array length must match the
  // group size of 2.
  D3DPRESENT_PARAMETERS pp[2] = {Windowed(1920, 1080), Windowed(1920, 1080)};
  for (auto& p : pp) {
    p.Windowed = FALSE;
    p.BackBufferFormat = D3DFMT_X8R8G8B8;
  }
  ASSERT_EQ(
      d3d->CreateDevice(1, D3DDEVTYPE_HAL, pp[0].hDeviceWindow,
                        D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp, &device),
      D3DERR_INVALIDCALL);  // only the master adapter makes a group device
  ASSERT_EQ(
      d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp[0].hDeviceWindow,
                        D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp, &device),
      S_OK);
  EXPECT_EQ(device->GetNumberOfSwapChains(), 2u);
  // Swap chain 1 belongs to the second head. GetSwapChain hands out a reference, which has to be
  // released here.
  IDirect3DSwapChain9* second = nullptr;
  ASSERT_EQ(device->GetSwapChain(1, &second), S_OK);
  EXPECT_EQ(second->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT), S_OK);
  second->Release();
}

// The desktop is 16-bit but the monitor also has a 32-bit 800x600 mode. That separates the
// windowed rule, which follows the desktop format, from the full-screen rule, which follows the
// mode list.
TEST_F(D3D9Test, FullscreenNeedsADisplayModeAndWindowedTheDesktopFormat) {
  platform_testing::DisplayConfiguration config;
  config.adapters[0].monitors[0].current = {1280, 1024, 60, 16};
  config.adapters[0].monitors[0].modes = {{1280, 1024, 60, 16}, {800, 600, 60, 32}};
  platform_testing::SetDisplayConfiguration(config);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  // In windowed mode the display format must be that of the desktop, so a 32-bit one is refused
  // even though a 32-bit mode exists.
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, TRUE),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_R5G6B5, TRUE), S_OK);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_X8R8G8B8, TRUE),
            S_OK);  // converted
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, D3DFMT_L8, TRUE), D3DERR_NOTAVAILABLE);
  // Full screen does no colour conversion: a 16-bit back buffer on a 32-bit display is refused.
  // A8R8G8B8 below passes because it differs from the display format only in its alpha channel.
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, FALSE), S_OK);
  D3DPRESENT_PARAMETERS full = Windowed(1024, 768);
  full.Windowed = FALSE;
  EXPECT_EQ(Create(full), D3DERR_INVALIDCALL);  // no such mode
  // 800x600 is in the mode list, so changing the size alone turns the refusal into success.
  full.BackBufferWidth = 800;
  full.BackBufferHeight = 600;
  ASSERT_EQ(Create(full), S_OK);
  device->Release();
  device = nullptr;
  // Zero sizes and an unknown format ask the device to choose; the chosen values are read back
  // from params.
  D3DPRESENT_PARAMETERS windowed = Windowed(0, 0);
  windowed.BackBufferFormat = D3DFMT_UNKNOWN;
  ASSERT_EQ(Create(windowed), S_OK);
  EXPECT_EQ(params.BackBufferFormat, D3DFMT_R5G6B5);  // filled in from the desktop
  EXPECT_EQ(params.BackBufferCount, 1u);
}

// Profiles are switched on a living Direct3D object, whose later caps and format queries must
// answer from the new profile without being created again. Where a profile is tested through a
// device, a new device is made after the switch.
TEST_F(D3D9Test, CapsProfilesRestrictWhatDevicesOffer) {
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DCAPS9 caps{};
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  EXPECT_EQ(caps.VertexShaderVersion, static_cast<DWORD>(D3DVS_VERSION(3, 0)));
  EXPECT_NE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                   D3DRTYPE_TEXTURE, D3DFMT_R16F),
            S_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL,
                                   D3DRTYPE_SURFACE, D3DFMT_D24S8),
            S_OK);
  // Starts at 0 so that a positive value shows the call filled it in.
  DWORD quality = 0;
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE,
                                            D3DMULTISAMPLE_NONMASKABLE, &quality),
            S_OK);
  EXPECT_GT(quality, 0u);

  platform_testing::SetCapsProfile(platform_testing::CapsProfile::NoShaders);
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  EXPECT_EQ(caps.PixelShaderVersion, 0u);
  // The same query succeeded under the default profile, so the refusal comes from the profile
  // alone.
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET,
                                   D3DRTYPE_TEXTURE, D3DFMT_R16F),
            D3DERR_NOTAVAILABLE);
  ASSERT_EQ(Create(), S_OK);
  IDirect3DPixelShader9* ps = nullptr;
  // The shortest ps_1_1 token stream, a version followed by the end marker.
  const DWORD tokens[] = {D3DPS_VERSION(1, 1), D3DPS_END()};
  EXPECT_EQ(device->CreatePixelShader(tokens, &ps), D3DERR_INVALIDCALL);
  device->Release();
  device = nullptr;

  platform_testing::SetCapsProfile(platform_testing::CapsProfile::FixedFunctionTwoStages);
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  EXPECT_EQ(caps.MaxTextureBlendStages, 2u);
  EXPECT_EQ(caps.MaxSimultaneousTextures, 2u);

  platform_testing::SetCapsProfile(platform_testing::CapsProfile::NoNonPow2Textures);
  ASSERT_EQ(Create(), S_OK);
  IDirect3DTexture9* t = nullptr;
  // 100 is not a power of two and is refused; 128x64 passes, and its level count of 0 asks for the
  // full mip chain.
  EXPECT_EQ(device->CreateTexture(100, 64, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr),
            D3DERR_INVALIDCALL);
  ASSERT_EQ(device->CreateTexture(128, 64, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  t->Release();
  device->Release();
  device = nullptr;

  platform_testing::SetCapsProfile(platform_testing::CapsProfile::SoftwareVertexProcessingOnly);
  // Only the vertex processing flag differs between the two calls, so the refusal is tied to
  // hardware processing.
  EXPECT_EQ(Create(Windowed(), D3DCREATE_HARDWARE_VERTEXPROCESSING), D3DERR_INVALIDCALL);
  ASSERT_EQ(Create(Windowed(), D3DCREATE_SOFTWARE_VERTEXPROCESSING), S_OK);
  IDirect3DVertexShader9* vs = nullptr;
  const DWORD vsTokens[] = {D3DVS_VERSION(2, 0), D3DVS_END()};
  ASSERT_EQ(device->CreateVertexShader(vsTokens, &vs), S_OK);  // software vertex processing runs any model
  vs->Release();
}

// Withdrawing and offering formats must change both the format query and actual creation, and must
// leave render target queries alone.
TEST_F(D3D9Test, WithdrawnAndOfferedTextureFormatsChangeTexturesOnly) {
  ASSERT_EQ(Create(), S_OK);
  // Holds the adapter, device type and display format fixed, so each line below varies only usage,
  // resource type and format.
  const auto check = [&](DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format) {
    return d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, usage, type, format);
  };
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_A8R3G3B2), D3DERR_NOTAVAILABLE);
  // A4R4G4B4 is in both lists on purpose, to settle which list takes precedence.
  platform_testing::WithdrawTextureFormats({D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4});
  platform_testing::OfferTextureFormats({D3DFMT_A8R3G3B2, D3DFMT_A4R4G4B4});
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(check(0, D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_A4R4G4B4), D3DERR_NOTAVAILABLE);  // withdrawing wins
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_A8R3G3B2), S_OK);
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_X8R8G8B8), S_OK);
  // The same format that is withdrawn for plain textures still passes as a render target.
  EXPECT_EQ(check(D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8), S_OK);

  IDirect3DTexture9* texture = nullptr;
  // Creation has to agree with the query, for flat and cube textures alike.
  EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr),
            D3DERR_INVALIDCALL);
  IDirect3DCubeTexture9* cube = nullptr;
  EXPECT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
            D3DERR_INVALIDCALL);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R3G3B2, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
  D3DLOCKED_RECT locked{};
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), S_OK);
  // A8R3G3B2 takes two bytes a texel, so a row of four is 8 bytes.
  EXPECT_EQ(locked.Pitch, 8);
  texture->UnlockRect(0);
  texture->Release();

  // An empty list replaces the earlier one, which brings back the answers seen before the change.
  platform_testing::WithdrawTextureFormats({});
  platform_testing::OfferTextureFormats({});
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8), S_OK);
  EXPECT_EQ(check(0, D3DRTYPE_TEXTURE, D3DFMT_A8R3G3B2), D3DERR_NOTAVAILABLE);
}

TEST_F(D3D9Test, ValidateDeviceAnswersWhatTheTestSays) {
  ASSERT_EQ(Create(), S_OK);
  DWORD passes = 0;
  EXPECT_EQ(device->ValidateDevice(&passes), S_OK);
  EXPECT_EQ(passes, 1u);
  // One call fails on its own; the calls around it answer as set.
  platform_testing::FailAfter("IDirect3DDevice9::ValidateDevice", 1, 1, D3DERR_CONFLICTINGRENDERSTATE);
  // FailAfter lets one call through and then fails one, so the three calls give success, failure,
  // success. The failed call also sets the pass count to 0, and the next one restores it to 1.
  EXPECT_EQ(device->ValidateDevice(&passes), S_OK);
  EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_CONFLICTINGRENDERSTATE);
  EXPECT_EQ(passes, 0u);
  EXPECT_EQ(device->ValidateDevice(&passes), S_OK);
  EXPECT_EQ(passes, 1u);
  platform_testing::SetValidateDeviceResult(D3DERR_UNSUPPORTEDTEXTUREFILTER, 0);
  EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_UNSUPPORTEDTEXTUREFILTER);
}

// Runs without the Direct3D fixture, so it resets the shared platform state itself at both ends.
// Otherwise the registered class could leak into other tests.
TEST(ComBasics, InitialisationNestsAndClassesComeFromTheTest) {
  platform_testing::ResetAll();
  IUnknown* object = nullptr;
  const CLSID clsid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
  EXPECT_EQ(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
      CO_E_NOTINITIALIZED);
  // A repeated initialisation in the same mode returns S_FALSE but still counts. CoInitialize asks
  // for a single-threaded apartment, conflicts with the mode in force and does not count. Three
  // calls therefore leave a balance of 2, matched by two CoUninitialize calls below.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  EXPECT_EQ(platform_testing::ComInitializeBalance(), 2);
  EXPECT_EQ(
      CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&object)),
      REGDB_E_CLASSNOTREG);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  // The factory adds a reference because the caller of CoCreateInstance owns what it receives. The
  // count goes from 1 to 2, so releasing the created object must report 1 and leave d3d usable.
  platform_testing::RegisterComClass(clsid, [d3d]() -> IUnknown* {
    d3d->AddRef();
    return d3d;
  });
  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDirect3D9,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  EXPECT_EQ(object, d3d);
  EXPECT_EQ(object->Release(), 1u);
  d3d->Release();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(platform_testing::ComInitializeBalance(), 0);

  GUID a{}, b{};
  CoCreateGuid(&a);
  CoCreateGuid(&b);
  EXPECT_NE(a, b);
  // A GUID in braces has 38 characters, and the terminator makes 39. With room for only 38 the
  // function returns 0.
  WCHAR text[39];
  EXPECT_EQ(StringFromGUID2(clsid, text, 39), 39);
  EXPECT_EQ(text[0], u'{');
  // Index 25 is the first digit after the last dash, where byte 3 is written as "03"; it shows
  // that single-digit bytes are padded.
  EXPECT_EQ(text[25], u'0');
  EXPECT_EQ(StringFromGUID2(clsid, text, 38), 0);
  platform_testing::ResetAll();
}

TEST_F(D3D9Test, WindowedZeroSizeTakesTheWindowClientArea) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "D3D9TestWindow";
  ASSERT_NE(RegisterClassA(&wc), 0);
  // A WS_POPUP window without border or caption has a client area equal to its full size, so
  // 300x200 can be expected exactly.
  HWND window =
      CreateWindowExA(0, "D3D9TestWindow", "", WS_POPUP, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  // Zero width and height make the device take its back buffer size from hDeviceWindow, which must
  // therefore be set before Create.
  D3DPRESENT_PARAMETERS pp = Windowed(0, 0);
  pp.hDeviceWindow = window;
  ASSERT_EQ(Create(pp), S_OK);
  EXPECT_EQ(params.BackBufferWidth, 300u);
  EXPECT_EQ(params.BackBufferHeight, 200u);
  DestroyWindow(window);
}

TEST_F(D3D9Test, DisplayVariationsShowInTheAdapters) {
  // One card with three heads: they form a single group, so the master reports 3.
  platform_testing::SetDisplayConfiguration(platform_testing::MultiHeadCard(3));
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_EQ(d3d->GetAdapterCount(), 3u);
  D3DCAPS9 caps{};
  d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
  EXPECT_EQ(caps.NumberOfAdaptersInGroup, 3u);
  D3DADAPTER_IDENTIFIER9 id{};
  d3d->GetAdapterIdentifier(2, 0, &id);
  EXPECT_STREQ(id.DeviceName, "\\\\.\\DISPLAY3");
  // The old object goes first, and a new one is created once the next configuration is set.
  d3d->Release();

  platform_testing::SetDisplayConfiguration(platform_testing::SixteenBitDisplay());
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DDISPLAYMODE mode{};
  d3d->GetAdapterDisplayMode(0, &mode);
  EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
  // A display with 16-bit modes only has no X8R8G8B8 modes; the count is 0 rather than an error.
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 0u);
}
