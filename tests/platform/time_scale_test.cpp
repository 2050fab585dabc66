// The tests' time factor: VELLIN_TEST_TIME_SCALE raises the build's own, and a value that is not a
// number from 1 to 100 is refused by name rather than leaving the bounds as they were.
#include <gtest/gtest.h>

#include "support/time_scale.h"

TEST(TestTimeScale, AValueRaisesTheBuildsFactorAndABadOneIsRefused) {
  const struct {
    const char* text;
    double factor;  // 0: refused
  } cases[] = {{"1", 1},  {"3", 3},   {"2.5", 2.5}, {"100", 100}, {"", 0},    {"0", 0},  {"0.5", 0},
               {"-3", 0}, {"101", 0}, {"3x", 0},    {"three", 0}, {"nan", 0}, {"inf", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(test_time::ParseScale(c.text), c.factor);
    if (c.factor != 0) {
      EXPECT_EQ(test_time::ScaleFor(c.text), test_time::kBuildScale * c.factor);
    }
  }
  EXPECT_EQ(test_time::ScaleFor(nullptr), test_time::kBuildScale);
  EXPECT_EXIT(test_time::ScaleFor("3x"), ::testing::ExitedWithCode(2),
              "VELLIN_TEST_TIME_SCALE=\"3x\" is refused: the tests' time factor is a number from 1 to 100");
}
