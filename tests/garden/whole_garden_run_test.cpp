// The whole garden through the framework's frames: started at the default quality, run on the
// manual clock, through a lost device and its reset, closed and destroyed with nothing of the
// device left held.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <platform_testing.h>
#include <testing/journal_switch.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Material.h"
#include "SystemUtils.h"
#include "Timer.h"
#include "VellinGarden.h"
#include "started_garden.h"
#include "support/bounded_child.h"
#include "support/counted_new.h"
#include "support/renderer.h"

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

std::vector<DWORD> ReadPicture(IDirect3DDevice9* device) { return ReadBackBuffer(device, kWidth, kHeight); }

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

// In a process of its own: a fault of the loss or the reset that ends or hangs the process fails
// this test alone, and the program's other tests still run.
TEST_F(WholeGardenRunTest, RunsThroughALostDeviceAndLeavesNothingOfTheDeviceHeld) {
  if (!InOwnProcess()) {
    // Generous: the run takes seconds, CI may run it on two busy cores under the sanitizers.
    ReportOwnProcessRun(RunCurrentTestInOwnProcess(std::chrono::seconds(400)));
    return;
  }
  ASSERT_TRUE(RunInDesktopMode(kWidth, kHeight));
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
  // Told of the reset, the waterfall's maps show its targets made again.
  CGardenWaterfall& waterfall = garden->GetWaterfall();
  ASSERT_NE(waterfall.GetMaterial(), nullptr);
  EXPECT_EQ(waterfall.GetMaterial()->GetProjectionMap().GetTextures(),
            std::vector<IDirect3DTexture9*>{waterfall.GetRefraction().GetTexture()});
  EXPECT_EQ(waterfall.GetFoamMaterial()->GetProjectionMap().GetTextures(),
            std::vector<IDirect3DTexture9*>{waterfall.GetDepth().GetTexture()});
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
  SKIP_UNLESS_DRAWN(draws);  // the pictures went unchecked
}

// Past the start's fades, a frame reuses what the frames before it made: the effects' values, the
// clears' areas, the tuning and settings lookups, the blur's offsets.
TEST_F(WholeGardenRunTest, AFrameInTheSteadyStateAllocatesNothingOnTheMainThread) {
  if (!kAllocationsCounted) GTEST_SKIP() << "this build counts no allocations";
  ASSERT_TRUE(RunInDesktopMode(kWidth, kHeight));
  platform_testing::JournalEveryDevice(false);
  auto garden = std::make_unique<RunGarden>();
  ASSERT_EQ(garden->Create(nullptr), S_OK);
  std::srand(3);
  for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(garden->Frame(), S_OK) << frame;
  // Past the three seconds of fade-in; the shortest camera shows for 20 s, so none switches below.
  platform_testing::AdvanceClockMs(3000);
  for (int frame = 0; frame < 2; ++frame) ASSERT_EQ(garden->Frame(), S_OK) << frame;
  const long before = t_nThreadAllocations;
  for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(garden->Frame(), S_OK) << frame;
  EXPECT_EQ(t_nThreadAllocations - before, 0);
}

}  // namespace whole_garden_run
