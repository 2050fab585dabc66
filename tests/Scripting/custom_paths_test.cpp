// The unit manager's custom paths: collected points, the four builders, bad input from scripts and
// the names left by failed rebuilds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "Log.h"
#include "Path.h"
#include "RegularNet.h"
#include "unit_scene_fixture.h"

namespace custom_paths_test {

// Drives a unit manager as a script would: points are added to one shared list, then a build call
// turns that list into a named path, or refuses and logs the reason. A successful build empties
// the list, while a refused one empties or keeps it depending on the check that stopped it, so
// leftover points matter from one call to the next. The fixture loads a scene and clears the log
// before each test. PathLogged searches the whole log text, so the tables of bad input clear it
// again for each row.
bool PathLogged(const std::string& text) { return GetMainLog()->GetText().find(text) != std::string::npos; }

class CustomPathTest : public UnitSceneFixture {
 protected:
  // The log is cleared last, so that a message written while the scene loads cannot satisfy a
  // later PathLogged check.
  void SetUp() override {
    UnitSceneFixture::SetUp();
    LoadScene(24, {});
    ResetMainLog();
  }
  // Appends to the manager's list without clearing it, so points kept by a refused build come
  // before the new ones.
  void Add(const std::vector<D3DXVECTOR3>& points) {
    for (const D3DXVECTOR3& p : points) manager->AddCustomPathPoint(p);
  }
  // The name must have a live path, because the found pointer is used directly; callers assert the
  // build first. The position starts at (-1, -1, -1), which no test expects, so a position that
  // was never written shows up as a mismatch.
  D3DXVECTOR3 Start(const std::string& name) {
    float at = 0.0f;
    D3DXVECTOR3 p(-1, -1, -1);
    manager->FindCustomPath(name)->GetPositionAtLength(at, &p);
    return p;
  }
};

// Only the first two points are places. The third carries numbers: x is the radius and y the
// subdivision count, so (2, 5, 0) asks for radius 2 with 5 subdivisions around the centres (0, 0)
// and (10, 0).
TEST_F(CustomPathTest, FilletRectLaysAClosedStadiumAroundTheTwoCentres) {
  Add({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(10, 0, 0), D3DXVECTOR3(2, 5, 0)});
  ASSERT_TRUE(manager->BuildCustomPath("rect", "FilletRect"));
  EXPECT_TRUE(manager->GetPathPoints().empty());
  CPath* pPath = manager->FindCustomPath("rect");
  ASSERT_NE(pPath, nullptr);
  ASSERT_EQ(pPath->GetKind(), PathKindSpline);
  const std::vector<D3DXVECTOR3>& outline = pPath->GetCurve().GetPoints();
  ASSERT_EQ(outline.size(), 24u);
  EXPECT_EQ(outline.front(), outline.back());
  // The outline starts in the middle of side one: x = (0 + 10) / 2 = 5, moved off the centre line
  // by the radius 2.
  EXPECT_EQ(outline.front(), D3DXVECTOR3(5, 2, 0));
  float lowX = 0, highX = 0;
  for (const D3DXVECTOR3& p : outline) {
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
    lowX = std::min(lowX, p.x);
    highX = std::max(highX, p.x);
    EXPECT_EQ(p.z, 0.0f);
    // Between the centres a point must lie on one of the straight sides, y = 2 or y = -2. Beyond
    // them it must lie on the half circle around the nearer centre, so (11.2, 1.6) would pass, as
    // hypot(1.2, 1.6) = 2.
    if (p.x >= 0.0f && p.x <= 10.0f) {
      EXPECT_NEAR(std::fabs(p.y), 2.0f, 1e-4f) << p.x << ", " << p.y;
    } else {
      const float centre = p.x < 0.0f ? 0.0f : 10.0f;
      EXPECT_NEAR(std::hypot(p.x - centre, p.y), 2.0f, 1e-4f) << p.x << ", " << p.y;
    }
  }
  // The true ends are at x = 12 and x = -2. The margin of 0.1 is there because the arcs are
  // sampled and need not have a point exactly at the tip.
  EXPECT_GT(highX, 11.9f);
  EXPECT_LT(lowX, -1.9f);
  // Side one runs towards the second centre, so the outline goes round clockwise seen from above.
  EXPECT_EQ(outline[1], D3DXVECTOR3(7.5f, 2, 0));
  // Close to two sides and a circle of radius 2.
  EXPECT_NEAR(manager->GetCustomPathLength("rect"), 20.0f + 4.0f * 3.1415927f, 1.5f);
}

// Each row stops at a different check or with a different bad value. The pointsLeft column fixes
// which refusals leave the list alone (unknown kind, too few points for PointsSurface, wrong count
// for FilletRect) and which empty it.
TEST_F(CustomPathTest, BadBuildsLogAndKeepOrDropThePointsAsTheirCheckSays) {
  Add({D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(5, 1, 0)});
  ASSERT_TRUE(manager->BuildCustomPath("taken", "Polyline"));
  // NaN compares false with every number, so a plain upper-bound comparison would not catch it,
  // and infinity has no integer value. Both are tried as the subdivision count, and NaN also as a
  // coordinate.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    const char* kind;
    std::vector<D3DXVECTOR3> points;
    // Matched as a substring, so some rows give only the end of the message.
    const char* logged;
    size_t pointsLeft;
  } cases[] = {
      {"", "Points", {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(2, 2, 0)},
       "Error at function UnitManager::BuildCustomPath failed to build new path, path name is empty string.\n", 0},
      {"taken", "Points", {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(2, 2, 0)},
       "Error at function UnitManager::BuildCustomPath failed to build new path, path with name taken already "
       "exist.\n",
       0},
      {"p", "Points", {}, "Error at function UnitManager::BuildCustomPath failed to build new path, no added path "
                          "points.\n",
       0},
      {"p", "points", {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(2, 2, 0)},
       "Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n", 2},
      {"p", "Points", {D3DXVECTOR3(1, 1, 0)},
       "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n", 0},
      {"p", "Polyline", {D3DXVECTOR3(1, nan, 0), D3DXVECTOR3(2, 2, 0)},
       "Error at function UnitManager::BuildCustomPathPolyline failed to build new path.\n", 0},
      {"p", "PointsSurface", {D3DXVECTOR3(1, 1, 0)},
       "Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n", 1},
      {"p", "FilletRect", {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(5, 1, 0)},
       "fillet rect path must be 3.\n", 2},
      {"p", "FilletRect", {D3DXVECTOR3(3, 3, 0), D3DXVECTOR3(3, 3, 0), D3DXVECTOR3(1, 5, 0)},
       "the two centre points are equal.\n", 0},
      {"p", "FilletRect", {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(5, 1, 0), D3DXVECTOR3(1, 1e30f, 0)},
       "subdivision count must be a number up to 10000.\n", 0},
      {"p", "FilletRect", {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(5, 1, 0), D3DXVECTOR3(1, nan, 0)},
       "subdivision count must be a number up to 10000.\n", 0},
      {"p", "FilletRect", {D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(5, 1, 0), D3DXVECTOR3(1, inf, 0)},
       "subdivision count must be a number up to 10000.\n", 0},
  };
  for (const auto& c : cases) {
    // Several rows expect the same subdivision message; without the reset an earlier row's text
    // would let a later one pass.
    ResetMainLog();
    Add(c.points);
    EXPECT_FALSE(manager->BuildCustomPath(c.name, c.kind)) << c.kind;
    EXPECT_TRUE(PathLogged(c.logged)) << c.kind << ": " << GetMainLog()->GetText();
    EXPECT_EQ(manager->GetPathPoints().size(), c.pointsLeft) << c.kind;
    // A refused build must not register its name either, or the next row using "p" would fail as
    // already existing instead of reaching its own check.
    EXPECT_EQ(manager->FindCustomPath("p"), nullptr) << c.kind;
    // An empty name drops the points that stayed.
    manager->BuildCustomPath("", "Points");
  }
  // Only "taken" from the start of the test is left.
  EXPECT_EQ(manager->GetCustomPaths().size(), 1u);
  // A count below 5 is raised to 5; a negative one too.
  Add({D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(5, 1, 0), D3DXVECTOR3(1, -1e30f, 0)});
  // The bound is one-sided: 1e30 is refused above, while -1e30 is raised to 5 and gives the same
  // 24 points as an explicit 5.
  ASSERT_TRUE(manager->BuildCustomPath("low", "FilletRect"));
  EXPECT_EQ(manager->FindCustomPath("low")->GetCurve().GetPoints().size(), 24u);
}

TEST_F(CustomPathTest, AKindInTheWrongCaseKeepsThePointsForTheNextBuild) {
  Add({D3DXVECTOR3(2, 2, 0), D3DXVECTOR3(6, 2, 0), D3DXVECTOR3(12, 2, 0)});
  EXPECT_FALSE(manager->BuildCustomPath("way", "points"));
  EXPECT_TRUE(PathLogged("bad path type"));
  // No points are added before this call, so it can only succeed with the three that the refused
  // build kept. Their length is 12 - 2 = 10.
  ASSERT_TRUE(manager->BuildCustomPath("way", "Points"));
  EXPECT_NEAR(manager->GetCustomPathLength("way"), 10.0f, 1e-4f);
  EXPECT_EQ(Start("way"), D3DXVECTOR3(2, 2, 0));
  // Reversed points walk the other way.
  Add({D3DXVECTOR3(2, 2, 0), D3DXVECTOR3(6, 2, 0), D3DXVECTOR3(12, 2, 0)});
  manager->ReversePathPoints();
  ASSERT_TRUE(manager->BuildCustomPath("back", "Points"));
  EXPECT_EQ(Start("back"), D3DXVECTOR3(12, 2, 0));
  manager->SetPathLoop("back", true);
  EXPECT_TRUE(manager->FindCustomPath("back")->IsLoop());
  // An unknown name must be harmless here. The log is cleared afterwards so that the next check
  // sees only what the length query writes.
  manager->SetPathLoop("none", true);
  ResetMainLog();
  EXPECT_EQ(manager->GetCustomPathLength("none"), 0.0f);
  EXPECT_TRUE(PathLogged("Error at function UnitManager::GetCustomPathLength no path with name none\n"));
  manager->DeleteCustomPaths();
  EXPECT_TRUE(manager->GetCustomPaths().empty());
}

TEST_F(CustomPathTest, PointsSurfaceFollowsTheGridAndClosesOnARepeatedFirstPoint) {
  const struct {
    std::vector<D3DXVECTOR3> points;
    bool closed;
  } cases[] = {
      {{D3DXVECTOR3(2.2f, 2.2f, 0), D3DXVECTOR3(10.2f, 2.2f, 0), D3DXVECTOR3(10.2f, 10.2f, 0),
        D3DXVECTOR3(2.2f, 2.2f, 0)},
       true},
      {{D3DXVECTOR3(2.2f, 2.2f, 0), D3DXVECTOR3(10.2f, 2.2f, 0), D3DXVECTOR3(10.2f, 10.2f, 0)}, false},
  };
  for (const auto& c : cases) {
    Add(c.points);
    ASSERT_TRUE(manager->BuildCustomPath("grid", "PointsSurface"));
    CPath* pPath = manager->FindCustomPath("grid");
    ASSERT_NE(pPath, nullptr);
    ASSERT_EQ(pPath->GetKind(), PathKindSpline);
    const std::vector<D3DXVECTOR3>& route = pPath->GetCurve().GetPoints();
    ASSERT_GE(route.size(), 3u);
    for (const D3DXVECTOR3& p : route) {
      // Node positions: whole grid coordinates on the ground.
      EXPECT_EQ(p.x, std::round(p.x));
      EXPECT_EQ(p.y, std::round(p.y));
      EXPECT_NEAR(p.z, 0.0f, 1e-5f);
    }
    // The route closes only when the last point given repeats the first, which is the sole
    // difference between the two rows.
    EXPECT_EQ(route.back() == route.front(), c.closed);
    // The grid node nearest to the middle point (10.2, 2.2); finding it shows that the route goes
    // through the corner instead of cutting across.
    const D3DXVECTOR3 turn(10, 2, 0);
    EXPECT_NE(std::find(route.begin(), route.end(), turn), route.end());
    // The route may start at the nearest node (2, 2), 0.28 away, or one step towards the target,
    // such as (3, 3) at 1.13. A step backwards to (1, 2) is 1.22 away and fails.
    EXPECT_LE(std::hypot(route.front().x - 2.2f, route.front().y - 2.2f), 1.2f);
    // Frees the name "grid", which the next row builds again.
    manager->DeleteCustomPaths();
  }
}

TEST_F(CustomPathTest, AFailedRebuildLeavesTheNameWithoutAPath) {
  Add({D3DXVECTOR3(2, 2, 0), D3DXVECTOR3(6, 2, 0)});
  ASSERT_TRUE(manager->BuildCustomPath("a", "Polyline"));
  Add({D3DXVECTOR3(4, 4, 0), D3DXVECTOR3(6, 6, 0)});
  ASSERT_TRUE(manager->BuildCustomPath("b", "Polyline"));
  // "a": the path builder refuses one point; "b": the start of a leg lies on its destination node.
  const NetNode* pNode = surface->GetNearestNode(3, 3);
  ASSERT_NE(pNode, nullptr);
  const struct {
    const char* name;
    const char* kind;
    std::vector<D3DXVECTOR3> points;
    const char* logged;
  } cases[] = {
      {"a", "Points", {D3DXVECTOR3(1, 1, 0)}, "UnitManager::BuildCustomPathPoints failed to build new path"},
      {"b", "PointsSurface", {pNode->GetPosition(), pNode->GetPosition()},
       "UnitManager::BuildCustomPathPointsSurface failed to build one of paths"},
  };
  for (const auto& c : cases) {
    ResetMainLog();
    Add(c.points);
    EXPECT_FALSE(manager->RebuildCustomPath(c.name, c.kind));
    EXPECT_TRUE(PathLogged(c.logged)) << c.name;
    EXPECT_TRUE(manager->GetPathPoints().empty()) << c.name;
    // The old path is not kept as a fallback: after a failed rebuild the lookup gives null and the
    // length is 0, although the name is still registered.
    EXPECT_EQ(manager->FindCustomPath(c.name), nullptr) << c.name;
    EXPECT_EQ(manager->GetCustomPathLength(c.name), 0.0f);
    // The name stays taken for a new build, and the readers skip it.
    Add({D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(3, 1, 0)});
    // Refusing a taken name also drops the two points just added, so the next row starts with an
    // empty list.
    EXPECT_FALSE(manager->BuildCustomPath(c.name, "Polyline"));
    EXPECT_TRUE(PathLogged("already exist")) << c.name;
  }
  // The manager's drawing skips the names without a path and draws the live one.
  Add({D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(3, 1, 0)});
  ASSERT_TRUE(manager->BuildCustomPath("c", "Polyline"));
  manager->SetOutputDebugInfo(true);
  // Unlike the unknown name "none" in the earlier test, "a" is registered but has no path behind
  // it, and setting its loop flag must cope with that.
  manager->SetPathLoop("a", true);
  GetDebugInfo()->NewFrame();
  manager->Update();
  EXPECT_GT(GetDebugInfo()->GetWorldLines().GetVertexCount(), 0u);
  // A rebuild makes the name whole again; a live path is rebuilt in place.
  Add({D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(3, 1, 0)});
  ASSERT_TRUE(manager->RebuildCustomPath("a", "Polyline"));
  EXPECT_NEAR(manager->GetCustomPathLength("a"), 2.0f, 1e-5f);
  CPath* pLive = manager->FindCustomPath("c");
  Add({D3DXVECTOR3(1, 1, 0), D3DXVECTOR3(1, 5, 0)});
  ASSERT_TRUE(manager->RebuildCustomPath("c", "Polyline"));
  // The same object is refilled, so a pointer obtained before a successful rebuild stays usable.
  // The new length, 5 - 1 = 4, shows that its contents were replaced.
  EXPECT_EQ(manager->FindCustomPath("c"), pLive);
  EXPECT_NEAR(manager->GetCustomPathLength("c"), 4.0f, 1e-5f);
}

// A script cannot grow the collected points or the named paths without end: past the bounds the
// point is dropped (logged once) and a new name is refused (logged); an existing name rebuilds.
TEST_F(CustomPathTest, PointsAndPathsAreBounded) {
  for (size_t i = 0; i < UnitManager::kMaxPathPoints + 10; ++i) manager->AddCustomPathPoint(D3DXVECTOR3(float(i), 0, 0));
  EXPECT_EQ(manager->GetPathPoints().size(), UnitManager::kMaxPathPoints);
  const std::string dropped = "Error at function UnitManager::AddCustomPathPoint more than 16384 path points, the rest "
                              "are dropped.\n";
  const std::string log = GetMainLog()->GetText();
  EXPECT_NE(log.find(dropped), std::string::npos) << log;
  // The first and last occurrence coincide, so ten dropped points produced one message.
  EXPECT_EQ(log.find(dropped), log.rfind(dropped));
  EXPECT_FALSE(manager->BuildCustomPath("", "Polyline"));  // drops the points
  for (size_t i = 0; i < UnitManager::kMaxCustomPaths; ++i) {
    // Every build needs its own points, since a successful one empties the list.
    Add({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0)});
    ASSERT_TRUE(manager->BuildCustomPath("P" + std::to_string(i), "Polyline"));
  }
  Add({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0)});
  EXPECT_FALSE(manager->BuildCustomPath("OneTooMany", "Polyline"));
  EXPECT_TRUE(PathLogged("Error at function UnitManager::BuildCustomPath failed to build new path, there are 256 paths "
                         "already.\n"));
  // Refusal at the path bound empties the list too, so the rebuild below sees only its own two
  // points.
  EXPECT_TRUE(manager->GetPathPoints().empty());
  EXPECT_EQ(manager->GetCustomPaths().size(), UnitManager::kMaxCustomPaths);
  Add({D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(2, 0, 0)});
  // "P1" had length 1 from the loop. Rebuilding needs no new entry, so it works with the table
  // full, and length 2 proves the change.
  EXPECT_TRUE(manager->RebuildCustomPath("P1", "Polyline"));
  EXPECT_FLOAT_EQ(manager->FindCustomPath("P1")->GetLength(), 2.0f);
}

// Units are bounded as the paths are: past the bound a new unit is refused with the reason logged.
TEST_F(CustomPathTest, UnitsAreBounded) {
  LoadScene(8, {{4.0f, 4.0f}});
  // All kMaxUnits calls must succeed, which also requires that the loaded scene has used up none
  // of the bound. The names are distinct, so the refusal that follows comes from the count.
  for (int i = 0; i < UnitManager::kMaxUnits; ++i) ASSERT_NE(manager->CreateUnit("D0", "M0", "U" + std::to_string(i)), nullptr);
  EXPECT_EQ(manager->CreateUnit("D0", "M0", "OneTooMany"), nullptr);
  EXPECT_TRUE(PathLogged("Error while adding unit. There are 2048 units already, \"OneTooMany\" is not added.\n"));
  EXPECT_EQ(manager->GetUnitCount(), UnitManager::kMaxUnits);
}

}  // namespace custom_paths_test
