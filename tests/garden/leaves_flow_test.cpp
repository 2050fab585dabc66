// Leaves flow: emission at the tuned rate, the warm-up, slot growth, arrival, the wobble over the
// distance travelled, the clones and how they draw, and a stream without markers or templates.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Scene/scene_frame.h"
#include "falling_leaves_fixture.h"
#include "light/ShadowVolumes.h"

namespace {

// Drives CLeavesFlow against a scene and checks what it leaves there: slots, clone objects,
// positions and draws. A test writes the tuning values, binds a flow to them, gives it a template
// and the two ends of a stream, then either lets Update emit by elapsed time or calls EmitLeaf for
// a leaf at a chosen moment. Each slot owns one clone, named after the template with "_flow_" and
// the slot's number counted from 1, so the tests reach the clones through the scene by name. The
// later fixture repeats this with the garden's own tuning file and marker objects.
class LeavesFlowTest : public FallingLeavesFixture {
 protected:
  // The tuning values under "LeavesFlow" (scale 1).
  void SetFlowValues(float rate, float speed, float noiseStrength = 0, float noiseScale = 0.01f) {
    // The tests call this before a flow is bound; changes to a flow already bound go through
    // EditValue instead.
    SetValue("LeavesFlow.LeavesPerSecond", rate);
    SetValue("LeavesFlow.MoveSpeed", speed);
    SetValue("LeavesFlow.Scale", 1);
    SetValue("LeavesFlow.PositionNoise.Strength", noiseStrength);
    SetValue("LeavesFlow.PositionNoise.Scale", noiseScale);
  }
  // A flow over one template (made when missing) along a stream from the line (-50, 20, 0)..(50, 20, 0)
  // to (0, 20 + length, 0).
  std::unique_ptr<CLeavesFlow> MakeFlow(const std::string& templateName = "Leaf_Vellin01", float length = 10000) {
    auto pFlow = std::make_unique<CLeavesFlow>(scene.get());
    pFlow->BindTuning(tuning.get(), "LeavesFlow");
    // A template the test has already put in the scene under this name is used as it is, so a test
    // can set its ambient or culling first. With the default length a leaf at speed 15 needs about
    // 667 s to arrive, so none frees its slot during the shorter runs.
    GeomObject* pTemplate = scene->GetGeomObject(templateName);
    pFlow->AddLeafTemplate(pTemplate ? pTemplate : AddTemplate(templateName));
    pFlow->SetStreamStart(D3DXVECTOR3(-50, 20, 0), D3DXVECTOR3(50, 20, 0));
    pFlow->SetStreamEnd(D3DXVECTOR3(0, 20 + length, 0));
    return pFlow;
  }
  // The flow's clones that the scene holds and shows.
  int VisibleFlowClones() {
    int n = 0;
    // Matches on the name alone, so a cloned child such as "Stem_flow_1" would count too. The
    // number equals the count of leaves only for templates without children.
    for (const auto& entry : scene->GetObjects())
      if (entry.first.find("_flow_") != std::string::npos && entry.second->IsVisible()) ++n;
    return n;
  }
};

TEST_F(LeavesFlowTest, EmissionFollowsTheRateWhateverTheFrameLength) {
  SetFlowValues(0.51f, 15);
  auto pFlow = MakeFlow();
  std::vector<int> emitted;
  int before = 0;
  for (int frame = 0; frame < 6; ++frame) {
    pFlow->Update(1.0f);
    // GetActiveCount is a running total, and its growth equals the emission only because no leaf
    // arrives within these 6 s (90 of 10,000 units).
    emitted.push_back(pFlow->GetActiveCount() - before);
    before = pFlow->GetActiveCount();
  }
  // The whole part of rate x elapsed time is what should be out: 0.51, 1.02, 1.53, 2.04, 2.55 and
  // 3.06 give totals of 0, 1, 1, 2, 2 and 3. Rounding each frame by itself would emit nothing.
  EXPECT_EQ(emitted, (std::vector<int>{0, 1, 0, 1, 0, 1}));
  EXPECT_EQ(VisibleFlowClones(), 3);
}

TEST_F(LeavesFlowTest, WarmUpWithTheShippedRateStartsSeventySixLeaves) {
  SetFlowValues(0.51f, 15, 20);
  auto pFlow = MakeFlow();
  for (int i = 0; i < 1000; ++i) pFlow->Update(0.15f);
  // 1000 steps of 0.15 s are 150 s, and 150 x 0.51 = 76.5, of which the half leaf is still owed.
  // The oldest leaf has gone at most 2250 of at least 10,000 units.
  EXPECT_EQ(pFlow->GetActiveCount(), 76);
  EXPECT_EQ(pFlow->GetCloneCount(), 76);
  // Slots come in a block of 100, but a clone is made only for a slot that has carried a leaf,
  // hence 76 clones.
  EXPECT_EQ(pFlow->GetLeaves().size(), 100u);
  EXPECT_EQ(VisibleFlowClones(), 76);
}

TEST_F(LeavesFlowTest, AllSlotsBusyDoubleTheSlotsAndTheNextLeafTakesSlot101) {
  // Rate 0 leaves EmitLeaf as the only source of leaves, so the slot count is exact.
  SetFlowValues(0, 15);
  auto pFlow = MakeFlow();
  for (int i = 0; i < 100; ++i) pFlow->EmitLeaf();
  ASSERT_EQ(pFlow->GetLeaves().size(), 100u);
  EXPECT_EQ(pFlow->GetActiveCount(), 100);
  pFlow->EmitLeaf();
  ASSERT_EQ(pFlow->GetLeaves().size(), 200u);
  EXPECT_TRUE(pFlow->GetLeaves()[100].IsActive());
  EXPECT_FALSE(pFlow->GetLeaves()[101].IsActive());
  // Index 100 is the slot numbered 101 in the clone's name. Growth must keep the earlier slots in
  // place, or names and slots would no longer match.
  EXPECT_EQ(pFlow->GetLeaves()[100].GetLeafObject(), scene->GetGeomObject("Leaf_Vellin01_flow_101"));
}

// Every slot holds a clone of its own: a huge rate is held at 100 leaves a second, and the slots
// stop at 1,000, so that no value can clone leaves without end.
TEST_F(LeavesFlowTest, HugeRatesAndLongFramesAreBoundedInRateAndSlots) {
  SetFlowValues(3e38f, 1);  // the leaves arrive after 10,000 s: none frees its slot
  auto pFlow = MakeFlow();
  EXPECT_EQ(pFlow->GetLeavesPerSecond(), 100.0f);
  pFlow->Update(0.5f);
  EXPECT_EQ(pFlow->GetActiveCount(), 50);
  pFlow->Update(3600.0f);  // an hour in one frame
  // At 100 a second the hour would owe about 360,000 leaves. Doubling from 100 passes 200, 400 and
  // 800, and the next step is cut to 1000 instead of 1600.
  EXPECT_EQ(pFlow->GetLeaves().size(), 1000u);
  EXPECT_EQ(pFlow->GetActiveCount(), 1000);
  EXPECT_EQ(pFlow->GetCloneCount(), 1000);
  // The limit holds for edits made while the flow runs as well as for the value read at binding; 2
  // is below it and is taken unchanged.
  EditValue("LeavesFlow.LeavesPerSecond", 250);
  EXPECT_EQ(pFlow->GetLeavesPerSecond(), 100.0f);
  EditValue("LeavesFlow.LeavesPerSecond", 2);
  EXPECT_EQ(pFlow->GetLeavesPerSecond(), 2.0f);
}

TEST_F(LeavesFlowTest, ArrivingLeafIsHiddenInTheSameUpdateAtItsFinalPositionAndItsObjectReused) {
  SetFlowValues(1, 5);
  GeomObject* pTemplate = AddTemplate("Leaf_Vellin01");
  GeomObject* pStem = new GeomObject("Stem");
  pTemplate->AddChild(pStem);
  scene->AddObject(pStem);
  CLeavesFlow flow(scene.get());
  flow.BindTuning(tuning.get(), "LeavesFlow");
  flow.AddLeafTemplate(pTemplate);
  // A start line of no length gives an end line of no length, so the path is exactly 10 units
  // along x and the positions can be compared for equality.
  flow.SetStreamStart(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0));
  flow.SetStreamEnd(D3DXVECTOR3(10, 0, 0));

  // Emitted and moved 5 units in the first update; no more leaves after it.
  flow.Update(1);
  // Without this the second update would emit another leaf and the slot and clone checks below
  // would see it.
  EditValue("LeavesFlow.LeavesPerSecond", 0);
  GeomObject* pLeaf = scene->GetGeomObject("Leaf_Vellin01_flow_1");
  GeomObject* pLeafStem = scene->GetGeomObject("Stem_flow_1");
  // The child is cloned along with its parent under the same slot number, and it must hang on the
  // cloned parent, not on the template.
  ASSERT_TRUE(pLeaf && pLeafStem);
  EXPECT_EQ(pLeafStem->GetParent(), pLeaf);
  EXPECT_TRUE(pLeaf->IsVisible() && pLeafStem->IsVisible());
  EXPECT_EQ(LocalPosition(pLeaf), D3DXVECTOR3(5, 0, 0));

  // 5 + 5 reaches the path's length of 10. The leaf must stop and hide in this same update, with
  // its object left at the end and the child hidden too.
  flow.Update(1);
  EXPECT_FALSE(flow.GetLeaves()[0].IsActive());
  EXPECT_FALSE(pLeaf->IsVisible() || pLeafStem->IsVisible());
  EXPECT_EQ(LocalPosition(pLeaf), D3DXVECTOR3(10, 0, 0));

  // The next leaf of the slot travels with the same object.
  flow.EmitLeaf();
  // The freed slot is taken again before a new one, and its clone is shown again rather than made
  // anew, so the count stays at 1.
  EXPECT_EQ(flow.GetLeaves()[0].GetLeafObject(), pLeaf);
  EXPECT_EQ(flow.GetCloneCount(), 1);
  EXPECT_TRUE(pLeaf->IsVisible() && pLeafStem->IsVisible());
}

TEST_F(LeavesFlowTest, WobbleFollowsTheDistanceTravelledNotTheFrameRate) {
  SetFlowValues(0, 50, 20, 0.01f);
  // Two template names keep the clones apart, since both flows number their first slot 1 in the
  // same scene.
  auto pSmall = MakeFlow("Leaf_A01");
  auto pLarge = MakeFlow("Leaf_B01");
  // The same seed before each emission gives both leaves the same random start, end and wobble;
  // only the frame lengths differ.
  srand(3);
  pSmall->EmitLeaf();
  srand(3);
  pLarge->EmitLeaf();
  // Taken before any update, because GetPosition moves with the leaf.
  const D3DXVECTOR3 start = pSmall->GetLeaves()[0].GetPosition();
  for (int i = 0; i < 10; ++i) pSmall->Update(0.1f);
  pLarge->Update(1.0f);

  const FlowLeaf& small = pSmall->GetLeaves()[0];
  const FlowLeaf& large = pLarge->GetLeaves()[0];
  const D3DXVECTOR3 a = LocalPosition(small.GetLeafObject());
  const D3DXVECTOR3 b = LocalPosition(large.GetLeafObject());
  // Ten steps of 0.1 s and one of 1 s both cover 50 units at speed 50. A wobble driven by frames
  // would part a from b here.
  EXPECT_NEAR(small.GetTravelled(), 50, 1e-3);
  EXPECT_NEAR(a.x, b.x, 1e-3);
  EXPECT_NEAR(a.y, b.y, 1e-3);
  EXPECT_EQ(a.z, 0.f);
  // The wobble is level and square to the way the leaf travelled.
  const D3DXVECTOR3 off = a - small.GetPosition();
  D3DXVECTOR3 travel = small.GetPosition() - start;
  D3DXVec3Normalize(&travel, &travel);
  // Guards the checks that follow: an offset of zero would pass them without showing anything.
  EXPECT_GT(D3DXVec3Length(&off), 0.01f);
  EXPECT_EQ(off.z, 0.f);
  EXPECT_NEAR(D3DXVec3Dot(&off, &travel), 0.0f, 1e-4);
}

TEST_F(LeavesFlowTest, LeavesRunFromAcrossTheStartToAcrossTheEnd) {
  // Start line x in -50..50 at y = 20; the end line as long, through (0, 120, 0).
  SetFlowValues(0, 50);
  auto pFlow = MakeFlow("Leaf_Vellin01", 100);
  std::vector<D3DXVECTOR3> starts;
  for (int i = 0; i < 40; ++i) {
    pFlow->EmitLeaf();
    starts.push_back(pFlow->GetLeaves()[i].GetPosition());
  }
  // One second at speed 50 covers half of the shortest path (100 units), so each leaf is still
  // under way and its movement gives its direction.
  pFlow->Update(1.0f);
  float lowStart = 1e9f, highStart = -1e9f, lowEnd = 1e9f, highEnd = -1e9f;
  for (int i = 0; i < 40; ++i) {
    const FlowLeaf& leaf = pFlow->GetLeaves()[i];
    const D3DXVECTOR3 s = starts[i];
    D3DXVECTOR3 way = leaf.GetPosition() - s;
    D3DXVec3Normalize(&way, &way);
    // The end point is not read from the leaf but rebuilt from start, direction and path length.
    const D3DXVECTOR3 e = s + way * leaf.GetLength();
    EXPECT_NEAR(s.y, 20.f, 1e-5f);
    EXPECT_NEAR(e.y, 120.f, 1e-3f);
    EXPECT_LE(std::fabs(s.x), 50.f);
    EXPECT_LE(std::fabs(e.x), 50.f + 1e-3f);
    lowStart = std::min(lowStart, s.x);
    highStart = std::max(highStart, s.x);
    lowEnd = std::min(lowEnd, e.x);
    highEnd = std::max(highEnd, e.x);
  }
  // Both ends spread over their lines.
  EXPECT_GT(highStart - lowStart, 60.f);
  // Leaves all aimed at the middle of the end line would give a spread of 0 here. The line is 100
  // wide, so 60 leaves room for chance.
  EXPECT_GT(highEnd - lowEnd, 60.f);
}

TEST_F(LeavesFlowTest, ClonesDrawWithoutDepthWritesOrAnAmbientOfTheirOwn) {
  SetFlowValues(0, 1);
  GeomObject* pTemplate = AddTemplate("Leaf_Vellin01", D3DXVECTOR3(0, 10, 0));
  pTemplate->SetAmbient(0xFF00FF00);
  // Set before the flow clones the template, so that the draws don't depend on where along the
  // start line the random leaf lands.
  pTemplate->GetMesh(0)->SetFrustumCulling(false);
  auto pFlow = MakeFlow("Leaf_Vellin01", 20);
  pFlow->EmitLeaf();
  // Moves the leaf a little past y = 20, which the strict comparison on the draws below relies on.
  pFlow->Update(0.1f);
  GeomObject* pClone = scene->GetGeomObject("Leaf_Vellin01_flow_1");
  ASSERT_NE(pClone, nullptr);
  EXPECT_FALSE(pClone->HasAmbient());
  EXPECT_TRUE(pTemplate->HasAmbient());

  const platform_testing::Journal journal = RenderSceneFrame(device, scene.get());
  int templateDraws = 0, cloneDraws = 0;
  for (const platform_testing::DrawRecord& draw : journal.Draws()) {
    const D3DMATRIX& world = draw.transforms.at(D3DTS_WORLD);
    // The world matrix's y tells the draws apart: the template stands at 10, and the clone is
    // between 20 and 40.
    if (world._42 == 10.f) {
      ++templateDraws;
      EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], DWORD(TRUE));
      EXPECT_EQ(draw.renderStates[D3DRS_AMBIENT], 0xFF00FF00u);
    } else if (world._42 > 20.f) {
      ++cloneDraws;
      EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], DWORD(FALSE));
    }
  }
  EXPECT_GT(templateDraws, 0);
  EXPECT_GT(cloneDraws, 0);
}

TEST_F(LeavesFlowTest, ClonesAreShadowedUnderTheirOwnNames) {
  SetFlowValues(0, 15);
  ShadowVolumesControl::ResetCopyCounter();
  // Declared before the flow, which is handed its address, so it is destroyed after the flow.
  ShadowVolumesControl shadows(scene.get());
  auto pFlow = MakeFlow();
  // Has to come before the first emission, since the clones are registered as they are made.
  pFlow->SetShadowVolumes(&shadows);
  pFlow->EmitLeaf();
  pFlow->EmitLeaf();
  ASSERT_EQ(shadows.GetShadowedObjects().size(), 2u);
  for (const char* name : {"Leaf_Vellin01_flow_1", "Leaf_Vellin01_flow_2"}) {
    GeomObject* pClone = scene->GetGeomObject(name);
    const ShadowedObject* pShadowed = shadows.FindShadowedObject(name);
    ASSERT_TRUE(pClone && pShadowed) << name;
    EXPECT_EQ(pShadowed->GetObject(), pClone);
    EXPECT_EQ(pShadowed->GetPositionObject(), pClone);
    // The clone, not its template, draws with the faded copy of the material.
    ASSERT_NE(pClone->GetMesh(0)->GetMaterial(), nullptr);
    EXPECT_NE(pClone->GetMesh(0)->GetMaterial()->GetName().find("_ShadVol"), std::string::npos);
  }
  // The faded material goes to the clone's mesh only; the template keeps its null material.
  EXPECT_EQ(scene->GetGeomObject("Leaf_Vellin01")->GetMesh(0)->GetMaterial(), nullptr);
  for (const std::string& line : LogMessages()) EXPECT_EQ(line.find("trying to add NULL"), std::string::npos) << line;
}

TEST_F(LeavesFlowTest, WithoutAStreamMarkerOrATemplateNothingIsEmitted) {
  SetFlowValues(1, 15);
  AddTemplate("Leaf_Vellin01");
  // Counted after the template is added, so any clone made in the cases would show as a difference
  // at the end.
  const size_t objects = scene->GetObjects().size();
  const struct {
    bool start, end, withTemplate;
  } cases[] = {{false, true, true}, {true, false, true}, {true, true, false}, {false, false, true}};
  for (const auto& c : cases) {
    CLeavesFlow flow(scene.get());
    flow.BindTuning(tuning.get(), "LeavesFlow");
    if (c.withTemplate) flow.AddLeafTemplate(scene->GetGeomObject("Leaf_Vellin01"));
    if (c.start) flow.SetStreamStart(D3DXVECTOR3(-50, 20, 0), D3DXVECTOR3(50, 20, 0));
    if (c.end) flow.SetStreamEnd(D3DXVECTOR3(0, 200, 0));
    // 150 s at 1 leaf a second would owe 150 leaves. The direct EmitLeaf after it must be refused
    // as well, before any slots are set up.
    for (int i = 0; i < 1000; ++i) flow.Update(0.15f);
    flow.EmitLeaf();
    EXPECT_TRUE(flow.GetLeaves().empty());
    EXPECT_EQ(flow.GetCloneCount(), 0);
    if (!c.withTemplate) {
      EXPECT_EQ(flow.CreateLeafObject(), nullptr);
    }
  }
  EXPECT_EQ(scene->GetObjects().size(), objects);
}

TEST_F(LeavesFlowTest, RateRaisedAfterZeroEmitsTheWholeGapAtOnce) {
  SetFlowValues(0, 15);
  auto pFlow = MakeFlow();
  for (int i = 0; i < 10; ++i) pFlow->Update(1.0f);
  EXPECT_EQ(pFlow->GetActiveCount(), 0);
  EXPECT_EQ(pFlow->GetElapsedTime(), 10.f);
  EditValue("LeavesFlow.LeavesPerSecond", 1);
  pFlow->Update(1.0f);
  // The leaves owed are counted from the whole elapsed time at the current rate: 11 s x 1 - 0
  // already emitted = 11, not just the one of the last second.
  EXPECT_EQ(pFlow->GetActiveCount(), 11);
  // Speed, scale and noise apply to later leaves only.
  EditValue("LeavesFlow.MoveSpeed", 30);
  pFlow->Update(1.0f);
  EXPECT_EQ(pFlow->GetLeaves()[0].GetSpeed(), 15.f);
  // The twelfth leaf, due at 12 s, is the first one emitted after the edit; leaf 0 keeps the speed
  // it started with.
  EXPECT_EQ(pFlow->GetLeaves()[11].GetSpeed(), 30.f);
}

}  // namespace

namespace {

// Builds the flow the way the garden does, through CreateGardenLeavesFlow, which finds templates
// and markers in the scene by name. Both must therefore be in place before it is called.
class GardenLeavesFlowTest : public LeavesFlowTest {
 protected:
  void SetUp() override {
    LeavesFlowTest::SetUp();
    ASSERT_TRUE(tuning->LoadFromFile(CONTROL_FILE, 2));
    // The last two names are there to be passed over: only "Leaf_Vellin01" and "Leaf_Vellin02" may
    // become templates.
    for (const char* name : {"Leaf_Vellin01", "Leaf_Vellin02", "Leaf_water01", "Leaf_Vellin1"}) AddTemplate(name);
    markers = {AddMarker("Leafstream_start01", D3DXVECTOR3(-100, 0, 5)),
               AddMarker("Leafstream_start02", D3DXVECTOR3(100, 0, 5)),
               AddMarker("Leafstream_end01", D3DXVECTOR3(0, 3000, 5))};
  }
  std::vector<GeomObject*> markers;
};

TEST_F(GardenLeavesFlowTest, StreamRunsBetweenItsMarkersFromTheFirstFrame) {
  std::shared_ptr<CLeavesFlow> pFlow = CreateGardenLeavesFlow(scene.get(), tuning.get(), nullptr);
  std::vector<std::string> templates;
  for (GeomObject* pTemplate : pFlow->GetTemplates()) templates.push_back(pTemplate->GetName());
  EXPECT_EQ(templates, (std::vector<std::string>{"Leaf_Vellin01", "Leaf_Vellin02"}));
  EXPECT_FLOAT_EQ(pFlow->GetLeavesPerSecond(), 0.51f);
  // 150 s at 15 units per second: every leaf of the warm-up is still on its way.
  EXPECT_EQ(pFlow->GetActiveCount(), 76);
  EXPECT_EQ(VisibleFlowClones(), 76);
  for (const FlowLeaf& leaf : pFlow->GetLeaves()) {
    if (!leaf.IsActive()) continue;
    const D3DXVECTOR3 p = LocalPosition(leaf.GetLeafObject());
    EXPECT_NEAR(p.z, 6, 1e-3);  // a unit above the markers; the wobble is level
    EXPECT_GE(p.y, -1e-3f);
    // 150 s x 15 = 2250 units is the furthest a leaf can have gone, short of the end marker at
    // 3000.
    EXPECT_LE(p.y, 2250.5f);
    EXPECT_EQ(leaf.GetLeafObject()->GetName().rfind("Leaf_Vellin0", 0), 0u);
  }
}

TEST_F(GardenLeavesFlowTest, StreamWithAMarkerMissingStaysEmpty) {
  const size_t objects = scene->GetObjects().size();
  for (GeomObject* pMissing : markers) {
    // Each marker is taken out alone and put back at the end of its round, so the next round again
    // lacks exactly one.
    scene->RemoveObject(pMissing);
    std::shared_ptr<CLeavesFlow> pFlow = CreateGardenLeavesFlow(scene.get(), tuning.get(), nullptr);
    EXPECT_EQ(pFlow->GetActiveCount(), 0) << pMissing->GetName();
    EXPECT_TRUE(pFlow->GetLeaves().empty());
    // Only the removed marker is gone: a stream that cannot run must leave no clones in the scene.
    EXPECT_EQ(scene->GetObjects().size(), objects - 1);
    scene->AddObject(pMissing);
  }
}

}  // namespace
