/*
 * Checks clocks, timer periods, date conversion, date formatting and the C run-time calendar
 * against one controllable clock and time zone. The fixture resets the platform state and sets TZ
 * to UTC; tests that need a fixed moment build it with Date, turn it into a file time and start
 * the manual clock there. File times count 100 ns units from 1601, and U64 makes them plain
 * integers that can be compared and subtracted.
 */
#include <windows.h>
#include <mmsystem.h>

#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/environment.h"

namespace {

class TimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::ResetAll();
    tz_.emplace("TZ", "UTC");
  }
  // Undoes SetUp in reverse order: the time zone setting is let go first, then the platform state
  // is reset.
  void TearDown() override {
    tz_.reset();
    platform_testing::ResetAll();
  }

 protected:
  // Optional so that SetUp and TearDown decide when the variable is set and released, instead of
  // the fixture's constructor and destructor.
  std::optional<ScopedEnvironmentVariable> tz_;  // UTC unless a test gives another zone
};

// FILETIME is two 32-bit halves; joining them keeps borrows between the halves right in
// subtractions.
uint64_t U64(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

// Leaves wDayOfWeek at 0 whatever the date, so a correct weekday in a result must have been worked
// out from the date.
SYSTEMTIME Date(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

}  // namespace

TEST_F(TimeTest, EveryClockFollowsTheManualClockAndSleepAdvancesIt) {
  platform_testing::UseManualClock();
  LARGE_INTEGER freq, c0, c1;
  ASSERT_TRUE(QueryPerformanceFrequency(&freq));
  EXPECT_EQ(freq.QuadPart, 10000000);
  QueryPerformanceCounter(&c0);
  DWORD t0 = timeGetTime(), k0 = GetTickCount();
  FILETIME f0, f1;
  GetSystemTimeAsFileTime(&f0);

  platform_testing::AdvanceClockMs(1.5);
  Sleep(250);

  QueryPerformanceCounter(&c1);
  GetSystemTimeAsFileTime(&f1);
  // 1.5 ms + 250 ms = 251.5 ms. At ten million ticks a second that is 2515000, the same unit as a
  // file time, while the millisecond clocks below show 251.
  EXPECT_EQ(c1.QuadPart - c0.QuadPart, 2515000);
  EXPECT_EQ(timeGetTime() - t0, 251u);
  EXPECT_EQ(GetTickCount() - k0, 251u);
  EXPECT_EQ(U64(f1) - U64(f0), 2515000u);
}

TEST_F(TimeTest, TimerPeriodPairsAreTrackedUntilBalanced) {
  TIMECAPS caps{};
  ASSERT_EQ(timeGetDevCaps(&caps, sizeof caps), (MMRESULT)TIMERR_NOERROR);
  EXPECT_EQ(caps.wPeriodMin, 1u);
  EXPECT_EQ(timeBeginPeriod(1), (MMRESULT)TIMERR_NOERROR);
  EXPECT_EQ(timeBeginPeriod(5), (MMRESULT)TIMERR_NOERROR);
  // A refused period leaves no trace: only 1 and 5 count as begun. Ending 7, which was never
  // begun, is refused too, so just 5 remains open.
  EXPECT_EQ(timeBeginPeriod(0), (MMRESULT)TIMERR_NOCANDO);
  EXPECT_EQ(timeEndPeriod(1), (MMRESULT)TIMERR_NOERROR);
  EXPECT_EQ(timeEndPeriod(7), (MMRESULT)TIMERR_NOCANDO);
  EXPECT_EQ(platform_testing::OpenTimerPeriods(), std::vector<uint32_t>{5});
  EXPECT_EQ(platform_testing::TimerPeriodsBegun(), 2u);
  EXPECT_EQ(timeEndPeriod(5), (MMRESULT)TIMERR_NOERROR);
  EXPECT_TRUE(platform_testing::OpenTimerPeriods().empty());
}

TEST_F(TimeTest, SystemTimeAndFileTimeConvertBothWays) {
  struct Case {
    SYSTEMTIME st;
    uint64_t ft;
    WORD dayOfWeek;
  } cases[] = {
      {Date(1601, 1, 1), 0, 1},
      {Date(1970, 1, 1), 116444736000000000ull, 4},
      {Date(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ull, 2},
      {Date(2022, 8, 1, 1, 35, 25), 133037913250000000ull, 1},
  };
  for (const auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(U64(ft), c.ft) << c.st.wYear;
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek) << c.st.wYear;
  }
  // One broken rule each: 29 February outside a leap year, month 13, hour 24, a year before 1601,
  // and 31 April.
  SYSTEMTIME bad[] = {Date(2023, 2, 29), Date(2022, 13, 1), Date(2022, 1, 1, 24), Date(1600, 12, 31),
                      Date(2022, 4, 31)};
  for (const auto& st : bad) {
    FILETIME ft;
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  }
}

TEST_F(TimeTest, LocalTimeFollowsTheTimeZone) {
  SYSTEMTIME start = Date(2022, 8, 1, 22, 35, 25);
  FILETIME ft;
  SystemTimeToFileTime(&start, &ft);
  platform_testing::UseManualClock(U64(ft));

  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  EXPECT_EQ(local.wHour, 22);
  EXPECT_EQ(utc.wHour, 22);

  // The sign in a TZ value is the reverse of the usual one: -3 means three hours ahead of UTC.
  // 22:35 on 1 August becomes 01:35 on the 2nd, a Tuesday.
  tz_->Set("<+03>-3");
  GetLocalTime(&local);
  EXPECT_EQ(local.wDay, 2);
  EXPECT_EQ(local.wHour, 1);
  EXPECT_EQ(local.wDayOfWeek, 2);
  FILETIME localFt, backFt;
  ASSERT_TRUE(FileTimeToLocalFileTime(&ft, &localFt));
  // Three hours of 3600 seconds at ten million units a second.
  EXPECT_EQ(U64(localFt) - U64(ft), 3ull * 3600 * 10000000);
  ASSERT_TRUE(LocalFileTimeToFileTime(&localFt, &backFt));
  EXPECT_EQ(U64(backFt), U64(ft));
}

TEST_F(TimeTest, DatePicturesExpand) {
  // The weekday field is 0 here, which would mean Sunday, yet the pictures must give Monday.
  SYSTEMTIME day = Date(2022, 8, 1, 13, 5, 9);
  struct Case {
    const char* picture;
    const char* expected;
  } cases[] = {
      {"ddMMyy", "010822"},
      {"yyyy-MM-dd", "2022-08-01"},
      {"dddd, MMMM d, yyyy", "Monday, August 1, 2022"},
      {"ddd d MMM y", "Mon 1 Aug 22"},
      {"'day' d 'of' M", "day 1 of 8"},
  };
  char buf[64];
  for (const auto& c : cases) {
    int n = GetDateFormatA(LOCALE_USER_DEFAULT, 0, &day, c.picture, buf, sizeof buf);
    EXPECT_EQ(std::string(buf), c.expected);
    // The returned length counts the terminating zero.
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.expected)) + 1);
  }
  // Without a picture the locale's short date is used: eight characters and the zero make 9.
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &day, nullptr, buf, sizeof buf), 9);
  EXPECT_STREQ(buf, "8/1/2022");
  // HH is the 24-hour form and h the 12-hour one, so the same hour appears as 13 and as 1.
  EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &day, "HH:mm:ss' 'h tt", buf, sizeof buf), 14);
  EXPECT_STREQ(buf, "13:05:09 1 PM");

  // A size of 0 asks for the needed length, 7 for six digits and the zero; offering 6 just below
  // is one byte short.
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &day, "ddMMyy", nullptr, 0), 7);
  EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &day, "ddMMyy", buf, 6), 0);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(TimeTest, RunTimeCalendarReadsTheLayersClockAndZone) {
  SYSTEMTIME moment = Date(2022, 8, 1, 1, 35, 25);
  FILETIME ft;
  SystemTimeToFileTime(&moment, &ft);
  platform_testing::UseManualClock(U64(ft));
  EXPECT_EQ(_time64(nullptr), 1659317725);

  struct tm fields {};
  // tm_year counts from 1900 and tm_mon from zero, so 122 and 7 mean August 2022.
  fields.tm_year = 122;
  fields.tm_mon = 7;
  fields.tm_mday = 1;
  fields.tm_hour = 1;
  fields.tm_min = 35;
  fields.tm_sec = 25;
  fields.tm_isdst = 0;
  // _mktime64 may rewrite the structure it is given, so each call gets a copy and fields stays as
  // filled in.
  struct tm copy = fields;
  EXPECT_EQ(_mktime64(&copy), 1659317725);
  tz_->Set("<+02>-2");
  copy = fields;
  // The same wall clock reading two hours east of UTC is a moment 7200 seconds earlier.
  EXPECT_EQ(_mktime64(&copy), 1659317725 - 7200);
  __time64_t t = 1659317725;
  ASSERT_EQ(_localtime64_s(&copy, &t), 0);
  EXPECT_EQ(copy.tm_hour, 3);
}
