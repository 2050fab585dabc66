// Shadow volumes: the prisms that boxes make, the material copies of registered objects, the colour
// fade in force at their draws, the tuning keys and the debug drawing.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "TuningControl.h"
#include "light/ShadowVolumes.h"
#include "light_fixture.h"
#include "tuning_handlers.h"

namespace shadow_volumes_test {

using platform_testing::DrawRecord;

// Adds the mesh builder and colour checks that the tests below share. Each test starts with the
// copy numbering at its beginning and with no queued debug drawing.
class ShadowVolumesTest : public LightFixture {
 protected:
  // The counter that numbers material copies is process-wide, so without the reset a name such as
  // "Fin_ShadVol01" would depend on which tests ran before. The debug drawing is cleared too,
  // because the vertex counts below are exact.
  void SetUp() override {
    LightFixture::SetUp();
    ShadowVolumesControl::ResetCopyCounter();
    DestroyDebugInfo();
  }
  void TearDown() override {
    DestroyDebugInfo();
    LightFixture::TearDown();
  }

  // A mesh of separate triangles (three corners each) on a material that does not exist.
  static ScenePack::Mesh TrianglesMessage(const std::vector<D3DXVECTOR3>& corners) {
    // Corners are not shared: the indices simply run 0, 1, 2 and so on, so triangle k uses corners
    // 3k to 3k + 2 in the order given. That order decides which way its normal points. Indices are
    // 16 bits wide, which limits a mesh to 65536 corners.
    std::vector<uint16_t> indices;
    for (size_t i = 0; i < corners.size(); ++i) indices.push_back(uint16_t(i));
    ScenePack::Mesh message;
    scenepack::SetMesh(&message, "ShadowBox", D3DFVF_XYZ, int32_t(corners.size()), corners.data(),
                       corners.size() * sizeof(D3DXVECTOR3), indices);
    return message;
  }

  // Compares the four channels separately within 1e-4, which leaves room for the rounding of many
  // small fade steps; `what` tells the failing case apart.
  static void ExpectColour(const D3DCOLORVALUE& c, float r, float g, float b, float a, const std::string& what) {
    EXPECT_NEAR(c.r, r, 1e-4f) << what;
    EXPECT_NEAR(c.g, g, 1e-4f) << what;
    EXPECT_NEAR(c.b, b, 1e-4f) << what;
    EXPECT_NEAR(c.a, a, 1e-4f) << what;
  }
  // What a white copy shows with the ambient factor A and the direct factor D.
  static void ExpectFactors(const D3DMATERIAL9& m, float A, float D, const std::string& what) {
    // The direct factor scales only the diffuse colour and the ambient factor only the ambient
    // one, while both alphas stay 1. Specular and emissive are zero in all four channels, so a
    // faded object gets no light from them.
    ExpectColour(m.Diffuse, D, D, D, 1, what + " diffuse");
    ExpectColour(m.Ambient, A, A, A, 1, what + " ambient");
    ExpectColour(m.Specular, 0, 0, 0, 0, what + " specular");
    ExpectColour(m.Emissive, 0, 0, 0, 0, what + " emissive");
  }
  // Drops the distance d, so only the plane's direction is left to compare.
  static D3DXVECTOR3 Normal(const D3DXPLANE& p) { return D3DXVECTOR3(p.a, p.b, p.c); }
};

// Follows one box from its mesh to the prism used for containment, and checks that registering it
// hides both the box and its child.
TEST_F(ShadowVolumesTest, ABoxKeepsItsSidePlanesUnderItsWorldMatrixAndHoldsAnUprightPrism) {
  GeomObject* box = AddBox("Shadow_Box01", D3DXVECTOR3(-10, 20, -5), D3DXVECTOR3(10, 40, 5));
  // The box is moved before AddVolume, so the planes checked below must come from the world
  // position and not from the mesh's own corners.
  D3DXMatrixTranslation(&box->m_mWorld, 100, 0, 0);  // x from 90 to 110
  GeomObject* child = AddObject("Shadow_Box01_child", {});
  box->AddChild(child);
  ShadowVolumesControl control(scene.get());
  ASSERT_TRUE(control.AddVolume("Shadow_Box01"));
  EXPECT_FALSE(box->IsVisible());
  EXPECT_FALSE(child->IsVisible());

  const ShadowVolume* volume = control.FindVolume("Shadow_Box01");
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->GetBox(), box);
  // A volume that nothing has configured darkens fully: its minimum factor starts at 0.
  EXPECT_EQ(volume->GetMinFactor(), 0.0f);
  // Twelve triangles: top and bottom dropped, the second of each side merged.
  ASSERT_EQ(volume->GetPlanes().size(), 4u);
  ASSERT_EQ(volume->GetTriangles().size(), 4u);
  // Planes and triangles are parallel lists: entry i of one belongs to entry i of the other. Both
  // normals have the same direction, so their dot product is 1, and z is 0 because the remaining
  // sides are upright.
  for (size_t i = 0; i < 4; ++i) {
    const D3DXVECTOR3 n = Normal(volume->GetPlanes()[i]);
    EXPECT_NEAR(D3DXVec3Length(&n), 1.0f, 1e-5f);
    EXPECT_NEAR(n.z, 0.0f, 1e-6f);
    const D3DXVECTOR3& t = volume->GetTriangles()[i].normal;
    EXPECT_NEAR(D3DXVec3Dot(&t, &n), 1.0f, 1e-5f);
  }
  // With x from 90 to 110 and y from 20 to 40, a point exactly on a side counts as inside and one
  // 0.1 beyond it does not. Heights of plus and minus 1e6 still count, since no plane bounds z.
  const struct {
    D3DXVECTOR3 point;
    bool inside;
  } cases[] = {
      {{100, 30, 0}, true},      {{100, 30, 1e6f}, true}, {{100, 30, -1e6f}, true},  // no top, no bottom
      {{90, 20, 0}, true},       {{110, 40, 3}, true},                               // on the sides
      {{89.9f, 30, 0}, false},   {{110.1f, 30, 0}, false}, {{100, 19.9f, 0}, false}, {{100, 40.1f, 0}, false},
      {{0, 30, 0}, false},  // where the box stands without its world matrix
  };
  for (const auto& c : cases)
    EXPECT_EQ(volume->Contains(c.point), c.inside) << c.point.x << ", " << c.point.y << ", " << c.point.z;
}

TEST_F(ShadowVolumesTest, SteepTrianglesUpToTheLimitGivePlanesAndNearPlanesMerge) {
  // Normals (0.6, 0, 0.8) and (0.6, 0, -0.8) sit on the limit; (3, 0, 4.1) and (0, 0, 1) lie flatter.
  const D3DXVECTOR3 shift(0.0012f, 0, 0.0016f);  // 0.002 along the first normal
  // The first triangle has edges (0, 1, 0) and (-4, 0, 3), whose cross product (3, 0, 4) has
  // length 5 and gives the normal (0.6, 0, 0.8). With -4.1 the normal's z becomes 4.1 / 5.08,
  // about 0.807, which is over the limit of 0.8. The last triangle is the first one moved by
  // `shift`, far enough to keep a plane of its own.
  GeomObject* box = AddObject("Slopes", {TrianglesMessage({
                                            {0, 0, 0}, {0, 1, 0}, {-4, 0, 3},         // kept
                                            {0, 0, 0}, {0, 1, 0}, {4, 0, 3},          // kept
                                            {0, 0, 0}, {0, 1, 0}, {-4.1f, 0, 3},      // too flat
                                            {0, 0, 0}, {1, 0, 0}, {0, 1, 0},          // flat
                                            {0, 2, 0}, {0, 3, 0}, {-4, 2, 3},         // on the first plane
                                            shift, D3DXVECTOR3(0, 1, 0) + shift, D3DXVECTOR3(-4, 0, 3) + shift,
                                        })});
  // Here the volume is used without a controller, so Build has to be called by hand before there
  // are planes to read.
  ShadowVolume volume(box);
  volume.Build();
  ASSERT_EQ(volume.GetPlanes().size(), 3u);
  ASSERT_EQ(volume.GetTriangles().size(), 3u);
  const D3DXVECTOR3 expected[3] = {{0.6f, 0, 0.8f}, {0.6f, 0, -0.8f}, {0.6f, 0, 0.8f}};
  // In a plane equation d is minus the dot product of the normal and a point on the plane. For the
  // shifted triangle that is -(0.6 * 0.0012 + 0.8 * 0.0016) = -0.002.
  const float d[3] = {0, 0, -0.002f};
  for (size_t i = 0; i < 3; ++i) {
    const D3DXPLANE& p = volume.GetPlanes()[i];
    EXPECT_NEAR(p.a, expected[i].x, 1e-6f) << i;
    EXPECT_NEAR(p.b, expected[i].y, 1e-6f) << i;
    EXPECT_NEAR(p.c, expected[i].z, 1e-6f) << i;
    EXPECT_NEAR(p.d, d[i], 1e-5f) << i;
  }
  // Entry 2 is the sixth triangle of the mesh: the third and fourth were too flat and the fifth
  // merged into the first plane. Its corners are kept exactly as they came.
  EXPECT_EQ(volume.GetTriangles()[2].corners[0], shift);
  // Building again starts afresh.
  volume.Build();
  EXPECT_EQ(volume.GetPlanes().size(), 3u);
}

// A name without an object is an error and adds nothing, not even a group. A wrong number of
// meshes is only a warning, and the volume is added all the same.
TEST_F(ShadowVolumesTest, BoxesWithoutOneMeshWarnAndAMissingBoxIsRefused) {
  AddObject("Empty", {});
  AddObject("Twin", {BoxMessage({0, 0, 0}, {1, 1, 1}, "ShadowBox"), BoxMessage({5, 0, 0}, {6, 1, 1}, "ShadowBox")});
  ShadowVolumesControl control(scene.get());
  EXPECT_FALSE(control.AddVolume("Nowhere"));
  EXPECT_TRUE(Logged("Error: trying to add NULL as shadow volume. Volume name: \"Nowhere\"\n"));
  EXPECT_TRUE(control.GetGroups().empty());

  ASSERT_TRUE(control.AddVolume("Empty"));
  EXPECT_TRUE(Logged("Warning: Shadow volume \"Empty\" must contain one mesh, but it has 0.\n"));
  const ShadowVolume* empty = control.FindVolume("Empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->GetPlanes().empty());
  // Without planes nothing can exclude a point, so an empty volume holds every point, however far
  // away.
  for (const D3DXVECTOR3& p : {D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(-1e6f, 3e5f, 7)}) EXPECT_TRUE(empty->Contains(p));

  ASSERT_TRUE(control.AddVolume("Twin"));
  EXPECT_TRUE(Logged("Warning: Shadow volume \"Twin\" must contain one mesh, but it has 2.\n"));
  // Both meshes count: four sides of the first, the two x sides of the second (its y sides repeat).
  EXPECT_EQ(control.FindVolume("Twin")->GetPlanes().size(), 6u);

  // Both volumes went into group 0 in the order they were added, and the refused name took no
  // place. The pointer `empty` still matches after the second volume was added, because the group
  // holds its volumes through smart pointers.
  ASSERT_EQ(control.GetGroups().size(), 1u);
  ASSERT_EQ(control.GetGroups()[0].size(), 2u);
  EXPECT_EQ(control.GetGroups()[0][0].get(), empty);
  EXPECT_EQ(control.GetVolumeCount(), 2u);
  EXPECT_EQ(control.FindVolume("Nowhere"), nullptr);
}

TEST_F(ShadowVolumesTest, RegisteringGivesEveryMeshAWhiteCopyThatTheMainSceneOwns) {
  // The fish live in a scene of their own; their copies still go into the main scene.
  Scene fishScene(device);
  // None of these colours is white or zero, so each value the copy has to replace would show if it
  // were carried over.
  Material* fin = new Material();
  fin->SetName("Fin");
  fin->m_D3DMaterial.Diffuse = {0.2f, 0.3f, 0.4f, 0.5f};
  fin->m_D3DMaterial.Specular = {0.5f, 0.5f, 0.5f, 1};
  fin->m_D3DMaterial.Emissive = {0.1f, 0.1f, 0.1f, 1};
  fin->m_D3DMaterial.Power = 8;
  fishScene.SetMaterial("Fin", fin);
  GeomObject* fish = AddObject("Fish01", {QuadMessage("Fin"), QuadMessage("Body")}, D3DXVECTOR3(0, 0, 0), &fishScene);
  // A separate object gives the position to test against the boxes, so what is coloured and what
  // is located need not be the same object.
  GeomObject* eye = AddObject("Fish01_eye", {}, D3DXVECTOR3(0, 0, 0), &fishScene);

  ShadowVolumesControl control(scene.get());
  control.AddShadowedObject(fish, eye);
  // Numbers are handed out in mesh order, one for each mesh, and appended to the name of the
  // mesh's material.
  const struct {
    unsigned mesh;
    const char* name;
  } copies[] = {{0, "Fin_ShadVol01"}, {1, "Body_ShadVol02"}};
  for (const auto& c : copies) {
    Material* copy = fish->GetMesh(c.mesh)->GetMaterial();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetName(), c.name);
    EXPECT_EQ(scene->GetMaterial(c.name), copy) << c.name;
    EXPECT_EQ(fishScene.GetMaterial(c.name), nullptr) << c.name;
    ExpectFactors(copy->m_D3DMaterial, 1, 1, c.name);
    EXPECT_EQ(copy->m_D3DMaterial.Power, 0.0f);
  }
  // The mesh now points at the copy while the original keeps its colours, so fading this fish
  // cannot darken other objects that use the same material.
  EXPECT_NE(fish->GetMesh(0)->GetMaterial(), fin);
  ExpectColour(fin->m_D3DMaterial.Diffuse, 0.2f, 0.3f, 0.4f, 0.5f, "the original");

  ASSERT_EQ(control.GetShadowedObjects().size(), 1u);
  const ShadowedObject* shadowed = control.FindShadowedObject("Fish01");
  ASSERT_NE(shadowed, nullptr);
  EXPECT_EQ(shadowed->GetObject(), fish);
  EXPECT_EQ(shadowed->GetPositionObject(), eye);
  ExpectFactors(shadowed->GetBaseColors(), 1, 1, "base");
  // Before any group gives it another, the fade time is 1, and a limit of 1 leaves the ambient
  // factor unrestricted.
  EXPECT_EQ(shadowed->GetFadeTime(), 1.0f);
  EXPECT_EQ(shadowed->GetLimit(), 1.0f);
  control.SetShadowedLimit("Fish01", 0.3f);
  // An unknown name is ignored, and the limit of the registered fish stays as it was set.
  control.SetShadowedLimit("Nobody", 0.5f);
  EXPECT_EQ(shadowed->GetLimit(), 0.3f);
  EXPECT_EQ(control.FindShadowedObject("Fish01_eye"), nullptr);

  // The numbering is process-wide: another controller goes on from it.
  GeomObject* other = AddObject("Leaf01", {QuadMessage("Leaf")});
  ShadowVolumesControl second(scene.get());
  second.AddShadowedObject("Leaf01", "Leaf01");
  EXPECT_EQ(other->GetMesh(0)->GetMaterial()->GetName(), "Leaf_ShadVol03");

  // By names: nothing is registered when either is missing.
  second.AddShadowedObject("Missing", "Leaf01");
  // The mesh still has copy 03 after this call, so a missing position object is found out before
  // any material is copied.
  second.AddShadowedObject("Leaf01", "Gone");
  EXPECT_TRUE(Logged("Error: trying to add NULL as shadowed object. Object name: \"Missing\"\n"));
  EXPECT_TRUE(Logged("Error: trying to add NULL as position object. Object name: \"Gone\"\n"));
  EXPECT_EQ(second.GetShadowedObjects().size(), 1u);
  EXPECT_EQ(other->GetMesh(0)->GetMaterial()->GetName(), "Leaf_ShadVol03");
}

// The factors after frames inside or outside the boxes, as the colours in force at the object's draws.
TEST_F(ShadowVolumesTest, FactorsFadeTowardTheFirstHoldingBoxOrBackToFull) {
  // Holds the fish at one place for a number of frames, each `ms` long.
  struct Step {
    D3DXVECTOR3 at;
    int frames;
    double ms;
  };
  // The first box spans y 5 to 15 and the second y 0 to 20, around the same axis. So y = 10 lies
  // in both, y = 18 only in the second, and x = 100 in neither.
  const D3DXVECTOR3 inBoth(0, 10, 0), inSecond(0, 18, 0), outside(100, 10, 0);
  const struct {
    const char* name;
    // In the limit case the target is min(0.9, 0.4) = 0.4, so ambient falls by 0.6 per second and
    // direct by 1. After three frames of 100 ms that gives 1 - 0.18 = 0.82 and 1 - 0.3 = 0.7.
    float minFirst, minSecond, fadeTime, limit;
    // Steps run one after the other without a reset. In the half-way case, 1 s of a 2 s fade
    // brings both factors to 0.5, and 0.5 s outside then adds 0.25, which makes 0.75.
    std::vector<Step> steps;
    // The ambient and direct factors expected after the last step.
    float A, D;
  } cases[] = {
      {"fade time 0 switches at once", 0.3f, 0.3f, 0, 1, {{inBoth, 1, 10}}, 0.3f, 0},
      {"and back at once", 0.3f, 0.3f, 0, 1, {{inBoth, 1, 10}, {outside, 1, 10}}, 1, 1},
      {"minimum factor 1 fades the direct light only", 1, 1, 5, 1, {{inBoth, 25, 100}}, 1, 0.5f},
      {"a minimum above the limit aims at the limit", 0.9f, 0.9f, 1, 0.4f, {{inBoth, 3, 100}}, 0.82f, 0.7f},
      {"and reaches it", 0.9f, 0.9f, 1, 0.4f, {{inBoth, 3, 100}, {inBoth, 20, 100}}, 0.4f, 0},
      {"leaving half-way goes on toward 1", 0, 0, 2, 1, {{inBoth, 10, 100}, {outside, 5, 100}}, 0.75f, 0.75f},
      {"the first box of the group wins", 0.2f, 0.6f, 0, 1, {{inBoth, 1, 10}}, 0.2f, 0},
      {"a point in the second box only takes its factor", 0.2f, 0.6f, 0, 1, {{inSecond, 1, 10}}, 0.6f, 0},
      {"a factor above 1 counts as 1", 1.5f, 1.5f, 0, 1, {{inBoth, 1, 10}}, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Scene fishScene(device);
    std::unique_ptr<ShadowVolumesControl> control(new ShadowVolumesControl(&fishScene));
    GeomObject* first = AddObject("Shadow_Box01", {BoxMessage({-5, 5, -5}, {5, 15, 5}, "ShadowBox")},
                                  D3DXVECTOR3(0, 0, 0), &fishScene);
    AddObject("Shadow_Box02", {BoxMessage({-20, 0, -20}, {20, 20, 20}, "ShadowBox")}, D3DXVECTOR3(0, 0, 0),
              &fishScene);
    GeomObject* fish = AddObject("Fish", {QuadMessage("Scale"), QuadMessage("Fin")}, D3DXVECTOR3(0, 10, 0),
                                 &fishScene);
    ASSERT_TRUE(control->AddVolume("Shadow_Box01"));
    ASSERT_TRUE(control->AddVolume("Shadow_Box02"));
    // The group-wide setter writes to every volume of group 0, so it has to come before the first
    // box gets its own value; the other way round it would overwrite that value.
    control->SetMinFactor(0, c.minSecond);
    control->FindVolume(first->Object::GetName())->SetMinFactor(c.minFirst);
    control->SetFadeTime(0, c.fadeTime);
    control->AddShadowedObject(fish, fish);
    // The limit is looked up by the name of a registered object, so it can only be set after
    // AddShadowedObject.
    control->SetShadowedLimit("Fish", c.limit);

    // Registered objects start at full colour.
    std::vector<DrawRecord> draws = DrawObjects({fish});
    ASSERT_EQ(draws.size(), 2u);
    for (const DrawRecord& d : draws) ExpectFactors(d.material, 1, 1, "before the first frame");

    for (const Step& s : c.steps) {
      D3DXMatrixTranslation(&fish->m_mWorld, s.at.x, s.at.y, s.at.z);
      for (int f = 0; f < s.frames; ++f) {
        // The clock must move before Update, which fades by the time that has passed since the
        // last frame.
        NextFrame(s.ms);
        control->Update();
      }
    }
    const ShadowedObject* shadowed = control->FindShadowedObject("Fish");
    EXPECT_NEAR(shadowed->GetAmbientFactor(), c.A, 1e-4f);
    EXPECT_NEAR(shadowed->GetDirectFactor(), c.D, 1e-4f);
    // Update is not called after this move, so the factors stay as the last step left them and
    // only the drawing position changes.
    D3DXMatrixTranslation(&fish->m_mWorld, 0, 10, 0);  // in view
    draws = DrawObjects({fish});
    ASSERT_EQ(draws.size(), 2u);
    for (const DrawRecord& d : draws) ExpectFactors(d.material, c.A, c.D, "at the draw");
    control.reset();
  }
}

// Uses a marker in the material to see whether Update writes colours: it must do so while a factor
// moves, and must leave the material alone once both have arrived.
TEST_F(ShadowVolumesTest, ColoursAreWrittenOnlyWhileAFactorChanges) {
  AddBox("Shadow_Box01", D3DXVECTOR3(-5, 5, -5), D3DXVECTOR3(5, 15, 5));
  GeomObject* fish = AddObject("Fish", {QuadMessage("Scale"), QuadMessage("Fin")}, D3DXVECTOR3(0, 10, 0));
  ShadowVolumesControl control(scene.get());
  control.AddVolume("Shadow_Box01");
  control.SetMinFactor(0, 0.5f);
  control.SetFadeTime(0, 1);
  control.AddShadowedObject(fish, fish);
  // Factors lie between 0 and 1, so a red of 7 can only be the marker. If it is still there after
  // a frame, Update did not write that material.
  const auto mark = [&] {
    for (Mesh* pMesh : fish->GetMeshes()) pMesh->GetMaterial()->m_D3DMaterial.Diffuse.r = 7;
  };
  const auto frames = [&](int n) {
    for (int i = 0; i < n; ++i) {
      NextFrame(100);
      control.Update();
    }
  };

  frames(5);  // rates 0.5 and 1 per second
  mark();
  frames(1);
  // Six frames make 0.6 s: ambient is 1 - 0.5 * 0.6 = 0.7 and direct is 1 - 0.6 = 0.4. The marker
  // set one frame earlier is gone on both meshes.
  for (Mesh* pMesh : fish->GetMeshes()) ExpectFactors(pMesh->GetMaterial()->m_D3DMaterial, 0.7f, 0.4f, "fading");
  // By 1.6 s both factors have stopped at their targets, which they reached after 1 s, and do not
  // run past them.
  frames(10);  // at rest: ambient 0.5, direct 0
  mark();
  frames(3);
  for (Mesh* pMesh : fish->GetMeshes()) EXPECT_EQ(pMesh->GetMaterial()->m_D3DMaterial.Diffuse.r, 7.0f) << "at rest";

  // Out of the box: rates max(0, 1) / 1 and 1 per second.
  D3DXMatrixTranslation(&fish->m_mWorld, 50, 10, 0);
  frames(2);
  // Ambient climbs from 0.5 to 0.7 and direct from 0 to 0.2 in 0.2 s. Leaving raises ambient at 1
  // per second, twice as fast as it fell on the way in.
  for (Mesh* pMesh : fish->GetMeshes()) ExpectFactors(pMesh->GetMaterial()->m_D3DMaterial, 0.7f, 0.2f, "leaving");
  frames(10);
  mark();
  frames(1);
  for (Mesh* pMesh : fish->GetMeshes()) EXPECT_EQ(pMesh->GetMaterial()->m_D3DMaterial.Diffuse.r, 7.0f) << "full";
}

// Key numbers start at 1 and groups at 0, so the keys ending in _01 drive group 0. Binding covers
// the groups that exist at that moment, which is why volumes are added before BindTuning.
TEST_F(ShadowVolumesTest, TheBuiltInKeysDriveGroupZeroAndGoWithTheController) {
  TuningControl tuning;
  ASSERT_TRUE(tuning.LoadFromFile(CONTROL_FILE, 2));
  AddBox("Shadow_Box01", D3DXVECTOR3(-5, 5, -5), D3DXVECTOR3(5, 15, 5));
  AddBox("Shadow_Box02", D3DXVECTOR3(50, 5, -5), D3DXVECTOR3(60, 15, 5));
  GeomObject* fish = AddObject("Fish", {QuadMessage("Scale")}, D3DXVECTOR3(0, 10, 0));

  // Without boxes there is no group: no key is bound and objects stay at full colour.
  auto control = std::make_unique<ShadowVolumesControl>(scene.get());
  control->BindTuning(&tuning);
  EXPECT_EQ(tuning.GetChangeHandlerCount("ShadowVolumes.MinFactor_01"), 0u);
  control->AddShadowedObject(fish, fish);
  NextFrame(100);
  control->Update();
  EXPECT_EQ(control->FindShadowedObject("Fish")->GetDirectFactor(), 1.0f);

  // The new controller is built before the assignment destroys the old one, so for a moment both
  // exist.
  control = std::make_unique<ShadowVolumesControl>(scene.get());
  control->AddVolume("Shadow_Box01");
  control->AddVolume("Shadow_Box02");
  control->BindTuning(&tuning);
  // Binding applies the values from the file at once, without waiting for an edit. Both boxes
  // share group 0 and therefore one fade time, and the keys of a second group stay unbound.
  for (const char* name : {"Shadow_Box01", "Shadow_Box02"}) EXPECT_EQ(control->FindVolume(name)->GetMinFactor(), 1.0f);
  ASSERT_EQ(control->GetFadeTimes().size(), 1u);
  EXPECT_EQ(control->GetFadeTimes()[0], 5.0f);
  EXPECT_EQ(tuning.GetChangeHandlerCount("ShadowVolumes.MinFactor_02"), 0u);
  EXPECT_EQ(tuning.GetChangeHandlerCount("ShadowVolumes.FadeTime_02"), 0u);

  EditTuning(&tuning, "ShadowVolumes.MinFactor_01", 0.25f);
  EditTuning(&tuning, "ShadowVolumes.FadeTime_01", 2.0f);
  EXPECT_EQ(control->FindVolume("Shadow_Box02")->GetMinFactor(), 0.25f);
  EXPECT_EQ(control->GetFadeTimes()[0], 2.0f);
  control->AddShadowedObject(fish, fish);
  NextFrame(1000);
  control->Update();
  // One second of a two-second fade takes the direct factor from 1 to 0.5, which shows that the
  // edited time is in use and not the 5 from the file.
  EXPECT_NEAR(control->FindShadowedObject("Fish")->GetDirectFactor(), 0.5f, 1e-5f);

  control.reset();
  // The controller takes its handlers with it when it goes. Any left behind would run on a
  // destroyed object at these edits.
  EditTuning(&tuning, "ShadowVolumes.MinFactor_01", 0.5f);  // nothing is left to reach
  EditTuning(&tuning, "ShadowVolumes.FadeTime_01", 3.0f);
  EXPECT_EQ(tuning.GetChangeHandlerCount("ShadowVolumes.MinFactor_01"), 0u);
}

// The overlay's boxes (24 line ends each) and arrows (6 triangles each) for a chosen box and triangle.
TEST_F(ShadowVolumesTest, DebugDrawingQueuesTheChosenTrianglesOfTheChosenBox) {
  AddBox("Shadow_Box01", D3DXVECTOR3(-5, 5, -5), D3DXVECTOR3(5, 15, 5));
  AddBox("Shadow_Box02", D3DXVECTOR3(100, 5, -5), D3DXVECTOR3(110, 15, 5));
  ShadowVolumesControl control(scene.get());
  control.AddVolume("Shadow_Box01");
  control.AddVolume("Shadow_Box02");
  // Indices count from 0, so this is the second side triangle of the second box, the same choice
  // as DrawDebug(1, 1) makes.
  const ShadowVolume::Triangle& t = control.FindVolume("Shadow_Box02")->GetTriangles()[1];

  control.DrawDebug(1, 1);
  const CDebugInfo* debug = GetDebugInfo();
  const std::vector<SimpleMeshVertex>& lines = debug->GetWorldLines().GetVertices();
  ASSERT_EQ(lines.size(), 4u * 24u);
  const D3DXVECTOR3 centre = (t.corners[0] + t.corners[1] + t.corners[2]) / 3.0f;
  // One marker box stands at the triangle's centre, in white, and one at each corner, in red,
  // green and blue in corner order.
  const D3DXVECTOR3 where[4] = {centre, t.corners[0], t.corners[1], t.corners[2]};
  const DWORD colours[4] = {0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
  for (size_t b = 0; b < 4; ++b) {
    // A box has 12 edges with two ends each, and every corner ends three of them. The mean of the
    // 24 points is therefore the centre of the box, and their extremes give its size.
    D3DXVECTOR3 sum(0, 0, 0), lo(1e9f, 1e9f, 1e9f), hi(-1e9f, -1e9f, -1e9f);
    for (size_t i = b * 24; i < b * 24 + 24; ++i) {
      const D3DXVECTOR3 p(lines[i].x, lines[i].y, lines[i].z);
      sum += p;
      D3DXVec3Minimize(&lo, &lo, &p);
      D3DXVec3Maximize(&hi, &hi, &p);
      EXPECT_EQ(lines[i].color, colours[b]) << "box " << b;
    }
    const D3DXVECTOR3 offset = sum / 24.0f - where[b], size = hi - lo;
    EXPECT_NEAR(D3DXVec3Length(&offset), 0.0f, 1e-3f) << "box " << b;
    EXPECT_NEAR(size.x, 200.0f, 1e-3f);
    EXPECT_NEAR(size.z, 200.0f, 1e-3f);
  }
  const std::vector<SimpleMeshVertex>& arrow = debug->GetTriangles().GetVertices();
  ASSERT_EQ(arrow.size(), 6u * 3u);
  // The arrow starts from the triangle's centre; its length is taken as the farthest vertex along
  // the normal, so an arrow pointing the wrong way would fail.
  float reach = 0;
  for (const SimpleMeshVertex& v : arrow) {
    EXPECT_EQ(v.color, 0xFFFFFFFFu);
    const D3DXVECTOR3 along = D3DXVECTOR3(v.x, v.y, v.z) - centre;
    reach = std::max(reach, D3DXVec3Dot(&along, &t.normal));
  }
  EXPECT_GE(reach, 1500.0f);
  EXPECT_LT(reach, 2000.0f);

  // Every box, every triangle: two boxes of four side triangles.
  DestroyDebugInfo();
  // An index of -1 selects all. The earlier drawing is dropped first because queued vertices add
  // up; this gives 2 * 4 * 4 * 24 = 768 line ends and 2 * 4 * 6 * 3 = 144 triangle corners.
  control.DrawDebug(-1, -1);
  EXPECT_EQ(GetDebugInfo()->GetWorldLines().GetVertices().size(), 2u * 4u * 4u * 24u);
  EXPECT_EQ(GetDebugInfo()->GetTriangles().GetVertices().size(), 2u * 4u * 6u * 3u);
}

}  // namespace shadow_volumes_test
