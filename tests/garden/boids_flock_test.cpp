// The fish flock: how frames become steps, the steering rules at their boundaries, the matrix a boid
// writes, the degenerate cases, building a flock from a template and the flock's own drawing.
#include <algorithm>
#include <cmath>
#include <vector>

#include "DebugInfo.h"
#include "TuningControl.h"
#include "fish/FishBodyModifier.h"
#include "fish_fixture.h"

using platform_testing::DrawRecord;

// Outside the anonymous namespace: the test classes derive from it in a batched build.
class BoidsFlockTest : public FishFixture {
 protected:
  // Three boids close together, heading steeply up, damped hard and banking: every step turns them,
  // so the length of each step shows in their positions and the count of matrix updates in their bank.
  static void Prepare(BoidsFlock& flock) {
    const D3DXVECTOR3 places[3] = {{0, 0, 0}, {30, 5, 2}, {-10, 40, -4}};
    const D3DXVECTOR3 headings[3] = {{1, 0, 2}, {0, 1, 3}, {-1, 1, -2}};
    for (int i = 0; i < flock.GetBoidCount() && i < 3; ++i) {
      flock.GetBoid(i)->SetPosition(places[i]);
      flock.GetBoid(i)->SetDirection(headings[i]);
      flock.GetBoid(i)->SetBanking(2.0f, 40.0f);
    }
    flock.SetAllZAxisMovementFactor(0.5f);
  }
};

namespace {

// An obstacle far away whose every distance query moves the manual clock: it makes a step cost time.
class SlowObstacle : public IObstacle {
 public:
  explicit SlowObstacle(double ms) : m_fMs(ms) {}
  bool IsOnCollisionCourse(const D3DXVECTOR3&, const D3DXVECTOR3&) override { return false; }
  bool IsInside(const D3DXVECTOR3&) override { return false; }
  void GetAvoidanceDirection(const D3DXVECTOR3&, const D3DXVECTOR3&, D3DXVECTOR3* pOut) override {
    *pOut = D3DXVECTOR3(0, 0, 0);
  }
  float GetDistance(const D3DXVECTOR3&) override {
    platform_testing::AdvanceClockMs(m_fMs);
    return 1e9f;
  }

 private:
  double m_fMs;
};

struct SplitCase {
  bool smoothed;
  float maxStep;
  float frame;
  std::vector<float> steps;
};

}  // namespace

TEST_F(BoidsFlockTest, FrameRunsTheStepsOfItsSplit) {
  const std::vector<float> tenOfPoint2(10, 0.2f);
  const SplitCase cases[] = {
      {true, 0.1f, 0.35f, {0.1f, 0.1f, 0.1f, 0.05f}},
      {true, 0.1f, 2.0f, tenOfPoint2},
      {true, 0.1f, 0.1f, {0.1f}},
      {true, 0.25f, 0.5f, {0.25f, 0.25f, 0.0f}},  // the zero remainder still decays the bank
      {false, 0.1f, 2.0f, {2.0f}},
      {false, 0.25f, 0.35f, {0.35f}},
      {true, 0.0f, 0.3f, {0.3f}},  // no maximum step: the frame is one step
      {true, 1e-12f, 0.5f, std::vector<float>(10, 0.05f)},  // more steps than an int holds
  };
  int run = 0;
  for (const SplitCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "max step " << c.maxStep << ", frame " << c.frame);
    const std::string prefix = "Run" + std::to_string(run++) + "_";
    auto pUpdated = Flock(3, prefix + "A");
    auto pStepped = Flock(3, prefix + "B");
    Prepare(*pUpdated);
    Prepare(*pStepped);
    pUpdated->SetUsageSmoothedUpdate(c.smoothed);
    pUpdated->SetMaxUpdateDelta(c.maxStep);
    SetFrameTime(c.frame);
    pUpdated->Update();
    // The measuring step, then the split.
    pStepped->Step(0.0f);
    for (float dt : c.steps) pStepped->Step(dt);
    for (int i = 0; i < 3; ++i) {
      const Boid* a = pUpdated->GetBoid(i);
      const Boid* b = pStepped->GetBoid(i);
      ExpectNear(a->GetPosition(), b->GetPosition(), 1e-3f);
      ExpectNear(a->GetDirection(), b->GetDirection(), 1e-5f);
      EXPECT_NEAR(a->GetBankAngle(), b->GetBankAngle(), 1e-7f);
      EXPECT_NE(a->GetBankAngle(), 0.0f);
    }
    EXPECT_EQ(pUpdated->GetMaxUpdateDelta(), c.maxStep);  // the step clock stood still
  }
}

TEST_F(BoidsFlockTest, StepsOfNoTimeMoveNoBoidButRewriteEveryMatrix) {
  auto pFlock = Flock(2);
  Prepare(*pFlock);
  pFlock->SetUsageSmoothedUpdate(true);
  for (float frame : {0.0f, 0.0f}) {  // the first update also measures
    const D3DXVECTOR3 before[2] = {pFlock->GetBoid(0)->GetPosition(), pFlock->GetBoid(1)->GetPosition()};
    const D3DXVECTOR3 heading[2] = {pFlock->GetBoid(0)->GetDirection(), pFlock->GetBoid(1)->GetDirection()};
    for (int i = 0; i < 2; ++i) D3DXMatrixIdentity(&pFlock->GetBoid(i)->GetObject()->m_mLocal);
    SetFrameTime(frame);
    pFlock->Update();
    for (int i = 0; i < 2; ++i) {
      const Boid* pBoid = pFlock->GetBoid(i);
      EXPECT_EQ(pBoid->GetPosition(), before[i]);
      EXPECT_EQ(pBoid->GetDirection(), heading[i]);
      const D3DXMATRIX& m = pBoid->GetObject()->m_mLocal;
      ExpectNear(Row(m, 3), before[i]);
      ExpectNear(Row(m, 1), heading[i]);
    }
  }
  // The centre was computed by the steps all the same.
  ExpectNear(pFlock->GetCenter(), D3DXVECTOR3(15, 2.5f, 1));
}

TEST_F(BoidsFlockTest, MeasuredStepCostOnlyRaisesTheMaximumStep) {
  auto pFlock = Flock(1);
  // A negative delay lets the measuring step ask the obstacle twice: 2 x 30 ms.
  pFlock->AddObstacle(std::make_unique<SlowObstacle>(30));
  pFlock->GetBoid(0)->SetUpdateDelay(-1.0f);
  SetFrameTime(0.0f);
  pFlock->Update();
  EXPECT_NEAR(pFlock->GetStepCost(), 0.06f, 1e-4f);
  EXPECT_NEAR(pFlock->GetMaxUpdateDelta(), 0.12f, 2e-4f);

  pFlock->SetMaxUpdateDelta(0.5f);
  pFlock->GetBoid(0)->SetUpdateDelay(-1.0f);
  pFlock->Update();
  EXPECT_NEAR(pFlock->GetStepCost(), 0.06f, 1e-4f);
  EXPECT_EQ(pFlock->GetMaxUpdateDelta(), 0.5f);

  // Nothing asked for a new measurement: the next update only steps.
  pFlock->GetBoid(0)->SetUpdateDelay(-1.0f);
  pFlock->SetMaxUpdateDelta(0.5f);
  pFlock->Update();
  pFlock->GetBoid(0)->SetUpdateDelay(-1.0f);
  pFlock->Update();
  EXPECT_EQ(pFlock->GetMaxUpdateDelta(), 0.5f);
}

TEST_F(BoidsFlockTest, NeighboursAtTheCheckRadiusCountAndTheAreaFacesAreOutside) {
  auto pFlock = Flock(2);
  Boid* pBoid = pFlock->GetBoid(0);
  Boid* pOther = pFlock->GetBoid(1);
  pBoid->SetPosition(D3DXVECTOR3(0, 0, 0));
  pOther->SetPosition(D3DXVECTOR3(100, 0, 0));
  pOther->SetDirection(D3DXVECTOR3(0, 0, 1));
  struct RadiusCase {
    float radius;
    bool counts;
  };
  for (const RadiusCase& c : {RadiusCase{100.0f, true}, RadiusCase{99.99f, false}}) {
    SCOPED_TRACE(c.radius);
    pBoid->SetCollisionCheckRadius(c.radius);
    pBoid->SetDirection(D3DXVECTOR3(0, 1, 0));
    pBoid->Separation(0.5f);  // pushed away from the neighbour, along -x
    ExpectNear(pBoid->GetDirection(), c.counts ? Normalised(D3DXVECTOR3(-0.5f, 1, 0)) : D3DXVECTOR3(0, 1, 0));

    pBoid->SetFlockDirectionCheckRadius(c.radius);
    pBoid->SetDirection(D3DXVECTOR3(0, 1, 0));
    pBoid->Alignment(0.5f);  // turned toward the neighbour's heading
    ExpectNear(pBoid->GetDirection(), c.counts ? Normalised(D3DXVECTOR3(0, 1, 0.5f)) : D3DXVECTOR3(0, 1, 0));
  }

  // Two neighbours push apart by their unit offsets over their distances: (1, 0, 0) / 10 and
  // (0, 1, 0) / 40 sum to a push along -(4, 1, 0).
  {
    auto pThree = Flock(3, "Sep");
    Boid* pMiddle = pThree->GetBoid(0);
    pMiddle->SetPosition(D3DXVECTOR3(0, 0, 0));
    pThree->GetBoid(1)->SetPosition(D3DXVECTOR3(10, 0, 0));
    pThree->GetBoid(2)->SetPosition(D3DXVECTOR3(0, 40, 0));
    pMiddle->SetDirection(D3DXVECTOR3(0, 0, 1));
    pMiddle->Separation(0.5f);
    ExpectNear(pMiddle->GetDirection(),
               Normalised(D3DXVECTOR3(0, 0, 1) - Normalised(D3DXVECTOR3(4, 1, 0)) * 0.5f));
  }

  // The area box of the default size 300 x 300 x 200 around (10, 0, 0): x = 160 is on its face.
  pFlock->SetAreaPosition(D3DXVECTOR3(10, 0, 0));
  struct AreaCase {
    D3DXVECTOR3 at;
    bool pulled;
  };
  const AreaCase places[] = {{{160, 0, 0}, true}, {{159.99f, 99.99f, -99.99f}, false}, {{10, 0, -100}, true}};
  for (const AreaCase& c : places) {
    SCOPED_TRACE(testing::Message() << c.at.x << " " << c.at.y << " " << c.at.z);
    EXPECT_EQ(pFlock->IsInsideArea(c.at), !c.pulled);
    pBoid->SetPosition(c.at);
    pBoid->SetDirection(D3DXVECTOR3(0, 1, 0));
    pBoid->StayInArea(0.25f);  // a pull of constant size toward the area's centre
    const D3DXVECTOR3 pull = Normalised(D3DXVECTOR3(10, 0, 0) - c.at) * 0.25f;
    ExpectNear(pBoid->GetDirection(), c.pulled ? Normalised(D3DXVECTOR3(0, 1, 0) + pull) : D3DXVECTOR3(0, 1, 0));
  }

  // A flock without boids keeps its centre: no average of nothing.
  BoidsFlock empty(scene.get());
  SetFrameTime(0.5f);
  empty.Update();
  empty.Step(0.1f);
  EXPECT_EQ(empty.GetCenter(), D3DXVECTOR3(0, 0, 0));
}

TEST_F(BoidsFlockTest, AlongBoidStepDampsTheVerticalHeadingBeforeMoving) {
  // One boid alone in its area: no cohesion (it is the centre), no neighbours, no pull.
  auto pFlock = Flock(1);
  Boid* pBoid = pFlock->GetBoid(0);
  pBoid->SetPosition(D3DXVECTOR3(1, 2, 3));
  pBoid->SetDirection(D3DXVECTOR3(0, 0.6f, 0.8f));
  pBoid->SetZAxisMovementFactor(0.3f);
  pFlock->Step(0.5f);
  const D3DXVECTOR3 heading = Normalised(D3DXVECTOR3(0, 0.6f, 0.24f));
  EXPECT_EQ(pBoid->GetDirection(), heading);
  ExpectNear(pBoid->GetPosition(), D3DXVECTOR3(1, 2, 3) + heading * 100.0f * 0.5f, 1e-4f);
  // The animation runs at the factor 10 at the base speed.
  EXPECT_FLOAT_EQ(pBoid->GetAnimatedObject()->GetMeshFrameTrack().m_Timer.GetSpeed(), 10.0f);
}

TEST_F(BoidsFlockTest, AStepPullsIntoTheAreaBeforeItAligns) {
  // Only the area pull (-1, 0, 0) and the neighbour's heading (0, 1, 0) act on a heading straight up.
  auto pFlock = Flock(2);
  pFlock->SetAllCenterOfMassFactor(0.0f);
  pFlock->SetAllCollisionFactor(0.0f);
  pFlock->SetAllZAxisMovementFactor(1.0f);
  Boid* pBoid = pFlock->GetBoid(0);
  Boid* pNeighbour = pFlock->GetBoid(1);
  pBoid->SetPosition(D3DXVECTOR3(200, 0, 0));
  pBoid->SetDirection(D3DXVECTOR3(0, 0, 1));
  pNeighbour->SetPosition(D3DXVECTOR3(210, 0, 0));
  pNeighbour->SetDirection(D3DXVECTOR3(0, 1, 0));
  pBoid->Update(1.0f);
  // Pulled first: (-1, 0, 1) / sqrt 2; then aligned: (-1, sqrt 2, 1) / 2. The other order would
  // give (-sqrt 2, 1, 1) / 2.
  const D3DXVECTOR3 heading(-0.5f, 0.70710678f, 0.5f);
  ExpectNear(pBoid->GetDirection(), heading);
  ExpectNear(pBoid->GetPosition(), D3DXVECTOR3(200, 0, 0) + heading * 100.0f, 1e-3f);
}

TEST_F(BoidsFlockTest, SpeedNoiseBelowZeroStopsTheFishAndItsAnimation) {
  // The noise has one sign at this moment: one of two opposite strengths drives the speed below 0.
  int stopped = 0;
  for (float strength : {1e6f, -1e6f}) {
    auto pFlock = Flock(1, strength > 0 ? "Plus" : "Minus");
    Boid* pBoid = pFlock->GetBoid(0);
    pBoid->SetSpeedNoise(1.0f, strength);
    pBoid->SetDirection(D3DXVECTOR3(1, 0, 0));
    const D3DXVECTOR3 before = pBoid->GetPosition();
    pFlock->Step(0.01f);
    const D3DXVECTOR3 step = pBoid->GetPosition() - before;
    const float moved = D3DXVec3Length(&step);
    const double animation = pBoid->GetAnimatedObject()->GetMeshFrameTrack().m_Timer.GetSpeed();
    if (moved == 0.0f) {
      ++stopped;
      EXPECT_EQ(animation, 0.0);
    } else {
      EXPECT_GT(moved, 1.0f);  // the noise outweighs the base speed
      EXPECT_GT(animation, 100.0);
    }
  }
  EXPECT_EQ(stopped, 1);
}

TEST_F(BoidsFlockTest, MatrixOrientsScalesAndBanksTheModel) {
  auto pFlock = Flock(1);
  Boid* pBoid = pFlock->GetBoid(0);
  pBoid->SetPosition(D3DXVECTOR3(5, 6, 7));
  pBoid->SetScale(2.0f);
  const D3DXVECTOR3 heading = Normalised(D3DXVECTOR3(3, 4, 1));
  pBoid->SetDirection(heading);
  pBoid->UpdateMatrix();
  const D3DXMATRIX& m = pBoid->GetObject()->m_mLocal;
  // Model y to the heading, x to its right-hand side in the horizontal plane, z up-ish; then scale and move.
  ExpectNear(Row(m, 1), heading * 2.0f);
  ExpectNear(Row(m, 0), Normalised(D3DXVECTOR3(heading.y, -heading.x, 0)) * 2.0f);
  EXPECT_GT(m(2, 2), 0.0f);
  ExpectNear(Row(m, 3), D3DXVECTOR3(5, 6, 7));

  // Turning left (about +z) with banking builds a roll about the forward axis (negative for a left
  // turn); the limit holds it.
  pBoid->SetBanking(10.0f, 5.0f);
  for (int i = 0; i < 5; ++i) {
    D3DXVECTOR3 turned;
    D3DXMATRIX r;
    D3DXVec3TransformNormal(&turned, &pBoid->GetDirection(), D3DXMatrixRotationZ(&r, 0.2f));
    pBoid->SetDirection(turned);
    pBoid->UpdateMatrix();
  }
  // Five smoothed steps toward the limit of 5 degrees.
  const float limit = 5.0f * 0.017453292f;
  float expected = 0.0f;
  for (int i = 0; i < 5; ++i) expected = expected * 0.97f - limit * 0.03f;
  EXPECT_NEAR(pBoid->GetBankAngle(), expected, 1e-6f);
  ExpectNear(Row(m, 1), pBoid->GetDirection() * 2.0f);  // the roll keeps the forward axis
  EXPECT_GT(std::fabs(m(0, 2)), 1e-3f);                 // and tilts the right-hand side

  // Factor 0 switches the roll off even while the angle decays.
  pBoid->SetBanking(0.0f, 5.0f);
  pBoid->UpdateMatrix();
  EXPECT_GT(std::fabs(pBoid->GetBankAngle()), 0.0f);
  EXPECT_NEAR(m(0, 2), 0.0f, 1e-7f);

  // The wobble moves only the written position, by one noise value times each axis' scale.
  pBoid->SetNoiseScale(D3DXVECTOR3(1, 2, 3));
  pBoid->SetNoiseFrequency(D3DXVECTOR3(0.37f, 0.37f, 0.37f));
  pBoid->EnablePositionNoise();
  pBoid->UpdateMatrix();
  const D3DXVECTOR3 wobble = Row(m, 3) - D3DXVECTOR3(5, 6, 7);
  EXPECT_EQ(pBoid->GetPosition(), D3DXVECTOR3(5, 6, 7));
  EXPECT_GT(std::fabs(wobble.x), 1e-4f);
  EXPECT_NEAR(wobble.y, 2 * wobble.x, 1e-5f);
  EXPECT_NEAR(wobble.z, 3 * wobble.x, 1e-5f);
}

TEST_F(BoidsFlockTest, DegenerateCasesNeverProduceNonNumbers) {
  auto pFlock = Flock(2);
  Boid* pBoid = pFlock->GetBoid(0);
  Boid* pTwin = pFlock->GetBoid(1);
  CFishBodyModifier body;
  pBoid->SetBodyModifier(&body);

  // Two fish at the same place push each other nowhere.
  pBoid->SetPosition(D3DXVECTOR3(4, 4, 4));
  pTwin->SetPosition(D3DXVECTOR3(4, 4, 4));
  pBoid->SetDirection(D3DXVECTOR3(1, 0, 0));
  pBoid->Separation(0.5f);
  EXPECT_EQ(pBoid->GetDirection(), D3DXVECTOR3(1, 0, 0));

  // A base speed of 0 gives the body and the animation a ratio of 0.
  pFlock->SetAllSpeed(0.0f);
  pFlock->Step(0.1f);
  EXPECT_EQ(body.GetSpeedFactor(), 0.0f);
  EXPECT_EQ(pBoid->GetAnimatedObject()->GetMeshFrameTrack().m_Timer.GetSpeed(), 0.0);

  // A heading straight up keeps the last orientation; the position still goes into the matrix.
  pBoid->SetDirection(D3DXVECTOR3(0, 1, 0));
  pBoid->UpdateMatrix();
  const D3DXMATRIX level = pBoid->GetObject()->m_mLocal;
  pBoid->SetDirection(D3DXVECTOR3(0, 0, 1));
  pBoid->SetPosition(D3DXVECTOR3(9, 9, 9));
  pBoid->UpdateMatrix();
  const D3DXMATRIX& up = pBoid->GetObject()->m_mLocal;
  for (int row = 0; row < 3; ++row) ExpectNear(Row(up, row), Row(level, row));
  ExpectNear(Row(up, 3), D3DXVECTOR3(9, 9, 9));

  // Damping a vertical heading to nothing, then whole steps of every rule, stay finite.
  pFlock->SetAllSpeed(50.0f);
  pFlock->SetAllZAxisMovementFactor(0.0f);
  for (int i = 0; i < 5; ++i) {
    pFlock->Step(0.2f);
    for (int k = 0; k < 2; ++k) {
      EXPECT_TRUE(IsFinite(pFlock->GetBoid(k)->GetDirection()));
      EXPECT_TRUE(IsFinite(pFlock->GetBoid(k)->GetPosition()));
      EXPECT_TRUE(IsFinite(pFlock->GetBoid(k)->GetObject()->m_mLocal));
    }
  }
}

TEST_F(BoidsFlockTest, BodyModifierDelayAndSetAllReachTheBoids) {
  auto pFlock = Flock(2);
  Boid* pBoid = pFlock->GetBoid(0);
  CFishBodyModifier body;
  pBoid->SetBodyModifier(&body);
  pBoid->SetSpeedNoise(1.0f, 40.0f);
  pFlock->SetAllCenterOfMassFactor(0.0f);
  pFlock->SetAnimationSpeed(3.0f);
  EXPECT_EQ(pFlock->GetAnimationSpeed(), 3.0f);
  pFlock->Step(0.1f);
  const double animation = pBoid->GetAnimatedObject()->GetMeshFrameTrack().m_Timer.GetSpeed();
  EXPECT_NE(body.GetSpeedFactor(), 1.0f);  // the noise moved the speed away from its base
  EXPECT_FLOAT_EQ(static_cast<float>(animation), body.GetSpeedFactor() * 3.0f);

  // A delay of 0.25 s holds the boid through two steps of 0.1 s and lets it go in the third.
  pBoid->SetUpdateDelay(0.25f);
  const D3DXVECTOR3 held = pBoid->GetPosition();
  pFlock->Step(0.1f);
  pFlock->Step(0.1f);
  EXPECT_EQ(pBoid->GetPosition(), held);
  pFlock->Step(0.1f);
  EXPECT_NE(pBoid->GetPosition(), held);

  // A boid added after a set-all keeps its own defaults.
  AddFish("Late");
  Boid* pLate = pFlock->AddBoid("Late", "Late");
  ASSERT_NE(pLate, nullptr);
  pLate->SetPosition(D3DXVECTOR3(0, 0, 0));
  pLate->SetDirection(D3DXVECTOR3(1, 0, 0));
  pFlock->ComputeCenter();
  const D3DXVECTOR3 toCentre = Normalised(pFlock->GetCenter());
  pLate->MoveToCenter(0.5f);
  ExpectNear(pLate->GetDirection(), Normalised(D3DXVECTOR3(1, 0, 0) + toCentre * 0.5f));
}

TEST_F(BoidsFlockTest, LookupsAndOptionsGuardTheirRanges) {
  auto pFlock = Flock(2);
  EXPECT_EQ(pFlock->GetBoid(-1), nullptr);
  EXPECT_EQ(pFlock->GetBoid(2), nullptr);
  EXPECT_NE(pFlock->GetBoid(1), nullptr);
  EXPECT_EQ(pFlock->GetObstacle(-1), nullptr);
  EXPECT_EQ(pFlock->GetObstacle(0), nullptr);
  for (int n : {0, -4}) {
    pFlock->SetMaxUpdates(n);
    EXPECT_EQ(pFlock->GetMaxUpdates(), 1);
  }

  // Unknown names and a non-geometry animated object give no boid and no log line.
  ResetMainLog();
  EXPECT_EQ(pFlock->AddBoid("Nobody", "Fish0"), nullptr);
  EXPECT_EQ(pFlock->AddBoid("Fish0", "Nobody"), nullptr);
  EXPECT_EQ(pFlock->AddBoid("Cam", "Fish0"), nullptr);
  EXPECT_TRUE(LogMessages().empty());
  EXPECT_EQ(pFlock->GetBoidCount(), 2);
  // The transformed object may be of any kind.
  Boid* pBoid = pFlock->AddBoid("Fish0", "Cam");
  ASSERT_NE(pBoid, nullptr);
  EXPECT_EQ(pBoid->GetObject(), static_cast<Object*>(camera));

  // New boids are placed inside the area box.
  pFlock->SetAreaPosition(D3DXVECTOR3(100, -50, 20));
  pFlock->SetAreaDimension(D3DXVECTOR3(10, 20, 4));
  for (int i = 0; i < 20; ++i) {
    Boid* pPlaced = pFlock->AddBoid("Fish1", "Fish1");
    const D3DXVECTOR3 p = pPlaced->GetPosition();
    EXPECT_TRUE(p.x >= 95 && p.x <= 105 && p.y >= -60 && p.y <= -40 && p.z >= 18 && p.z <= 22);
  }
}

TEST_F(BoidsFlockTest, DebugDrawingQueuesTheAreaEdgesAndTheObstacles) {
  DestroyDebugInfo();
  BoidsFlock flock(scene.get());
  flock.SetAreaPosition(D3DXVECTOR3(1, 2, 3));
  flock.SetAreaDimension(D3DXVECTOR3(10, 20, 4));
  flock.DrawArea();
  const auto& lines = GetDebugInfo()->GetWorldLines().GetVertices();
  ASSERT_EQ(lines.size(), 24u);
  std::vector<std::vector<float>> edges;
  for (size_t i = 0; i < lines.size(); i += 2) {
    const D3DXVECTOR3 a(lines[i].x, lines[i].y, lines[i].z), b(lines[i + 1].x, lines[i + 1].y, lines[i + 1].z);
    EXPECT_EQ(lines[i].color, 0xFFFFFFFFu);
    // Every end on a corner; each edge runs along one axis over the box's full size.
    for (const D3DXVECTOR3& p : {a, b}) {
      EXPECT_TRUE(p.x == -4 || p.x == 6);
      EXPECT_TRUE(p.y == -8 || p.y == 12);
      EXPECT_TRUE(p.z == 1 || p.z == 5);
    }
    const D3DXVECTOR3 d = b - a;
    std::vector<float> e = {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), std::fabs(d.x),
                            std::fabs(d.y), std::fabs(d.z)};
    EXPECT_EQ((d.x != 0) + (d.y != 0) + (d.z != 0), 1);
    edges.push_back(e);
  }
  std::sort(edges.begin(), edges.end());
  EXPECT_EQ(std::unique(edges.begin(), edges.end()), edges.end());  // twelve different edges

  // Two cylinders draw their 54 lines each, in order.
  AddFish("Rock", D3DXVECTOR3(0, 50, 0), true, D3DXVECTOR3(-2, -2, 0), D3DXVECTOR3(2, 2, 3));
  flock.AddCylinderObstacle("Rock");
  flock.AddCylinderObstacle("Rock");
  flock.AddCylinderObstacle("Nothing");
  EXPECT_EQ(flock.GetObstacleCount(), 2);
  GetDebugInfo()->NewFrame();
  flock.DrawObstacles();
  EXPECT_EQ(GetDebugInfo()->GetWorldLines().GetVertices().size(), 2u * 54u * 2u);
  DestroyDebugInfo();
}

// ---- Building from a template ----

class FlockTemplateTest : public BoidsFlockTest {
 protected:
  // A template with a keyframe grid of 40 ms and a mesh-frame track to play.
  GeomObject* AddTemplate(const std::string& name) {
    ScenePack::GeomObject message;
    scenepack::SetObject(message.mutable_object(), name, "", scenepack::EvenKeys(4, 40));
    GeomObject* pTemplate = new GeomObject(message, scene.get());
    pTemplate->GetMeshFrameTrack().AddKeyTime(0.0f);
    pTemplate->GetMeshFrameTrack().AddKeyTime(0.04f);
    scene->AddObject(pTemplate);
    return pTemplate;
  }
};

namespace {

struct QualityCase {
  int quality;
  int count;
};

}  // namespace

TEST_F(FlockTemplateTest, CreateClonesTheTemplateByQualityAndHidesIt) {
  const QualityCase cases[] = {{0, 3}, {1, 6}, {2, 9}, {3, 12}, {4, 15}, {5, 0}, {-1, 0}};
  for (const QualityCase& c : cases) {
    SCOPED_TRACE(c.quality);
    const std::string name = "Bat" + std::to_string(c.quality + 1);
    GeomObject* pTemplate = AddTemplate(name);
    TuningControl tuning;
    BoidsFlock flock(scene.get(), &tuning, c.quality, name, "");
    EXPECT_EQ(flock.GetBoidCount(), c.count);
    EXPECT_FALSE(pTemplate->IsVisible());
    for (int i = 1; i <= 5; ++i) EXPECT_TRUE(tuning.Exists("Boids.NumBoids_" + std::to_string(i)));
    EXPECT_EQ(flock.GetAreaDimension(), D3DXVECTOR3(0, 0, 0));
  }
}

TEST_F(FlockTemplateTest, CreateReadsItsKeysSkipsTakenNamesAndStartsEachClone) {
  AddTemplate("Bat");
  AddFish("Bat_clone02");  // taken: the counter passes over it
  TuningControl tuning;
  tuning.ParseLine("Boids.NumBoids_2 3.7", 0);
  tuning.ParseLine("Boids.AreaPosition.Cave.x 5", 0);
  tuning.ParseLine("Boids.AreaPosition.Cave.z -2", 0);
  tuning.ParseLine("Boids.AreaDimension.Cave.y 40", 0);
  tuning.ParseLine("Boids.WingWaveSpeed.Min 6", 0);
  tuning.ParseLine("Boids.WingWaveSpeed.Max 2", 0);  // below the minimum: becomes 6.01
  BoidsFlock flock(scene.get(), &tuning, 1, "Bat", "Cave");
  EXPECT_EQ(flock.GetAreaPosition(), D3DXVECTOR3(5, 0, -2));
  EXPECT_EQ(flock.GetAreaDimension(), D3DXVECTOR3(0, 40, 0));
  EXPECT_TRUE(tuning.Exists("Boids.AreaDimension.Cave.x"));
  ASSERT_EQ(flock.GetBoidCount(), 3);
  const char* names[] = {"Bat_clone01", "Bat_clone03", "Bat_clone04"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(names[i]);
    GeomObject* pClone = scene->GetGeomObject(names[i]);
    ASSERT_NE(pClone, nullptr);
    const Boid* pBoid = flock.GetBoid(i);
    EXPECT_EQ(pBoid->GetAnimatedObject(), pClone);
    EXPECT_EQ(pBoid->GetObject(), static_cast<Object*>(pClone));
    EXPECT_TRUE(pClone->IsVisible());
    EXPECT_EQ(pClone->GetParent(), scene->GetRoot());
    // Thirty keyframe intervals of 40 ms, looped, at a wing speed in [6, 6.01].
    EXPECT_TRUE(pClone->IsAnimationPlaying());
    EXPECT_FLOAT_EQ(pClone->GetMeshFrameTrack().GetLength(), 1.2f);
    EXPECT_EQ(pClone->GetMeshFrameTrack().m_nLoops, -1);
    const double speed = pClone->GetMeshFrameTrack().m_Timer.GetSpeed();
    EXPECT_TRUE(speed >= 6.0 && speed <= 6.0101) << speed;
    // A nearly level heading: (u, v, 0.1) with u and v in [-1, 1].
    const D3DXVECTOR3 d = pBoid->GetDirection();
    EXPECT_NEAR(D3DXVec3Length(&d), 1.0f, 1e-6f);
    EXPECT_GT(d.z, 0.0f);
    EXPECT_LE(std::fabs(d.x * 0.1f / d.z), 1.0001f);
    EXPECT_LE(std::fabs(d.y * 0.1f / d.z), 1.0001f);
  }
  // Only the count key of the quality is used; none carries the prefix.
  EXPECT_FALSE(tuning.Exists("Boids.NumBoids_2.Cave"));
}

TEST_F(FlockTemplateTest, WithoutTheTemplateCreateLogsAndMakesNothing) {
  TuningControl tuning;
  BoidsFlock flock(scene.get(), &tuning, 0, "Bat", "");
  EXPECT_EQ(flock.GetBoidCount(), 0);
  EXPECT_TRUE(Logged("Error while generating boids. no bat instance with name 'Bat'.\n"));
  EXPECT_TRUE(tuning.Exists("Boids.NumBoids_5"));
  EXPECT_EQ(scene->GetGeomObject("Bat_clone01"), nullptr);
}

// ---- The flock's own drawing ----

TEST_F(BoidsFlockTest, RenderDrawsItsFishBlendedWithTheFirstFishsMaterial) {
  WriteEffect("A.XML", Document("FishA", {}, TechniqueText("T", {RenderState("TEXTUREFACTOR", "0x11")})));
  WriteEffect("B.XML", Document("FishB", {}, TechniqueText("T", {RenderState("TEXTUREFACTOR", "0x22")})));
  const char* materials[2][2] = {{"Skin", "FishA"}, {"Other", "FishB"}};
  for (const auto& m : materials) {
    Material* pMaterial = new Material();
    pMaterial->SetName(m[0]);
    pMaterial->SetEffectNamePattern(m[1]);
    scene->SetMaterial(m[0], pMaterial);
  }
  AddFish("Fish0", D3DXVECTOR3(0, 20, 0), true, D3DXVECTOR3(-1, 0, -1), D3DXVECTOR3(1, 0, 1), "Skin");
  AddFish("Fish1", D3DXVECTOR3(3, 20, 0), true, D3DXVECTOR3(-1, 0, -1), D3DXVECTOR3(1, 0, 1), "Other");
  scene->GetGeomObject("Fish1")->AddMesh(new Mesh(BoxMesh({-1, 0, -1}, {1, 0, 1}), scene.get(),
                                                  scene->GetGeomObject("Fish1"), 1, false));
  auto pFlock = Flock(2);
  ASSERT_EQ(pFlock->GetBoidCount(), 2);
  GeomObject* pFirst = pFlock->GetBoid(0)->GetAnimatedObject();
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  manager->SetRenderState(D3DRS_TEXTUREFACTOR, 0x99);

  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  pFlock->Render();
  device->EndScene();
  // The scene no longer draws them (it still deletes them with itself).
  EXPECT_EQ(scene->GetGeomObject("Fish0"), nullptr);
  EXPECT_EQ(scene->GetGeomObject("Fish1"), nullptr);
  EXPECT_EQ(pFlock->GetDrawMaterial(), pFirst->GetMesh(0)->GetMaterial());

  const std::vector<DrawRecord> draws = journal.Draws();
  ASSERT_EQ(draws.size(), 3u);  // one mesh of the first fish, two of the second
  for (const DrawRecord& d : draws) {
    EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
    EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_SRCALPHA));
    EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_INVSRCALPHA));
    EXPECT_EQ(d.renderStates[D3DRS_TEXTUREFACTOR], 0x11u);  // the first fish's material for all
  }
  EXPECT_NEAR(draws[0].transforms.at(D3DTS_WORLD)._41, 0.0f, 1e-6f);
  EXPECT_NEAR(draws[1].transforms.at(D3DTS_WORLD)._41, 3.0f, 1e-6f);
  EXPECT_EQ(DeviceRenderState(D3DRS_ALPHABLENDENABLE), DWORD(FALSE));
  EXPECT_EQ(DeviceRenderState(D3DRS_TEXTUREFACTOR), 0x99u);

  // A second flock adds the first one's fish to its own list once; the scene frees them once.
  BoidsFlock other(scene.get());
  other.AddRenderBoids(pFlock.get());
  journal.Clear();
  device->BeginScene();
  other.Render();
  device->EndScene();
  EXPECT_EQ(journal.Draws().size(), 3u);
  EXPECT_EQ(other.GetDrawMaterial(), pFlock->GetDrawMaterial());
}
