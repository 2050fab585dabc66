// The garden application: its run from the entry, the tuning dispatch by branch and the switches of
// the graphics quality.
#include <gtest/gtest.h>

#include <platform_testing.h>

#include <cstdlib>
#include <string>

#include "GeomObject.h"
#include "Log.h"
#include "Scene.h"
#include "VellinGarden.h"
#include "garden_fixture.h"

namespace {

// The using-declarations open the members the tests set directly, and the two overrides count
// calls instead of tuning sound or fish, so a dispatched change shows up as a number.
class AppGarden : public CVellinGarden {
 public:
  AppGarden() : CVellinGarden("") {}
  using CVellinGarden::m_bHighQualityTextures;
  using CVellinGarden::m_pMainScene;
  using CVellinGarden::m_Settings;
  using CVellinGarden::m_Tuning;

  void ApplySoundTuning() override { ++soundCalls; }
  void ApplyFlockTuning() override { ++flockCalls; }
  int soundCalls = 0;
  int flockCalls = 0;
};

class GardenApplicationTest : public GardenFixture {};

TEST_F(GardenApplicationTest, GraphicsQualitySetsTheSwitchesOfEveryLevel) {
  // The switches come on at two thresholds: level 2 brings textures, leaves and rays, level 3 also
  // the large skybox. Only an integer counts as a level, so the text "4" and the float 3.0 give
  // the same as no setting.
  const struct {
    const char* name;
    NodeValue quality;
    bool missing;
    bool high;  // full-size textures, foliage leaves, sun rays
    bool bigSkybox;
  } cases[] = {
      {"0", NodeValue(0), false, false, false},       {"1", NodeValue(1), false, false, false},
      {"2", NodeValue(2), false, true, false},        {"3", NodeValue(3), false, true, true},
      {"4", NodeValue(4), false, true, true},         {"5", NodeValue(5), false, true, true},
      {"-1", NodeValue(-1), false, false, false},     {"missing", NodeValue(), true, false, false},
      {"string", NodeValue("4"), false, false, false}, {"float", NodeValue(3.0f), false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppGarden garden;
    // The opposite of what the level gives, to see every switch written.
    garden.m_Settings.GetNode("GraphicsQuality") = NodeValue(c.high ? 0 : 4);
    garden.ApplyGraphicsQuality();
    // The sky needs its own opposite because its threshold differs: for level 2 the opposite level
    // 0 already leaves the skybox small, which is also the expected result, so a missing write
    // would go unseen.
    garden.GetSky().SetHiRes(!c.bigSkybox);
    // Water expects 2 at every level, so it starts from 0 to show that the second application
    // writes it.
    garden.GetWater().SetQuality(0);
    // The "missing" row keeps this empty value, which replaces the opposite level's number.
    garden.m_Settings.GetNode("GraphicsQuality") = NodeValue();
    if (!c.missing) garden.m_Settings.GetNode("GraphicsQuality") = c.quality;
    garden.ApplyGraphicsQuality();
    EXPECT_EQ(garden.m_bHighQualityTextures != 0, c.high);
    EXPECT_EQ(garden.GetFoliage().LeavesEnabled(), c.high);
    EXPECT_EQ(garden.SunRaysEnabled(), c.high);
    EXPECT_EQ(garden.GetSky().IsHiRes(), c.bigSkybox);
    EXPECT_EQ(garden.GetWater().GetQuality(), 2);
  }
}

TEST_F(GardenApplicationTest, TuningChangesReachTheirBranchByTheNamesLeadingCharacters) {
  AppGarden garden;
  garden.m_Tuning.SetChangeHandler(&garden);
  garden.m_pMainScene = new Scene(nullptr);
  GeomObject* pTree = new GeomObject("Tree");
  GeomObject* pStone = new GeomObject("Stone");
  garden.m_pMainScene->AddObject(pTree);
  garden.m_pMainScene->AddObject(pStone);
  // Bit 2 must survive both switches: 2 | 9 = 11 with labels on, and back to 2 with them off.
  pStone->SetDebugFlags(2);  // not one of the label flags

  *garden.m_Tuning.GetValue("Debug.DrawLabels") = 1.0f;
  garden.m_Tuning.OnValueChanged("Debu", 1.0f);  // too short for "Debug"
  EXPECT_EQ(pTree->GetDebugFlags(), 0u);
  // DrawLabels is already stored as 1, so a notification for another Debug name is enough to set
  // the label flags, 8 + 1 = 9.
  garden.m_Tuning.OnValueChanged("Debug.VectorsLength", 0.5f);  // any value under "Debug"
  EXPECT_EQ(pTree->GetDebugFlags(), 9u);
  EXPECT_EQ(pStone->GetDebugFlags(), 11u);
  *garden.m_Tuning.GetValue("Debug.DrawLabels") = 0.0f;
  garden.m_Tuning.OnValueChanged("Debug.DrawLabels", 0.0f);
  EXPECT_EQ(pTree->GetDebugFlags(), 0u);
  EXPECT_EQ(pStone->GetDebugFlags(), 2u);

  garden.m_Tuning.OnValueChanged("Sounds.Waterfall.Volume", 1.0f);
  garden.m_Tuning.OnValueChanged("Boids.NumGroups", 1.0f);
  // One character short of "Boids", as "Sound" is of "Sounds"; neither may raise its counter above
  // 1.
  garden.m_Tuning.OnValueChanged("Boid", 1.0f);
  garden.m_Tuning.OnValueChanged("Sound", 1.0f);
  EXPECT_EQ(garden.soundCalls, 1);
  EXPECT_EQ(garden.flockCalls, 1);
}

TEST_F(GardenApplicationTest, FailedStartReturnsAnErrorAfterTheReleaseSteps) {
  // Without Direct3D the start fails and returns; no main loop runs.
  platform_testing::FailNext("Direct3DCreate9", 1, 0);
  EXPECT_NE(RunApplication(GetModuleHandleA(nullptr), ""), 0);
  const std::string log = GetMainLog()->GetText();
  const size_t device = log.find("Release m_pd3dDevice\n"), direct3D = log.find("Release m_pD3D\n");
  // Both lines must be found before their order is compared: npos is the largest size_t, so a
  // missing second line would pass the less-than check.
  ASSERT_NE(device, std::string::npos) << log;
  ASSERT_NE(direct3D, std::string::npos) << log;
  EXPECT_LT(device, direct3D);
  EXPECT_EQ(log.find("FinalCleanup\n"), std::string::npos);
}

// EXPECT_EXIT runs the block in a child process, so the armed failures stay out of the other
// tests. Should RunApplication return, exit(0) misses the expected code 1 and the test fails.
TEST_F(GardenApplicationTest, DeviceCreationFailureEndsTheProgramWithAnErrorCode) {
  // Every device attempt fails: the framework ends the program before a frame.
  EXPECT_EXIT(
      {
        platform_testing::FailNext("IDirect3D9::CreateDevice", 100, E_FAIL);
        RunApplication(GetModuleHandleA(nullptr), "");
        std::exit(0);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
