/*
 * Checks the D3DX matrix, vector, plane, quaternion and colour functions against results worked
 * out by hand, or against a second route to the same result, such as a quaternion turned back into
 * a matrix. Two helpers compare element by element with an absolute tolerance where sines, cosines
 * or divisions round; exact comparison is used elsewhere. The expected numbers fix the
 * conventions: vectors are rows, the left factor of a product acts first, and translation sits in
 * the fourth row. The tests share only two constants and the helpers, so they can run in any
 * order.
 */
#include <d3dx9math.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// As a float this isn't exactly a right angle, so its cosine comes out as a tiny number rather
// than 0. That is why rotations are compared with a tolerance.
constexpr float kHalfPi = D3DX_PI / 2.0f;
// A quaternion holds the sine and cosine of half the angle, so a 90 degree turn has this value in
// both its axis part and w.
constexpr float kS = 0.70710677f;  // sin 45 degrees

// Elements are named from 1 in messages, as in the matrix members _11 to _44. The tolerance is
// absolute, so callers that chain several operations pass a larger one.
void ExpectMatrixNear(const D3DXMATRIX& expected, const D3DXMATRIX& actual, const std::string& what,
                      float tolerance = 2e-6f) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tolerance) << what << " at _" << r + 1 << c + 1;
}

// Takes plain float pointers, to which the vector, plane and quaternion types convert. Nothing
// checks n against the type: 3 for a D3DXVECTOR3, 4 for a quaternion.
void ExpectFloatsNear(const FLOAT* expected, const FLOAT* actual, int n, const std::string& what,
                      float tolerance = 2e-6f) {
  for (int i = 0; i < n; ++i) EXPECT_NEAR(expected[i], actual[i], tolerance) << what << " element " << i;
}

}  // namespace

TEST(D3DXMath, MatrixBuildersMatchHandComputedValues) {
  struct Case {
    const char* name;
    // The lambdas capture nothing and so convert to a plain function pointer. Each dereferences
    // the pointer the D3DX function returns and copies the matrix out before its local goes away,
    // so the returned pointer is tested along with the values.
    D3DXMATRIX (*build)();
    // Written row by row. For PerspectiveFovLH(90, 2, 1, 101) the y scale is cot 45 = 1 and the x
    // scale 1 / 2. Depth uses 101 / (101 - 1) = 1.01 and -1 * 1.01, and the 1 in the third row
    // copies z into w; the right-handed form has -1 there.
    D3DXMATRIX expected;
  } cases[] = {
      {"RotationX(90)", [] { D3DXMATRIX m; return *D3DXMatrixRotationX(&m, kHalfPi); },
       D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1)},
      {"RotationY(90)", [] { D3DXMATRIX m; return *D3DXMatrixRotationY(&m, kHalfPi); },
       D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1)},
      {"RotationZ(90)", [] { D3DXMATRIX m; return *D3DXMatrixRotationZ(&m, kHalfPi); },
       D3DXMATRIX(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
      {"RotationAxis(z*2, 90)",
       [] { D3DXMATRIX m; D3DXVECTOR3 a(0, 0, 2); return *D3DXMatrixRotationAxis(&m, &a, kHalfPi); },
       D3DXMATRIX(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
      {"YawPitchRoll(90, 0, 0) is yaw about y",
       [] { D3DXMATRIX m; return *D3DXMatrixRotationYawPitchRoll(&m, kHalfPi, 0, 0); },
       D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1)},
      // Roll, then pitch, then yaw; the rows are the images of the axes.
      {"YawPitchRoll(90, 90, 90)",
       [] { D3DXMATRIX m; return *D3DXMatrixRotationYawPitchRoll(&m, kHalfPi, kHalfPi, kHalfPi); },
       D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1)},
      {"Translation", [] { D3DXMATRIX m; return *D3DXMatrixTranslation(&m, 1, 2, 3); },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1)},
      {"Scaling", [] { D3DXMATRIX m; return *D3DXMatrixScaling(&m, 2, 3, 4); },
       D3DXMATRIX(2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 0, 0, 0, 1)},
      {"Multiply applies the left matrix first",
       [] {
         // The order shows in the last row: the origin moves to (1, 0, 0) and is then scaled to
         // (2, 0, 0). The other order would leave a 1 there.
         D3DXMATRIX t, s, m;
         D3DXMatrixTranslation(&t, 1, 0, 0);
         D3DXMatrixScaling(&s, 2, 2, 2);
         return *D3DXMatrixMultiply(&m, &t, &s);
       },
       D3DXMATRIX(2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 2, 0, 0, 1)},
      {"Transpose",
       [] {
         D3DXMATRIX m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
         // Input and output are the same matrix, so the function mustn't overwrite elements it has
         // yet to read.
         return *D3DXMatrixTranspose(&m, &m);
       },
       D3DXMATRIX(1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16)},
      {"PerspectiveFovLH(90, 2, 1, 101)",
       [] { D3DXMATRIX m; return *D3DXMatrixPerspectiveFovLH(&m, kHalfPi, 2.0f, 1.0f, 101.0f); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1.01f, 1, 0, 0, -1.01f, 0)},
      {"PerspectiveFovRH(90, 2, 1, 101)",
       [] { D3DXMATRIX m; return *D3DXMatrixPerspectiveFovRH(&m, kHalfPi, 2.0f, 1.0f, 101.0f); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1.01f, -1, 0, 0, -1.01f, 0)},
      {"PerspectiveLH(2, 1, 1, 3)", [] { D3DXMATRIX m; return *D3DXMatrixPerspectiveLH(&m, 2, 1, 1, 3); },
       D3DXMATRIX(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1.5f, 1, 0, 0, -1.5f, 0)},
      {"PerspectiveOffCenterLH(-1, 3, -2, 2, 1, 2)",
       [] { D3DXMATRIX m; return *D3DXMatrixPerspectiveOffCenterLH(&m, -1, 3, -2, 2, 1, 2); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 0.5f, 0, 0, -0.5f, 0, 2, 1, 0, 0, -2, 0)},
      {"OrthoLH(4, 2, 1, 5)", [] { D3DXMATRIX m; return *D3DXMatrixOrthoLH(&m, 4, 2, 1, 5); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.25f, 0, 0, 0, -0.25f, 1)},
      {"OrthoRH(4, 2, 1, 5)", [] { D3DXMATRIX m; return *D3DXMatrixOrthoRH(&m, 4, 2, 1, 5); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, -0.25f, 0, 0, 0, -0.25f, 1)},
      {"OrthoOffCenterLH(0, 4, 0, 2, 0, 10)",
       [] { D3DXMATRIX m; return *D3DXMatrixOrthoOffCenterLH(&m, 0, 4, 0, 2, 0, 10); },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.1f, 0, -1, -1, 0, 1)},
      {"LookAtLH from -z",
       [] {
         D3DXMATRIX m;
         // The target is 5 units ahead of the eye, and left-handed view space looks along +z, so
         // the origin lands at z = 5.
         D3DXVECTOR3 eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
         return *D3DXMatrixLookAtLH(&m, &eye, &at, &up);
       },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 5, 1)},
      {"LookAtLH from +x",
       [] {
         D3DXMATRIX m;
         // The view direction is -x, and up x forward gives +z as the right-hand axis. These axes
         // stand in the columns: z, y and -x. World +x therefore maps to -z, which is the first
         // row.
         D3DXVECTOR3 eye(5, 0, 0), at(0, 0, 0), up(0, 1, 0);
         return *D3DXMatrixLookAtLH(&m, &eye, &at, &up);
       },
       D3DXMATRIX(0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 5, 1)},
      {"LookAtRH from +z",
       [] {
         D3DXMATRIX m;
         // Right-handed view space looks along -z, so the target 5 units ahead ends at z = -5.
         D3DXVECTOR3 eye(0, 0, 5), at(0, 0, 0), up(0, 1, 0);
         return *D3DXMatrixLookAtRH(&m, &eye, &at, &up);
       },
       D3DXMATRIX(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -5, 1)},
      {"Reflect about y = 1 (plane not normalised)",
       [] {
         D3DXMATRIX m;
         // 2y - 2 = 0 is the plane y = 1. Once normalised, the mirror image is y' = 2 - y, so y =
         // 0 goes to 2; using the raw plane would give wrong factors.
         D3DXPLANE p(0, 2, 0, -2);
         return *D3DXMatrixReflect(&m, &p);
       },
       D3DXMATRIX(1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 0, 2, 0, 1)},
      {"Inverse of scale and translation",
       [] {
         D3DXMATRIX m(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1);
         // Works in place and accepts null when the determinant isn't wanted. The translation (1,
         // 2, 3) is negated and divided by the scales 2, 4 and 8: -0.5, -0.5, -0.375.
         return *D3DXMatrixInverse(&m, nullptr, &m);
       },
       D3DXMATRIX(0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 0.125f, 0, -0.5f, -0.5f, -0.375f, 1)},
      {"RotationQuaternion of x then y",
       [] {
         D3DXMATRIX m;
         // This is the product that the quaternion test below gets for 90 degrees about x, then
         // about y. The y axis goes to z and then to x, which is the second row.
         D3DXQUATERNION q(0.5f, 0.5f, -0.5f, 0.5f);
         return *D3DXMatrixRotationQuaternion(&m, &q);
       },
       D3DXMATRIX(0, 0, -1, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 0, 1)},
      {"Transformation: rotation about a centre, then translation",
       [] {
         D3DXMATRIX m;
         // Follow the origin: minus the centre it is (-1, 0, 0), turned 90 degrees about z (0, -1,
         // 0), plus the centre (1, -1, 0), and moved (1, -1, 3). That is the last row.
         D3DXVECTOR3 centre(1, 0, 0), move(0, 0, 3);
         D3DXQUATERNION q(0, 0, kS, kS);
         return *D3DXMatrixTransformation(&m, nullptr, nullptr, nullptr, &centre, &q, &move);
       },
       D3DXMATRIX(0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1, 0, 1, -1, 3, 1)},
      {"Transformation: scaling only",
       [] {
         D3DXMATRIX m;
         D3DXVECTOR3 s(1, 2, 3);
         // A null pointer leaves its part out: here the scaling centre and rotation, the rotation
         // centre, the rotation and the translation.
         return *D3DXMatrixTransformation(&m, nullptr, nullptr, &s, nullptr, nullptr, nullptr);
       },
       D3DXMATRIX(1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1)},
  };
  for (const auto& c : cases) ExpectMatrixNear(c.expected, c.build(), c.name);
}

TEST(D3DXMath, InverseGivesDeterminantAndRefusesSingularMatrices) {
  D3DXMATRIX m(2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 8, 0, 1, 2, 3, 1), inv, product;
  FLOAT det = 0;
  ASSERT_EQ(D3DXMatrixInverse(&inv, &det, &m), &inv);
  // The matrix is triangular, so the determinant is the product of the diagonal: 2 * 4 * 8 * 1.
  EXPECT_FLOAT_EQ(det, 64.0f);
  EXPECT_FLOAT_EQ(D3DXMatrixDeterminant(&m), 64.0f);

  // A general matrix times its inverse is the identity.
  D3DXMATRIX g(1, 2, 0, 1, 0, 1, 3, 0, 2, 0, 1, 1, 1, 1, 1, 2), id;
  // The determinant of g is 17, so the inverse holds multiples of 1/17, which floats can't store
  // exactly. Hence the wider tolerance below.
  ASSERT_NE(D3DXMatrixInverse(&inv, &det, &g), nullptr);
  D3DXMatrixMultiply(&product, &g, &inv);
  ExpectMatrixNear(*D3DXMatrixIdentity(&id), product, "g * inverse(g)", 1e-5f);

  // The second row is twice the first, which makes the determinant exactly 0.
  D3DXMATRIX singular(1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1);
  D3DXMATRIX untouched(9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9), out = untouched;
  // Both outputs start with values that the function wouldn't produce here. This shows that a
  // singular matrix sets the determinant to 0 but leaves the output matrix alone.
  det = 5;
  EXPECT_EQ(D3DXMatrixInverse(&out, &det, &singular), nullptr);
  EXPECT_EQ(det, 0.0f);
  EXPECT_EQ(out, untouched);
}

TEST(D3DXMath, MatrixOperatorsAndIdentity) {
  D3DXMATRIX id;
  D3DXMatrixIdentity(&id);
  EXPECT_TRUE(D3DXMatrixIsIdentity(&id));
  D3DXMATRIX t;
  // One element off by 1e-7 is enough: the identity test is exact and has no tolerance.
  D3DXMatrixTranslation(&t, 0, 0, 1e-7f);
  EXPECT_FALSE(D3DXMatrixIsIdentity(&t));

  D3DXMATRIX a(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
  // The entries are small whole numbers, which floats hold exactly, so the results can be compared
  // with EXPECT_EQ.
  D3DXMATRIX sum = a + a, twice = a * 2.0f, left = 2.0f * a;
  EXPECT_EQ(sum, twice);
  EXPECT_EQ(left, twice);
  EXPECT_EQ(twice / 2.0f, a);
  EXPECT_EQ(-a + a, D3DXMATRIX(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(a * id, a);
  D3DXMATRIX b = a;
  b *= id;
  EXPECT_EQ(b, a);
  // Row and column count from 0, and the storage is row by row: (3, 0) is the 13th element, and
  // f[5] is row 1, column 1.
  EXPECT_EQ(a(3, 0), 13.0f);
  const FLOAT* f = a;
  EXPECT_EQ(f[5], 6.0f);
  EXPECT_EQ(D3DXMATRIX(f), a);
}

TEST(D3DXMath, VectorFunctionsMatchHandComputedValues) {
  D3DXVECTOR3 x(1, 0, 0), y(0, 1, 0), v(3, 4, 0), r, zero(0, 0, 0);
  EXPECT_EQ(*D3DXVec3Cross(&r, &x, &y), D3DXVECTOR3(0, 0, 1));
  EXPECT_EQ(*D3DXVec3Cross(&r, &y, &x), D3DXVECTOR3(0, 0, -1));
  EXPECT_EQ(D3DXVec3Dot(&v, &v), 25.0f);
  EXPECT_EQ(D3DXVec3Length(&v), 5.0f);
  EXPECT_EQ(D3DXVec3LengthSq(&v), 25.0f);
  EXPECT_EQ(*D3DXVec3Normalize(&r, &v), D3DXVECTOR3(0.6f, 0.8f, 0));
  // A zero vector has no direction, and the result is zero rather than a division by its length. A
  // NaN would fail here, as it equals nothing.
  EXPECT_EQ(*D3DXVec3Normalize(&r, &zero), zero);
  D3DXVECTOR2 v2(0, -2), r2;
  EXPECT_EQ(*D3DXVec2Normalize(&r2, &v2), D3DXVECTOR2(0, -1));

  D3DXVECTOR3 a(0, 0, 0), b(2, 4, 6);
  EXPECT_EQ(*D3DXVec3Lerp(&r, &a, &b, 0.25f), D3DXVECTOR3(0.5f, 1, 1.5f));
  D3DXVECTOR3 lo(1, 5, -1), hi(2, 3, 0);
  // The minimum is taken per component, so the result (1, 3, -1) is neither of the two inputs.
  EXPECT_EQ(*D3DXVec3Minimize(&r, &lo, &hi), D3DXVECTOR3(1, 3, -1));
  EXPECT_EQ(*D3DXVec3Maximize(&r, &lo, &hi), D3DXVECTOR3(2, 5, 0));
  EXPECT_EQ(*D3DXVec3Scale(&r, &b, 0.5f), D3DXVECTOR3(1, 2, 3));

  // Hermite at s = 0.5: weights 0.5, 0.5, 0.125, -0.125.
  D3DXVECTOR3 p0(0, 0, 0), t0(1, 0, 0), p1(1, 0, 0), t1(0, 2, 0);
  // The weights above are listed for p0, p1, t0, t1, while the arguments alternate position and
  // tangent. So x = 0.5 * 1 + 0.125 * 1 = 0.625 and y = -0.125 * 2 = -0.25.
  EXPECT_EQ(*D3DXVec3Hermite(&r, &p0, &t0, &p1, &t1, 0.5f), D3DXVECTOR3(0.625f, -0.25f, 0));
  EXPECT_EQ(*D3DXVec3Hermite(&r, &p0, &t0, &p1, &t1, 1.0f), p1);
  // Catmull-Rom passes through v1 and v2; at s = 0.5 the weight of v3 is -1/16.
  D3DXVECTOR3 c0(0, 0, 0), c1(1, 0, 0), c2(2, 0, 0), c3(3, 6, 0);
  EXPECT_EQ(*D3DXVec3CatmullRom(&r, &c0, &c1, &c2, &c3, 0.0f), c1);
  EXPECT_EQ(*D3DXVec3CatmullRom(&r, &c0, &c1, &c2, &c3, 1.0f), c2);
  // The weights are -1/16, 9/16, 9/16, -1/16: x = (9 + 18 - 3) / 16 = 1.5 and y = -6 / 16 =
  // -0.375.
  EXPECT_EQ(*D3DXVec3CatmullRom(&r, &c0, &c1, &c2, &c3, 0.5f), D3DXVECTOR3(1.5f, -0.375f, 0));

  D3DXMATRIX persp, move, rot;
  D3DXMatrixPerspectiveLH(&persp, 2, 1, 1, 3);
  D3DXMatrixTranslation(&move, 1, 1, 1);
  D3DXMatrixRotationZ(&rot, kHalfPi);
  D3DXVECTOR3 p(1, 1, 2), q(1, 2, 3);
  D3DXVECTOR4 r4;
  D3DXVECTOR3 rc;
  D3DXVec3TransformCoord(&rc, &p, &persp);  // (1, 2, 1.5) / w 2
  ExpectFloatsNear(D3DXVECTOR3(0.5f, 1, 0.75f), rc, 3, "TransformCoord");
  // TransformNormal treats q as a direction and skips the translation row. Transform on the next
  // line takes w as 1, so the same q is moved by (1, 1, 1), and w is kept in the result without
  // dividing by it.
  EXPECT_EQ(*D3DXVec3TransformNormal(&r, &q, &move), q);
  EXPECT_EQ(*D3DXVec3Transform(&r4, &q, &move), D3DXVECTOR4(2, 3, 4, 1));
  D3DXVECTOR2 ux(1, 0);
  // A 2D vector is extended to (x, y, 0, 1), which is why w comes out as 1.
  D3DXVec2Transform(&r4, &ux, &rot);
  ExpectFloatsNear(D3DXVECTOR4(0, 1, 0, 1), r4, 4, "Vec2Transform");
  // With w = 0 the translation row is multiplied by 0, so the vector comes back unchanged.
  D3DXVECTOR4 h(1, 2, 3, 0);
  EXPECT_EQ(*D3DXVec4Transform(&r4, &h, &move), D3DXVECTOR4(1, 2, 3, 0));

  D3DXVECTOR3 in[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, out[3];
  // The strides are in bytes, not elements, so the points could also sit inside larger structures.
  // The count comes last.
  D3DXVec3TransformCoordArray(out, sizeof(D3DXVECTOR3), in, sizeof(D3DXVECTOR3), &move, 3);
  EXPECT_EQ(out[2], D3DXVECTOR3(1, 2, 1));

  // The 4D cross product is orthogonal to its three inputs.
  D3DXVECTOR4 a4(1, 2, 0, 1), b4(0, 1, 3, 0), c4(2, 0, 1, 1);
  D3DXVec4Cross(&r4, &a4, &b4, &c4);
  EXPECT_FLOAT_EQ(D3DXVec4Dot(&r4, &a4), 0);
  EXPECT_FLOAT_EQ(D3DXVec4Dot(&r4, &b4), 0);
  EXPECT_FLOAT_EQ(D3DXVec4Dot(&r4, &c4), 0);
  // A zero vector would also pass the three dot products above, so the length rules it out.
  EXPECT_GT(D3DXVec4Length(&r4), 0);
}

TEST(D3DXMath, VectorOperators) {
  D3DXVECTOR3 a(1, 2, 3), b(4, 5, 6);
  EXPECT_EQ(a + b, D3DXVECTOR3(5, 7, 9));
  EXPECT_EQ(b - a, D3DXVECTOR3(3, 3, 3));
  EXPECT_EQ(a * 2.0f, D3DXVECTOR3(2, 4, 6));
  EXPECT_EQ(2.0f * a, a * 2.0f);
  EXPECT_EQ(b / 2.0f, D3DXVECTOR3(2, 2.5f, 3));
  EXPECT_EQ(-a, D3DXVECTOR3(-1, -2, -3));
  EXPECT_NE(a, b);
  D3DXVECTOR3 c = a;
  // c goes from (1, 2, 3) to (5, 7, 9), then (4, 5, 6), then (12, 15, 18), and back to (4, 5, 6).
  c += b;
  c -= a;
  c *= 3;
  c /= 3;
  EXPECT_EQ(c, b);
  const FLOAT raw[4] = {1, 2, 3, 4};
  EXPECT_EQ(D3DXVECTOR4(raw), D3DXVECTOR4(1, 2, 3, 4));
  // The 2D constructor reads the first two floats of the array and leaves the rest.
  EXPECT_EQ(D3DXVECTOR2(raw) * 2.0f, D3DXVECTOR2(2, 4));
  D3DVECTOR plain = {7, 8, 9};
  EXPECT_EQ(D3DXVECTOR3(plain), D3DXVECTOR3(7, 8, 9));
  EXPECT_EQ(static_cast<const FLOAT*>(a)[2], 3.0f);
  // The types must be nothing but packed floats: the conversions to FLOAT* and the array strides
  // depend on there being no padding.
  static_assert(sizeof(D3DXVECTOR3) == 12 && sizeof(D3DXMATRIX) == 64 && sizeof(D3DXCOLOR) == 16);
}

TEST(D3DXMath, PlaneFunctionsMatchHandComputedValues) {
  D3DXPLANE p, r;
  D3DXVECTOR3 a(0, 2, 0), b(1, 2, 0), c(0, 2, 1);
  // The normal is (b - a) x (c - a) = (1, 0, 0) x (0, 0, 1) = (0, -1, 0), and d = -(normal . a) =
  // 2. Swapping b and c would turn the normal round.
  EXPECT_EQ(*D3DXPlaneFromPoints(&p, &a, &b, &c), D3DXPLANE(0, -1, 0, 2));
  // Normalised even when the points are far apart.
  D3DXVECTOR3 a2(0, 0, 0), b2(10, 0, 0), c2(0, 10, 0);
  // The raw cross product here is (0, 0, 100), so a missing normalisation would show.
  EXPECT_EQ(*D3DXPlaneFromPoints(&p, &a2, &b2, &c2), D3DXPLANE(0, 0, 1, 0));

  D3DXVECTOR3 point(1, 2, 3), normal(0, 0, 2);
  // The normal is used as given, with length 2, and d = -2 * 3 = -6. PlaneNormalize then divides
  // all four numbers by that length, d included.
  EXPECT_EQ(*D3DXPlaneFromPointNormal(&p, &point, &normal), D3DXPLANE(0, 0, 2, -6));
  EXPECT_EQ(*D3DXPlaneNormalize(&r, &p), D3DXPLANE(0, 0, 1, -3));

  D3DXVECTOR3 from(0, 0, 0), to(0, 0, 1), hit, side(1, 0, 0);
  // r is the plane z = 3, left by the line above. The hit lies beyond the second point, so the two
  // points define an endless line, not a segment. A line parallel to the plane gives null.
  ASSERT_NE(D3DXPlaneIntersectLine(&hit, &r, &from, &to), nullptr);
  EXPECT_EQ(hit, D3DXVECTOR3(0, 0, 3));
  EXPECT_EQ(D3DXPlaneIntersectLine(&hit, &r, &from, &side), nullptr);

  // The ground plane moved up by 2: transform by the inverse transpose of the translation.
  D3DXPLANE ground(0, 1, 0, 0);
  D3DXMATRIX up, m;
  D3DXMatrixTranslation(&up, 0, 2, 0);
  D3DXMatrixInverse(&m, nullptr, &up);
  // The inverse translation has -2 in its fourth row; transposing moves it to the fourth column of
  // row 2, where the plane's y normal picks it up as d. From here on r is the plane y = 2.
  D3DXMatrixTranspose(&m, &m);
  EXPECT_EQ(*D3DXPlaneTransform(&r, &ground, &m), D3DXPLANE(0, 1, 0, -2));

  D3DXVECTOR3 q(5, 3, 1);
  D3DXVECTOR4 q4(5, 3, 1, 2);
  // The three dot products differ in how they weight d = -2: DotCoord by 1, giving 3 - 2 = 1;
  // DotNormal by 0, giving 3; PlaneDot by w = 2, giving 3 - 4 = -1.
  EXPECT_EQ(D3DXPlaneDotCoord(&r, &q), 1.0f);
  EXPECT_EQ(D3DXPlaneDotNormal(&r, &q), 3.0f);
  EXPECT_EQ(D3DXPlaneDot(&r, &q4), -1.0f);
  EXPECT_EQ(-r * 2.0f, D3DXPLANE(0, -2, 0, 4));
}

TEST(D3DXMath, QuaternionFunctionsMatchHandComputedValues) {
  D3DXQUATERNION q, r;
  // The z axis has length 3 on purpose: RotationAxis must normalise it, or the quaternion would
  // not have unit length.
  D3DXVECTOR3 zAxis(0, 0, 3), xAxis(1, 0, 0), yAxis(0, 1, 0);
  ExpectFloatsNear(D3DXQUATERNION(0, 0, kS, kS), *D3DXQuaternionRotationAxis(&q, &zAxis, kHalfPi), 4,
                   "RotationAxis");

  // x by 90 degrees, then y by 90 degrees.
  D3DXQUATERNION qx, qy;
  D3DXQuaternionRotationAxis(&qx, &xAxis, kHalfPi);
  D3DXQuaternionRotationAxis(&qy, &yAxis, kHalfPi);
  // The left factor is applied first, as with matrices. The sign of z depends on this: with the
  // factors swapped it would be +0.5.
  ExpectFloatsNear(D3DXQUATERNION(0.5f, 0.5f, -0.5f, 0.5f), *D3DXQuaternionMultiply(&r, &qx, &qy), 4,
                   "Multiply");
  ExpectFloatsNear(r, qx * qy, 4, "operator*");
  D3DXMATRIX mx, my, mxy, mq;
  D3DXMatrixMultiply(&mxy, D3DXMatrixRotationX(&mx, kHalfPi), D3DXMatrixRotationY(&my, kHalfPi));
  // Checks the same order by another route: converting the product gives the product of the two
  // matrices.
  ExpectMatrixNear(mxy, *D3DXMatrixRotationQuaternion(&mq, &r), "Matrix(qx * qy) = X * Y");

  EXPECT_EQ(*D3DXQuaternionConjugate(&r, &qx), D3DXQUATERNION(-qx.x, 0, 0, qx.w));
  D3DXQUATERNION two(0, 0, 0, 2), flat(0, 0, 3, 4);
  // The inverse is the conjugate divided by the squared length: 2 / 4 = 0.5. The conjugate alone
  // would leave 2.
  EXPECT_EQ(*D3DXQuaternionInverse(&r, &two), D3DXQUATERNION(0, 0, 0, 0.5f));
  EXPECT_EQ(*D3DXQuaternionNormalize(&r, &flat), D3DXQUATERNION(0, 0, 0.6f, 0.8f));
  EXPECT_TRUE(D3DXQuaternionIsIdentity(D3DXQuaternionIdentity(&r)));

  D3DXQUATERNION id(0, 0, 0, 1), qz;
  D3DXQuaternionRotationAxis(&qz, &zAxis, kHalfPi);
  // Halfway to 90 degrees is 45 degrees, stored as the sine and cosine of 22.5 degrees.
  ExpectFloatsNear(D3DXQUATERNION(0, 0, 0.38268343f, 0.92387953f), *D3DXQuaternionSlerp(&r, &id, &qz, 0.5f),
                   4, "Slerp halfway");
  ExpectFloatsNear(qz, *D3DXQuaternionSlerp(&r, &id, &qz, 1.0f), 4, "Slerp end");
  // The negated end point is the same rotation: slerp takes the short way.
  D3DXQUATERNION negQz = -qz;
  ExpectFloatsNear(D3DXQUATERNION(0, 0, 0.38268343f, 0.92387953f),
                   *D3DXQuaternionSlerp(&r, &id, &negQz, 0.5f), 4, "Slerp to the negated end");

  D3DXMATRIX ry;
  D3DXMatrixRotationY(&ry, kHalfPi);
  ExpectFloatsNear(D3DXQUATERNION(0, kS, 0, kS), *D3DXQuaternionRotationMatrix(&r, &ry), 4, "RotationMatrix");
  D3DXMATRIX big;
  D3DXMatrixRotationX(&big, 3.0f);  // trace below zero
  // At 3 radians w is only cos 1.5 = 0.07, so dividing by a w taken from the trace would lose
  // digits. The result is compared as a matrix because q and -q mean the same rotation.
  D3DXQuaternionRotationMatrix(&r, &big);
  ExpectMatrixNear(big, *D3DXMatrixRotationQuaternion(&mq, &r), "round trip through a quaternion", 1e-5f);

  D3DXVECTOR3 axis;
  FLOAT angle;
  D3DXQuaternionToAxisAngle(&qz, &axis, &angle);
  // The axis is the quaternion's x, y, z as stored, not normalised, so its length is sin 45. The
  // angle still comes back whole, not halved.
  ExpectFloatsNear(D3DXVECTOR3(0, 0, kS), axis, 3, "ToAxisAngle axis");
  EXPECT_NEAR(angle, kHalfPi, 1e-6f);

  D3DXMATRIX ypr, fromQ;
  // Three different angles, one of them negative, so mixing up yaw, pitch and roll in either
  // function would break the match.
  D3DXQuaternionRotationYawPitchRoll(&r, 0.3f, -1.1f, 2.0f);
  D3DXMatrixRotationYawPitchRoll(&ypr, 0.3f, -1.1f, 2.0f);
  ExpectMatrixNear(ypr, *D3DXMatrixRotationQuaternion(&fromQ, &r), "YawPitchRoll quaternion = matrix", 1e-5f);
}

TEST(D3DXMath, DecomposeRestoresScaleRotationAndTranslation) {
  D3DXVECTOR3 scale(1, 2, 3), move(4, 5, 6), zAxis(0, 0, 1), s, t;
  D3DXQUATERNION rot, q;
  D3DXQuaternionRotationAxis(&rot, &zAxis, 0.7f);
  D3DXMATRIX m, rebuilt;
  // Builds scale first, then rotation, then translation, the order Decompose takes apart. Unequal
  // scales reveal any mixed-up axis.
  D3DXMatrixTransformation(&m, nullptr, nullptr, &scale, nullptr, &rot, &move);
  ASSERT_EQ(D3DXMatrixDecompose(&s, &q, &t, &m), D3D_OK);
  ExpectFloatsNear(scale, s, 3, "scale", 1e-5f);
  // q and -q are the same rotation, but this comparison expects the one with positive w, cos 0.35
  // here.
  ExpectFloatsNear(rot, q, 4, "rotation", 1e-5f);
  EXPECT_EQ(t, move);
  D3DXMatrixTransformation(&rebuilt, nullptr, nullptr, &s, nullptr, &q, &t);
  ExpectMatrixNear(m, rebuilt, "rebuilt", 1e-5f);

  D3DXMATRIX flat;
  // A zero scale wipes out one row, so no rotation can be recovered from it and the call must
  // fail.
  D3DXMatrixScaling(&flat, 1, 0, 1);
  EXPECT_EQ(D3DXMatrixDecompose(&s, &q, &t, &flat), D3DERR_INVALIDCALL);
}

TEST(D3DXMath, ProjectAndUnprojectThroughTheViewport) {
  D3DVIEWPORT9 vp = {0, 0, 640, 480, 0.0f, 1.0f};
  D3DXVECTOR3 centre(0, 0, 0.5f), corner(1, 1, 0), r, back;
  // Null matrices count as identity, so the point is already in clip space: x = (0 + 1) * 320, y =
  // (1 - 0) * 240. The next check shows that y = +1 is the top row of the screen.
  EXPECT_EQ(*D3DXVec3Project(&r, &centre, &vp, nullptr, nullptr, nullptr), D3DXVECTOR3(320, 240, 0.5f));
  EXPECT_EQ(*D3DXVec3Project(&r, &corner, &vp, nullptr, nullptr, nullptr), D3DXVECTOR3(640, 0, 0));

  D3DXMATRIX proj, view, world;
  D3DXMatrixPerspectiveFovLH(&proj, kHalfPi, 4.0f / 3.0f, 1.0f, 100.0f);
  D3DXVECTOR3 eye(0, 2, -10), at(0, 0, 0), up(0, 1, 0), p(1, 2, 3);
  D3DXMatrixLookAtLH(&view, &eye, &at, &up);
  D3DXMatrixRotationY(&world, 0.5f);
  D3DXVec3Project(&r, &p, &vp, &proj, &view, &world);
  // Unproject needs the same viewport and matrices as Project. Depth crowds towards 1 away from
  // the near plane, so the way back loses digits and the tolerance is 1e-3.
  ASSERT_NE(D3DXVec3Unproject(&back, &r, &vp, &proj, &view, &world), nullptr);
  ExpectFloatsNear(p, back, 3, "unprojected", 1e-3f);
}

TEST(D3DXMath, ColoursPackClampAndBlend) {
  // The packed value is alpha, red, green, blue from the top byte down, while the constructor
  // takes red, green, blue, alpha.
  D3DXCOLOR c(0x80FF0040u);
  EXPECT_EQ(c, D3DXCOLOR(1.0f, 0.0f, 64 / 255.0f, 128 / 255.0f));
  EXPECT_EQ(static_cast<DWORD>(c), 0x80FF0040u);
  // Packing clamps 2.0 to FF and -1.0 to 00, then rounds to nearest: 0.5 * 255 = 127.5 becomes 128
  // = 0x80.
  EXPECT_EQ(static_cast<DWORD>(D3DXCOLOR(2.0f, -1.0f, 0.5f, 1.0f)), 0xFFFF0080u);

  D3DXCOLOR black(0, 0, 0, 1), white(1, 1, 1, 0), r;
  EXPECT_EQ(*D3DXColorLerp(&r, &black, &white, 0.25f), D3DXCOLOR(0.25f, 0.25f, 0.25f, 0.75f));
  D3DXCOLOR a(0.5f, 1, 0.25f, 1), b(0.5f, 0.5f, 2, 0.5f);
  // Channels are multiplied without clamping, so an input of 2 is allowed: 0.25 * 2 = 0.5.
  EXPECT_EQ(*D3DXColorModulate(&r, &a, &b), D3DXCOLOR(0.25f, 0.5f, 0.5f, 0.5f));
  // Red, green and blue become 1 - value; alpha stays as it was.
  EXPECT_EQ(*D3DXColorNegative(&r, &a), D3DXCOLOR(0.5f, 0, 0.75f, 1));
  EXPECT_EQ(a + b - b, a);
  EXPECT_EQ(a * 2.0f / 2.0f, a);

  D3DCOLORVALUE& value = a;
  EXPECT_EQ(value.b, 0.25f);
  EXPECT_EQ(D3DXToRadian(180.0f), D3DX_PI);
  EXPECT_FLOAT_EQ(D3DXToDegree(D3DX_PI / 4), 45.0f);
}
