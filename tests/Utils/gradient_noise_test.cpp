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
