// The pitch and turn that scripts read back from a world matrix.
#include "EulerAngles.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(EulerAngles, PitchAndTurnOfRotations) {
  struct Case {
    const char* what;
    float pitchY;  // degrees about y, applied first
    float turnZ;   // degrees about z
    float a, b;    // expected, radians
  };
  const float d = 0.017453294f;
  // asin(_13) of a y turn by p is -p; _21 of a z turn by t is -sin t, so the negated atan2 gives t back.
  const Case cases[] = {
      {"unrotated", 0, 0, 0, 0},
      {"turn about z", 0, 30, 0, 30 * d},
      {"pitch about y", -40, 0, 40 * d, 0},
      {"pitch and turn", -20, 50, 20 * d, 50 * d},
  };
  for (const Case& c : cases) {
    D3DXMATRIX y, z, m;
    D3DXMatrixRotationY(&y, c.pitchY * d);
    D3DXMatrixRotationZ(&z, c.turnZ * d);
    D3DXMatrixMultiply(&m, &y, &z);
    const D3DXVECTOR3 angles = GetEulerAngles(m);
    EXPECT_NEAR(angles.x, c.a, 1e-5f) << c.what;
    EXPECT_NEAR(angles.y, c.b, 1e-5f) << c.what;
    EXPECT_EQ(angles.z, 0.0f) << c.what;
  }
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The turn of an unrotated matrix is the negated atan2(0, 1).
  EXPECT_TRUE(std::signbit(GetEulerAngles(identity).y));
}
