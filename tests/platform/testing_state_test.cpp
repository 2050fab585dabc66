/*
 * Tests the switches that other platform tests rely on: injected faults, the manual clock and the
 * default display. Faults are armed through platform_testing and then consumed with
 * layer::TakeFault. Both sides work on shared state, so each test starts with ResetAll.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>

#include "base/state.h"

TEST(PlatformSeams, FaultsFireForTheAskedNumberOfCalls) {
  platform_testing::ResetAll();
  // Arms two failures with result 5. They are kept by function name, so asking for another name in
  // between uses up neither.
  platform_testing::FailNext("RegSetValueExA", 2, 5);
  int64_t result = 0;
  EXPECT_TRUE(layer::TakeFault("RegSetValueExA", &result));
  EXPECT_EQ(result, 5);
  EXPECT_FALSE(layer::TakeFault("RegQueryValueExA", &result));
  EXPECT_TRUE(layer::TakeFault("RegSetValueExA", &result));
  EXPECT_FALSE(layer::TakeFault("RegSetValueExA", &result));
}

TEST(PlatformSeams, DelayedFaultsLetTheFirstCallsThrough) {
  platform_testing::ResetAll();
  // Two calls pass, one fails with 7, and after that the fault is spent.
  platform_testing::FailAfter("CreateFileA", 2, 1, 7);
  int64_t result = 0;
  EXPECT_FALSE(layer::TakeFault("CreateFileA", &result));
  EXPECT_FALSE(layer::TakeFault("CreateFileA", &result));
  EXPECT_TRUE(layer::TakeFault("CreateFileA", &result));
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(layer::TakeFault("CreateFileA", &result));
  // A plain FailNext replaces a delayed fault at once.
  platform_testing::FailAfter("CreateFileA", 5, 1, 7);
  platform_testing::FailNext("CreateFileA", 1, 8);
  EXPECT_TRUE(layer::TakeFault("CreateFileA", &result));
  EXPECT_EQ(result, 8);
}

TEST(PlatformSeams, ManualClockStandsStillUntilAdvancedOrSlept) {
  platform_testing::ResetAll();
  platform_testing::UseManualClock(1000);
  EXPECT_EQ(layer::NowSystem100ns(), 1000u);
  platform_testing::AdvanceClockMs(1.5);
  // Clock units are 100 ns: 1000 + 1.5 ms * 10000 = 16000, and the 2 ms sleep below adds 20000 to
  // reach 36000.
  EXPECT_EQ(layer::NowSystem100ns(), 16000u);
  EXPECT_EQ(layer::NowMonotonic100ns(), 600000000u + 15000u);  // a minute of uptime at start
  EXPECT_TRUE(layer::SleepMs(2));
  EXPECT_EQ(layer::NowSystem100ns(), 36000u);
  platform_testing::ResetAll();
  EXPECT_FALSE(platform_testing::IsManualClock());
  EXPECT_FALSE(layer::SleepMs(0));
}

TEST(PlatformSeams, DisplayConfigurationDefaultsToOneFullHdMonitor) {
  platform_testing::ResetAll();
  auto config = platform_testing::GetDisplayConfiguration();
  ASSERT_EQ(config.adapters.size(), 1u);
  ASSERT_EQ(config.adapters[0].monitors.size(), 1u);
  EXPECT_EQ(config.adapters[0].monitors[0].current.width, 1920u);
  EXPECT_EQ(config.adapters[0].monitors[0].current.refreshRate, 60u);
}
