// Component-wise comparison of vectors for the spline and path tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "d3dx9math.h"

inline void ExpectVectorNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tol, const std::string& what = "") {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}
