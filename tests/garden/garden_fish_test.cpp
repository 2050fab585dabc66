// The garden's own fish: set up over its device, tuning values, settings, water and shadow volumes
// from the built-in fish archive, tuned through the garden's "Boids" branch, stepped, and gone from
// the water with the garden's device objects.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>

#include "Scene.h"
#include "Timer.h"
#include "VellinGarden.h"
#include "fish/BoidsFlock.h"
#include "fish/FishGroups.h"
#include "light/ShadowVolumes.h"
#include "Scene/mesh_fixture.h"

namespace gardenfish {

class FishGarden : public CVellinGarden {
 public:
  FishGarden() : CVellinGarden("") {}
  using CVellinGarden::m_pd3dDevice;
  using CVellinGarden::m_pMainScene;
  using CVellinGarden::m_Settings;
  using CVellinGarden::m_Tuning;
};

class GardenFishTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    platform_testing::UseManualClock();
    ResetGlobalTimers();
    GetGlobalTimer()->Update();
    CFishGroups::ResetBoidCounter();
    srand(9);
  }
  void TearDown() override {
    ResetGlobalTimers();
    MeshFixture::TearDown();
  }
};

TEST_F(GardenFishTest, TheGardensFishSwimInItsWaterTunedByTheBoidsBranch) {
  FishGarden garden;
  garden.m_pd3dDevice = device;
  garden.m_Tuning.SetChangeHandler(&garden);
  *garden.m_Tuning.GetValue("Boids.NumGroups") = 2;
  for (const char* group : {"Boids.FishGroup01", "Boids.FishGroup02"}) {
    *garden.m_Tuning.GetValue(std::string(group) + ".NumBoids_2") = 3;
    *garden.m_Tuning.GetValue(std::string(group) + ".SetToAll.Speed") = 40;
    *garden.m_Tuning.GetValue(std::string(group) + ".SpeedNoise.Strength") = 0;
  }
  garden.m_Settings.GetNode("GraphicsQuality") = NodeValue(1);
  garden.m_pMainScene = new Scene(device);
  garden.InitShadowVolumes();
  garden.InitFish();
  ASSERT_NE(garden.GetFishGroups(), nullptr);
  const auto& groups = garden.GetFishGroups()->GetFishGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(garden.GetFishGroups()->GetFishMeshes().size(), 6u);
  ASSERT_EQ(garden.GetWater().Surface().GetRefractionEntries().size(), 6u);
  GeomObject* pFish = groups[1]->flock->GetBoid(0)->GetAnimatedObject();
  EXPECT_EQ(garden.GetWater().Surface().GetRefractionEntries()[3].m_pObject, pFish);
  ASSERT_NE(garden.GetShadowVolumes()->FindShadowedObject(pFish->GetName()), nullptr);
  EXPECT_EQ(garden.GetShadowVolumes()->FindShadowedObject(pFish->GetName())->GetPositionObject(), pFish);

  // A change under "Boids" reaches every group's flock.
  *garden.m_Tuning.GetValue("Boids.FishGroup02.AnimationSpeed") = 7;
  garden.m_Tuning.OnValueChanged("Boids.FishGroup02.AnimationSpeed", 7);
  EXPECT_EQ(groups[1]->flock->GetAnimationSpeed(), 7.0f);

  // A frame of a quarter second moves every fish 10.
  const D3DXVECTOR3 before = groups[0]->flock->GetBoid(2)->GetPosition();
  platform_testing::AdvanceClockMs(250);
  GetGlobalTimer()->Update();
  garden.UpdateFish();
  const D3DXVECTOR3 step = groups[0]->flock->GetBoid(2)->GetPosition() - before;
  EXPECT_NEAR(D3DXVec3Length(&step), 10.0f, 1e-3f);

  // The fish go with the garden's device objects, out of the water's list.
  garden.DeleteSceneObjects();
  EXPECT_EQ(garden.GetFishGroups(), nullptr);
  EXPECT_TRUE(garden.GetWater().Surface().GetRefractionEntries().empty());
  garden.m_Tuning.OnValueChanged("Boids.NumGroups", 3);
  garden.UpdateFish();
  garden.m_Tuning.SetChangeHandler(nullptr);
  garden.m_pd3dDevice = nullptr;  // the fixture's
}

}  // namespace gardenfish
