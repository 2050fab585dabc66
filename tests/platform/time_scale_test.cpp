// The tests' time factor: VELLIN_TEST_TIME_SCALE raises the build's own, and a value that is not a
// number from 1 to 10 is refused by name rather than leaving the bounds as they were. The watchdog
// of every test program ends one whose test outruns its bound, and names the test.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "support/bounded_child.h"
#include "support/test_watchdog.h"
#include "support/time_scale.h"

// The sanitizer's runtime, where it is linked in: found apart from the build's own define.
extern "C" void __asan_init() __attribute__((weak));

namespace {

const double kFactorOfThisBuild = &__asan_init != nullptr ? 3 : 1;

TEST(TestTimeScale, AValueRaisesTheBuildsFactorAndABadOneIsRefused) {
  const struct {
    const char* text;
    double factor;  // 0: refused
  } cases[] = {{"1", 1},  {"3", 3},  {"2.5", 2.5}, {"10", 10},  {"", 0},     {"0", 0},   {"0.5", 0},
               {"-3", 0}, {"11", 0}, {"100", 0},   {"3x", 0},   {"three", 0}, {"nan", 0}, {"inf", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(test_time::ParseScale(c.text), c.factor);
    if (c.factor != 0) {
      EXPECT_EQ(test_time::ScaleFor(c.text), kFactorOfThisBuild * c.factor);
    }
  }
  EXPECT_EQ(test_time::ScaleFor(nullptr), kFactorOfThisBuild);
}

// The factor a fresh test program runs under: the build's (3 where the sanitizer is in) times the
// environment's; a refused value stops the program with a line that names it.
TEST(TestTimeScale, AProgramRunsUnderTheBuildsFactorTimesTheEnvironments) {
  if (InOwnProcess()) {
    std::printf("factor in force: %g\n", TestTimeScale());
    return;
  }
  const struct {
    const char* value;  // null: not set
    double factor;      // 0: refused
  } cases[] = {{nullptr, 1}, {"4", 4}, {"2.5", 2.5}, {"11", 0}, {"3x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "not set");
    const BoundedChildResult run =
        RunCurrentTestInOwnProcess(std::chrono::seconds(60), {{test_time::kScaleVariable, c.value}});
    ASSERT_FALSE(run.timedOut) << run.Describe();
    if (c.factor == 0) {
      EXPECT_EQ(run.exitCode, 2) << run.Describe();
      EXPECT_NE(run.output.find(std::string("VELLIN_TEST_TIME_SCALE=\"") + c.value +
                                "\" is refused: the tests' time factor is a number from 1 to 10\n"),
                std::string::npos)
          << run.output;
    } else {
      EXPECT_TRUE(run.ended) << run.Describe();
      char line[64];
      std::snprintf(line, sizeof line, "factor in force: %g\n", kFactorOfThisBuild * c.factor);
      EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    }
  }
}

// A bound compared with a measurement of the same build takes the measurement as it is and scales
// only its fixed allowance.
TEST(TestTimeScale, AComparedBoundScalesOnlyItsAllowance) {
  EXPECT_DOUBLE_EQ(ComparedBound(2, 1.5), 3);
  EXPECT_DOUBLE_EQ(ComparedBound(2, 1.5, 1), 3 + TestTimeScale());
}

// A test that sleeps past a small bound ends its program with the line that names it; the test
// after it never starts.
TEST(TestWatchdog, ATestPastItsBoundEndsTheProgramWithItsName) {
  if (InOwnProcess()) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return;
  }
  const BoundedChildResult run =
      RunCurrentTestInOwnProcess(std::chrono::seconds(40), {{test_watchdog::kBoundVariable, "0.5"}});
  ASSERT_FALSE(run.timedOut) << run.Describe();
  EXPECT_EQ(run.signal, SIGABRT) << run.Describe();
  char line[128];
  std::snprintf(line, sizeof line,
                "test TestWatchdog.ATestPastItsBoundEndsTheProgramWithItsName still running after %g s\n",
                0.5 * TestTimeScale());
  EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
}

}  // namespace
