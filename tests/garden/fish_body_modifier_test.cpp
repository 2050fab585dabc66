// The fish body modifier on chains of segment objects, each a fin of one triangle pointing along x:
// the bend of each segment is read from where its drawn fin points (the world transform in force at
// its draw), after the frame's hierarchy update and a second one that only places the objects.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "fish/FishBodyModifier.h"
#include "fish_fixture.h"

namespace fishbody {

using platform_testing::DrawRecord;
using platform_testing::Journal;

// A curve in the x-y plane: a straight line along (1, 1), or a circle of the radius about the origin.
class TestCurve : public IBodyCurve {
 public:
  explicit TestCurve(float radius) : m_fRadius(radius) {}
  void GetPointAt(D3DXVECTOR3* pOut, float d) override {
    *pOut = m_fRadius > 0 ? D3DXVECTOR3(m_fRadius * std::cos(d / m_fRadius), m_fRadius * std::sin(d / m_fRadius), 3)
                          : D3DXVECTOR3(d, d, 3) * 0.70710678f;
  }
  void GetTangentAt(D3DXVECTOR3* pOut, float d) override {
    *pOut = m_fRadius > 0 ? D3DXVECTOR3(-std::sin(d / m_fRadius), std::cos(d / m_fRadius), 0)
                          : D3DXVECTOR3(0.70710678f, 0.70710678f, 0);
  }

 private:
  float m_fRadius;
};

// A line along (-1, 4.07) whose tangent is turned a right angle from it, (4.07, 1): at both ends of a
// body on it the rounded cross product of the two unit directions lies just past -1 and 1.
class RightTurnCurve : public IBodyCurve {
 public:
  void GetPointAt(D3DXVECTOR3* pOut, float d) override { *pOut = D3DXVECTOR3(-d, 4.07f * d, 0); }
  void GetTangentAt(D3DXVECTOR3* pOut, float) override { *pOut = D3DXVECTOR3(4.07f, 1, 0); }
};

class FishBodyModifierTest : public FishFixture {
 protected:
  static constexpr float kFin = 8.0f;

  // The fins' material "M" draws with one plain pass.
  void SetUp() override {
    FishFixture::SetUp();
    WriteEffect("FIN.XML", Document("Fin", {}, TechniqueText("T", {RenderState("TEXTUREFACTOR", "0x11")})));
    Material* pMaterial = new Material();
    pMaterial->SetName("M");
    pMaterial->SetEffectNamePattern("Fin");
    scene->SetMaterial("M", pMaterial);
  }

  // n segments 10 apart along x at height y, each a fin from its origin to (kFin, 0, 0), in one
  // modifier made with the generator at the seed. The modifier lives as long as the scene's objects.
  struct Chain {
    CFishBodyModifier* modifier;
    std::vector<GeomObject*> segments;
  };
  Chain MakeChain(const std::string& name, int n, float y, float spacing = 10.0f, unsigned seed = 3) {
    Chain chain;
    srand(seed);
    modifiers.push_back(std::make_unique<CFishBodyModifier>());
    chain.modifier = modifiers.back().get();
    for (int i = 0; i < n; ++i) {
      const D3DXVECTOR3 at(-10.0f + spacing * i, y, 0);
      GeomObject* pSegment =
          AddFish(name + std::to_string(i), at, true, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(kFin, 0.5f, 0.5f));
      pSegment->m_mLocal = pSegment->m_mWorld;
      pSegment->GetMesh(0)->SetFrustumCulling(false);
      chain.modifier->AddSegment(pSegment);
      pSegment->AddModifier(chain.modifier);
      chain.segments.push_back(pSegment);
    }
    return chain;
  }
  void NextFrame(double ms) {
    platform_testing::AdvanceClockMs(ms);
    GetGlobalTimer()->Update();
  }
  // The frame's update, then one that only moves the new local matrices into the world matrices.
  void UpdateTwice() {
    scene->GetRoot()->UpdateHierarchy();
    scene->GetRoot()->UpdateHierarchy();
  }
  // The turn about y of each drawn fin: (1, 0, 0) turned by a gives (cos a, 0, -sin a).
  std::vector<float> DrawnBends(const Chain& chain) {
    Journal journal(device);
    journal.Clear();
    device->BeginScene();
    for (GeomObject* pSegment : chain.segments) pSegment->RenderMesh(device, 0);
    device->EndScene();
    std::vector<float> bends;
    if (journal.Draws().size() != chain.segments.size()) {
      ADD_FAILURE() << "every fin is drawn";
      return std::vector<float>(chain.segments.size(), 0.0f);
    }
    for (const DrawRecord& draw : journal.Draws()) {
      const D3DXMATRIX world(draw.transforms.at(D3DTS_WORLD));
      const D3DXVECTOR3 origin(0, 0, 0), end(kFin, 0, 0);
      D3DXVECTOR3 root, tip;
      D3DXVec3TransformCoord(&root, &origin, &world);
      D3DXVec3TransformCoord(&tip, &end, &world);
      const D3DXVECTOR3 fin = tip - root;
      EXPECT_NEAR(fin.y, 0.0f, 1e-4f);
      EXPECT_NEAR(D3DXVec3Length(&fin), kFin, 1e-3f);
      bends.push_back(std::atan2(-fin.z, fin.x));
    }
    return bends;
  }
  // The slope of the wave's chord from distance a to b at the phase, as a turn from (1, 0).
  static float WaveChordTurn(float a, float b, float phase, float waveNumber = 0.015f, float amplitude = 1.0f) {
    const float wa = waveNumber * a - phase, wb = waveNumber * b - phase;
    return -std::atan2((std::sin(wb) - std::sin(wa)) * amplitude, wb - wa);
  }

  std::vector<std::unique_ptr<CFishBodyModifier>> modifiers;
};

TEST_F(FishBodyModifierTest, TheWaveAloneBendsTheHeadAtAPhaseRunningWithTheSpeed) {
  struct WaveCase {
    int segments;
    float speedFactor;
    double frameMs;
  };
  const WaveCase cases[] = {{3, 1.0f, 50}, {3, 2.5f, 20}, {2, 1.0f, 40}};
  int run = 0;
  for (const WaveCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.segments << " segments, speed factor " << c.speedFactor);
    Chain chain = MakeChain("Wave" + std::to_string(run), c.segments, 50.0f + 10.0f * run);
    ++run;
    chain.modifier->SetSpeedFactor(c.speedFactor);
    const float start = chain.modifier->GetPhase();
    NextFrame(c.frameMs);
    UpdateTwice();
    const std::vector<float> bends = DrawnBends(chain);

    // The phase moved once per segment, by frame time x wave speed x speed factor, within one turn.
    const float step = static_cast<float>(c.frameMs / 1000.0) * 10.0f * c.speedFactor;
    const float end = chain.modifier->GetPhase();
    EXPECT_GE(end, 0.0f);
    EXPECT_LT(end, 6.2832f);
    EXPECT_NEAR(std::remainder(end - start - c.segments * step, 6.2831853f), 0.0f, 1e-3f);

    // The head turns with the wave's chord to the next segment at the phase it saw (after its own step).
    const float headPhase = end - (c.segments - 1) * step;
    EXPECT_NEAR(bends[0], WaveChordTurn(0, 10, headPhase), 1e-4f);
    EXPECT_GT(std::fabs(bends[0]), 1e-3f);
    // The next is damped by e^-10; the last has no wave part.
    if (c.segments == 3) {
      EXPECT_LT(std::fabs(bends[1]), 1e-4f);
    }
    EXPECT_EQ(bends.back(), 0.0f);
  }
}

TEST_F(FishBodyModifierTest, TheCurveBendsMoreTowardTheTailWithinTheMaximumAngle) {
  // Four segments 10 apart on a circle of radius 100: the chords turn by 0.1 at each inner segment,
  // amplified by 3.5 (d / 30)^2.5 + 1.
  const float turn = 10.0f / 100.0f;
  const float inner[2] = {turn * (3.5f * std::pow(1.0f / 3.0f, 2.5f) + 1.0f),
                          turn * (3.5f * std::pow(2.0f / 3.0f, 2.5f) + 1.0f)};
  struct CurveCase {
    const char* what;
    float radius;  // 0: straight
    float maxAngle;
    float expected[2];
  };
  const CurveCase cases[] = {
      {"straight", 0.0f, 3.1415927f, {0.0f, 0.0f}},
      {"circle", 100.0f, 3.1415927f, {-inner[0], -inner[1]}},
      {"circle, limited", 100.0f, 0.15f, {-inner[0], -0.15f}},
  };
  int run = 0;
  for (const CurveCase& c : cases) {
    SCOPED_TRACE(c.what);
    TestCurve curve(c.radius);
    // Wave off: amplitude 0.
    Chain chain = MakeChain("Curve" + std::to_string(run), 4, 50.0f + 10.0f * run);
    chain.modifier->SetWaveParameters(10, 0.015f, 0, 0);
    chain.modifier->SetCurveSource(&curve);
    chain.modifier->SetMaxAngle(c.maxAngle);
    // The same body with the wave on everywhere, with and without the curve.
    Chain waved = MakeChain("Waved" + std::to_string(run), 4, 55.0f + 10.0f * run);
    waved.modifier->SetWaveParameters(10, 0.015f, 1, 0);
    waved.modifier->SetCurveSource(&curve);
    waved.modifier->SetMaxAngle(c.maxAngle);
    Chain wave = MakeChain("Wave" + std::to_string(run), 4, 58.0f + 10.0f * run);
    wave.modifier->SetWaveParameters(10, 0.015f, 1, 0);
    ++run;
    NextFrame(30);
    UpdateTwice();
    const std::vector<float> bends = DrawnBends(chain);
    const std::vector<float> wavedBends = DrawnBends(waved);
    const std::vector<float> waveBends = DrawnBends(wave);
    for (int i = 1; i <= 2; ++i) {
      EXPECT_NEAR(bends[i], c.expected[i - 1], 1e-4f) << i;
      // The wave part comes on top of the limited curvature part.
      EXPECT_NEAR(wavedBends[i], c.expected[i - 1] + waveBends[i], 1e-4f) << i;
      EXPECT_GT(std::fabs(waveBends[i]), 1e-3f);
    }
  }
}

TEST_F(FishBodyModifierTest, OnlyTheFirstUpdateOfAFrameWritesAndItTurnsTheBaseMatrix) {
  Chain chain = MakeChain("Body", 3, 50.0f);
  chain.modifier->SetWaveParameters(10, 0.015f, 1, 0);
  NextFrame(40);
  scene->GetRoot()->UpdateHierarchy();
  std::vector<D3DXMATRIX> written;
  for (GeomObject* pSegment : chain.segments) written.push_back(pSegment->m_mLocal);
  EXPECT_NE(written[0], chain.segments[0]->m_mWorld) << "bent by the frame's update";

  // Another update in the same frame finds both timers at 0: whatever the locals hold stays.
  D3DXMATRIX marker;
  D3DXMatrixScaling(&marker, 2, 2, 2);
  for (GeomObject* pSegment : chain.segments) pSegment->m_mLocal = marker;
  scene->GetRoot()->UpdateHierarchy();
  for (GeomObject* pSegment : chain.segments) EXPECT_EQ(pSegment->m_mLocal, marker);

  // The next frame turns the matrix each segment had when it was added, not the current one.
  NextFrame(40);
  UpdateTwice();
  const std::vector<float> bends = DrawnBends(chain);
  for (int i = 0; i < 3; ++i) {
    D3DXMATRIX turn, expected;
    D3DXMatrixRotationY(&turn, bends[i]);
    D3DXMatrixTranslation(&expected, -10.0f + 10.0f * i, 50, 0);
    D3DXMatrixMultiply(&expected, &turn, &expected);
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(chain.segments[i]->m_mLocal[k], expected[k], 1e-5f) << i;
  }
}

// A segment whose own keyframe animation runs turns from where the animation put it this frame.
TEST_F(FishBodyModifierTest, AnAnimatedSegmentTurnsFromItsAnimatedMatrix) {
  Chain still = MakeChain("Still", 2, 50.0f);
  still.modifier->SetWaveParameters(10, 0.015f, 1, 0);
  Chain animated = MakeChain("Animated", 2, 60.0f);
  animated.modifier->SetWaveParameters(10, 0.015f, 1, 0);
  GeomObject* pHead = animated.segments[0];
  D3DXMATRIX key;
  D3DXMatrixTranslation(&key, 5, 90, 0);
  pHead->AddMatrixFrame(0, key);
  pHead->AddMatrixFrame(1000, key);
  pHead->StartAnimation(0, 1000, 1.0f, -1, false, false, 0.0f);
  NextFrame(40);
  UpdateTwice();
  const std::vector<float> stillBends = DrawnBends(still);
  const std::vector<float> bends = DrawnBends(animated);
  EXPECT_GT(std::fabs(bends[0]), 1e-3f);
  EXPECT_NEAR(bends[0], stillBends[0], 1e-5f);
  D3DXMATRIX turn, expected;
  D3DXMatrixRotationY(&turn, bends[0]);
  D3DXMatrixMultiply(&expected, &turn, &key);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(pHead->m_mLocal[k], expected[k], 1e-5f);
}

// A modifier applied before it has a segment changes nothing; a body of no length (one segment, or
// all at one place) bends by no non-number.
TEST_F(FishBodyModifierTest, BodiesWithoutLengthStayFiniteAndUnbent) {
  CFishBodyModifier empty;
  GeomObject* pLone = AddFish("Lone", D3DXVECTOR3(0, 50, 0), true);
  pLone->m_mLocal = pLone->m_mWorld;
  pLone->AddModifier(&empty);
  const D3DXMATRIX before = pLone->m_mLocal;

  TestCurve curve(100.0f);
  Chain single = MakeChain("Single", 1, 60.0f);
  single.modifier->SetCurveSource(&curve);
  Chain gathered = MakeChain("Gathered", 3, 70.0f, 0.0f);
  gathered.modifier->SetCurveSource(&curve);
  for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(gathered.modifier->GetSegmentDistance(i), 0.0f);

  // Turns by a right angle at both ends, limited: no non-number from rounding past 1.
  RightTurnCurve rightTurn;
  Chain turned = MakeChain("Turned", 2, 80.0f);
  turned.modifier->SetWaveParameters(10, 0.015f, 0, 10);
  turned.modifier->SetCurveSource(&rightTurn);
  turned.modifier->SetMaxAngle(1.2f);

  for (int frame = 0; frame < 2; ++frame) {
    NextFrame(30);
    UpdateTwice();
    EXPECT_EQ(pLone->m_mLocal, before);
    const std::vector<float> turnedBends = DrawnBends(turned);
    EXPECT_NEAR(turnedBends[0], 1.2f, 1e-5f);
    EXPECT_NEAR(turnedBends[1], -1.2f, 1e-5f);
    for (const Chain* pChain : {&single, &gathered}) {
      for (float bend : DrawnBends(*pChain)) {
        EXPECT_TRUE(std::isfinite(bend));
        EXPECT_NEAR(bend, 0.0f, 1e-6f);
      }
      for (GeomObject* pSegment : pChain->segments) EXPECT_TRUE(IsFinite(pSegment->m_mWorld));
    }
  }
  pLone->RemoveModifier(&empty);
}

}  // namespace fishbody
