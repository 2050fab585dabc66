// The garden's set-up of its shadow volumes and sun rays over a main scene of boxes and billboards,
// with the built-in tuning text.
#include <string>
#include <vector>

#include "VellinGarden.h"
#include "light_fixture.h"

namespace garden_light_test {

// The garden over the fixture's scene, which stays the fixture's.
class LightGarden : public CVellinGarden {
 public:
  explicit LightGarden(Scene* pScene) : CVellinGarden("") { m_pMainScene = pScene; }
  // The garden deletes its main scene when it goes. This body runs before the base destructor, so
  // clearing the pointer here keeps the fixture's scene from being deleted twice.
  ~LightGarden() override { m_pMainScene = nullptr; }
  TuningControl& Tuning() { return m_Tuning; }
  ShadowVolumesControl* ShadowVolumes() const { return GetShadowVolumes(); }
  const SunRays& Rays() const { return GetSunRays(); }
  const std::vector<RenderQueueObjectPart*>& RayParts() const { return GetSunRayParts(); }
};

class GardenLightTest : public LightFixture {};

TEST_F(GardenLightTest, TheGardenTakesItsNumberedShadowBoxesAndBindsTheKeysOfGroupZero) {
  std::vector<GeomObject*> boxes;
  for (int i = 1; i <= 16; ++i) {
    // Adding 100 and dropping the first digit pads the number to two places: 1 gives "01" and 16
    // gives "16". The seventh box is spelled with a small b to show that case does not matter.
    const std::string name = (i == 7 ? "Shadow_box" : "Shadow_Box") + std::to_string(100 + i).substr(1);
    boxes.push_back(AddBox(name, D3DXVECTOR3(i * 20.f, 0, 0), D3DXVECTOR3(i * 20.f + 10, 10, 10)));
  }
  // None of these may count as a shadow box: no number, text after the number, text before the
  // name, and a letter in place of the number.
  for (const char* name : {"Shadow_Box", "Shadow_Box03_old", "MyShadow_Box02", "Shadow_BoxA"})
    AddBox(name, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1));
  LightGarden garden(scene.get());
  ASSERT_TRUE(garden.Tuning().LoadFromFile(CONTROL_FILE, 2));

  garden.InitShadowVolumes();
  EXPECT_TRUE(Logged("Number of shadow boxes: 16\n"));
  ShadowVolumesControl* control = garden.ShadowVolumes();
  ASSERT_NE(control, nullptr);
  EXPECT_EQ(control->GetVolumeCount(), 16u);
  for (GeomObject* box : boxes) {
    EXPECT_FALSE(box->IsVisible()) << box->Object::GetName();
    ASSERT_NE(control->FindVolume(box->Object::GetName()), nullptr);
    EXPECT_EQ(control->FindVolume(box->Object::GetName())->GetMinFactor(), 1.0f);
  }
  // Boxes taken as volumes are hidden, while an object whose name does not fit stays visible.
  EXPECT_TRUE(scene->GetGeomObject("Shadow_BoxA")->IsVisible());
  ASSERT_EQ(control->GetFadeTimes().size(), 1u);
  EXPECT_EQ(control->GetFadeTimes()[0], 5.0f);
  EXPECT_EQ(garden.Tuning().GetChangeHandlerCount("ShadowVolumes.MinFactor_01"), 1u);
  EXPECT_EQ(garden.Tuning().GetChangeHandlerCount("ShadowVolumes.FadeTime_01"), 1u);
  // All sixteen boxes fall into group zero, whose keys end in _01, so nothing listens to the keys
  // of a second group.
  EXPECT_EQ(garden.Tuning().GetChangeHandlerCount("ShadowVolumes.MinFactor_02"), 0u);

  // Set up again: a new controller, whose handlers are the only ones.
  garden.InitShadowVolumes();
  EXPECT_NE(garden.ShadowVolumes(), nullptr);
  EXPECT_EQ(garden.Tuning().GetChangeHandlerCount("ShadowVolumes.MinFactor_01"), 1u);
  *garden.Tuning().GetValue("ShadowVolumes.MinFactor_01") = 0.5f;
  garden.Tuning().OnValueChanged("ShadowVolumes.MinFactor_01", 0.5f);
  // The last box is checked because one key has to reach every volume of the group, now in the new
  // controller.
  EXPECT_EQ(garden.ShadowVolumes()->FindVolume("Shadow_Box16")->GetMinFactor(), 0.5f);
}

TEST_F(GardenLightTest, TheGardenMakesRaysOfItsBillboardsWithTheBuiltInValues) {
  // All four are billboards with a sun ray material and give four parts, but bb_Ray_glow has no
  // number and so makes no ray: three rays in all.
  for (const char* name : {"bb_Ray01", "bb_Ray02", "bb_Ray03", "bb_Ray_glow"})
    AddObject(name, {QuadMessage("SunRay")}, D3DXVECTOR3(0, 10, 0));
  LightGarden garden(scene.get());
  ASSERT_TRUE(garden.Tuning().LoadFromFile(CONTROL_FILE, 2));

  // The second round repeats the set-up on the same garden. Parts, rays and handlers must be
  // replaced, not added to, or the counts would double.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    garden.InitSunRays();
    EXPECT_EQ(garden.RayParts().size(), 4u);
    ASSERT_EQ(garden.Rays().GetRays().size(), 3u);
    EXPECT_EQ(garden.Rays().GetInitialCount(), 55);
    EXPECT_EQ(garden.Rays().GetMaxCount(), 85);
    for (const SunRay& ray : garden.Rays().GetRays()) {
      EXPECT_EQ(ray.GetMaxOpacity(), 0.3999999166f);
      EXPECT_EQ(ray.GetHideDistanceMin(), 100.0f);
      EXPECT_EQ(ray.GetHideDistanceMax(), 200.0f);
    }
    EXPECT_EQ(garden.Tuning().GetChangeHandlerCount("SunRays.MaxOpacity"), 1u);
  }
}

}  // namespace garden_light_test
