// Units walking: the speed model, the movers and their arrival flags, placements, collisions,
// pushing, resolving, head-on avoidance and the unit manager's questions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "Log.h"
#include "Path.h"
#include "unit_scene_fixture.h"

namespace unit_walk_test {

constexpr float kPi = 3.14159265f;

bool WalkLogged(const std::string& text) { return GetMainLog()->GetText().find(text) != std::string::npos; }

float Ground(const D3DXVECTOR3& a, const D3DXVECTOR3& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The model's −y axis lies along the way the unit went.
void ExpectFacingAlong(CUnit* pUnit, const D3DXVECTOR3& from, const D3DXVECTOR3& to) {
  D3DXVECTOR3 travel(to.x - from.x, to.y - from.y, 0);
  D3DXVec3Normalize(&travel, &travel);
  const D3DXVECTOR3 facing = FacingOf(pUnit);
  EXPECT_NEAR(facing.x, travel.x, 0.02f) << pUnit->GetName();
  EXPECT_NEAR(facing.y, travel.y, 0.02f) << pUnit->GetName();
}

class UnitWalkTest : public UnitSceneFixture {
 protected:
  void Load(const std::vector<Spot>& spots) {
    LoadScene(24, spots);
    for (size_t i = 0; i < spots.size(); ++i) {
      units.push_back(AddUnit(i));
      ASSERT_NE(units.back(), nullptr);
    }
  }
  std::vector<CUnit*> units;
};

TEST_F(UnitWalkTest, AutomaticAccelerationFollowsTheDistanceTravelledAndLeft) {
  Load({{2, 2}});
  CUnit* u = units[0];
  u->SetGetPositionFromSurface(false);
  u->SetUseAcceleration(true);
  const struct {
    float length, at, speed;
  } cases[] = {{100, 0, 1},     {100, 5, 5.5f}, {100, 10, 10},      {100, 50, 10},     {100, 90, 10},
               {100, 95, 5.5f}, {10, 4.9f, 5.41f}, {10, 5, 10}, {10, 5.1f, 5.41f}};
  for (const auto& c : cases) {
    ASSERT_TRUE(u->GetPath().BuildLine(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(c.length, 0, 0)));
    ASSERT_TRUE(u->JumpToPathPosition(c.at));
    u->UpdateSpeed();
    EXPECT_NEAR(u->GetSpeed(), c.speed, 1e-3f) << c.length << " at " << c.at;
  }
}

TEST_F(UnitWalkTest, ManualAccelerationClimbsEvenlyWithoutOvershooting) {
  Load({{2, 2}});
  CUnit* u = units[0];
  u->SetUseAcceleration(true);
  u->SetAccelerationType(std::string("Manual"));
  u->SetSpeed(1);
  u->SetDestSpeed(10);
  GetGlobalTimer()->SetSpeed(0.1f);
  GetGlobalTimer()->Update();
  u->UpdateSpeed();
  EXPECT_NEAR(u->GetSpeed(), 1.405f, 1e-4f);
  for (int i = 0; i < 40; ++i) {
    GetGlobalTimer()->Update();
    u->UpdateSpeed();
    EXPECT_LE(u->GetSpeed(), 10.0f);
  }
  EXPECT_EQ(u->GetSpeed(), 10.0f);
}

TEST_F(UnitWalkTest, FollowingAPathBuildsOnceAndArrivesExactlyOnTheTarget) {
  Load({{2, 2}});
  CUnit* u = units[0];
  u->SetSpeed(4);
  const D3DXVECTOR3 target(14.3f, 9.6f, 0);
  Frame([&] { u->GoToPath(target); });
  ASSERT_FALSE(u->IsOnPosition());
  const float length = u->GetPathLength();
  EXPECT_GT(length, Ground(D3DXVECTOR3(2, 2, 0), target) - 0.5f);
  float travelled = 0;
  for (int i = 0; i < 3; ++i) {
    // Only the height of the goal changes: no new path.
    Frame([&] { u->GoToPath(D3DXVECTOR3(target.x, target.y, 5.0f * i)); });
    travelled += 4 * kFrame;
    EXPECT_NEAR(u->GetPathDistance(), travelled, 1e-4f);
  }
  D3DXVECTOR3 last = u->GetPosition();
  int frames = 0;
  while (!u->IsOnPosition() && frames++ < 400) {
    last = u->GetPosition();
    Frame([&] { u->GoToPath(target); });
  }
  ASSERT_TRUE(u->IsOnPosition());
  EXPECT_EQ(u->GetPosition().x, target.x);
  EXPECT_EQ(u->GetPosition().y, target.y);
  ExpectFacingAlong(u, last, target);
}

TEST_F(UnitWalkTest, MoveToOwnSpotOnlyReportsArrival) {
  Load({{2, 2}});
  CUnit* u = units[0];
  u->GoTo(D3DXVECTOR3(8, 2, 0));
  ASSERT_FALSE(u->IsOnPosition());
  const D3DXVECTOR3 at = u->GetPosition();
  const float heading = u->GetHeading();
  u->GoTo(D3DXVECTOR3(at.x, at.y, 7));
  EXPECT_TRUE(u->IsOnPosition());
  EXPECT_EQ(u->GetPosition(), at);
  EXPECT_EQ(u->GetHeading(), heading);
}

TEST_F(UnitWalkTest, PlacementsRefuseOccupiedAndOffSurfaceSpots) {
  Load({{4, 4}, {10, 4}});
  CUnit* a = units[0];
  ResetMainLog();
  EXPECT_FALSE(a->SetPosition(D3DXVECTOR3(11, 4.5f, 0)));
  EXPECT_TRUE(WalkLogged("position already occupied"));
  EXPECT_FALSE(a->SetPosition(D3DXVECTOR3(60, 60, 0)));
  EXPECT_TRUE(WalkLogged("Position must be on surface"));
  EXPECT_NEAR(a->GetPosition().x, 4.0f, 1e-5f);
  // Radius 0: ten tries of the centre itself, which the other unit holds.
  EXPECT_FALSE(a->SetRandomPosition(D3DXVECTOR3(10, 4, 0), 0.0f));
  EXPECT_TRUE(a->SetRandomPosition(D3DXVECTOR3(16, 16, 0), 3.0f));
  EXPECT_NEAR(Ground(a->GetPosition(), D3DXVECTOR3(16, 16, 0)), 3.0f, 1e-4f);
}

TEST_F(UnitWalkTest, JumpingAlongThePathSetsArrivalAtItsEndAndWrapsALoop) {
  Load({{2, 2}});
  CUnit* u = units[0];
  CPath* pPath = new CPath();
  ASSERT_TRUE(pPath->BuildCustomPath({D3DXVECTOR3(2, 2, 0), D3DXVECTOR3(6, 2, 0), D3DXVECTOR3(9, 2, 0),
                                      D3DXVECTOR3(12, 2, 0)}));
  manager->AddCustomPath("way", pPath);
  u->SetCustomPath("way");
  ASSERT_EQ(u->GetPath().GetKind(), PathKindSpline);
  const float length = u->GetPathLength();
  EXPECT_TRUE(u->JumpToPathPosition(length));
  EXPECT_TRUE(u->IsOnPosition());
  EXPECT_NEAR(u->GetPosition().x, 12.0f, 0.05f);
  u->SetPathLoop(true);
  EXPECT_TRUE(u->JumpToPathPosition(length + 3.0f));
  EXPECT_NEAR(u->GetPositionOnPath(), 3.0f, 1e-3f);
  EXPECT_NEAR(u->GetPosition().x, 5.0f, 0.1f);
  EXPECT_FALSE(u->IsOnPosition());
  ResetMainLog();
  u->SetCustomPath("none");
  EXPECT_TRUE(WalkLogged("Failed to set custom path 'none' (doesn't exist)\n"));
}

TEST_F(UnitWalkTest, GoingRoundAPivotKeepsItsDistanceAndArrivesAtTheEnd) {
  Load({{4, 8}});
  CUnit* u = units[0];
  u->SetUseSmoothRotation(false);
  const D3DXVECTOR3 start(4, 8, 0), pivot(8, 8, 0), end(8, 12, 0);
  Frame([&] { u->GoRound(pivot, end); });
  ASSERT_FALSE(u->IsOnPosition());
  EXPECT_NEAR(u->GetPathLength(), 2 * kPi, 0.1f);  // a quarter of the circle of radius 4
  D3DXVECTOR3 last = u->GetPosition();
  int frames = 0;
  while (!u->IsOnPosition() && frames++ < 100) {
    last = u->GetPosition();
    Frame([&] { u->GoRound(pivot, end); });
    if (u->IsOnPosition()) break;
    const D3DXVECTOR3 out = u->GetPosition() - pivot;
    EXPECT_NEAR(Ground(out, D3DXVECTOR3(0, 0, 0)), 4.0f, 0.05f) << frames;
    // Clockwise round the pivot, along the circle, the model facing the way it goes.
    EXPECT_GT(u->GetPosition().y, last.y) << frames;
    const D3DXVECTOR3 along = D3DXVECTOR3(out.y, -out.x, 0) * 0.25f;
    EXPECT_GT(D3DXVec3Dot(&along, &u->GetDirection()), std::cos(0.2f)) << frames;  // the spline leans in
    ExpectFacingAlong(u, D3DXVECTOR3(0, 0, 0), u->GetDirection());
  }
  ASSERT_TRUE(u->IsOnPosition());
  EXPECT_EQ(frames, 13);  // 2π at 0.5 a frame
  EXPECT_EQ(u->GetPosition().x, end.x);
  EXPECT_EQ(u->GetPosition().y, end.y);
  // The same goal again builds nothing and walks the old way from its start (the flag stays).
  Frame([&] { u->GoRound(pivot, end); });
  EXPECT_TRUE(u->IsOnPosition());
  EXPECT_NEAR(Ground(u->GetPosition(), start), 0.5f, 0.05f);
  // A new end point builds from where the unit stands and goes the short way, over the top.
  const D3DXVECTOR3 beyond(12, 8, 0);
  const D3DXVECTOR3 from = u->GetPosition();
  Frame([&] { u->GoRound(pivot, beyond); });
  EXPECT_EQ(u->GetPosition(), from);
  EXPECT_FALSE(u->IsOnPosition());
  float highest = from.y;
  for (int i = 0; i < 100 && !u->IsOnPosition(); ++i) {
    Frame([&] { u->GoRound(pivot, beyond); });
    highest = std::max(highest, u->GetPosition().y);
  }
  ASSERT_TRUE(u->IsOnPosition());
  EXPECT_EQ(u->GetPosition().x, beyond.x);
  EXPECT_GT(highest, 11.5f);
}

TEST_F(UnitWalkTest, RandomSurfacePositionsAroundAPointFallBackToAnyFreeNode) {
  Load({{8, 8}});
  CUnit* u = units[0];
  const D3DXVECTOR3 centre(8, 8, 0);
  for (int i = 0; i < 20; ++i) {
    const D3DXVECTOR3 p = u->GetRandomSurfacePositionEx(centre, 2.0f, 4.0f);
    EXPECT_GE(Ground(p, centre), 2.0f) << i;
    EXPECT_LE(Ground(p, centre), 4.0f) << i;
    EXPECT_EQ(p.x, std::round(p.x));  // a node of the unit grid
    EXPECT_EQ(p.y, std::round(p.y));
  }
  // No node in the ring, or a centre off the ground: any free node instead.
  for (const D3DXVECTOR3& c : {centre, D3DXVECTOR3(-50, -50, 0)}) {
    const D3DXVECTOR3 p = u->GetRandomSurfacePositionEx(c, 100.0f, 200.0f);
    EXPECT_TRUE(u->IsValidSurfacePosition(p.x, p.y));
    EXPECT_EQ(p.x, std::round(p.x));
    EXPECT_FALSE(manager->IsPositionOccupied(p, u));
  }
  // Without a surface: the origin.
  CUnit loose;
  EXPECT_EQ(loose.GetRandomSurfacePositionEx(centre, 0.0f, 4.0f), D3DXVECTOR3(0, 0, 0));
}

// ---- collisions ----

TEST_F(UnitWalkTest, CollisionAndNearnessDistances) {
  Load({{4, 4}, {10, 4}});
  CUnit* a = units[0];
  CUnit* b = units[1];
  const struct {
    float apart;
    bool near, collide;
  } cases[] = {{4.5f, false, false}, {3.5f, true, false}, {1.99f, true, true}, {1.0f, true, true}};
  // Nearness collects over a frame, so the cases come closer and closer.
  for (const auto& c : cases) {
    b->ForceSetPosition(D3DXVECTOR3(4 + c.apart, 4, 0));
    EXPECT_EQ(a->DetectCollisions(), c.collide) << c.apart;
    EXPECT_EQ(a->GetNearUnits().count(b) == 1, c.near) << c.apart;
    EXPECT_EQ(a->WasCollisionDetected(), c.collide) << c.apart;
  }
}

TEST_F(UnitWalkTest, AStrongerUnitPushesAWeakerOneAsideButNotTheOtherWayRound) {
  Load({{4, 4}, {6, 4}});
  CUnit* weak = units[0];
  CUnit* strong = units[1];
  ASSERT_LT(weak->GetPriority(), strong->GetPriority());
  weak->SetPushLowerPriority(true);
  weak->GoTo(D3DXVECTOR3(12, 4, 0));
  EXPECT_FALSE(weak->PushLowerPriorityUnit(strong));
  EXPECT_NEAR(strong->GetPosition().x, 6.0f, 1e-5f);

  strong->SetPushLowerPriority(true);
  strong->TurnToPositionAtOnce(D3DXVECTOR3(2, 4.5f, 0));  // heading −x, the weaker unit ahead and below
  const D3DXVECTOR3 weakFrom(4.5f, 3.9f, 0);
  weak->ForceSetPosition(weakFrom);
  GetGlobalTimer()->Update();
  ASSERT_TRUE(strong->PushLowerPriorityUnit(weak));
  EXPECT_NEAR(Ground(weak->GetPosition(), strong->GetPosition()), 2.02f, 1e-3f);
  EXPECT_FALSE(weak->HasTarget());
  EXPECT_EQ(weak->GetState(), UnitStateMoving);
  EXPECT_NEAR(weak->GetPauseUntil(), Now() + 0.5f, 1e-4f);
  // Sideways to the pusher's direction: as far ahead as before, on the side it stood.
  const D3DXVECTOR3 d = strong->GetDirection(), s = strong->GetPosition();
  const auto ahead = [&](const D3DXVECTOR3& p) { return d.x * (p.x - s.x) + d.y * (p.y - s.y); };
  EXPECT_NEAR(ahead(weak->GetPosition()), ahead(weakFrom), 1e-3f);
  EXPECT_LT(weak->GetPosition().y, weakFrom.y);
}

TEST_F(UnitWalkTest, APushOntoAnOccupiedSpotFailsAndThePusherResolves) {
  Load({{4, 4}, {12, 12}, {8, 4}});
  CUnit* weak = units[0];
  CUnit* blocker = units[1];
  CUnit* strong = units[2];
  strong->SetPushLowerPriority(true);
  const D3DXVECTOR3 goal(0, 4, 0);
  Frame([&] { strong->GoTo(goal); });
  weak->ForceSetPosition(D3DXVECTOR3(6.1f, 4.3f, 0));
  // Near the spot the push would give the weaker unit: 2.02 from the pusher, above its line.
  blocker->ForceSetPosition(D3DXVECTOR3(6.1f, 5.6f, 0));
  const D3DXVECTOR3 weakAt = weak->GetPosition();
  for (int i = 0; i < 10 && strong->GetState() != UnitStateResolve; ++i) Frame([&] { strong->GoTo(goal); });
  EXPECT_EQ(strong->GetState(), UnitStateResolve);
  EXPECT_EQ(weak->GetPosition(), weakAt);
  EXPECT_EQ(strong->GetResolveUnit(), weak);
}

TEST_F(UnitWalkTest, ResolveArcsSpanByTheAngleOfApproach) {
  Load({{4, 4}, {6, 4}});
  CUnit* a = units[0];
  CUnit* b = units[1];
  const struct {
    const char* what;
    D3DXVECTOR3 facing;
    float lo, hi;
  } cases[] = {{"straight at it", D3DXVECTOR3(8, 4, 0), 0.8f * kPi, 1.2f * kPi},
               {"at a right angle", D3DXVECTOR3(4, 9, 0), 0.4f, 0.6f}};
  for (const auto& c : cases) {
    for (int i = 0; i < 10; ++i) {
      a->ForceSetPosition(D3DXVECTOR3(4, 4, 0));
      a->TurnToPositionAtOnce(c.facing);
      a->BuildResolvePath(0.0f, b, 1);
      const float span = a->GetPath().GetLength() / (2.0f * 1.01f);
      EXPECT_GE(span, c.lo) << c.what;
      EXPECT_LE(span, c.hi) << c.what;
    }
  }
}

// Standing still, a unit would never get round its arc.
TEST_F(UnitWalkTest, ResolveTimeStaysFiniteWithoutSpeed) {
  Load({{4, 4}, {6, 4}});
  for (float speed : {0.0f, -2.0f, 1e-30f}) {
    units[0]->SetSpeed(speed);
    units[0]->BuildResolvePath(0.0f, units[1], 1);
    EXPECT_TRUE(std::isfinite(units[0]->GetResolveTime())) << speed;
    EXPECT_GE(units[0]->GetResolveTime(), 0.0f) << speed;
  }
}

// Once the goal is cut off, a detour ends in a rebuild that fails: at the end of a side step, when
// the resolve time of an arc round another unit runs out, or when the side step is called off. The
// goal is dropped, so the next calls try to build again (and report arrival) instead of jumping
// onto the old goal.
TEST_F(UnitWalkTest, AFailedRebuildAfterResolvingLeavesNoTarget) {
  Load({{12, 20}, {12, 8}, {12, 14}, {9, 8}});
  units[3]->SetRadius(2.5f);  // in the way of the second unit
  const struct {
    const char* when;
    float y;
  } cases[] = {{"at the end of the side step", 20}, {"when the resolve time runs out", 8}, {"when the speed is restored", 14}};
  Frame([&] {
    for (size_t k = 0; k < 3; ++k) units[k]->GoToPath(D3DXVECTOR3(2, cases[k].y, 0));
  });
  for (size_t k = 0; k < 3; ++k) ASSERT_TRUE(units[k]->HasTarget()) << k;
  // A wall of missing nodes at x = 6 cuts the goals at x = 2 off.
  for (int row = 0; row <= surface->GetNet().GetCellsY(); ++row) surface->GetNet().RemoveNode(row, 6);

  for (size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(cases[k].when);
    CUnit* u = units[k];
    const D3DXVECTOR3 target(2, cases[k].y, 0), p = u->GetPosition();
    if (k != 1) u->StartSideStepPath({p, p + D3DXVECTOR3(2, 0, 0), p + D3DXVECTOR3(4, 0, 0)});
    if (k == 2) u->RestoreSpeed();
    int frames = 0;
    for (; frames < 400 && (frames == 0 || u->GetState() == UnitStateResolve); ++frames)
      Frame([&] { u->GoToPath(target); });
    ASSERT_EQ(u->GetState(), UnitStateMoving);
    EXPECT_FALSE(u->HasTarget());
    if (k == 1) {
      EXPECT_GT(frames, 3);  // it did go round
    }
    const D3DXVECTOR3 stopped = u->GetPosition();
    EXPECT_GT(Ground(stopped, target), 5.0f);
    for (int i = 0; i < 3; ++i) Frame([&] { u->GoToPath(target); });
    EXPECT_EQ(u->GetPosition(), stopped);
    EXPECT_TRUE(u->IsOnPosition());
    EXPECT_FALSE(u->HasTarget());
  }
}

TEST_F(UnitWalkTest, UnitsPressedTogetherLoseTheirCollisionRadiusOverFourSeconds) {
  Load({{8, 8}, {9, 8}});
  CUnit* a = units[0];
  CUnit* b = units[1];
  a->SetSpeed(0);
  const D3DXVECTOR3 goal(8, 20, 0);
  float lowAt = -1;
  for (int i = 0; i < 100; ++i) {
    Frame([&] {
      a->GoToPath(goal);
      b->ForceSetPosition(D3DXVECTOR3(9, 8, 0));
    });
    a->ForceSetPosition(D3DXVECTOR3(8, 8, 0));
    if (lowAt < 0 && a->GetCollisionFactor() == 0.0f) lowAt = Now();
  }
  EXPECT_NEAR(lowAt, 4.0f, 0.2f);  // contact counts from the second frame
  EXPECT_FALSE(a->DetectCollisions());
}

// After a second below a tenth, the unit walks at half to three quarters of its speed for three
// seconds, unless a unit near it is already overridden; apart again, it gets speed and radius back.
TEST_F(UnitWalkTest, UnitsPressedTogetherForASecondBelowATenthSlowDown) {
  // Two pairs far apart. The second stands still, near but not touching (so that no detour
  // rebuilds its path and empties its near set), and its other unit is overridden.
  Load({{8, 8}, {9, 8}, {20, 20}, {23, 20}});
  CUnit* a = units[0];
  CUnit* overriddenNeighbour = units[2];
  a->SetSpeed(4);
  overriddenNeighbour->SetSpeed(0);
  units[3]->SlowDown(0.5f);
  D3DXVECTOR3 bAt(9, 8, 0);
  float lowAt = -1, slowedAt = -1, slowSpeed = 0, apartAt = -1, restoredAt = -1, factorThen = 0;
  float neighbourLowAt = -1;
  bool neighbourSlowed = false;
  for (int i = 0; i < 200; ++i) {
    Frame([&] {
      a->GoToPath(D3DXVECTOR3(2, 2, 0));
      overriddenNeighbour->GoToPath(D3DXVECTOR3(22, 22, 0));
      units[1]->ForceSetPosition(bAt);
      units[3]->ForceSetPosition(D3DXVECTOR3(23, 20, 0));
    });
    a->ForceSetPosition(D3DXVECTOR3(8, 8, 0));
    overriddenNeighbour->ForceSetPosition(D3DXVECTOR3(20, 20, 0));
    if (lowAt < 0 && a->GetCollisionFactor() < 0.1f) lowAt = Now();
    if (neighbourLowAt < 0 && overriddenNeighbour->GetCollisionFactor() < 0.1f) neighbourLowAt = Now();
    neighbourSlowed = neighbourSlowed || overriddenNeighbour->IsSpeedOverridden();
    if (slowedAt < 0 && a->IsSpeedOverridden()) slowedAt = Now(), slowSpeed = a->GetSpeed();
    if (slowedAt > 0 && restoredAt < 0 && !a->IsSpeedOverridden())
      restoredAt = Now(), factorThen = a->GetCollisionFactor();
    if (slowedAt > 0 && apartAt < 0 && Now() > slowedAt + 3.2f) {
      bAt = D3DXVECTOR3(14, 2, 0);  // pulled apart
      apartAt = Now();
    }
  }
  ASSERT_GT(lowAt, 0.0f);
  ASSERT_GT(slowedAt, 0.0f);
  EXPECT_NEAR(slowedAt - lowAt, 1.0f, 1.5f * kFrame);
  EXPECT_GE(slowSpeed, 2.0f);
  EXPECT_LE(slowSpeed, 3.0f);
  ASSERT_GT(restoredAt, 0.0f);
  EXPECT_GE(restoredAt, slowedAt + 3.0f);
  EXPECT_LE(restoredAt, apartAt + 4 * kFrame);
  EXPECT_EQ(factorThen, 1.0f);
  EXPECT_EQ(a->GetSpeed(), 4.0f);
  // Beside an overridden unit nobody slows down.
  ASSERT_GT(neighbourLowAt, 0.0f);
  EXPECT_LT(neighbourLowAt, Now() - 3.0f);
  EXPECT_FALSE(neighbourSlowed);
}

// ---- walks ----

TEST_F(UnitWalkTest, TwoUnitsCrossingBothArrive) {
  Load({{4, 12}, {12, 4}});
  CUnit* a = units[0];
  CUnit* b = units[1];
  const D3DXVECTOR3 ga(20, 12, 0), gb(12, 20, 0);
  a->SetSpeed(4);
  b->SetSpeed(4);
  const auto calls = [&] {
    if (!a->IsOnPosition()) a->GoTo(ga);
    if (!b->IsOnPosition()) b->GoTo(gb);
  };
  Frame([&] {
    a->GoTo(ga);
    b->GoTo(gb);
  });
  bool resolved = false;
  for (int i = 1; i < 600 && !(a->IsOnPosition() && b->IsOnPosition()); ++i) {
    const D3DXVECTOR3 fa = a->GetPosition(), fb = b->GetPosition();
    Frame(calls);
    EXPECT_GE(Ground(a->GetPosition(), b->GetPosition()), 1.5f) << i;
    resolved = resolved || a->GetState() == UnitStateResolve || b->GetState() == UnitStateResolve;
    if (i == 20) {
      ASSERT_EQ(a->GetState(), UnitStateMoving);
      ASSERT_EQ(b->GetState(), UnitStateMoving);
      EXPECT_NEAR(a->GetPosition().x, 4 + 20 * 4 * kFrame, 1e-3f);
      ExpectFacingAlong(a, fa, a->GetPosition());
      ExpectFacingAlong(b, fb, b->GetPosition());
    }
  }
  EXPECT_TRUE(resolved);
  EXPECT_TRUE(a->IsOnPosition());
  EXPECT_TRUE(b->IsOnPosition());
  EXPECT_EQ(a->GetPosition().x, ga.x);
  EXPECT_EQ(a->GetPosition().y, ga.y);
  EXPECT_EQ(b->GetPosition().x, gb.x);
  EXPECT_EQ(b->GetPosition().y, gb.y);
}

TEST_F(UnitWalkTest, HeadOnUnitsWithAvoidanceStepToTheSameSideOfTheirWays) {
  Load({{4, 12}, {12, 12}});
  CUnit* a = units[0];
  CUnit* b = units[1];
  for (CUnit* u : units) {
    u->SetAllowAvoidingCollisions(true);
    u->SetSpeed(2);
  }
  const D3DXVECTOR3 ga(20, 12, 0), gb(1, 12, 0);
  bool bothAvoided = false;
  for (int i = 0; i < 60 && !bothAvoided; ++i) {
    Frame([&] {
      a->GoToPath(ga);
      b->GoToPath(gb);
    });
    bothAvoided = a->GetState() == UnitStateAvoid && b->GetState() == UnitStateAvoid;
  }
  ASSERT_TRUE(bothAvoided);
  EXPECT_EQ(a->GetAvoidSide(), b->GetAvoidSide());
  for (int i = 0; i < 10; ++i) Frame([&] {
      a->GoToPath(ga);
      b->GoToPath(gb);
    });
  // Each steered off to the same hand: for opposite headings that is opposite sides of the line.
  EXPECT_LT((a->GetPosition().y - 12.0f) * (b->GetPosition().y - 12.0f), 0.0f);
  EXPECT_GE(Ground(a->GetPosition(), b->GetPosition()), 1.0f);
}

TEST_F(UnitWalkTest, AStrongerUnitWalksThroughPushingTheWeakerAside) {
  Load({{4, 12}, {14, 12}});
  CUnit* weak = units[0];
  CUnit* strong = units[1];
  strong->SetPushLowerPriority(true);
  strong->SetSpeed(3);
  weak->SetSpeed(0.5f);
  const D3DXVECTOR3 gs(2, 12.3f, 0), gw(6, 12, 0);
  const auto calls = [&] {
    if (!strong->IsOnPosition()) strong->GoTo(gs);
    if (!weak->IsOnPosition()) weak->GoTo(gw);
  };
  Frame([&] {
    strong->GoTo(gs);
    weak->GoTo(gw);
  });
  int pushes = 0;
  for (int i = 1; i < 400 && !strong->IsOnPosition(); ++i) {
    const float pausedUntil = weak->GetPauseUntil();
    Frame(calls);
    if (weak->GetPauseUntil() > pausedUntil) {
      ++pushes;
      EXPECT_NEAR(Ground(weak->GetPosition(), strong->GetPosition()), 2.02f, 1e-3f) << i;
      EXPECT_FALSE(weak->HasTarget());
    }
    EXPECT_NE(strong->GetState(), UnitStateResolve) << i;
  }
  EXPECT_GT(pushes, 0);
  EXPECT_TRUE(strong->IsOnPosition());
  EXPECT_EQ(strong->GetPosition().x, gs.x);
  EXPECT_EQ(strong->GetPosition().y, gs.y);
}

// ---- manager ----

TEST_F(UnitWalkTest, ManagerKeepsCreationOrderAndAnswersNeighbourQuestions) {
  Load({{4, 4}});
  EXPECT_EQ(manager->GetNearestUnit(units[0]), nullptr);
  ResetMainLog();
  EXPECT_EQ(manager->CreateUnit("D0", "M0", "U0"), nullptr);
  EXPECT_TRUE(WalkLogged("Error while adding unit. Unit with name \"U0\" already exist.\n"));
  EXPECT_EQ(manager->CreateUnit("Nope", "M0", "X"), nullptr);
  EXPECT_TRUE(WalkLogged("Error while adding unit. Unit dummy name \"Nope\" is incorrect\n"));
  EXPECT_EQ(manager->CreateUnit("D0", "Nope", "X"), nullptr);
  EXPECT_TRUE(WalkLogged("Error while adding unit. Unit mesh name \"Nope\" is incorrect\n"));
  CUnit* second = manager->CreateUnit("D0", "M0", "Second");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(manager->GetUnitAt(0), units[0]);
  EXPECT_EQ(manager->GetUnitAt(1), second);
  EXPECT_EQ(manager->GetUnitAt(2), nullptr);
  EXPECT_EQ(manager->GetUnitAt(-1), nullptr);
  EXPECT_GT(second->GetPriority(), units[0]->GetPriority());
  // Height makes no difference to overlapping.
  second->SetGetPositionFromSurface(false);
  second->ForceSetPosition(D3DXVECTOR3(5.5f, 4, 30));
  EXPECT_TRUE(manager->IsUnitOverlapping(second));
  EXPECT_EQ(manager->GetNearestUnit(second), units[0]);
  second->ForceSetPosition(D3DXVECTOR3(6.5f, 4, 0));
  EXPECT_FALSE(manager->IsUnitOverlapping(second));
  // A probe of a path that passes over the other unit is blocked.
  CPath& path = second->GetPath();
  ASSERT_TRUE(path.BuildLine(D3DXVECTOR3(8, 4, 0), D3DXVECTOR3(0, 4, 0)));
  EXPECT_FALSE(path.IsPathBlocked(second, manager.get(), 2.0f, 4));
  EXPECT_TRUE(path.IsPathBlocked(second, manager.get(), 8.0f, 8));
  EXPECT_TRUE(path.IsPathBlocked(second, manager.get(), -1.0f, 8));
}

}  // namespace unit_walk_test
