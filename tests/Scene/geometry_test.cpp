/*
 * Checks the scene's geometry helpers against answers worked out by hand: ray, segment, plane,
 * frustum and sphere tests, conversion between directions and angles, and the parsing of vertex
 * format codes. The tests share only the constant box from kMin to kMax, so their order does not
 * matter. The larger groups are tables run through one loop, which streams the row's label or
 * input into the failure text. Many cases sit right on a limit and pin which side of it counts as
 * a hit.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "Geometry.h"

namespace {

const D3DXVECTOR3 kMin(-1, -1, -1), kMax(1, 1, 1);

// Directions need not have unit length. The diagonal ray enters all three slabs at t = 4 (-5 + 4 =
// -1) and leaves them at t = 6, so the intervals overlap and it hits. The ray that passes beside
// keeps y = 3, outside -1..1 for every t.
TEST(Geometry, RayBoxCases) {
  struct Case {
    const char* what;
    D3DXVECTOR3 origin, dir;
    bool hit;
  } cases[] = {
      {"starts inside", {0, 0, 0}, {1, 0, 0}, true},
      {"points at the box", {-5, 0, 0}, {1, 0, 0}, true},
      {"points away from a box behind it", {-5, 0, 0}, {-1, 0, 0}, false},
      {"passes beside", {-5, 3, 0}, {1, 0, 0}, false},
      {"diagonal through a corner region", {-5, -5, -5}, {1, 1, 1}, true},
      // Within 0.00001 of parallel to X: the X slab becomes the inside test.
      {"parallel to X outside", {-5, 0, 0}, {0.000009f, 1, 0}, false},
      {"parallel to X inside", {0.5f, -5, 0}, {0.000009f, 1, 0}, true},
      {"parallel to Z above", {0, 0, 5}, {0, 0, 0.000001f}, false},
      {"parallel to Z inside, moving away along Y", {0, 0.5f, 0}, {0, 1, 0}, true},
      {"box entirely behind along Z", {0, 0, 5}, {0, 0, 1}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(IntersectRayAabb(kMin, kMax, c.origin, c.dir), c.hit) << c.what;
}

TEST(Geometry, PlaneAndSegmentCases) {
  const D3DXPLANE ground(0, 0, 1, 0);  // z = 0, inside above
  const D3DXVECTOR3 below(0, 0, -2), over(0, 0, 2), on(3, 4, 0);
  EXPECT_EQ(PlaneSide(&ground, &below), -1);
  EXPECT_EQ(PlaneSide(&ground, &over), 1);
  EXPECT_EQ(PlaneSide(&ground, &on), 0);
  // The plane is not normalised first: 1 + 2 + 3 + 4 = 10.
  EXPECT_FLOAT_EQ(PlaneDotCoord(D3DXPLANE(1, 2, 3, 4), D3DXVECTOR3(1, 1, 1)), 10.0f);

  // Starts away from the expected points, so the first comparison fails if the call returns true
  // without writing.
  D3DXVECTOR3 out(9, 9, 9);
  const D3DXVECTOR3 a(0, 0, 0), b(0, 0, -2), above(0, 0, 2), far(0, 0, 4);
  // t = 0 and t = 1 are accepted.
  ASSERT_TRUE(SegmentPlaneIntersection(&a, &b, &ground, &out));
  EXPECT_EQ(out, a);
  ASSERT_TRUE(SegmentPlaneIntersection(&above, &a, &ground, &out));
  EXPECT_EQ(out, a);
  // From z = 2 to z = -2 the crossing lies at t = 0.5.
  ASSERT_TRUE(SegmentPlaneIntersection(&above, &b, &ground, &out));
  EXPECT_EQ(out, D3DXVECTOR3(0, 0, 0));
  EXPECT_FALSE(SegmentPlaneIntersection(&above, &far, &ground, &out));  // t outside [0, 1]
  // Parallel within 1.1920929e-7 is refused; just above that it meets.
  const D3DXVECTOR3 p0(0, 0, 1), p1(1, 0, 1 - 1.0e-7f), p2(1, 0, 1 - 1.0e-6f), p3(1000000, 0, -1);
  EXPECT_FALSE(SegmentPlaneIntersection(&p0, &p1, &ground, &out));
  EXPECT_FALSE(SegmentPlaneIntersection(&p0, &p2, &ground, &out));  // meets far beyond b
  // A very shallow slope is accepted when the segment is long enough: z falls from 1 to -1, so t =
  // 0.5 and they meet at x = 500000.
  EXPECT_TRUE(SegmentPlaneIntersection(&p0, &p3, &ground, &out));

  // The limit 0.00001 itself is excluded, and it applies to the magnitude: a plain "less than"
  // would accept the negative value.
  EXPECT_TRUE(IsNearZero(0.0000099f));
  EXPECT_FALSE(IsNearZero(-0.00001f));
}

TEST(Geometry, FrustumPlanesFromAProjectionHoldPointsOnTheirFaces) {
  D3DXMATRIX projection;
  // A 90-degree view of aspect 1 makes the half width equal to the depth, so at z = 10 the side
  // planes stand at x = -10 and 10, y = -10 and 10. With no view matrix multiplied in, the planes
  // are in view space.
  D3DXMatrixPerspectiveFovLH(&projection, 1.5707964f, 1.0f, 1.0f, 100.0f);
  D3DXPLANE planes[6];
  ExtractFrustumPlanes(planes, projection);
  EXPECT_TRUE(PointInsideFrustum(planes, D3DXVECTOR3(0, 0, 50)));
  EXPECT_FALSE(PointInsideFrustum(planes, D3DXVECTOR3(0, 0, 0.5f)));   // before near
  EXPECT_FALSE(PointInsideFrustum(planes, D3DXVECTOR3(0, 0, 101)));    // past far
  EXPECT_FALSE(PointInsideFrustum(planes, D3DXVECTOR3(-11, 0, 10)));   // left of a 90-degree view
  // Exactly on the left and top planes (value 0) counts as inside.
  EXPECT_TRUE(PointInsideFrustum(planes, D3DXVECTOR3(-10, 0, 10)));
  // This also pins the order of the array: at this point the left plane gives 0, while the right
  // and top planes do not.
  EXPECT_EQ(PlaneDotCoord(planes[0], D3DXVECTOR3(-10, 0, 10)), 0.0f);
  EXPECT_TRUE(PointInsideFrustum(planes, D3DXVECTOR3(0, 10, 10)));
  EXPECT_EQ(PlaneDotCoord(planes[2], D3DXVECTOR3(0, 10, 10)), 0.0f);
}

TEST(Geometry, SphereBoxCases) {
  EXPECT_TRUE(SphereIntersectsBox(kMin, kMax, 0.1f, D3DXVECTOR3(0, 0, 0)));
  EXPECT_TRUE(SphereIntersectsBox(kMin, kMax, 1.0f, D3DXVECTOR3(2, 0, 0)));    // touches a face
  // The nearest point of the box is (1, 1, 0). Each axis alone is only 1 away, so a test per axis
  // would accept radius 1.4; the true distance of about 1.414 refuses it.
  EXPECT_FALSE(SphereIntersectsBox(kMin, kMax, 1.4f, D3DXVECTOR3(2, 2, 0)));   // corner at sqrt 2
  EXPECT_TRUE(SphereIntersectsBox(kMin, kMax, 1.5f, D3DXVECTOR3(2, 2, 0)));
  // The box scaled by 10 and moved: the sphere is taken into its space.
  D3DXMATRIX scale, move, world;
  D3DXMatrixScaling(&scale, 10, 10, 10);
  D3DXMatrixTranslation(&move, 100, 0, 0);
  // Scale first, then move: the world box spans x from 90 to 110. The other order would scale the
  // move to 1000.
  D3DXMatrixMultiply(&world, &scale, &move);
  // The centre is 4 from the face at 110, so radius 5 reaches it and 3 does not. In box space that
  // is a distance of 0.4 against 0.5 and 0.3.
  EXPECT_TRUE(SphereIntersectsLocalBox(kMin, kMax, 5.0f, world, D3DXVECTOR3(114, 0, 0)));
  EXPECT_FALSE(SphereIntersectsLocalBox(kMin, kMax, 3.0f, world, D3DXVECTOR3(114, 0, 0)));
}

TEST(Geometry, DirectionsAndAngles) {
  struct Case {
    D3DXVECTOR3 d;
    float yaw, pitch;
  } cases[] = {
      {{1, 0, 0}, 0.0f, 0.0f},
      {{0, 1, 0}, 1.5707964f, 0.0f},
      {{-1, 0, 0}, 3.1415927f, 0.0f},
      {{0, -1, 0}, -1.5707964f, 0.0f},
      {{0, 0, 1}, 0.0f, -1.5707964f},  // yaw NaN becomes 0
      {{0, 0, 0}, 0.0f, 0.0f},         // both NaN become 0
  };
  for (const Case& c : cases) {
    // 7 is no expected result, so an output left unwritten fails, even in the rows that expect 0.
    float yaw = 7, pitch = 7;
    DirectionToAngles(c.d, &yaw, &pitch);
    EXPECT_NEAR(yaw, c.yaw, 1e-6) << c.d.x << " " << c.d.y << " " << c.d.z;
    EXPECT_NEAR(pitch, c.pitch, 1e-6) << c.d.x << " " << c.d.y << " " << c.d.z;
    // Only level directions make the round trip; the zero vector has no direction to recover.
    if (D3DXVec3Length(&c.d) > 0 && c.d.z == 0) {
      D3DXVECTOR3 back;
      AnglesToDirection(&back, yaw, pitch);
      EXPECT_NEAR(back.x, c.d.x, 1e-6);
      EXPECT_NEAR(back.y, c.d.y, 1e-6);
    }
  }
  float pitchOnly = 5;
  // Yaw may be null when only the pitch is wanted. Pitch is positive downwards: z = -0.8 gives
  // +asin(0.8).
  DirectionToAngles(D3DXVECTOR3(0.6f, 0, -0.8f), nullptr, &pitchOnly);
  EXPECT_NEAR(pitchOnly, std::asin(0.8f), 1e-6);

  // The shorter arc across +-pi.
  EXPECT_NEAR(LerpAngle(3.0f, -3.0f, 0.5f), 3.0f + (6.2831855f - 6.0f) * 0.5f, 1e-6);
  // The result runs on from the first angle and is not wrapped: half of the 0.283 gap gives about
  // -3.1416 here, but +3.1416 in the opposite direction.
  EXPECT_NEAR(LerpAngle(-3.0f, 3.0f, 0.5f), -3.0f - (6.2831855f - 6.0f) * 0.5f, 1e-6);
  EXPECT_FLOAT_EQ(LerpAngle(0.0f, 1.0f, 0.25f), 0.25f);
  D3DXVECTOR3 half;
  // Both inputs are brought to unit length before blending. Blending them as given would yield (1,
  // 2.5), which leans towards the longer one.
  LerpDirection(&half, D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 5, 0), 0.5f);
  EXPECT_NEAR(half.x, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(half.y, std::sqrt(0.5f), 1e-6);

  D3DXVECTOR3 v(3, 4, 0);
  NormalizeInPlace(v);
  EXPECT_NEAR(v.x, 0.6f, 1e-6);
  EXPECT_NEAR(v.y, 0.8f, 1e-6);
}

TEST(Geometry, FvfLayouts) {
  struct Case {
    DWORD fvf;
    bool normal, diffuse;
    // Offsets are in bytes and add up the fields in front: 12 for the position, 12 for a normal, 4
    // for each colour. So 0x252 has its coordinates at 12 + 12 + 4 = 28. diffuseOffset is filled
    // in even when hasDiffuse is false.
    int diffuseOffset, texCount, texOffset;
  } cases[] = {
      {0x12, true, false, 24, 0, 24},
      {0x112, true, false, 24, 1, 24},
      {0x212, true, false, 24, 2, 24},
      {0x252, true, true, 24, 2, 28},
      {0x152, true, true, 24, 1, 28},
      {0x52, true, false, 24, 0, 24},   // a colour but no texture coordinates: not reported
      {0x1D2, true, true, 24, 1, 32},   // diffuse and specular before the coordinates
      {0x102, false, false, 12, 1, 12},
  };
  for (const Case& c : cases) {
    FvfLayout layout = ParseFvfLayout(c.fvf);
    EXPECT_EQ(layout.hasNormal, c.normal) << std::hex << c.fvf;
    // The offset is 12 even for 0x102, which has no normal, so callers must look at hasNormal
    // first.
    EXPECT_EQ(layout.normalOffset, 12) << std::hex << c.fvf;
    EXPECT_EQ(layout.hasDiffuse, c.diffuse) << std::hex << c.fvf;
    EXPECT_EQ(layout.diffuseOffset, c.diffuseOffset) << std::hex << c.fvf;
    EXPECT_EQ(layout.texCoordCount, c.texCount) << std::hex << c.fvf;
    EXPECT_EQ(layout.texCoordOffset, c.texOffset) << std::hex << c.fvf;
  }
}

}  // namespace
