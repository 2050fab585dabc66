// The rule the garden maker holds its camera flights to: no object near the lens may fill more than
// a set share of the picture for more than a set part of the flight. A wall stands 300 ahead of a
// camera that looks along +x at a point 2000 away; it covers the right half of the view (y <= 0,
// the camera's right being -y) and everything above and below.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Framing.h"
#include "LightMaps.h"
#include "Meshes.h"

namespace {

using garden::CheckFraming;
using garden::LightBaker;
using garden::MeshBuilder;
using garden::NearestFill;

constexpr int kWall = 7;  // the wall's owner
const D3DXVECTOR3 kTarget(2000, 0, 0);
const float kFov = D3DXToRadian(50.0f);

D3DXMATRIX At(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

// A baker holding one box 40 thick from x = 280 to 320, y from -4000 to 0 (unless `across`), z from
// -2000 to 2000, letting `transmit` of the light through; optionally the ground as a broad slab under
// the camera's eye.
LightBaker WallScene(float x, float transmit, bool ground = false) {
  LightBaker scene(D3DXVECTOR3(0, 0, 100000));
  MeshBuilder wall;
  wall.Box(At(x, -2000, -2000), 40, 4000, 4000, 100);
  scene.AddOccluder(wall, scenepack::Identity(), transmit, false, kWall);
  if (ground) {
    MeshBuilder slab;
    slab.Box(At(0, 0, -110), 8000, 8000, 100, 100);
    scene.AddOccluder(slab, scenepack::Identity(), 0.0f, true, kWall + 1);
  }
  scene.BuildTree();
  return scene;
}

TEST(FlightFramingTest, ANearWallFillsItsHalfOfThePictureWhatLiesFarOrIsSeenThroughDoesNot) {
  const D3DXVECTOR3 eye(0, 0, 0);
  {
    const garden::NearFill fill = NearestFill(WallScene(300, 0.0f), eye, kTarget, kFov);
    EXPECT_EQ(fill.owner, kWall);
    EXPECT_FLOAT_EQ(fill.share, 0.5f);
  }
  struct Case {
    const char* what;
    float x, transmit;
    bool ground;
  } cases[] = {
      {"a wall farther than the near part of the way to the focal point", 1500, 0.0f, false},
      {"leaf cards near the lens", 300, 0.45f, false},
      {"the wall behind the eye, the ground under it", -400, 0.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const garden::NearFill fill = NearestFill(WallScene(c.x, c.transmit, c.ground), eye, kTarget, kFov);
    EXPECT_EQ(fill.owner, -1);
    EXPECT_EQ(fill.share, 0.0f);
  }
}

// A flight of 101 keys that stands before the wall for its first `crowded` keys and past it (x =
// 600, the wall behind) for the rest; the rule looks at every fifth key.
TEST(FlightFramingTest, AFlightIsRefusedWhenANearObjectCrowdsMoreThanItsShareOfTheTime) {
  const LightBaker scene = WallScene(300, 0.0f);
  struct Case {
    int crowded;
    bool refused;
  } cases[] = {{0, false}, {6, false}, {11, true}, {101, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.crowded);
    std::vector<D3DXVECTOR3> path;
    for (int key = 0; key < 101; ++key) path.push_back(key < c.crowded ? D3DXVECTOR3(0, 0, 0) : D3DXVECTOR3(600, 0, 0));
    const garden::Framing framing = CheckFraming(scene, path, kTarget, kFov);
    EXPECT_EQ(framing.keys, 21);
    EXPECT_EQ(framing.crowdedKeys, (c.crowded + 4) / 5);
    EXPECT_EQ(framing.refused, c.refused);
    if (!c.crowded) continue;
    EXPECT_EQ(framing.worst.owner, kWall);
    EXPECT_FLOAT_EQ(framing.worst.share, 0.5f);
    EXPECT_EQ(framing.worstKey, 0);
  }
}

// The rule at the edges of its bounds. A thin wall (one owner) stands square across the view at
// `x`; on that plane the rays of column c and row r meet it at y = -sx(c) x, z = sy(r) x, so a wall
// whose edges lie half way between rays is hit by a known count of them: the `columns` right-most
// columns whole and `rows` rays from the top of the column left of them. A flight of 101 keys
// stands at the eye throughout.
TEST(FlightFramingTest, TheRuleHoldsJustInsideAndRefusesJustOutsideItsBounds) {
  const int kRays = garden::kFramingColumns * garden::kFramingRows;
  const float kDistance = 2000.0f;
  struct Case {
    const char* what;
    float x;  // the wall's face
    float fovDegrees;
    int columns, rows;  // of rays the wall stands in
    int hits;           // the rays that find it near
    bool refused;
  } cases[] = {
      // A narrow view: every ray meets the plane within 0.3 % of x.
      {"the whole right half at 0.59 of the way to the focal point", 0.59f * kDistance, 5.0f, 16, 0, kRays / 2, true},
      {"the whole right half at 0.61 of the way", 0.61f * kDistance, 5.0f, 16, 0, 0, false},
      {"just under the most share a near object may fill", 300.0f, 50.0f, 4, 14, 86, false},
      {"just over it", 300.0f, 50.0f, 4, 15, 87, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const float fov = D3DXToRadian(c.fovDegrees);
    const float halfHeight = std::tan(fov * 0.5f), halfWidth = halfHeight * garden::kFramingAspect;
    // Where the rays of a column (from the left) and a row (from the top) meet the wall's plane.
    auto ColumnY = [&](float column) {
      return -(2.0f * (column + 0.5f) / garden::kFramingColumns - 1.0f) * halfWidth * c.x;
    };
    auto RowZ = [&](float row) { return (1.0f - 2.0f * (row + 0.5f) / garden::kFramingRows) * halfHeight * c.x; };
    const float edge = ColumnY(float(garden::kFramingColumns - c.columns) - 0.5f);
    LightBaker scene(D3DXVECTOR3(0, 0, 100000));
    MeshBuilder wall;
    wall.Box(At(c.x + 0.5f, edge - 4000.0f, -4000.0f), 1, 8000, 8000, 100);
    if (c.rows) {
      const float next = ColumnY(float(garden::kFramingColumns - c.columns) - 1.5f), bottom = RowZ(float(c.rows) - 0.5f);
      wall.Box(At(c.x + 0.5f, 0.5f * (edge + next), bottom), 1, next - edge, 4000, 100);
    }
    scene.AddOccluder(wall, scenepack::Identity(), 0.0f, false, kWall);
    scene.BuildTree();
    const D3DXVECTOR3 eye(0, 0, 0), target(kDistance, 0, 0);
    const garden::NearFill fill = NearestFill(scene, eye, target, fov);
    EXPECT_EQ(fill.owner, c.hits ? kWall : -1);
    EXPECT_FLOAT_EQ(fill.share, float(c.hits) / float(kRays));
    const garden::Framing framing = CheckFraming(scene, std::vector<D3DXVECTOR3>(101, eye), target, fov);
    EXPECT_EQ(framing.refused, c.refused);
  }
}

}  // namespace
