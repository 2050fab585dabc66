// The whole garden through the framework's frames: started at the default quality, run on the
// manual clock, through a lost device and its reset, closed and destroyed with nothing of the
// device left held.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <platform_testing.h>
#include <testing/journal_switch.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SystemUtils.h"
#include "Timer.h"
#include "VellinGarden.h"
#include "started_garden.h"

namespace whole_garden_run {

const UINT kWidth = 640, kHeight = 480;

class RunGarden : public SmallWaterGarden {
 public:
  // A frame as the main loop runs it, 0.1 s of scene time after the last.
  HRESULT Frame() {
    platform_testing::AdvanceClockMs(100);
    const HRESULT hr = Render3DEnvironment();
    Present();
    return hr;
  }
  using CVellinGarden::m_dwClearColor;
  using CVellinGarden::m_Settings;
  using CVellinGarden::m_pd3dDevice;
  using CVellinGarden::m_pMainScene;
};

// The back buffer's pixels, row by row.
std::vector<DWORD> ReadPicture(IDirect3DDevice9* device) {
  std::vector<DWORD> pixels;
  IDirect3DSurface9* back = nullptr;
  IDirect3DSurface9* copy = nullptr;
  if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)) &&
      SUCCEEDED(device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                     nullptr)) &&
      SUCCEEDED(device->GetRenderTargetData(back, copy))) {
    D3DLOCKED_RECT rect;
    if (SUCCEEDED(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY))) {
      for (UINT y = 0; y < kHeight; ++y) {
        const DWORD* row = reinterpret_cast<const DWORD*>(static_cast<const BYTE*>(rect.pBits) + y * rect.Pitch);
        pixels.insert(pixels.end(), row, row + kWidth);
      }
      copy->UnlockRect();
    }
  }
  if (copy) copy->Release();
  if (back) back->Release();
  return pixels;
}

// The share of pixels whose colour differs by more than `tolerance` in a channel.
double DifferingShare(const std::vector<DWORD>& a, const std::vector<DWORD>& b, int tolerance) {
  if (a.size() != b.size() || a.empty()) return 1.0;
  size_t differing = 0;
  for (size_t i = 0; i < a.size(); ++i)
    for (int shift : {0, 8, 16})
      if (std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF)) > tolerance) {
        ++differing;
        break;
      }
  return double(differing) / double(a.size());
}

// The kinds and sizes of what is still held of the device, for the failure message.
std::string Describe(const std::vector<platform_testing::LiveResource>& resources) {
  std::string text;
  for (const platform_testing::LiveResource& r : resources)
    text += r.kind + " " + std::to_string(r.width) + "x" + std::to_string(r.height) + " refs " +
            std::to_string(r.references) +
            " format " + std::to_string(r.format) + " pool " + std::to_string(r.pool) + "\n";
  return text;
}


class WholeGardenRunTest : public StartedGardenFixture {
 protected:
  void TearDown() override {
    platform_testing::JournalEveryDevice(true);
    StartedGardenFixture::TearDown();
  }
};

TEST_F(WholeGardenRunTest, RunsThroughALostDeviceAndLeavesNothingOfTheDeviceHeld) {
  platform_testing::DisplayConfiguration display;
  display.adapters[0].monitors[0].current.width = kWidth;
  display.adapters[0].monitors[0].current.height = kHeight;
  platform_testing::SetDisplayConfiguration(display);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Vellin Garden 3D Screensaver",
                                "UseDesktopRes0", "2: 1", true),
            S_OK);
  platform_testing::JournalEveryDevice(false);  // as in the program's run; the journals below record
  auto garden = std::make_unique<RunGarden>();
  ASSERT_EQ(garden->Create(nullptr), S_OK);
  ASSERT_NE(garden->m_pMainScene, nullptr);
  EXPECT_EQ(garden->m_Settings.GetNode("GraphicsQuality").GetInt(), 4);
  std::srand(3);  // the cameras' picks
  IDirect3DDevice9* device = garden->m_pd3dDevice;
  device->AddRef();  // to look at what is left of it after the close
  const bool draws = platform_testing::DeviceDraws(device);

  std::vector<DWORD> before;
  for (int frame = 0; frame < 50; ++frame) {
    ASSERT_EQ(garden->Frame(), S_OK) << frame;
    if (frame == 48) before = ReadPicture(device);
  }
  const std::vector<DWORD> last = ReadPicture(device);

  // Lost, then restorable: the frames wait, then the device is reset and the garden drawn again.
  platform_testing::LoseDevice(device);
  {
    platform_testing::Journal journal(device);
    journal.Clear();
    for (int frame = 0; frame < 3; ++frame) EXPECT_EQ(garden->Render3DEnvironment(), S_OK);
    EXPECT_TRUE(journal.Draws().empty());
  }
  platform_testing::MakeDeviceRestorable(device);
  platform_testing::Journal journal(device);
  journal.Clear();
  EXPECT_EQ(garden->Render3DEnvironment(), S_OK);  // the reset
  ASSERT_EQ(device->TestCooperativeLevel(), D3D_OK);
  EXPECT_EQ(garden->Frame(), S_OK);
  EXPECT_GT(journal.Draws().size(), 50u);
  if (draws) {
    // The frame after the reset is the next frame of the same picture: every target and texture
    // made again. Two frames before the loss set the scale of a frame's change.
    const std::vector<DWORD> after = ReadPicture(device);
    const double change = DifferingShare(before, last, 24);
    EXPECT_LT(DifferingShare(last, after, 24), change + 0.02);
    size_t clear = 0;
    for (DWORD pixel : after) clear += (pixel & 0xFFFFFF) == (garden->m_dwClearColor & 0xFFFFFF);
    EXPECT_LT(clear, after.size() / 20);
  }
  for (int frame = 0; frame < 5; ++frame) ASSERT_EQ(garden->Frame(), S_OK) << frame;

  // Closed: the garden's and the framework's device objects all go with the device.
  garden->Cleanup3DEnvironment();
  EXPECT_EQ(garden->m_pd3dDevice, nullptr);
  const std::vector<platform_testing::LiveResource> left = platform_testing::LiveResources(device);
  EXPECT_TRUE(left.empty()) << Describe(left);
  garden.reset();
  ResetGardenSingletons();
  device->Release();
  EXPECT_EQ(platform_testing::LiveDeviceCount(), 0);
}

}  // namespace whole_garden_run
