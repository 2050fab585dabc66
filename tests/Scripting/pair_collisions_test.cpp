// The unit manager's pair collisions: which pairs are recorded, how crossing, head-on and waiting
// pairs are settled frame by frame, and records of deleted units.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "unit_scene_fixture.h"

namespace pair_collisions_test {

class PairCollisionTest : public UnitSceneFixture {
 protected:
  struct Walk {
    float x, y;           // start
    float toX, toY;       // goal
  };
  // Units on a 48 x 48 ground; each with a goal walks towards it every frame by a line.
  void Load(const std::vector<Walk>& walks) {
    std::vector<Spot> spots;
    for (const Walk& w : walks) spots.push_back({w.x, w.y});
    LoadScene(48, spots);
    for (size_t i = 0; i < walks.size(); ++i) {
      units.push_back(AddUnit(i));
      ASSERT_NE(units.back(), nullptr);
      goals.push_back(D3DXVECTOR3(walks[i].toX, walks[i].toY, 0));
      walking.push_back(walks[i].toX != walks[i].x || walks[i].toY != walks[i].y);
    }
    // The first frame builds the paths; pair handling starts once the units face their ways.
    Step();
    UnitManager::s_bSimpleCollisions = true;
  }
  void Step() {
    Frame([&] {
      for (size_t i = 0; i < units.size(); ++i)
        if (walking[i]) units[i]->GoTo(goals[i]);
    });
  }
  // U0 stands on a detour of its own (so in Resolve) beside U1's way; U1 walks until the pair is
  // recorded.
  void StandOnADetourInTheWay() {
    Load({{12, 12, 12, 12}, {2, 13, 40, 13}});
    units[0]->SetSpeed(0.0f);
    units[0]->StartSideStepPath({D3DXVECTOR3(12, 12, 0), D3DXVECTOR3(12, 13, 0), D3DXVECTOR3(12, 14, 0)});
    for (int frame = 0; frame < 10 && Records() == 0; ++frame) Step();
    ASSERT_EQ(Records(), 1u);
  }
  size_t Records() const { return manager->GetPairCollisions().size(); }
  const SimpleCollision& Record() const { return *manager->GetPairCollisions().front(); }

  std::vector<CUnit*> units;
  std::vector<D3DXVECTOR3> goals;
  std::vector<bool> walking;
};

TEST_F(PairCollisionTest, FarPairsAndTheSwitchedOffHandlingRecordNothing) {
  // 25 radius sums apart on one line, walking at each other.
  Load({{2, 20, 46, 20}, {2 + 25 * 2, 20, 2, 20}});
  EXPECT_FALSE(manager->PredictCollision(units[0], units[1], nullptr, false));
  Step();
  EXPECT_EQ(Records(), 0u);
  // Close and head-on, but the handling is off.
  UnitManager::s_bSimpleCollisions = false;
  units[1]->ForceSetPosition(D3DXVECTOR3(10, 20, 0));
  units[1]->GoTo(D3DXVECTOR3(2.5f, 20, 0));
  for (int frame = 0; frame < 5; ++frame) Step();
  EXPECT_EQ(Records(), 0u);
}

TEST_F(PairCollisionTest, HeadOnTheLowerPriorityStepsRightWhereTheGridAllowsElseLeft) {
  // Two lanes: U0 walks +x at y = 12 with its right-hand cell on the grid; U2 walks -x along the
  // top edge, where its right-hand cell lies off the grid, so it steps to its left.
  const struct {
    float y;
    float from, to;
    float sideY;  // where the lower priority walks its detour
  } lanes[] = {{12, 6, 40, 11}, {47.5f, 40, 2, 46.5f}};
  std::vector<Walk> walks;
  for (const auto& lane : lanes) {
    const float toward = lane.to > lane.from ? 12.0f : -12.0f;
    walks.push_back({lane.from, lane.y, lane.to, lane.y});
    walks.push_back({lane.from + toward, lane.y, lane.from - toward / 2, lane.y});
  }
  Load(walks);
  // Equal speeds meeting in 0.5 s: each pair is recorded at once, and once.
  Step();
  ASSERT_EQ(Records(), 2u);
  for (size_t k = 0; k < 2; ++k) {
    const SimpleCollision& record = *manager->GetPairCollisions()[k];
    CUnit* a = units[2 * k];
    EXPECT_EQ(record.unitA, a);
    EXPECT_EQ(record.unitB, units[2 * k + 1]);
    EXPECT_EQ(record.state, 1);
    EXPECT_NEAR(record.point.y, lanes[k].y, 1e-3f);
    EXPECT_NEAR(record.duration, std::fabs(record.point.x - a->GetPosition().x) / 10.0f, 0.06f);
    EXPECT_EQ(a->GetState(), UnitStateResolve);
    EXPECT_EQ(units[2 * k + 1]->GetState(), UnitStateMoving);
  }
  for (int frame = 0; frame < 4; ++frame) {
    Step();
    EXPECT_EQ(Records(), 2u);
  }
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_NEAR(units[2 * k]->GetPosition().y, lanes[k].sideY, 1e-3f) << k;
    EXPECT_NEAR(units[2 * k + 1]->GetPosition().y, lanes[k].y, 1e-3f) << k;
  }
  // They pass; the detours end with the avoidance and the units head for their goals again.
  for (int frame = 0; frame < 30 && Records(); ++frame) Step();
  EXPECT_EQ(Records(), 0u);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_EQ(units[2 * k]->GetState(), UnitStateMoving) << k;
    // Past each other.
    EXPECT_GT((units[2 * k]->GetPosition().x - units[2 * k + 1]->GetPosition().x) * (lanes[k].to - lanes[k].from), 0.0f)
        << k;
  }
}

TEST_F(PairCollisionTest, CrossingAtARightAngleTheLaterOneHalvesItsSpeedUntilItIsClear) {
  // U0 is 10 from the crossing, U1 12.
  Load({{12, 2, 12, 40}, {0, 12, 40, 12}});
  int frames = 0;
  while (Records() == 0 && frames++ < 10) Step();
  ASSERT_EQ(Records(), 1u);
  EXPECT_EQ(Record().state, 1);
  EXPECT_FLOAT_EQ(units[1]->GetSpeed(), 5.0f);
  EXPECT_FLOAT_EQ(units[1]->GetBaseSpeed(), 10.0f);
  EXPECT_FLOAT_EQ(units[0]->GetSpeed(), 10.0f);
  const float start = Now();
  while (Records() && Now() - start < 3.0f) {
    Step();
    const D3DXVECTOR3 d = units[0]->GetPosition() - units[1]->GetPosition();
    EXPECT_GE(std::hypot(d.x, d.y), 2.0f) << Now();
  }
  EXPECT_EQ(Records(), 0u);
  EXPECT_FLOAT_EQ(units[1]->GetSpeed(), 10.0f);
  EXPECT_FALSE(units[1]->IsSpeedOverridden());
  // U0 went first.
  EXPECT_GT(units[0]->GetPosition().y, 12.0f);
}

TEST_F(PairCollisionTest, AStandingUnitArrivesLastAndTheAvoidanceStaysFinite) {
  Load({{12, 12, 12, 12}, {2, 13, 40, 13}});
  units[0]->SetSpeed(0.0f);
  units[0]->GetPath().BuildLine(D3DXVECTOR3(12, 12, 0), D3DXVECTOR3(12, 40, 0));
  units[0]->TurnToPositionAtOnce(D3DXVECTOR3(12, 40, 0));
  for (int frame = 0; frame < 10 && Records() == 0; ++frame) Step();
  ASSERT_EQ(Records(), 1u);
  EXPECT_TRUE(std::isfinite(Record().duration));
  EXPECT_LE(Record().duration, 1.5f);
  EXPECT_TRUE(units[0]->IsSpeedOverridden());
  EXPECT_FALSE(units[1]->IsSpeedOverridden());
}

TEST_F(PairCollisionTest, APairWithAUnitInResolveHaltsTheOtherUntilBothAreClear) {
  ASSERT_NO_FATAL_FAILURE(StandOnADetourInTheWay());
  EXPECT_EQ(Record().state, 2);
  EXPECT_EQ(units[1]->GetSpeed(), 0.0f);
  EXPECT_FLOAT_EQ(units[1]->GetBaseSpeed(), 10.0f);
  const D3DXVECTOR3 held = units[1]->GetPosition();
  for (int frame = 0; frame < 10; ++frame) Step();
  EXPECT_EQ(Records(), 1u);
  EXPECT_EQ(units[1]->GetPosition(), held);
  // U0's detour ends far away: nothing is predicted any more and U1 walks on.
  units[0]->RestoreSpeed();
  units[0]->ForceSetPosition(D3DXVECTOR3(44, 44, 0));
  // Without a goal of its own it stands there.
  units[0]->SetSpeed(10.0f);
  units[0]->Move();
  EXPECT_EQ(units[0]->GetPosition(), D3DXVECTOR3(44, 44, 0));
  Step();
  EXPECT_EQ(Records(), 0u);
  EXPECT_FLOAT_EQ(units[1]->GetSpeed(), 10.0f);
  Step();
  EXPECT_GT(units[1]->GetPosition().x, held.x);
}

TEST_F(PairCollisionTest, ADeletedUnitTakesItsRecordsAndReleasesItsPartner) {
  ASSERT_NO_FATAL_FAILURE(StandOnADetourInTheWay());
  GetDebugInfo()->NewFrame();
  manager->DrawPairCollisions();
  EXPECT_EQ(GetDebugInfo()->GetWorldLines().GetVertexCount() > 4, true);
  manager->DeleteUnitByName("U0");
  units.erase(units.begin());
  goals.erase(goals.begin());
  walking.erase(walking.begin());
  EXPECT_EQ(Records(), 0u);
  EXPECT_FLOAT_EQ(units[0]->GetSpeed(), 10.0f);
  Step();
  EXPECT_EQ(Records(), 0u);
}

TEST(PairCollisionGround, GroundDirectionDropsTheHeight) {
  const struct {
    D3DXVECTOR3 in, out;
  } cases[] = {{{3, 4, 7}, {0.6f, 0.8f, 0}}, {{0, 0, 5}, {0, 0, 0}}, {{-2, 0, -1}, {-1, 0, 0}}};
  for (const auto& c : cases) {
    const D3DXVECTOR3 g = UnitManager::GetGroundDirection(c.in);
    EXPECT_NEAR(g.x, c.out.x, 1e-6f);
    EXPECT_NEAR(g.y, c.out.y, 1e-6f);
    EXPECT_EQ(g.z, 0.0f);
  }
}

}  // namespace pair_collisions_test
