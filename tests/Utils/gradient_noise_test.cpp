#include <gtest/gtest.h>

#include <cmath>

#include "GradientNoise.h"

TEST(GradientNoise, IsZeroAtEveryWholeNumberedPoint) {
  const float points[][3] = {{0, 0, 0}, {1, 2, 3}, {-1, -7, 255}, {256, 511, -300}, {12, 0, -5}};
  for (const auto& p : points) EXPECT_EQ(GradientNoise3(p[0], p[1], p[2]), 0.0f) << p[0] << "," << p[1];
}

TEST(GradientNoise, RepeatsWithPeriod256AlongEachAxis) {
  const float base = GradientNoise3(0.25f, 0.5f, 0.75f);
  EXPECT_NE(base, 0.0f);
  EXPECT_EQ(GradientNoise3(256.25f, 0.5f, 0.75f), base);
  EXPECT_EQ(GradientNoise3(0.25f, 256.5f, 0.75f), base);
  EXPECT_EQ(GradientNoise3(0.25f, 0.5f, 256.75f), base);
}

// Tuned noise scales can push a coordinate past what an int holds: the lattice cell is still the
// value's low eight bits (floats that large are multiples of 256, so cell 0), not undefined.
TEST(GradientNoise, CoordinatesBeyondAnIntKeepThePeriodAndANonNumberGivesNoCrash) {
  const float base = GradientNoise3(0.0f, 0.5f, 0.75f);
  for (float far : {3e9f, -3e9f, 1e20f, -1e38f}) {
    EXPECT_EQ(GradientNoise3(far, 0.5f, 0.75f), base) << far;
    EXPECT_EQ(GradientNoise3(0.5f, far + 0.0f, 0.75f), GradientNoise3(0.5f, 0.0f, 0.75f)) << far;
  }
  // 2^31 + 256 + 1 rounds to 2^31 + 256 in float: cell 0, like 256.
  EXPECT_EQ(GradientNoise3(2147483904.0f, 0.5f, 0.75f), base);
  GradientNoise3(NAN, INFINITY, -INFINITY);
}

TEST(GradientNoise, NegativeCoordinatesUseTheFloor) {
  // (-0.5, 0.5, 0.5) lies in cell (255, 0, 0) at (0.5, 0.5, 0.5), as does (255.5, 0.5, 0.5).
  EXPECT_EQ(GradientNoise3(-0.5f, 0.5f, 0.5f), GradientNoise3(255.5f, 0.5f, 0.5f));
  EXPECT_EQ(GradientNoise3(-0.25f, -3.5f, -0.75f), GradientNoise3(255.75f, 252.5f, 255.25f));
}

TEST(GradientNoise, MatchesTheReferenceValuesAndStaysBounded) {
  // Values of the reference improved noise, computed separately in double precision.
  EXPECT_NEAR(GradientNoise3(0.5f, 0.5f, 0.5f), -0.25f, 1e-6f);
  EXPECT_NEAR(GradientNoise3(0.25f, 0.5f, 0.75f), -0.2697153f, 1e-6f);
  EXPECT_NEAR(GradientNoise3(1.25f, -2.5f, 7.75f), 0.0888605f, 1e-6f);
  for (int i = 0; i < 2000; ++i) {
    float v = GradientNoise3(i * 0.137f, i * 0.071f - 40.0f, i * 0.013f + 3.3f);
    ASSERT_TRUE(std::isfinite(v));
    ASSERT_LE(std::fabs(v), 1.1f);
  }
}

TEST(GradientNoise, BuildingThePermutationAgainChangesNothing) {
  float before = GradientNoise3(3.3f, 1.7f, 9.1f);
  BuildNoisePermutation();
  EXPECT_EQ(GradientNoise3(3.3f, 1.7f, 9.1f), before);
}
