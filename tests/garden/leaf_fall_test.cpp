// Leaf fall: the tuning keys and their count and whole-number rules, the preset blend, the start
// rule, the pool and its clones, the fall seen in the scene, teardown and the statistics.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <list>
#include <limits>
#include <string>
#include <vector>

#include "falling_leaves_fixture.h"

namespace {

const std::string kFallPrefix = "Fall.";

class LeafFallTest : public FallingLeavesFixture {
 protected:
  // Every preset `count` leaves and one start per update (intervals 0), straight down at 100 units
  // per second without noise, radius 50, ending below -1000.
  void SetSteadyValues(float count, float interval = 0) {
    for (const char* preset : {"Max.", "Min.", "Med."}) {
      const std::string group = kFallPrefix + preset;
      SetValue(group + "NumLeaves", count);
      SetValue(group + "MinInterval", interval);
      SetValue(group + "MaxInterval", interval);
      SetValue(group + "LeavesTime", 100);
    }
    SetValue(kFallPrefix + "AreaRadius", 50);
    SetValue(kFallPrefix + "MinSpeed", 100);
    SetValue(kFallPrefix + "MaxSpeed", 100);
    SetValue(kFallPrefix + "Scale", 1);
    SetValue(kFallPrefix + "DestHeight", -1000);
  }
  // Areas "Area<i>" at (1000 i, 0, 500) and templates "Leaf_T0<i>", registered under "Fall.".
  std::shared_ptr<LeafFall> MakeFall(int areas, int templates, TuningControl* pTuning = nullptr) {
    auto pFall = std::make_shared<LeafFall>();
    pFall->SetScene(scene.get());
    for (int i = 0; i < areas; ++i)
      pFall->AddArea(AddMarker("Area" + std::to_string(i), D3DXVECTOR3(1000.0f * i, 0, 500)));
    for (int i = 0; i < templates; ++i) pFall->AddLeafMesh(AddTemplate("Leaf_T0" + std::to_string(i + 1)));
    pFall->RegisterPresetTuning(pTuning ? pTuning : tuning.get(), kFallPrefix);
    return pFall;
  }
  // The heights of the pool's clones that the scene shows, after a hierarchy update, lowest first.
  std::vector<float> VisibleHeights(const LeafFall& fall) {
    scene->Prepare();
    std::vector<float> heights;
    for (const auto& pLeaf : fall.GetLeaves())
      if (pLeaf->GetLeafObject()->IsVisible()) heights.push_back(WorldPosition(pLeaf->GetLeafObject()).z);
    std::sort(heights.begin(), heights.end());
    return heights;
  }
};

TEST_F(LeafFallTest, RegistrationCreatesMissingKeysWithTheirDefaultsAndAppliesThem) {
  auto pFall = MakeFall(1, 0);
  const LeafFall& fall = *pFall;
  EXPECT_EQ(*tuning->GetValue("Fall.Max.NumLeaves"), 50.f);
  EXPECT_EQ(*tuning->GetValue("Fall.MaxSpeed"), 400.f);
  EXPECT_EQ(fall.GetMaxPreset().NumLeaves, 50u);
  EXPECT_EQ(fall.GetMinPreset().NumLeaves, 20u);
  EXPECT_EQ(fall.GetMedPreset().NumLeaves, 35u);
  // The fractional constructor values never survive.
  for (const LeafFall::Preset* p : {&fall.GetMaxPreset(), &fall.GetMinPreset(), &fall.GetMedPreset()}) {
    EXPECT_EQ(p->MinInterval, 1.f);
    EXPECT_EQ(p->MaxInterval, 10.f);
    EXPECT_EQ(p->LeavesTime, 5.f);
  }
  EXPECT_EQ(fall.GetAreaRadius(), 400.f);
  EXPECT_EQ(*fall.GetBaseFallDirection(), D3DXVECTOR3(0, 0, -1));
  EXPECT_EQ(fall.GetMinSpeed(), 300.f);
  EXPECT_EQ(fall.GetMaxSpeed(), 400.f);
  // Keys without a default are created with 0.
  EXPECT_EQ(fall.GetScale(), 0.f);
  EXPECT_EQ(fall.GetDestHeight(), 0.f);
  EXPECT_TRUE(fall.GetLeaves().empty());
}

struct LeafFallCountCase {
  float max, min, med;
  uint32_t storedMax, storedMin, storedMed;
};

TEST_F(LeafFallTest, CountRulesReplaceCountsOutsideTheirRanges) {
  const LeafFallCountCase cases[] = {
      {60, 20, 40, 60, 20, 40},    // the shipped counts
      {10.9f, 3.7f, 5.2f, 10, 3, 5},  // truncated
      {10, 20, 5, 10, 0, 5},       // Min above Max stores 0
      {10, 0, 5, 10, 0, 5},        // Min 0
      {10, -3, 5, 10, 0, 5},       // Min below 0
      {60, 20, 70, 60, 20, 20},    // Med above Max stores Min
      {60, 20, 10, 60, 20, 20},    // Med below Min
      {60, 20, 0, 60, 20, 20},     // Med 0
      {-5, 20, 40, 0, 0, 0},       // Max below 0 stores 0, and so do the others
      {3e38f, 20, 40, 1000, 20, 40},  // each leaf is a clone: at most 1,000
      {NAN, 20, 40, 0, 0, 0},      // not a number: none
  };
  for (const LeafFallCountCase& c : cases) {
    TuningControl tree;
    *tree.GetValue("Fall.Max.NumLeaves") = c.max;
    *tree.GetValue("Fall.Min.NumLeaves") = c.min;
    *tree.GetValue("Fall.Med.NumLeaves") = c.med;
    LeafFall fall;
    fall.RegisterPresetTuning(&tree, kFallPrefix);
    SCOPED_TRACE(std::to_string(c.max) + " " + std::to_string(c.min) + " " + std::to_string(c.med));
    EXPECT_EQ(fall.GetMaxPreset().NumLeaves, c.storedMax);
    EXPECT_EQ(fall.GetMinPreset().NumLeaves, c.storedMin);
    EXPECT_EQ(fall.GetMedPreset().NumLeaves, c.storedMed);
  }
}

TEST_F(LeafFallTest, IntervalsAndTimesAreWholeUnsignedNumbers) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const struct {
    float value, whole;
  } cases[] = {{0.5f, 0},   {1.9f, 1},  {10, 10}, {-0.5f, 0}, {-1, 4294967295.0f}, {-2, 4294967294.0f},
               {-4294967296.0f, 0}, {-4294967040.0f, 256}, {5e9f, float(uint32_t(int64_t(5e9f)))}, {1e30f, 0},
               {nan, 0}, {inf, 0},  {-inf, 0}};
  for (const auto& c : cases) EXPECT_EQ(LeafFallWhole(c.value), c.whole) << c.value;

  // The handlers store that number.
  auto pFall = MakeFall(1, 0);
  EditValue("Fall.Max.MaxInterval", 1.9f);
  EditValue("Fall.Min.MinInterval", -1);
  EditValue("Fall.Med.LeavesTime", nan);
  EXPECT_EQ(pFall->GetMaxPreset().MaxInterval, 1.f);
  EXPECT_EQ(pFall->GetMinPreset().MinInterval, 4294967295.0f);
  EXPECT_EQ(pFall->GetMedPreset().LeavesTime, 0.f);
}

TEST_F(LeafFallTest, BlendEasesBetweenThePresetsWithOneDrawForAllValues) {
  EXPECT_EQ(CosineInterpolate(3, 7, 0), 3.f);
  EXPECT_FLOAT_EQ(CosineInterpolate(3, 7, 1), 7.f);
  EXPECT_FLOAT_EQ(CosineInterpolate(3, 7, 0.5f), 5.f);
  EXPECT_FLOAT_EQ(CosineInterpolate(3, 7, 0.25f), 3 + 4 * (1 - std::cos(D3DX_PI / 4)) / 2);
  EXPECT_FLOAT_EQ(LinearInterpolate(3, 7, 0.25f), 4.f);

  // Max (60, 0..1, 10 s), Med (40, 2..3, 20 s), Min (20, 4..5, 30 s).
  const float values[3][4] = {{60, 0, 1, 10}, {20, 4, 5, 30}, {40, 2, 3, 20}};
  const char* groups[3] = {"Max.", "Min.", "Med."};
  const char* fields[4] = {"NumLeaves", "MinInterval", "MaxInterval", "LeavesTime"};
  for (int g = 0; g < 3; ++g)
    for (int f = 0; f < 4; ++f) SetValue(kFallPrefix + groups[g] + fields[f], values[g][f]);
  auto pFall = MakeFall(1, 0);

  const struct {
    int draw;
    float from, to, s;  // preset rows and the ease parameter
  } cases[] = {{0, 0, 2, 0}, {32767, 2, 1, 1}, {8192, 0, 2, 2 * 8192 / 32767.f}, {24000, 2, 1, 2 * 24000 / 32767.f - 1}};
  for (const auto& c : cases) {
    srand(SeedForFirstRand(c.draw));
    pFall->ChoosePreset();
    const float* a = values[int(c.from)];
    const float* b = values[int(c.to)];
    const LeafFall::Preset& current = pFall->GetCurrent();
    SCOPED_TRACE(c.draw);
    EXPECT_EQ(current.NumLeaves, uint32_t(CosineInterpolate(a[0], b[0], c.s)));
    EXPECT_FLOAT_EQ(current.MinInterval, CosineInterpolate(a[1], b[1], c.s));
    EXPECT_FLOAT_EQ(current.MaxInterval, CosineInterpolate(a[2], b[2], c.s));
    EXPECT_FLOAT_EQ(current.LeavesTime, CosineInterpolate(a[3], b[3], c.s));
    EXPECT_FLOAT_EQ(pFall->GetNextBlendTime(), pFall->GetClock() + current.LeavesTime);
  }
}

TEST_F(LeafFallTest, WithZeroIntervalsALeafStartsInEveryUpdateWhileTheCountAllows) {
  SetSteadyValues(3);
  auto pFall = MakeFall(1, 1);
  ASSERT_EQ(pFall->GetLeaves().size(), 3u);
  EXPECT_TRUE(VisibleHeights(*pFall).empty());

  // The first update blends (the next blend time starts below 0) and starts a leaf at the area's
  // height; each later update moves the falling leaves 10 units down, then starts one more.
  pFall->Update(AdvanceFrame(0.1f));
  EXPECT_EQ(pFall->GetNextBlendTime(), pFall->GetClock() + 100);
  EXPECT_EQ(VisibleHeights(*pFall), (std::vector<float>{500}));
  pFall->Update(AdvanceFrame(0.1f));
  pFall->Update(AdvanceFrame(0.1f));
  std::vector<float> heights = VisibleHeights(*pFall);
  ASSERT_EQ(heights.size(), 3u);
  EXPECT_NEAR(heights[0], 480, 1e-3);
  EXPECT_NEAR(heights[1], 490, 1e-3);
  EXPECT_EQ(heights[2], 500.f);
  // The count is reached: the next update only moves.
  pFall->Update(AdvanceFrame(0.1f));
  heights = VisibleHeights(*pFall);
  ASSERT_EQ(heights.size(), 3u);
  EXPECT_NEAR(heights[2], 490, 1e-3);
  // Every leaf started within the area's disc.
  for (const auto& pLeaf : pFall->GetLeaves()) {
    const D3DXVECTOR3 p = WorldPosition(pLeaf->GetLeafObject());
    EXPECT_LE(std::hypot(p.x, p.y), 50.0f + 1e-3f);
  }
}

TEST_F(LeafFallTest, TheFallNoiseTurnsEachStep) {
  SetSteadyValues(1);
  SetValue(kFallPrefix + "BaseFallDirection.Strength.x", 1);
  SetValue(kFallPrefix + "BaseFallDirection.Frequency.x", 0.5f);
  auto pFall = MakeFall(1, 1);
  Leaf& leaf = *pFall->GetLeaves()[0];
  pFall->Update(AdvanceFrame(0.1f));
  ASSERT_TRUE(leaf.IsActive());
  const D3DXVECTOR3 start = *leaf.GetPosition();
  pFall->Update(AdvanceFrame(0.1f));
  // A step of 10 units: straight down, plus the noise's x times the step.
  const D3DXVECTOR3 step = *leaf.GetPosition() - start;
  const float noise = D3DXVECTOR3(leaf.GetFallNoise().GetNoise()).x;
  EXPECT_GT(std::fabs(noise), 1e-3f);
  EXPECT_NEAR(step.x, noise * 10, 1e-4);
  EXPECT_EQ(step.y, 0.f);
  EXPECT_NEAR(step.z, -10, 1e-4);
}

TEST_F(LeafFallTest, EachUpdateShufflesThePoolOneDrawAPlace) {
  SetSteadyValues(6);
  auto pFall = MakeFall(1, 1);
  std::vector<const Leaf*> order;
  for (const auto& pLeaf : pFall->GetLeaves()) order.push_back(pLeaf.get());
  srand(29);
  pFall->Update(AdvanceFrame(0.1f));
  // The same draws: one for the blend, then a forward Fisher-Yates pass over the pool.
  srand(29);
  rand();
  for (size_t i = 1; i < order.size(); ++i) std::swap(order[i], order[size_t(rand()) % (i + 1)]);
  std::vector<const Leaf*> shuffled;
  for (const auto& pLeaf : pFall->GetLeaves()) shuffled.push_back(pLeaf.get());
  EXPECT_EQ(shuffled, order);
  // The leaf that started is the first of the shuffled pool.
  EXPECT_TRUE(shuffled[0]->IsActive());
}

TEST_F(LeafFallTest, StartPointsSpreadEvenlyOverTheAreaDisc) {
  SetSteadyValues(1);
  auto pFall = MakeFall(1, 1);
  // Even over the area: a quarter of the points lie within half the radius 50, half of them east.
  const int n = 4000;
  int inner = 0, east = 0;
  for (int i = 0; i < n; ++i) {
    const D3DXVECTOR3 p = pFall->GetRandomAreaPoint();
    const float r = std::hypot(p.x, p.y);
    EXPECT_LE(r, 50.0f + 1e-3f);
    EXPECT_EQ(p.z, 500.f);
    inner += r < 25.0f;
    east += p.x > 0.0f;
  }
  EXPECT_NEAR(inner / double(n), 0.25, 0.03);
  EXPECT_NEAR(east / double(n), 0.5, 0.03);
}

TEST_F(LeafFallTest, StartNeedsTheClockStrictlyPastTheStartTimeAndStartsOneAtMost) {
  SetSteadyValues(5, 1);
  auto pFall = MakeFall(1, 1);
  pFall->Update(AdvanceFrame(0.5f));
  EXPECT_EQ(pFall->GetActiveCount(), 1);
  EXPECT_FLOAT_EQ(pFall->GetNextStartTime(), 1.5f);
  // A frame time of 0 stands still: the clock equals the start time, which is not past it.
  pFall->Update(AdvanceFrame(1.0f));
  EXPECT_EQ(pFall->GetClock(), pFall->GetNextStartTime());
  EXPECT_EQ(pFall->GetActiveCount(), 1);
  pFall->Update(0);
  EXPECT_EQ(pFall->GetActiveCount(), 1);
  // Far past it, still one start.
  pFall->Update(AdvanceFrame(4.0f));
  EXPECT_EQ(pFall->GetActiveCount(), 2);
  EXPECT_EQ(VisibleHeights(*pFall).size(), 2u);
}

TEST_F(LeafFallTest, DestHeightAboveTheAreaEndsEachLeafInItsFirstStepAndItCountsUntilTheNextUpdate) {
  SetSteadyValues(1);
  SetValue(kFallPrefix + "DestHeight", 600);
  auto pFall = MakeFall(1, 1);
  Leaf& leaf = *pFall->GetLeaves()[0];
  pFall->Update(AdvanceFrame(0.1f));
  EXPECT_EQ(VisibleHeights(*pFall), (std::vector<float>{500}));
  // It ends in its first step, still moved, and blocks the start of this update.
  pFall->Update(AdvanceFrame(0.1f));
  EXPECT_FALSE(leaf.IsActive());
  EXPECT_TRUE(VisibleHeights(*pFall).empty());
  EXPECT_NEAR(WorldPosition(leaf.GetLeafObject()).z, 490, 1e-3);
  pFall->Update(AdvanceFrame(0.1f));
  EXPECT_EQ(VisibleHeights(*pFall), (std::vector<float>{500}));
}

TEST_F(LeafFallTest, PoolClonesTheTemplatesInTurnNamedByPoolIndexAndOnlyGrows) {
  SetSteadyValues(7);
  auto pFall = std::make_shared<LeafFall>();
  pFall->SetScene(scene.get());
  pFall->AddArea(AddMarker("Leaffall_Vellin01", D3DXVECTOR3(0, 0, 500)));
  for (int i = 1; i <= 5; ++i) pFall->AddLeafMesh(AddTemplate("Leaf_Vellin0" + std::to_string(i)));
  pFall->RegisterPresetTuning(tuning.get(), kFallPrefix);

  const char* names[] = {"Leaf_Vellin010", "Leaf_Vellin021", "Leaf_Vellin032", "Leaf_Vellin043",
                         "Leaf_Vellin054", "Leaf_Vellin015", "Leaf_Vellin026"};
  ASSERT_EQ(pFall->GetLeaves().size(), 7u);
  for (int i = 0; i < 7; ++i) {
    GeomObject* pClone = scene->GetGeomObject(names[i]);
    ASSERT_NE(pClone, nullptr) << names[i];
    EXPECT_EQ(pFall->GetLeaves()[i]->GetLeafObject(), pClone);
    EXPECT_FALSE(pClone->IsVisible());
    EXPECT_EQ(pClone->GetMeshCount(), 1u);
    ASSERT_EQ(pClone->GetModifierCount(), 2);
    EXPECT_EQ(pClone->GetModifier(0)->GetName(), "NoiseRotation");
    EXPECT_EQ(pClone->GetModifier(1)->GetName(), "NoiseTranslation");
  }
  // Raising the count clones at once; lowering it keeps the pool.
  EditValue("Fall.Max.NumLeaves", 9);
  ASSERT_EQ(pFall->GetLeaves().size(), 9u);
  EXPECT_NE(scene->GetGeomObject("Leaf_Vellin037"), nullptr);
  EXPECT_NE(scene->GetGeomObject("Leaf_Vellin048"), nullptr);
  EditValue("Fall.Max.NumLeaves", 2);
  EXPECT_EQ(pFall->GetLeaves().size(), 9u);
  EXPECT_EQ(pFall->GetMaxPreset().NumLeaves, 2u);

  // A count below 0 clones nothing.
  TuningControl tree;
  *tree.GetValue("Fall.Max.NumLeaves") = -4;
  auto pNone = MakeFall(0, 0, &tree);
  pNone->AddArea(scene->GetGeomObject("Leaffall_Vellin01"));
  pNone->AddLeafMesh(scene->GetGeomObject("Leaf_Vellin01"));
  pNone->AddLeafObject();
  EXPECT_TRUE(pNone->GetLeaves().empty());
}

TEST_F(LeafFallTest, WithoutAreasOrTemplatesNothingIsClonedMovedOrDrawnFromTheGenerator) {
  const struct {
    int areas, templates;
  } cases[] = {{0, 2}, {2, 0}};
  for (const auto& c : cases) {
    TuningControl tree;
    for (const char* key : {"Max.NumLeaves", "Min.NumLeaves", "Med.NumLeaves"}) *tree.GetValue(kFallPrefix + key) = 4;
    const size_t objects = scene->GetObjects().size();
    LeafFall fall;
    fall.SetScene(scene.get());
    for (int i = 0; i < c.areas; ++i) fall.AddArea(AddMarker("Area" + std::to_string(c.templates) + std::to_string(i), {0, 0, 0}));
    for (int i = 0; i < c.templates; ++i) fall.AddLeafMesh(AddTemplate("Leaf_" + std::to_string(c.areas) + std::to_string(i)));
    srand(5);
    fall.RegisterPresetTuning(&tree, kFallPrefix);
    for (int i = 0; i < 3; ++i) fall.Update(AdvanceFrame(0.5f));
    const int next = rand();
    srand(5);
    EXPECT_EQ(next, rand());
    EXPECT_TRUE(fall.GetLeaves().empty());
    EXPECT_EQ(fall.GetClock(), 0.f);
    EXPECT_EQ(scene->GetObjects().size(), objects + c.areas + c.templates);
  }
}

TEST_F(LeafFallTest, NoiseEditsReachEveryLeaf) {
  SetSteadyValues(3);
  auto pFall = MakeFall(1, 2);
  EditValue("Fall.Rotation.Strength.y", 7);
  EditValue("Fall.Translation.Frequency.z", 0.5f);
  EditValue("Fall.BaseFallDirection.Strength.x", 2);
  for (const auto& pLeaf : pFall->GetLeaves()) {
    EXPECT_EQ(pLeaf->GetRotation().GetStrength().y, 7.f);
    EXPECT_EQ(pLeaf->GetTranslation().GetFrequency().z, 0.5f);
    EXPECT_EQ(pLeaf->GetFallNoise().GetStrength(), D3DXVECTOR3(2, 0, 0));
  }
}

TEST_F(LeafFallTest, GoingLeafFallTakesItsModifiersAndHandlersAlong) {
  SetSteadyValues(3);
  SetValue(kFallPrefix + "Rotation.Strength.x", 30);
  SetValue(kFallPrefix + "Translation.Strength.x", 40);
  auto pFall = MakeFall(1, 1);
  std::vector<GeomObject*> clones;
  for (const auto& pLeaf : pFall->GetLeaves()) clones.push_back(pLeaf->GetLeafObject());
  for (int i = 0; i < 3; ++i) pFall->Update(AdvanceFrame(0.1f));
  scene->Prepare();

  pFall.reset();
  for (GeomObject* pClone : clones) {
    EXPECT_EQ(pClone->GetModifierCount(), 0);
    EXPECT_EQ(scene->GetGeomObject(pClone->GetName()), pClone);  // the clones stay in the scene
  }
  // Neither a hierarchy update nor an edit reaches what has gone.
  AdvanceFrame(0.1f);
  scene->Prepare();
  EditValue("Fall.Rotation.Strength.x", 3);
  EditValue("Fall.Max.NumLeaves", 10);
  EXPECT_EQ(tuning->GetChangeHandlerCount("Fall.Max.NumLeaves"), 0u);
  EXPECT_EQ(tuning->GetChangeHandlerCount("Fall.Rotation.Strength.x"), 0u);
}

TEST_F(LeafFallTest, StatsPrintFiveLinesAndACircleAroundEachArea) {
  SetSteadyValues(3);
  auto pFall = MakeFall(2, 1);
  pFall->Update(AdvanceFrame(0.1f));
  CDebugInfo* pDebug = GetDebugInfo();
  pDebug->NewFrame();
  pFall->PrintStats();
  const LeafFall::Preset& current = pFall->GetCurrent();
  char expected[5][64];
  std::snprintf(expected[0], 64, "Num leaves: %d", 1);
  std::snprintf(expected[1], 64, "Cur max leaves: %d", 3);
  std::snprintf(expected[2], 64, "Cur Min Interval: %f", double(current.MinInterval));
  std::snprintf(expected[3], 64, "Cur Max Interval: %f", double(current.MaxInterval));
  std::snprintf(expected[4], 64, "Cur Max Time: %f", double(current.LeavesTime));
  EXPECT_EQ(pDebug->GetConsoleLines(),
            (std::list<std::string>{expected[0], expected[1], expected[2], expected[3], expected[4]}));
  // Circles of radius 50 in the areas' horizontal planes, as many points around each.
  int around[2] = {0, 0};
  for (const SimpleMeshVertex& v : pDebug->GetWorldLines().GetVertices()) {
    const int area = v.x > 500 ? 1 : 0;
    EXPECT_NEAR(std::hypot(v.x - 1000.0f * area, v.y), 50, 1e-3);
    EXPECT_EQ(v.z, 500.f);
    ++around[area];
  }
  EXPECT_GT(around[0], 2);
  EXPECT_EQ(around[0], around[1]);
}

TEST_F(LeafFallTest, NormalisingSetterKeepsAZeroDirection) {
  LeafFall fall;
  const struct {
    D3DXVECTOR3 in, out;
  } cases[] = {{{0, 0, -2}, {0, 0, -1}}, {{3, 4, 0}, {0.6f, 0.8f, 0}}, {{0, 0, 0}, {0, 0, 0}}};
  for (const auto& c : cases) {
    fall.SetBaseFallDirection(c.in.x, c.in.y, c.in.z);
    const D3DXVECTOR3& d = *fall.GetBaseFallDirection();
    EXPECT_NEAR(d.x, c.out.x, 1e-6);
    EXPECT_NEAR(d.y, c.out.y, 1e-6);
    EXPECT_NEAR(d.z, c.out.z, 1e-6);
  }
}

}  // namespace
