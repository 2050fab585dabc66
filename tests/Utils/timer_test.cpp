/*
 * Checks the timers against a clock that the tests move by hand, so elapsed time is a known number
 * and not a measurement. Time flows from the manual clock through Update into the shared global
 * timer, and local timers built on it derive their own time from it when read. The raw clocks and
 * the DXUtil timer follow the platform clock with no Update in between. A typical test advances
 * the clock, calls Update, then reads. The math helper tests at the end need no fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <platform_testing.h>
#include <windows.h>

#include "MathUtils.h"
#include "Timer.h"
#include "support/environment.h"

namespace {

// The global timers outlive a test, so they are reset on both sides of it: a speed, a pause or the
// debug mode set by one test must not reach the next. The manual clock is installed before the
// resets, so any time they read is already the controlled one.
class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    platform_testing::UseManualClock();
    ResetGlobalTimers();
    DXUtil::ResetTimer();
  }
  void TearDown() override { ResetGlobalTimers(); }
};

}  // namespace

TEST_F(TimerTest, GlobalTimerAdvancesOncePerFrameAndAverages) {
  CTimer* timer = GetGlobalTimer();
  EXPECT_EQ(timer, GetGlobalTimer());
  EXPECT_EQ(timer->GetAverageFrameTime(), 0.0);
  platform_testing::AdvanceClockMs(500);
  EXPECT_EQ(timer->GetTime(), 0.0);  // only Update moves it
  timer->Update();
  EXPECT_NEAR(timer->GetTime(), 0.5, 1e-9);
  EXPECT_NEAR(timer->GetFrameTime(), 0.5, 1e-9);
  // The second frame is shorter on purpose: frames of 0.5 s and 0.1 s average to 0.3 s, which
  // neither the last frame time nor the total of 0.6 s could be mistaken for.
  platform_testing::AdvanceClockMs(100);
  timer->Update();
  EXPECT_NEAR(timer->GetFrameTime(), 0.1, 1e-9);
  EXPECT_NEAR(timer->GetAverageFrameTime(), 0.3, 1e-9);
}

TEST_F(TimerTest, AResetStartsTheGlobalTimersAgainUnderTheLocalTimersMadeBefore) {
  for (bool debug : {false, true}) {
    SCOPED_TRACE(debug);
    if (debug) EnableDebugTimer();
    CTimer* global = GetGlobalTimer();
    CLocalTimer local(1.0f, 0.0f, global);
    platform_testing::AdvanceClockMs(300);
    // In debug mode the speed is the step of one Update, so this gives 0.3 s there; in normal mode
    // 0.3 s at speed 2 gives 0.6 s.
    global->SetSpeed(debug ? 0.3f : 2.0f);
    global->Update();
    const double before = local.GetTime();
    EXPECT_GT(before, 0.0);

    ResetGlobalTimers();
    // The debug mode is asked for again after the reset. The local timer still holds the old
    // pointer, which is why the reset has to reuse the same object.
    if (debug) EnableDebugTimer();
    CTimer* again = GetGlobalTimer();
    EXPECT_EQ(again, global);  // the same object, as new
    EXPECT_EQ(again->GetTime(), 0.0);
    platform_testing::AdvanceClockMs(100);
    again->Update();
    // Read through the local timer made before the reset: speed 1 or the debug step again.
    EXPECT_NEAR(again->GetTime(), debug ? 0.01 : 0.1, 1e-6);
    // Setting the local time also drops the span not yet read, so the next read holds one Update
    // alone: 0.1 s of clock time, or one debug step of 0.01 s.
    local.SetTime(0.0f);
    platform_testing::AdvanceClockMs(100);
    again->Update();
    EXPECT_NEAR(local.GetTime(), debug ? 0.01 : 0.1, 1e-6);
    ResetGlobalTimers();
  }
}

TEST_F(TimerTest, PausedGlobalTimerSkipsThePausedSpan) {
  CTimer* timer = GetGlobalTimer();
  platform_testing::AdvanceClockMs(100);
  timer->Update();
  timer->Pause();
  EXPECT_EQ(timer->GetFrameTime(), 0.0);
  platform_testing::AdvanceClockMs(5000);
  // An Update during the pause consumes the 5 s without adding them, so the first frame after
  // Resume is 0.04 s and not 5.04 s.
  timer->Update();
  EXPECT_NEAR(timer->GetTime(), 0.1, 1e-9);
  EXPECT_EQ(timer->GetFrameTime(), 0.0);
  timer->Resume();
  platform_testing::AdvanceClockMs(40);
  timer->Update();
  EXPECT_NEAR(timer->GetFrameTime(), 0.04, 1e-9);
  EXPECT_NEAR(timer->GetTime(), 0.14, 1e-9);
  EXPECT_NEAR(timer->GetAverageFrameTime(), 0.07, 1e-9);  // two frames; the paused span is in neither
}

TEST_F(TimerTest, GlobalSpeedAppliesFromTheNextUpdate) {
  CTimer* timer = GetGlobalTimer();
  platform_testing::AdvanceClockMs(100);
  // The speed is set after the clock moved but before Update, and still covers the whole 0.1 s:
  // the global timer scales a span when Update takes it in.
  timer->SetSpeed(2.0f);
  timer->Update();
  EXPECT_NEAR(timer->GetTime(), 0.2, 1e-9);
  EXPECT_EQ(timer->GetSpeed(), 2.0);
  timer->SetTime(10.0f);
  platform_testing::AdvanceClockMs(100);
  timer->Update();
  EXPECT_NEAR(timer->GetTime(), 10.2, 1e-9);
}

TEST_F(TimerTest, LocalTimerRunsAtItsOwnSpeedOverTheGlobalTime) {
  CTimer* global = GetGlobalTimer();
  // Speed 2 from a start time of 1: half a second of global time gives 1 + 0.5 * 2 = 2.
  CLocalTimer local(2.0f, 1.0f, global);
  platform_testing::AdvanceClockMs(500);
  global->Update();
  EXPECT_NEAR(local.GetTime(), 2.0, 1e-9);
  EXPECT_NEAR(local.GetTime(), 2.0, 1e-9);  // a second read in the same frame adds nothing
  EXPECT_NEAR(local.GetFrameTime(), 1.0, 1e-9);
  // A new speed applies from now on; the span so far counted at the old speed.
  platform_testing::AdvanceClockMs(500);
  global->Update();
  // SetSpeed settles the unread 0.5 s at speed 2 first, giving 3; the next second at speed -1 then
  // brings the time back to 2.
  local.SetSpeed(-1.0f);
  EXPECT_NEAR(local.GetTime(), 3.0, 1e-9);
  platform_testing::AdvanceClockMs(1000);
  global->Update();
  EXPECT_NEAR(local.GetTime(), 2.0, 1e-9);
  local.SetTime(0.0f);
  EXPECT_EQ(local.GetTime(), 0.0);
}

TEST_F(TimerTest, AdjustableLocalTimerAppliesANewSpeedToTheUnreadSpan) {
  CTimer* global = GetGlobalTimer();
  CAdjustableLocalTimer timer(global);
  platform_testing::AdvanceClockMs(500);
  global->Update();
  // Unlike CLocalTimer, the span is not settled before the change: the 0.5 s already passed counts
  // at the new speed, giving 1.5.
  timer.SetSpeed(3.0f);
  EXPECT_NEAR(timer.GetTime(), 1.5, 1e-9);
  timer.AddTime(0.25f);
  EXPECT_NEAR(timer.GetTime(), 1.75, 1e-9);
  EXPECT_EQ(timer.GetAverageFrameTime(), 0.0);
}

TEST_F(TimerTest, DebugTimerStepsSlightlyUnderAHundredth) {
  EnableDebugTimer();
  CTimer* timer = GetGlobalTimer();
  // The step is a float widened to double, a little below 0.01, so a hundred steps stay below 1 s
  // and the millisecond clock shows 999.
  EXPECT_EQ(timer->GetFrameTime(), (double)0.01f);
  for (int i = 0; i < 100; ++i) timer->Update();
  EXPECT_LT(timer->GetTime(), 1.0);
  EXPECT_EQ(ClockTimeGetTime(), 999u);  // truncated
  platform_testing::AdvanceClockMs(60000);  // real time does not move it
  EXPECT_LT(timer->GetTime(), 1.0);
  timer->SetSpeed(0.04f);
  timer->SetTime(0.0f);
  timer->Update();
  EXPECT_EQ(timer->GetTime(), (double)0.04f);
}

TEST_F(TimerTest, ClockFunctionsFollowTheDebugTime) {
  EnableDebugTimer();
  CTimer* timer = GetGlobalTimer();
  // The debug time is added to a fixed start of 01:35:25 on 1 August 2022; 90.5 s later it is
  // 01:36:55.500.
  timer->SetTime(90.5f);
  SYSTEMTIME t;
  ClockGetLocalTime(&t);
  EXPECT_EQ(t.wYear, 2022);
  EXPECT_EQ(t.wMonth, 8);
  EXPECT_EQ(t.wDay, 1);
  EXPECT_EQ(t.wHour, 1);
  EXPECT_EQ(t.wMinute, 36);
  EXPECT_EQ(t.wSecond, 55);
  EXPECT_EQ(t.wMilliseconds, 500);
  SYSTEMTIME s;
  ClockGetSystemTime(&s);
  EXPECT_EQ(s.wMinute, 36);
  LARGE_INTEGER counter, frequency;
  EXPECT_TRUE(ClockQueryPerformanceCounter(&counter));
  EXPECT_TRUE(ClockQueryPerformanceFrequency(&frequency));
  EXPECT_EQ(counter.QuadPart, 90500);
  EXPECT_EQ(frequency.QuadPart, 1000);
  // The performance timer follows the debug time too.
  CQueryPerformanceTimer clock;
  timer->SetTime(100.5f);
  EXPECT_NEAR(clock.GetTime(), 10.0, 1e-9);
  // The zone is pinned so that the local start time maps to a fixed count of seconds. The debug
  // time of 100.5 s adds 100, its fraction being cut off.
  const ScopedEnvironmentVariable utc("TZ", "UTC");
  int64_t stored = 0;
  EXPECT_EQ(ClockTime(&stored), stored);
  EXPECT_EQ(stored, 1659317725 + 100);
}

TEST_F(TimerTest, RawClocksCountFromTheirStartWithAnOffset) {
  CMultimediaTimer multimedia;
  CQueryPerformanceTimer performance;
  platform_testing::AdvanceClockMs(250);
  EXPECT_NEAR(multimedia.GetTime(), 0.25, 1e-6);
  EXPECT_NEAR(performance.GetTime(), 0.25, 1e-9);
  multimedia.SetSpeed(2.0f);  // time continues without a jump
  EXPECT_NEAR(multimedia.GetTime(), 0.25, 1e-6);
  platform_testing::AdvanceClockMs(250);
  EXPECT_NEAR(multimedia.GetTime(), 0.75, 1e-6);
  performance.SetTime(5.0f);
  platform_testing::AdvanceClockMs(100);
  EXPECT_NEAR(performance.GetTime(), 5.1, 1e-6);
}

TEST_F(TimerTest, ApplicationTimerStopsAndStarts) {
  // The application time counts from the clock's origin in single precision: start it near 0.
  platform_testing::UseManualClock(100 * 10000000ull);
  EXPECT_EQ(DXUtil::Timer(3), -1.0f);
  DXUtil::Timer(1);
  // Calls with 1 start the timer, 2 stops it and 5 reads it. Later readings are compared with this
  // one, because the reading does not begin at zero.
  float start = DXUtil::Timer(5);
  platform_testing::AdvanceClockMs(1000);
  EXPECT_NEAR(DXUtil::Timer(5) - start, 1.0f, 1e-3f);
  DXUtil::Timer(2);
  platform_testing::AdvanceClockMs(5000);
  EXPECT_NEAR(DXUtil::Timer(5) - start, 1.0f, 1e-3f);  // stopped
  DXUtil::Timer(1);
  platform_testing::AdvanceClockMs(500);
  EXPECT_NEAR(DXUtil::Timer(5) - start, 1.5f, 1e-3f);
  DXUtil::Timer(1);  // a start while running changes nothing
  EXPECT_NEAR(DXUtil::Timer(5) - start, 1.5f, 1e-3f);
}

TEST(MathUtils, HelpersGiveTheirDocumentedValues) {
  EXPECT_EQ(FastSqrt(0.0f), 0.0f);
  EXPECT_EQ(FastSqrt(4.0f), 2.0f);
  EXPECT_EQ(FastSqrt(0.25f), 0.5f);
  EXPECT_NEAR(FastSqrt(2.0f), 1.4142135f, 1e-5f);
  for (float x = 0.001f; x < 1e6f; x *= 1.37f) ASSERT_NEAR(FastSqrt(x), std::sqrt(x), std::sqrt(x) * 1e-4f) << x;
  EXPECT_EQ(Clamp(5, 0, 1), 1);
  EXPECT_EQ(Clamp(-5, 0, 1), 0);
  // With the bounds reversed the upper one wins.
  EXPECT_EQ(Clamp(0.5f, 2, 1), 1);
  EXPECT_EQ(Sign(0.0f), 1.0f);
  EXPECT_EQ(Sign(-0.1f), -1.0f);
  // The weight belongs to the first value: 0.25 * 4 + 0.75 * 8 = 7.
  EXPECT_EQ(Lerp(0.25f, 4.0f, 8.0f), 7.0f);
  EXPECT_NEAR(Atan2f(1.0f, -1.0f), 2.3561945f, 1e-6f);
  MathVector3 x{1, 0, 0}, y{0, 1, 0}, down{0, 0, -1};
  EXPECT_EQ(AngleBetween(x, x, false, down), 0.0f);
  EXPECT_NEAR(AngleBetween(x, y, false, down), 1.5707964f, 1e-6f);
  // The sign comes from the reference axis: x cross y points along +z, against the given axis, so
  // the angle turns negative.
  EXPECT_NEAR(AngleBetween(x, y, true, down), -1.5707964f, 1e-6f);
}

TEST(MathUtils, RandomRangeUsesThePlatformGenerator) {
  EXPECT_EQ(RandomRange(3.0f, 3.0f), 3.0f);
  srand(1);
  // The platform sequence from seed 1 begins 41, 18467.
  EXPECT_EQ(RandomRange(0.0f, 32767.0f), 41.0f);
  EXPECT_EQ(RandomRange(0.0f, 32767.0f), 18467.0f);
  for (int i = 0; i < 1000; ++i) {
    float v = RandomRange(-2.0f, 5.0f);
    ASSERT_GE(v, -2.0f);
    ASSERT_LE(v, 5.0f);
  }
}
