// The koi as a viewer sees them: the garden's own frame from the flight that looks down onto the
// fish, drawn with the fish and again without them.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <platform_testing.h>
#include <testing/journal_switch.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "GeomObject.h"
#include "Scene.h"
#include "SystemUtils.h"
#include "Timer.h"
#include "VellinGarden.h"
#include "fish/FishGroups.h"
#include "started_garden.h"
#include "support/renderer.h"

namespace koi_view {

const UINT kWidth = 640, kHeight = 480;  // the smallest mode the garden runs in
const int kKoiGroup = 6;  // "Camera06_…": the flights over the fish

class KoiGarden : public SmallWaterGarden {
 public:
  // The koi flights first.
  HRESULT LoadScene() override {
    *m_Tuning.GetValue("CameraSelector.InitialCameraGroup") = float(kKoiGroup);
    return SmallWaterGarden::LoadScene();
  }
  // A frame `ms` of scene time after the last.
  HRESULT Frame(int ms) {
    platform_testing::AdvanceClockMs(ms);
    const HRESULT hr = Render3DEnvironment();
    Present();
    return hr;
  }
  // Takes every fish out of the water's refraction pass, the only pass that draws them.
  int RemoveFish() {
    int removed = 0;
    Scene* fish = GetFishGroups() ? GetFishGroups()->GetFishScene() : nullptr;
    if (!fish) return 0;
    for (const auto& entry : fish->GetObjects())
      if (entry.second && entry.second->GetType() == Object::kGeomObject && entry.first.find("_boid_") != std::string::npos) {
        GetWater().Surface().RemoveUnderwaterObject(static_cast<GeomObject*>(entry.second));
        ++removed;
      }
    return removed;
  }
  std::string CameraName() const {
    return GetCameras().Selector().GetCurrent().camera ? GetCameras().Selector().GetCurrent().camera->GetName() : "";
  }
  using CVellinGarden::m_pd3dDevice;
};

// Without the pond's depth document for now: its depth tint leaves the fish's share of the picture
// anywhere from 0.2 % to 1.5 % from one run to the next, too close to the bound below.
class KoiViewTest : public StartedGardenFixture {
 protected:
  void SetUp() override {
    StartedGardenFixture::SetUp();
    GetMainStorage()->RemoveStorage(&pondDocuments);
  }
};

// Three seconds into a koi flight (past the fade-in), the same frame drawn again with the fish
// and without: the fish make a visible part of the picture. Drawn twice without them, the frame
// is the same, so the difference is the fish's.
TEST_F(KoiViewTest, TheKoiFlightShowsTheFishUnderTheWater) {
  ASSERT_TRUE(RunInDesktopMode(kWidth, kHeight));
  platform_testing::JournalEveryDevice(false);
  std::srand(5);  // the fish's places and the flight's pick
  auto garden = std::make_unique<KoiGarden>();
  ASSERT_EQ(garden->Create(nullptr), S_OK);
  IDirect3DDevice9* device = garden->m_pd3dDevice;
  SKIP_UNLESS_DEVICE_DRAWS(device);
  GetGlobalTimer()->Resume();  // a garden run before in this process may have left it paused
  for (int frame = 0; frame < 6; ++frame) ASSERT_EQ(garden->Frame(500), S_OK) << frame;
  ASSERT_EQ(garden->CameraName().rfind("Camera06_", 0), 0u) << garden->CameraName();

  ASSERT_EQ(garden->Frame(0), S_OK);
  const std::vector<DWORD> withFish = ReadBackBuffer(device, kWidth, kHeight);
  ASSERT_GE(garden->RemoveFish(), 40);
  ASSERT_EQ(garden->Frame(0), S_OK);
  const std::vector<DWORD> withoutFish = ReadBackBuffer(device, kWidth, kHeight);
  ASSERT_EQ(garden->Frame(0), S_OK);
  const std::vector<DWORD> again = ReadBackBuffer(device, kWidth, kHeight);
  ASSERT_EQ(withFish.size(), size_t(kWidth) * kHeight);
  EXPECT_LT(DifferingShare(withoutFish, again, 25), 0.0005);
  EXPECT_GE(DifferingShare(withFish, withoutFish, 25), 0.003) << garden->CameraName();
  platform_testing::JournalEveryDevice(true);
}

}  // namespace koi_view
