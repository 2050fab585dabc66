// The garden's scene objects deleted as the framework deletes them and the scene loaded again: in
// between, nothing of the garden points at what went (the sanitizer build turns any reach into a
// failure), and the second load draws like the first, after a lost device and its reset.
#include <gtest/gtest.h>

#include <d3d9.h>
#include <platform_testing.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "Scene.h"
#include "SystemUtils.h"
#include "TexMap.h"
#include "VellinGarden.h"
#include "started_garden.h"
#include "tuning_handlers.h"

namespace scene_reload {

class ReloadGarden : public StartedGarden {
 public:
  // The water's targets small: the same steps, less for the software rasteriser to fill.
  HRESULT LoadScene() override {
    for (const char* texture : {"Reflection", "Refraction", "Depth", "Specular"})
      for (const char* side : {"Width", "Height"})
        *m_Tuning.GetValue(std::string("Water.") + texture + "Texture.Hi." + side) = 64.0f;
    *m_Tuning.GetValue("Water.ReflectionTexture.Smooth.Size") = 64.0f;
    return CVellinGarden::LoadScene();
  }
  // A frame as the main loop runs it, 0.1 s after the last; the number of draws.
  size_t Frame() {
    platform_testing::AdvanceClockMs(100);
    platform_testing::Journal journal(m_pd3dDevice);
    journal.Clear();
    EXPECT_EQ(Render3DEnvironment(), S_OK);
    Present();
    return journal.Draws().size();
  }
  size_t CameraCount() const {
    size_t count = 0;
    for (const auto& pGroup : GetCameras().Selector().GetGroups()) count += pGroup->GetMembers().size();
    return count;
  }
  // Every value of the tuning tree changed and its handlers run, then every handler once more.
  void TouchEveryTuningValue() {
    std::vector<std::string> names;
    CollectNames(m_Tuning.GetRoot(), "", &names);
    ASSERT_GT(names.size(), 100u);
    for (const std::string& name : names) {
      *m_Tuning.GetValue(name) += 0.5f;
      m_Tuning.CallChangeHandlers(name);
    }
    m_Tuning.CallAllChangeHandlers();
  }

  TuningControl& Tuning() { return m_Tuning; }
  using CVellinGarden::m_pd3dDevice;
  using CVellinGarden::m_pMainScene;

 private:
  static void CollectNames(const TuningControl::CBranch& branch, const std::string& prefix,
                           std::vector<std::string>* pNames) {
    for (const auto& leaf : branch.m_Leaves) pNames->push_back(prefix + leaf.first);
    for (const auto& child : branch.m_Branches) CollectNames(*child.second, prefix + child.first + ".", pNames);
  }
};

class SceneReloadTest : public StartedGardenFixture {};

TEST_F(SceneReloadTest, DeletedSceneObjectsLeaveNothingPointingAtThemAndASecondLoadDraws) {
  platform_testing::DisplayConfiguration display;
  display.adapters[0].monitors[0].current.width = 640;
  display.adapters[0].monitors[0].current.height = 480;
  platform_testing::SetDisplayConfiguration(display);
  ASSERT_EQ(WriteRegistryString(HKEY_LOCAL_MACHINE, "Software\\Quorvantix\\Vellin Garden 3D Screensaver",
                                "UseDesktopRes0", "2: 1", true),
            S_OK);
  auto garden = std::make_unique<ReloadGarden>();
  ASSERT_EQ(garden->Create(nullptr), S_OK);
  std::srand(5);
  IDirect3DDevice9* device = garden->m_pd3dDevice;

  // Every feature that keeps pointers into the scene is there to be checked.
  const size_t cameras = garden->CameraCount();
  ASSERT_GT(cameras, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_GT(garden->Frame(), 0u) << i;
  ASSERT_NE(garden->GetSky().GetSkybox(), nullptr);
  ASSERT_FALSE(garden->GetSunRays().GetRays().empty());
  ASSERT_FALSE(garden->GetSunRayParts().empty());
  ASSERT_NE(garden->GetWaterfall().GetWaterfall(), nullptr);
  ASSERT_FALSE(garden->GetWaterfall().GetRefracted().empty());
  ASSERT_NE(garden->GetShadowVolumes(), nullptr);
  ASSERT_FALSE(garden->GetShadowVolumes()->GetShadowedObjects().empty());
  Material* pWaterfall = garden->GetWaterfall().GetMaterial();
  ASSERT_NE(pWaterfall, nullptr);
  ASSERT_FALSE(pWaterfall->GetProjectionMap().GetTextures().empty());
  // The water's lists: the garden's own objects in them (the fish are as many as chance makes).
  ShallowWater& water = garden->GetWater().Surface();
  const auto ownRefracted = [&] {
    size_t count = 0;
    for (const WaterPassEntry& entry : water.GetRefractionEntries())
      count += garden->m_pMainScene->GetGeomObject(entry.m_pObject->GetName()) == entry.m_pObject;
    return count;
  };
  const size_t refracted = ownRefracted();
  const size_t reflected = water.GetReflectionQueue().GetCount();
  const size_t reflectedDepth = water.GetPond().GetReflectionDepthObjects().size();
  ASSERT_GT(refracted, 0u);
  ASSERT_GT(reflected, 0u);
  ASSERT_GT(reflectedDepth, 0u);
  // Keys of the water's and the sun rays' own handlers: one set each while the scene is there.
  const std::vector<std::string> handled = {"Water.UseTextureSpaceOptimization",
                                            "Water.ReflectionTexture.BackgroundColor.g",
                                            "Water.ReflectionTexture.Smooth.TotalBlur", "SunRays.MaxOpacity"};
  ASSERT_EQ(HandlerCounts(garden->Tuning(), handled), std::vector<size_t>(handled.size(), 1));

  // The garden's part alone first: the scene's waterfall material no longer shows the released
  // targets, and no member points into the scene that goes next.
  garden->DeleteSceneObjects();
  EXPECT_TRUE(pWaterfall->GetProjectionMap().GetTextures().empty());
  EXPECT_TRUE(pWaterfall->GetEnvironmentAlphaMap().GetTextures().empty());
  EXPECT_EQ(garden->CameraCount(), 0u);
  EXPECT_EQ(garden->GetCameras().Selector().GetCurrent().camera, nullptr);
  EXPECT_EQ(garden->GetSky().GetSkybox(), nullptr);
  EXPECT_TRUE(garden->GetSunRays().GetRays().empty());
  EXPECT_TRUE(garden->GetSunRayParts().empty());
  EXPECT_EQ(garden->GetWaterfall().GetWaterfall(), nullptr);
  EXPECT_TRUE(garden->GetWaterfall().GetRefracted().empty());
  EXPECT_EQ(garden->GetShadowVolumes(), nullptr);
  EXPECT_TRUE(water.GetRefractionEntries().empty());
  EXPECT_TRUE(water.GetReflectionEntries().empty());
  EXPECT_EQ(water.GetReflectionQueue().GetCount(), 0u);
  EXPECT_TRUE(water.GetPond().GetDepthObjects().empty());
  EXPECT_TRUE(water.GetPond().GetReflectionDepthObjects().empty());
  EXPECT_EQ(water.m_pWaterObject, nullptr);
  // Then the framework's whole deletion, with the scene and the sounds; every tuning handler left
  // runs against what is left.
  garden->DeleteDeviceObjects();
  EXPECT_EQ(HandlerCounts(garden->Tuning(), handled), std::vector<size_t>(handled.size(), 0));
  garden->TouchEveryTuningValue();

  // Loaded again on a device that was lost and reset meanwhile: the same cameras, once each, and
  // frames that draw.
  platform_testing::LoseDevice(device);
  platform_testing::MakeDeviceRestorable(device);
  ASSERT_EQ(garden->RestoreDeviceObjects(), S_OK);
  ASSERT_EQ(device->TestCooperativeLevel(), D3D_OK);
  ASSERT_EQ(garden->InitDeviceObjects(), S_OK);
  EXPECT_EQ(garden->CameraCount(), cameras);
  // One set of handlers again, not one more set for each load: an edit runs each once.
  EXPECT_EQ(HandlerCounts(garden->Tuning(), handled), std::vector<size_t>(handled.size(), 1));
  for (int i = 0; i < 3; ++i) EXPECT_GT(garden->Frame(), 0u) << i;
  EXPECT_NE(garden->GetSky().GetSkybox(), nullptr);
  EXPECT_FALSE(garden->GetShadowVolumes()->GetShadowedObjects().empty());
  ASSERT_NE(garden->GetWaterfall().GetMaterial(), nullptr);
  EXPECT_FALSE(garden->GetWaterfall().GetMaterial()->GetProjectionMap().GetTextures().empty());
  // The water's lists filled once more, not on top of the first load's, in the same mode.
  EXPECT_EQ(water.GetMode(), ShallowWater::kModeHighQuality);
  EXPECT_EQ(ownRefracted(), refracted);
  EXPECT_EQ(water.GetReflectionQueue().GetCount(), reflected);
  EXPECT_EQ(water.GetPond().GetReflectionDepthObjects().size(), reflectedDepth);
}

}  // namespace scene_reload
