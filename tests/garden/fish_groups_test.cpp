// The garden's fish groups over small fish archives and the built-in one: how many groups the count
// makes, the clones' names, registration and first matrices, the count each quality takes, what the
// tuning puts into the flocks, an archive without fish, and the fish in the water's refraction pass.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fish/BoidsFlock.h"
#include "Node.h"
#include "ShallowWater.h"
#include "TuningControl.h"
#include "fish/FishGroups.h"
#include "light/ShadowVolumes.h"
#include "pond_fixture.h"

namespace fishgroups {

using platform_testing::DrawRecord;
using platform_testing::Journal;
using platform_testing::JournalCall;

class FishGroupsTest : public PondFixture {
 protected:
  void SetUp() override {
    PondFixture::SetUp();
    CFishGroups::ResetBoidCounter();
    srand(5);
    tuning = std::make_unique<TuningControl>();
  }
  void TearDown() override {
    groups.reset();
    shadows.reset();
    surface.reset();
    tuning.reset();
    PondFixture::TearDown();
  }

  // One triangle per fish object over two mesh frames 100 ms apart, a rock, and a light whose name
  // also starts with "Fish", under an ambient environment.
  void WriteFishArchive(const std::vector<std::string>& fish, const std::string& file = "fish.scn") {
    ScenePack::Scene archive;
    scenepack::AddMaterial(&archive, "Scales");
    for (const std::string& name : fish) {
      ScenePack::GeomObject* object = scenepack::AddTriangleObject(&archive, name, "Scales");
      ScenePack::MeshFrame* frame = object->add_meshframe();
      *frame->add_mesh() = object->meshframe(0).mesh(0);
      frame->set_time(100);
    }
    scenepack::AddTriangleObject(&archive, "Rock", "Scales");
    scenepack::AddLight(&archive, "FishLamp", ScenePack::Light::POINT, scenepack::Translation(0, 0, 5));
    scenepack::SetColor(archive.mutable_environment()->mutable_ambient(), 0.5f, 0.5f, 0.5f, 1);
    ASSERT_TRUE(scenepack::WriteArchive(archive, effectFolder + "/" + file));
  }
  void Set(const std::string& name, float value) { *tuning->GetValue(name) = value; }
  void SetAndNotify(const std::string& name, float value) {
    Set(name, value);
    tuning->CallChangeHandlers(name);
  }
  CFishGroups& InitFish(const std::string& file = "fish.scn") {
    groups = std::make_unique<CFishGroups>(device, tuning.get(), &settings, surface.get());
    groups->SetShadowVolumes(shadows.get());
    groups->InitFish(file);
    return *groups;
  }
  std::vector<std::string> GroupNames() const {
    std::vector<std::string> names;
    for (const auto& pGroup : groups->GetFishGroups()) names.push_back(pGroup->name);
    return names;
  }
  std::vector<int> FishCounts() const {
    std::vector<int> counts;
    for (const auto& pGroup : groups->GetFishGroups()) counts.push_back(pGroup->flock->GetBoidCount());
    return counts;
  }
  static GeomObject* FishOf(const FishGroup* pGroup, int i) { return pGroup->flock->GetBoid(i)->GetAnimatedObject(); }
  // The size a boid's matrix gives its fish.
  static float ScaleOf(const FishGroup* pGroup, int i) {
    const D3DXMATRIX& m = pGroup->flock->GetBoid(i)->GetObject()->m_mLocal;
    const D3DXVECTOR3 heading(m._21, m._22, m._23);
    return D3DXVec3Length(&heading);
  }
  static D3DXVECTOR3 PlaceOf(const FishGroup* pGroup, int i) {
    const D3DXMATRIX& m = pGroup->flock->GetBoid(i)->GetObject()->m_mLocal;
    return D3DXVECTOR3(m._41, m._42, m._43);
  }

  static void ExpectSamePlace(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-4f);
    EXPECT_NEAR(actual.y, expected.y, 1e-4f);
    EXPECT_NEAR(actual.z, expected.z, 1e-4f);
  }
  // Log lines ending with the text.
  static int LinesEnding(const std::string& ending) {
    int count = 0;
    for (const std::string& m : LogMessages())
      count += m.size() >= ending.size() && m.compare(m.size() - ending.size(), ending.size(), ending) == 0;
    return count;
  }

  std::unique_ptr<TuningControl> tuning;
  Node settings;
  std::unique_ptr<ShallowWater> surface;
  std::unique_ptr<ShadowVolumesControl> shadows;  // over the fixture's scene, the garden's main one
  std::unique_ptr<CFishGroups> groups;
};

TEST_F(FishGroupsTest, GroupsGrowWithTheCountAndNeverShrink) {
  WriteFishArchive({"FishA"});
  settings.GetNode("GraphicsQuality") = NodeValue(9);  // no fish: only the groups count here
  InitFish();
  EXPECT_EQ(GroupNames(),
            (std::vector<std::string>{"FishGroup01", "FishGroup02", "FishGroup03", "FishGroup04", "FishGroup05"}));
  EXPECT_EQ(*tuning->GetValue("Boids.NumGroups"), 5.0f);

  // Raising the count adds groups and tunes them all again, the existing ones included.
  Set("Boids.FishGroup02.AnimationSpeed", 7);
  SetAndNotify("Boids.NumGroups", 7);
  ASSERT_EQ(GroupNames().size(), 7u);
  EXPECT_EQ(GroupNames()[5], "FishGroup06");
  EXPECT_EQ(GroupNames()[6], "FishGroup07");
  EXPECT_EQ(groups->GetFishGroups()[1]->flock->GetAnimationSpeed(), 7.0f);
  EXPECT_EQ(groups->GetFishGroups()[6]->flock->GetAnimationSpeed(), 5.0f);

  SetAndNotify("Boids.NumGroups", 3);
  EXPECT_EQ(GroupNames().size(), 7u);

  // The count at set-up, compared as a float; a count past two digits of names is limited.
  struct CountCase {
    float count;
    size_t groups;
    bool logged;
  };
  for (const CountCase& c : {CountCase{2.5f, 3, false}, CountCase{0.0f, 0, false}, CountCase{150.0f, 99, true}}) {
    SCOPED_TRACE(c.count);
    groups.reset();
    tuning = std::make_unique<TuningControl>();
    Set("Boids.NumGroups", c.count);
    const int before = LinesEnding("is more than 99 fish groups.\n");
    InitFish();
    EXPECT_EQ(GroupNames().size(), c.groups);
    EXPECT_EQ(LinesEnding("is more than 99 fish groups.\n") - before, c.logged ? 1 : 0);
  }
}

// Every clone is visible, in the water's refraction list and shaded by the shadow volumes.
TEST_F(FishGroupsTest, ClonesAreNamedAcrossGroupsRegisteredAndPlacedBeforeTheFirstFrame) {
  WriteFishArchive({"FishB", "FishA"});
  surface = std::make_unique<ShallowWater>();
  shadows = std::make_unique<ShadowVolumesControl>(scene.get());
  Set("Boids.NumGroups", 2);
  InitFish();

  // The templates in name order, the light and the rock left out, their ambient override off.
  ASSERT_EQ(groups->GetFishMeshes().size(), 2u);
  EXPECT_EQ(groups->GetFishMeshes()[0]->GetName(), "FishA");
  EXPECT_EQ(groups->GetFishMeshes()[1]->GetName(), "FishB");
  EXPECT_TRUE(groups->GetFishScene()->GetGeomObject("Rock")->HasAmbient());
  for (GeomObject* pTemplate : groups->GetFishMeshes()) EXPECT_FALSE(pTemplate->HasAmbient());

  // No quality setting: ".NumBoids_1", 10 by default.
  ASSERT_EQ(FishCounts(), (std::vector<int>{10, 10}));
  const FishGroup* first = groups->GetFishGroups()[0].get();
  const FishGroup* second = groups->GetFishGroups()[1].get();
  const std::string firstName = FishOf(first, 0)->GetName();
  EXPECT_EQ(firstName.substr(firstName.size() - 11), "_boid_02_01");
  const std::string lastName = FishOf(first, 9)->GetName();
  EXPECT_EQ(lastName.substr(lastName.size() - 11), "_boid_11_10");
  const std::string secondName = FishOf(second, 0)->GetName();
  EXPECT_EQ(secondName.substr(secondName.size() - 11), "_boid_02_11");

  const std::vector<WaterPassEntry>& refraction = surface->GetRefractionEntries();
  ASSERT_EQ(refraction.size(), 20u);
  std::set<std::string> templatesUsed;
  int n = 0;
  for (const auto& group : groups->GetFishGroups()) {
    const FishGroup* pGroup = group.get();
    const float scale = ScaleOf(pGroup, 0);
    EXPECT_GE(scale, 0.1f);
    EXPECT_LE(scale, 0.12f);
    for (int i = 0; i < 10; ++i, ++n) {
      GeomObject* pFish = FishOf(pGroup, i);
      SCOPED_TRACE(pFish->GetName());
      EXPECT_EQ(pGroup->flock->GetBoid(i)->GetObject(), pFish);
      EXPECT_EQ(groups->GetFishScene()->GetGeomObject(pFish->GetName()), pFish);
      EXPECT_EQ(pFish->GetParent(), groups->GetFishScene()->GetRoot());
      templatesUsed.insert(pFish->GetName().substr(0, 5));
      EXPECT_TRUE(pFish->IsVisible());
      EXPECT_FALSE(pFish->HasAmbient());
      EXPECT_TRUE(pFish->IsAnimationPlaying());
      EXPECT_EQ(refraction[n].m_pObject, pFish);
      // Shaded as itself, through a white copy of its material that the main scene keeps.
      const ShadowedObject* pShadowed = shadows->FindShadowedObject(pFish->GetName());
      ASSERT_NE(pShadowed, nullptr);
      EXPECT_EQ(pShadowed->GetObject(), pFish);
      EXPECT_EQ(pShadowed->GetPositionObject(), pFish);
      Material* pCopy = pFish->GetMesh(0)->GetMaterial();
      EXPECT_NE(pCopy->GetName().find("_ShadVol"), std::string::npos);
      EXPECT_EQ(scene->GetMaterial(pCopy->GetName()), pCopy);
      // The first update wrote each fish's matrix: its place and the group's one size.
      ExpectSamePlace(PlaceOf(pGroup, i), pGroup->flock->GetBoid(i)->GetPosition());
      EXPECT_NEAR(ScaleOf(pGroup, i), scale, 1e-6f);
    }
  }
  EXPECT_EQ(templatesUsed, (std::set<std::string>{"FishA", "FishB"}));
}

TEST_F(FishGroupsTest, TheGraphicsQualityPicksTheCountOfTheBuiltInValues) {
  WriteFishArchive({"FishA"});
  struct QualityCase {
    const char* what;
    NodeValue quality;
    std::vector<int> counts;
  };
  const std::vector<int> tens(5, 10);
  const QualityCase cases[] = {
      {"quality 4", NodeValue(4), {10, 10, 6, 6, 10}},
      {"quality 0", NodeValue(0), tens},
      {"missing", NodeValue(), tens},
      {"stored as text", NodeValue(std::string("4")), tens},
      {"past the keys", NodeValue(5), std::vector<int>(5, 0)},
  };
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.what);
    groups.reset();
    tuning = std::make_unique<TuningControl>();
    ASSERT_TRUE(tuning->LoadFromFile(CONTROL_FILE, 2));
    settings = Node();
    if (c.quality.GetType() != NodeValue::Empty) settings.GetNode("GraphicsQuality") = c.quality;
    InitFish();
    EXPECT_EQ(FishCounts(), c.counts);
  }

  // A negative count makes no fish.
  groups.reset();
  tuning = std::make_unique<TuningControl>();
  settings = Node();
  Set("Boids.NumGroups", 1);
  Set("Boids.FishGroup01.NumBoids_1", -3);
  InitFish();
  EXPECT_EQ(FishCounts(), (std::vector<int>{0}));
}

TEST_F(FishGroupsTest, TheTuningReachesEveryFlockWithANewSizePerGroup) {
  WriteFishArchive({"FishA"});
  Set("Boids.NumGroups", 2);
  for (const char* group : {"Boids.FishGroup01", "Boids.FishGroup02"}) {
    const std::string prefix = group;
    Set(prefix + ".NumBoids_1", 3);
    Set(prefix + ".SetToAll.Speed", 40);
    Set(prefix + ".SpeedNoise.Strength", 0);
  }
  Set("Boids.FishGroup01.SetToAll.ScaleMin", 0.5f);
  Set("Boids.FishGroup01.SetToAll.ScaleMax", 0.6f);
  Set("Boids.FishGroup02.SetToAll.ScaleMin", 2);
  Set("Boids.FishGroup02.SetToAll.ScaleMax", 2);
  Set("Boids.FishGroup02.MaxUpdates", 4.7f);
  Set("Boids.FishGroup02.AreaPosition.x", 30);
  Set("Boids.FishGroup02.AreaPosition.y", 40);
  Set("Boids.FishGroup02.AreaPosition.z", -5);
  Set("Boids.FishGroup02.AreaDimension.x", 60);
  InitFish();
  const FishGroup* first = groups->GetFishGroups()[0].get();
  const FishGroup* second = groups->GetFishGroups()[1].get();

  EXPECT_EQ(first->flock->GetMaxUpdates(), 1) << "0 becomes 1";
  EXPECT_EQ(second->flock->GetMaxUpdates(), 4);
  EXPECT_EQ(second->flock->GetAreaPosition(), D3DXVECTOR3(30, 40, -5));
  EXPECT_EQ(second->flock->GetAreaDimension(), D3DXVECTOR3(60, 300, 20));
  EXPECT_EQ(first->flock->GetAreaPosition(), D3DXVECTOR3(0, 800, -100)) << "the creation defaults";
  EXPECT_TRUE(tuning->Exists("Boids.FishGroup01.SetToAll.ZAxizMovementFactor"));

  // One size per group, drawn anew at every application.
  std::vector<float> sizes;
  for (int application = 0; application < 3; ++application) {
    if (application > 0) {
      groups->ApplyFlockTuning();
      groups->UpdateFish();
    }
    const float size = ScaleOf(first, 0);
    EXPECT_GE(size, 0.5f);
    EXPECT_LE(size, 0.6f);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(ScaleOf(first, i), size, 1e-6f);
      EXPECT_NEAR(ScaleOf(second, i), 2.0f, 1e-5f);
    }
    sizes.push_back(size);
  }
  EXPECT_NE(sizes[0], sizes[1]);
  EXPECT_NE(sizes[1], sizes[2]);

  // The base speed without speed noise: half a second moves every fish 20.
  std::vector<D3DXVECTOR3> before;
  for (int i = 0; i < 3; ++i) before.push_back(first->flock->GetBoid(i)->GetPosition());
  NextFrame(500);
  groups->UpdateFish();
  for (int i = 0; i < 3; ++i) {
    const D3DXVECTOR3 step = first->flock->GetBoid(i)->GetPosition() - before[i];
    EXPECT_NEAR(D3DXVec3Length(&step), 20.0f, 1e-3f);
  }

  // Position noise is on after an application: a scale moves the drawn place off the boid's.
  for (const char* axis : {"x", "y", "z"}) {
    Set(std::string("Boids.FishGroup01.Noise.Scale.") + axis, 50);
    Set(std::string("Boids.FishGroup01.Noise.Frequency.") + axis, 1.3f);
  }
  groups->ApplyFlockTuning();
  groups->UpdateFish();
  for (int i = 0; i < 3; ++i) {
    const D3DXVECTOR3 offset = PlaceOf(first, i) - first->flock->GetBoid(i)->GetPosition();
    EXPECT_GT(D3DXVec3Length(&offset), 0.01f);
    ExpectSamePlace(PlaceOf(second, i), second->flock->GetBoid(i)->GetPosition());
  }
}

// Each key reaches its own rule: separation by factor 5 within 30 units, whole frames as one step.
TEST_F(FishGroupsTest, TheSetToAllKeysReachTheRulesTheyName) {
  WriteFishArchive({"FishA"});
  Set("Boids.NumGroups", 1);
  const struct {
    const char* key;
    float value;
  } values[] = {{".NumBoids_1", 2},
                {".SetToAll.CenterOfMassFactor", 0},
                {".SetToAll.CollisionFactor", 5},
                {".SetToAll.CollisionCheckRadius", 30},
                {".SetToAll.AreaDimensionsFactor", 0},
                {".SetToAll.FlockDirectionFactor", 0},
                {".SetToAll.ZAxizMovementFactor", 0.5f},
                {".SetToAll.Speed", 40},
                {".SpeedNoise.Strength", 0},
                {".SetUsageSmoothedUpdate", 0},
                {".MaxUpdateDelta", 0.1f},
                {".MaxUpdates", 4}};
  for (const auto& v : values) Set(std::string("Boids.FishGroup01") + v.key, v.value);
  InitFish();
  BoidsFlock* pFlock = groups->GetFishGroups()[0]->flock.get();
  ASSERT_EQ(pFlock->GetBoidCount(), 2);
  Boid* pFish = pFlock->GetBoid(0);
  Boid* pOther = pFlock->GetBoid(1);

  // A neighbour 20 away lies within the radius and pushes with the factor.
  pFish->SetPosition(D3DXVECTOR3(0, 0, 0));
  pFish->SetDirection(D3DXVECTOR3(0, 1, 0));
  pOther->SetPosition(D3DXVECTOR3(20, 0, 0));
  pFish->Separation(0.1f);
  const D3DXVECTOR3 pushed = pFish->GetDirection();
  ExpectSamePlace(pushed, D3DXVECTOR3(-0.5f, 1, 0) / std::sqrt(1.25f));

  // Without smoothing a frame of one second is one step: the heading is damped once.
  pOther->SetPosition(D3DXVECTOR3(500, 0, 0));
  pFish->SetDirection(D3DXVECTOR3(0.6f, 0, 0.8f));
  NextFrame(1000);
  groups->UpdateFish();
  const D3DXVECTOR3 heading = D3DXVECTOR3(0.6f, 0, 0.4f) / std::sqrt(0.52f);
  ExpectSamePlace(pFish->GetDirection(), heading);
  ExpectSamePlace(pFish->GetPosition(), heading * 40.0f);
}

TEST_F(FishGroupsTest, AnArchiveWithoutFishGivesGroupsWithoutFish) {
  WriteFishArchive({}, "empty.scn");
  Set("Boids.NumGroups", 2);
  const int before = LinesEnding("objects to clone; FishGroup01 has no fish.\n");
  InitFish("empty.scn");
  EXPECT_TRUE(groups->GetFishMeshes().empty());
  EXPECT_EQ(FishCounts(), (std::vector<int>{0, 0}));
  EXPECT_EQ(LinesEnding("objects to clone; FishGroup01 has no fish.\n") - before, 1);
  NextFrame(100);
  groups->UpdateFish();
  Journal journal(device);
  journal.Clear();
  groups->RenderFish();
  EXPECT_TRUE(journal.Draws().empty());
}

// The built-in fish: six templates without their own ambient. In a frame the refraction pass draws
// every fish into its target; drawn directly, each fish is one draw at its own place.
TEST_F(FishGroupsTest, TheBuiltInFishAreDrawnByTheRefractionPass) {
  WriteEffect("every.fx", EveryParameterEffect());
  WriteEffect("PLAIN.XML", Document("BasicDiffuse", {"Diffuse"}, TechniqueText("T", {"<Stage/>"})));
  WriteEffect("NONE.XML", Document("BasicNone", {}, TechniqueText("T", {"<Stage/>"})));
  for (const char* key : {"Reflection", "Refraction", "Depth", "Specular"}) {
    Set(std::string("Water.") + key + "Texture.Hi.Width", 32);
    Set(std::string("Water.") + key + "Texture.Hi.Height", 32);
  }
  surface = std::make_unique<ShallowWater>();
  surface->SetMode(ShallowWater::kModeHighQuality);
  surface->SetWaterObjects(water, water);
  surface->SetEffectFileName("every.fx");
  ASSERT_EQ(surface->Init(tuning.get()), 0);
  ASSERT_EQ(surface->GetMode(), ShallowWater::kModeHighQuality);

  // One group of three fish below the water, in front of the eye.
  Set("Boids.NumGroups", 1);
  Set("Boids.FishGroup01.NumBoids_1", 3);
  Set("Boids.FishGroup01.AreaPosition.x", 1);
  Set("Boids.FishGroup01.AreaPosition.y", 2);
  Set("Boids.FishGroup01.AreaPosition.z", 0);
  Set("Boids.FishGroup01.AreaDimension.x", 2);
  Set("Boids.FishGroup01.AreaDimension.y", 2);
  Set("Boids.FishGroup01.AreaDimension.z", 0.5f);
  InitFish("Fish01.sss");
  ASSERT_EQ(groups->GetFishMeshes().size(), 6u);
  for (GeomObject* pTemplate : groups->GetFishMeshes()) EXPECT_FALSE(pTemplate->HasAmbient());
  groups->GetFishScene()->GetRoot()->UpdateHierarchy();
  const FishGroup* group = groups->GetFishGroups()[0].get();
  ASSERT_EQ(group->flock->GetBoidCount(), 3);

  IDirect3DSurface9* refractionTarget = nullptr;
  ASSERT_EQ(surface->GetRefractionTarget().GetTexture()->GetSurfaceLevel(0, &refractionTarget), S_OK);
  refractionTarget->Release();
  Journal journal(device);
  journal.Clear();
  device->BeginScene();
  surface->RenderWaterTextures(camera);
  device->EndScene();
  std::vector<DrawRecord> refracted;
  bool inside = false;
  for (const JournalCall& call : journal.Calls()) {
    if (call.name == "D3DPERF_BeginEvent") inside = call.text == "Render_water_refraction_texture";
    if (call.name == "D3DPERF_EndEvent") inside = false;
    if (inside && call.draw >= 0) refracted.push_back(journal.Draws()[call.draw]);
  }
  ASSERT_EQ(refracted.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(refracted[i].renderTargets[0], refractionTarget);
    ExpectMatrix(D3DXMATRIX(refracted[i].transforms.at(D3DTS_WORLD)), FishOf(group, i)->m_mWorld, "fish");
  }

  journal.Clear();
  device->BeginScene();
  groups->RenderFish();
  device->EndScene();
  ASSERT_EQ(journal.Draws().size(), 3u);
  for (int i = 0; i < 3; ++i)
    ExpectMatrix(D3DXMATRIX(journal.Draws()[i].transforms.at(D3DTS_WORLD)), FishOf(group, i)->m_mWorld, "fish");
}

}  // namespace fishgroups
