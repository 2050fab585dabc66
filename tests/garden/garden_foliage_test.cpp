// The garden's foliage: the leaves list's sections to groups, each group's wind keys in the vertex
// constants of its leaves' draws, the fog the leaves follow, the leaves pass's states and order, and
// the grass operations.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "GardenFoliage.h"
#include "GrassController.h"
#include "LeavesManager.h"
#include "Node.h"
#include "grass_fixture.h"

namespace garden_foliage_test {

using platform_testing::DrawRecord;

// The foliage over the fixture's scene (the fixture keeps the scene), with tuning values and settings
// of its own.
class GardenFoliageTest : public GrassFixture {
 protected:
  void SetUp() override {
    GrassFixture::SetUp();
    // The foliage holds pointers to this fixture's own tuning and settings, so an edit made
    // through either one in a test is seen by the foliage without passing it in again.
    foliage = std::make_unique<CGardenFoliage>(&tuning, &settings);
  }
  void TearDown() override {
    // The foliage has to go before the base fixture tears down the scene it was set up over.
    foliage.reset();
    GrassFixture::TearDown();
  }
  // Stores the value and then announces it. Writing through the pointer tells no handler, so
  // without the second call a bound object would keep its old value. Before the foliage is set up
  // nothing is bound yet, and the stored value is what the set-up picks up.
  void Set(const std::string& key, float value) {
    *tuning.GetValue(key) = value;
    tuning.OnValueChanged(key, value);
  }
  // Groups as "name: object object".
  std::vector<std::string> Groups() const {
    std::vector<std::string> out;
    for (const auto& group : foliage->GetLeavesObjects()) {
      std::string text = group.first + ":";
      for (GeomObject* pObject : group.second) text += " " + pObject->GetName();
      out.push_back(text);
    }
    return out;
  }
  // The draws of one frame of the garden's step.
  std::vector<DrawRecord> Drawn(void (CGardenFoliage::*step)()) {
    platform_testing::Journal journal(device);
    // Only what the step itself draws should be counted, so the journal starts empty right before
    // the scene begins.
    journal.Clear();
    // Direct3D 9 wants draws between BeginScene and EndScene, so the step is wrapped here and the
    // tests can pass just the method to run.
    device->BeginScene();
    (foliage.get()->*step)();
    device->EndScene();
    return journal.Draws();
  }
  std::vector<DrawRecord> DrawLeaves() { return Drawn(&CGardenFoliage::RenderLeaves); }
  // Copies the four floats of one constant register, so that a whole register can be compared with
  // a vector in one expectation.
  static std::vector<float> Constant(const DrawRecord& d, UINT reg) {
    const float* p = d.VertexConstant(reg);
    return {p[0], p[1], p[2], p[3]};
  }
  // The view depth of the drawn object: the translation's z of the transposed world-view rows.
  static float ViewDepth(const DrawRecord& d) { return d.VertexConstant(23)[3]; }

  // Declared before the foliage, so that even without TearDown the members are destroyed in the
  // safe order: foliage first, then the settings and tuning values it points to.
  TuningControl tuning;
  Node settings;
  std::unique_ptr<CGardenFoliage> foliage;
};

TEST_F(GardenFoliageTest, ListSectionsBecomeGroups) {
  struct Case {
    const char* list;
    std::vector<std::string> groups;
  };
  // Each line is a regular expression over object names. "[]" and the unclosed "[x" open no
  // section, so B and C stay in Tree. A section that matches nothing leaves no group, names before
  // the first section go to a group with an empty name, and an object matched by two lines is
  // listed twice: A, then A|B, gives "A A B".
  const Case cases[] = {
      {"[Tree]\nA\n[]\nB\n[x\nC\n", {"Tree: A B C"}},
      {"[One]\n[Two]\nA\n", {"Two: A"}},
      {"[One]\nMissing\n[Two]\nA\n\n", {"Two: A"}},
      {"A\n[Two]\nB\n", {": A", "Two: B"}},
      {"[T]\nA\nA|B\n", {"T: A A B"}},
      {"[T]\nA\nB(\nC\n", {"T: A C"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // Objects made into leaves leave the scene's map: a fresh scene for each case.
    foliage->Release();
    // The foliage was released first because this line deletes the scene that its leaves came
    // from.
    scene.reset(new Scene(device));
    for (const char* name : {"A", "B", "C"}) AddLeafObject(name);
    WriteEffect("Leaves.txt", c.list);
    foliage->InitLeaves(scene.get());
    EXPECT_EQ(Groups(), c.groups) << c.list;
  }
  // One case holds the broken line "B(", and the log is counted over all cases: the bad line is
  // reported once, and C after it is still read.
  EXPECT_EQ(CountLogged("Error: object list line \"B(\" is not a valid regular expression, skipped.\n"), 1);
}

// No list is written here, so the groups come from the built-in one, which takes the bush and the
// Vellin leaves but not Pine.
TEST_F(GardenFoliageTest, BuiltInListSwaysWithTheTreeValues) {
  ASSERT_TRUE(tuning.LoadFromFile(CONTROL_FILE, 2));
  AddLeafObject("Bush01", 1, D3DXVECTOR3(0, 10, 0));
  AddLeafObject("Vellin_leaves_a", 1, D3DXVECTOR3(0, 30, 0));
  AddLeafObject("Pine");
  foliage->InitLeaves(scene.get());
  EXPECT_EQ(Groups(), std::vector<std::string>{"Tree: Bush01 Vellin_leaves_a"});
  ASSERT_EQ(foliage->GetLeavesManager()->GetLeavesCount(), 2u);

  std::vector<DrawRecord> draws = DrawLeaves();
  ASSERT_EQ(draws.size(), 2u);
  for (const DrawRecord& d : draws) {
    // Register 14 carries WaveDirX in the order X, Y, Z, W, as the edit of its Y further down
    // shows. Both objects belong to Tree and so get the same numbers.
    EXPECT_EQ(Constant(d, 14), (std::vector<float>{-0.004f, 0.021f, 0.025f, 0.048f}));
    EXPECT_EQ(Constant(d, 15), (std::vector<float>{0.044f, -0.119f, 0.015f, -0.052f}));
    EXPECT_EQ(Constant(d, 16), (std::vector<float>{0.3f, 0.3f, 0.3f, 0.3f}));
    EXPECT_EQ(Constant(d, 18), (std::vector<float>{0.4f, 0.2f, 0.1f, 0.f}));
    EXPECT_EQ(d.VertexConstant(25)[0], 1.f);
    // The wind scales the distortion between 0.6 and 1.
    const float x = d.VertexConstant(11)[0];
    // The strength varies between the two wind scales, so only its range can be checked, with a
    // little room for rounding.
    EXPECT_TRUE(x >= 0.6f - 1e-5f && x <= 1.f + 1e-5f) << x;
  }

  // One edit reaches both objects; equal wind scales make the strength constant.
  Set("Leaves.Tree.WaveDirX.Y", 0.5f);
  Set("Leaves.Tree.WaveDistortY.Z", 3.f);
  Set("Leaves.Tree.Wind.MinScale", 2.f);
  Set("Leaves.Tree.Wind.MaxScale", 2.f);
  draws = DrawLeaves();
  ASSERT_EQ(draws.size(), 2u);
  for (const DrawRecord& d : draws) {
    EXPECT_EQ(d.VertexConstant(14)[1], 0.5f);
    // Register 12 is WaveDistortY times the wind strength. With both scales at 2 the edited Z
    // gives 3 * 2 = 6, and the other components, 1 in the built-in values, give 2.
    EXPECT_EQ(Constant(d, 12), (std::vector<float>{2.f, 2.f, 6.f, 2.f}));
  }
}

TEST_F(GardenFoliageTest, MissingKeysGiveZeroesAndUnusableObjectsAreSkipped) {
  AddLeafObject("Bare", 0);  // no meshes: no leaves can be built
  AddLeafObject("Fern");
  // The second line matches Fern through its second alternative; that no object is called Missing
  // does no harm.
  WriteEffect("Leaves.txt", "[Other]\nBare\nMissing|Fern\n");
  foliage->InitLeaves(scene.get());
  // The group lists what the expressions matched, not what could be built. Bare is therefore in it
  // although it has no leaves, and the manager's count below is 1.
  EXPECT_EQ(Groups(), std::vector<std::string>{"Other: Bare Fern"});
  EXPECT_EQ(CountLogged("Error while adding leaves. Failed to init leaves based on object \"Bare\"\n"), 1);
  ASSERT_EQ(foliage->GetLeavesManager()->GetLeavesCount(), 1u);
  // No tuning file is loaded in this test. The set-up itself creates the keys of the group Other,
  // and as nothing gives them a value, the constants below are all zero.
  EXPECT_TRUE(tuning.Exists("Leaves.Other.WaveSpeed.W"));
  EXPECT_TRUE(tuning.Exists("Leaves.Other.Wind.MinScale"));

  const std::vector<DrawRecord> draws = DrawLeaves();
  ASSERT_EQ(draws.size(), 1u);
  for (UINT reg : {11u, 12u, 13u, 14u, 15u, 16u, 18u, 19u})
    EXPECT_EQ(Constant(draws[0], reg), (std::vector<float>{0, 0, 0, 0})) << reg;
  EXPECT_EQ(draws[0].VertexConstant(25)[0], 0.f);
  // Only the built leaves are bound.
  EXPECT_EQ(tuning.GetChangeHandlerCount("Leaves.Other.WaveFrequency"), 1u);
}

TEST_F(GardenFoliageTest, FogKeysSetTheLeavesFogAndShader) {
  AddLeafObject("Fern");
  WriteEffect("Leaves.txt", "[Tree]\nFern\n");
  // These keys are set before the leaves exist, so this part checks that the set-up reads the
  // current values; the edits further down check the handlers.
  Set("Fog.ColorR", 0.5f);
  Set("Fog.ColorG", 1.f);
  Set("Fog.ColorB", 0.34f);
  Set("Fog.Mode", 2.7f);
  Set("Fog.Density", 0.1f);
  Set("Fog.LinearStart", 10.f);
  Set("Fog.LinearEnd", 50.f);
  foliage->InitLeaves(scene.get());
  FogParameters fog = foliage->GetLeavesManager()->GetFog();
  // The channels are cut, not rounded: 0.5 * 255 = 127.5 gives 7F, 1 gives FF, and 0.34 * 255 =
  // 86.7 gives 86, or 56 in hex. Alpha is full. The mode is cut the same way, from 2.7 to 2.
  EXPECT_EQ(fog.m_dwColor, 0xFF7FFF56u);
  EXPECT_EQ(fog.m_nMode, 2);
  std::vector<DrawRecord> draws = DrawLeaves();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(ShaderKind(draws[0].vertexShader), "LeavesFogExp2");
  // The third component is the inverse of the fog range, 1 / (50 - 10), next to start, end and
  // density.
  EXPECT_EQ(Constant(draws[0], 20), (std::vector<float>{10.f, 50.f, 1.f / 40, 0.1f}));

  // Each handler changes its own fields.
  Set("Fog.Mode", 1.f);
  Set("Fog.LinearEnd", 90.f);
  fog = foliage->GetLeavesManager()->GetFog();
  EXPECT_EQ(fog.m_dwColor, 0xFF7FFF56u);
  EXPECT_EQ(fog.m_nMode, 1);
  EXPECT_EQ(fog.m_fDensity, 0.1f);
  EXPECT_EQ(fog.m_fLinearStart, 10.f);
  EXPECT_EQ(fog.m_fLinearEnd, 90.f);
  draws = DrawLeaves();
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_EQ(ShaderKind(draws[0].vertexShader), "LeavesFogExp");

  // Once the leaves are gone, the keys no longer reach them.
  foliage->Release();
  // The values can still be edited after the release. The handlers must be unbound by then, or
  // this call would reach leaves that no longer exist.
  Set("Fog.Mode", 3.f);
  Set("Leaves.Tree.WaveSpeed.X", 4.f);
  EXPECT_EQ(tuning.GetChangeHandlerCount("Fog.Mode"), 0u);
}

// Near is both added and listed first, so drawing Far first can only come from sorting by depth.
TEST_F(GardenFoliageTest, LeavesPassStatesAndFarLeavesFirst) {
  AddLeafObject("Near", 1, D3DXVECTOR3(0, 10, 0));
  AddLeafObject("Far", 1, D3DXVECTOR3(0, 60, 0));
  WriteEffect("Leaves.txt", "[Tree]\nNear\nFar\n");
  foliage->InitLeaves(scene.get());
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  // All four states start out different from what the pass needs. A pass that forgot to set one
  // would show in the draws, and one that forgot to put it back would show in the check at the
  // end.
  pStates->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  pStates->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
  pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  pStates->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);

  const std::vector<DrawRecord> draws = DrawLeaves();
  ASSERT_EQ(draws.size(), 2u);
  for (const DrawRecord& d : draws) {
    EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(FALSE));
    EXPECT_EQ(d.renderStates[D3DRS_ALPHATESTENABLE], DWORD(TRUE));
  }
  EXPECT_NEAR(ViewDepth(draws[0]), 60.f, 1e-3f);
  EXPECT_NEAR(ViewDepth(draws[1]), 10.f, 1e-3f);
  DWORD value = 0;
  const std::pair<D3DRENDERSTATETYPE, DWORD> restored[] = {{D3DRS_SRCBLEND, D3DBLEND_ONE},
                                                           {D3DRS_DESTBLEND, D3DBLEND_ZERO},
                                                           {D3DRS_ALPHABLENDENABLE, TRUE},
                                                           {D3DRS_ALPHATESTENABLE, FALSE}};
  // Read from the device after the frame, so this sees what later passes would inherit.
  for (const auto& state : restored) {
    device->GetRenderState(state.first, &value);
    EXPECT_EQ(value, state.second) << state.first;
  }
}

TEST_F(GardenFoliageTest, GrassFollowsTheQualityAndKeepsItsFirstFog) {
  AddGround("Grass_Surface01", D3DXVECTOR3(-5, 10, -1));
  AddSample("Grass_Sample01");
  WriteHeightMap("Grass_Surface01_01.jpg", 0xFFFFFFFF);
  WriteAllShaders();
  TuningControl& keys = tuning;
  keys.GetValueWithDefault("Grass.Generation.Grass_Surface01.Grass_Sample01", 1);
  keys.GetValueWithDefault("Grass.Generation.Quality2.Grass_Surface01_01.GrassPerCell", 3);
  settings.GetNode("GraphicsQuality") = NodeValue(2);
  foliage->InitGrass(scene.get(), &caps);
  ASSERT_NE(foliage->GetGrass(), nullptr);
  ASSERT_EQ(foliage->GetGrass()->GetGrassSurfaceCount(), 1u);
  // Quality 2 asks for 3 blades per cell, and 300 blades mean 100 cells. At quality 0 below, the
  // same cells hold one blade each, which gives 100.
  EXPECT_EQ(BladeCount(*foliage->GetGrass()->GetGrassSurface(0)), 300);
  // A quality that is not an integer counts as 0.
  settings.GetNode("GraphicsQuality") = NodeValue(std::string("2"));
  foliage->ReinitGrass();
  ASSERT_EQ(foliage->GetGrass()->GetGrassSurfaceCount(), 1u);
  EXPECT_EQ(BladeCount(*foliage->GetGrass()->GetGrassSurface(0)), 100);

  // The grass already exists but has not been drawn. Its first draw takes the fog from the keys,
  // so edits up to that point still count.
  Set("Fog.Mode", 1.9f);
  Set("Fog.GrassDensity", 0.2f);
  Set("Fog.LinearStart", 10.f);
  Set("Fog.LinearEnd", 50.f);
  Set("Fog.Color.r", 0.5f);
  Set("Fog.Color.g", 1.5f);
  Set("Fog.Color.b", -1.f);
  // Shaders of another mode, dropped by the first draw.
  FogParameters other;
  other.m_nMode = 2;
  foliage->GetGrass()->SetFog(other);
  EXPECT_EQ(ShaderId(foliage->GetGrass()->GetGrassShader()), 3);
  const auto frame = [this] { return Drawn(&CGardenFoliage::RenderGrass); };
  std::vector<DrawRecord> draws = frame();
  ASSERT_FALSE(draws.empty());
  for (const DrawRecord& d : draws) EXPECT_EQ(ShaderId(d.vertexShader), 2);  // the exponential fog's
  const auto expectKeptFog = [&] {
    const FogParameters& fog = foliage->GetGrass()->GetFog();
    // Unlike the leaves' colour, this one is rounded and clamped: 0.5 gives 80 rather than 7F, 1.5
    // gives FF and -1 gives 00. The mode is still cut, from 1.9 to 1.
    EXPECT_EQ(fog.m_dwColor, 0xFF80FF00u);
    EXPECT_EQ(fog.m_nMode, 1);
    EXPECT_EQ(fog.m_fDensity, 0.2f);
    EXPECT_EQ(fog.m_fLinearStart, 10.f);
    EXPECT_EQ(fog.m_fLinearEnd, 50.f);
  };
  expectKeptFog();
  EXPECT_TRUE(keys.Exists("Fog.VolLinearStart"));
  EXPECT_TRUE(keys.Exists("Fog.VolLinearEnd"));

  // Later edits do not reach the grass.
  Set("Fog.Mode", 3.f);
  Set("Fog.Color.r", 0.f);
  Set("Fog.GrassDensity", 0.7f);
  draws = frame();
  ASSERT_FALSE(draws.empty());
  EXPECT_EQ(ShaderId(draws[0].vertexShader), 2);
  expectKeptFog();

  foliage->ReleaseGrass();
  EXPECT_EQ(foliage->GetGrass(), nullptr);
  // Rendering without any grass has to be harmless and draw nothing.
  EXPECT_TRUE(frame().empty());
}

TEST_F(GardenFoliageTest, WithoutGrassSurfacesTheGrassOnlyKeepsItsFog) {
  Set("Fog.Mode", 3.f);
  Set("Fog.Color.g", 0.5f);
  foliage->InitGrass(scene.get(), &caps);
  ASSERT_NE(foliage->GetGrass(), nullptr);
  EXPECT_EQ(foliage->GetGrass()->GetGrassSurfaceCount(), 0u);
  // This frame draws nothing, yet it must run before the fog is checked, as the grass takes its
  // fog when it is rendered.
  EXPECT_TRUE(Drawn(&CGardenFoliage::RenderGrass).empty());
  EXPECT_EQ(foliage->GetGrass()->GetFog().m_nMode, 3);
  EXPECT_EQ(foliage->GetGrass()->GetFog().m_dwColor, 0xFF008000u);
}

}  // namespace garden_foliage_test
