// The rule the garden maker holds its camera flights to: no object near the lens may fill more than
// a set share of the picture for more than a set part of the flight. A wall stands 300 ahead of a
// camera that looks along +x at a point 2000 away; it covers the right half of the view (y <= 0,
// the camera's right being -y) and everything above and below.
#include <gtest/gtest.h>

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

}  // namespace
