/*
 * Turns the layer's monotonic and system clocks into the Windows time calls: the first feeds the
 * performance counter and tick counts, the second the wall-clock functions. Moments travel as 100
 * ns counts from 1601, which SplitTime and JoinTime convert to and from calendar fields, while
 * LocalOffset100ns supplies the shift to local time. Timer periods change no clock here; they are
 * recorded under one mutex for the testing functions to read, and a registered reset clears them.
 * Sleep offers each finite wait to layer::SleepMs first and blocks the real thread only when that
 * returns false.
 */
#include <platform_testing.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>

#include "base/layer.h"
#include "base/state.h"
#include "time/calendar.h"

namespace {

std::mutex g_periodMutex;
// Periods begun and not yet ended, oldest first. The same value may appear several times, once for
// each begin.
std::vector<uint32_t> g_openPeriods;
// Counts successful begins; ending a period does not lower it, only a reset does.
uint32_t g_periodsBegun = 0;

void ResetTime() {
  std::lock_guard<std::mutex> lock(g_periodMutex);
  g_openPeriods.clear();
  g_periodsBegun = 0;
}

// The static instance registers the reset during start-up, before any caller needs it.
struct Registrar {
  Registrar() { layer::RegisterReset(&ResetTime); }
} g_registrar;

uint64_t ToU64(const FILETIME& ft) { return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME ToFileTime(uint64_t v) {
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  return ft;
}

}  // namespace

namespace platform_testing {

// Returns a copy made under the lock, so the caller can read it while other threads begin or end
// periods.
std::vector<uint32_t> OpenTimerPeriods() {
  std::lock_guard<std::mutex> lock(g_periodMutex);
  return g_openPeriods;
}

uint32_t TimerPeriodsBegun() {
  std::lock_guard<std::mutex> lock(g_periodMutex);
  return g_periodsBegun;
}

}  // namespace platform_testing

namespace layer {

// Positive east of UTC: one hour ahead is 3600 seconds, or 36000000000 units. Moments before 1970,
// and those localtime_r cannot convert, count as offset 0.
int64_t LocalOffset100ns(uint64_t utc100ns) {
  if (utc100ns < kUnixEpoch100ns) return 0;
  tzset();  // TZ may have changed since the last call
  time_t t = static_cast<time_t>((utc100ns - kUnixEpoch100ns) / 10000000ull);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  return static_cast<int64_t>(local.tm_gmtoff) * 10000000ll;
}

// Anything finer than a millisecond is dropped. On false the output is left untouched, because the
// year is checked before the first field is written.
bool SplitTime(uint64_t t100ns, SYSTEMTIME* st) {
  uint64_t ms = t100ns / 10000ull;
  int64_t days = static_cast<int64_t>(ms / 86400000ull);
  uint64_t msOfDay = ms % 86400000ull;
  int64_t y;
  unsigned m, d;
  // Day 0 is 1601-01-01; the civil helpers count from 1970-01-01.
  CivilFromDays(days + kDays1601To1970Neg, &y, &m, &d);
  if (y > 30827) return false;
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  // Day 0 gives 1, Monday in the numbering where Sunday is 0.
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(msOfDay / 3600000);
  st->wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
  st->wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(msOfDay % 1000);
  return true;
}

// wDayOfWeek is not looked at. On false the output keeps its old value.
bool JoinTime(const SYSTEMTIME& st, uint64_t* t100ns) {
  // The month is tested before DaysInMonth runs, since that function uses it as an array index.
  if (st.wYear < 1601 || st.wYear > 30827 || st.wMonth < 1 || st.wMonth > 12 || st.wDay < 1 ||
      st.wDay > DaysInMonth(st.wYear, st.wMonth) || st.wHour > 23 || st.wMinute > 59 || st.wSecond > 59 ||
      st.wMilliseconds > 999)
    return false;
  // Subtracting the negative constant adds 134774 days, so 1970-01-01 becomes day 134774. Times
  // 86400000 ms and 10000 units, that equals kUnixEpoch100ns.
  int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) - kDays1601To1970Neg;
  uint64_t ms = static_cast<uint64_t>(days) * 86400000ull + st.wHour * 3600000ull + st.wMinute * 60000ull +
                st.wSecond * 1000ull + st.wMilliseconds;
  *t100ns = ms * 10000ull;
  return true;
}

}  // namespace layer

extern "C" {

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount) {
  if (!lpPerformanceCount) return FALSE;
  lpPerformanceCount->QuadPart = static_cast<LONGLONG>(layer::NowMonotonic100ns());
  return TRUE;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency) {
  if (!lpFrequency) return FALSE;
  // Must match the unit of QueryPerformanceCounter: 10,000,000 ticks of 100 ns make one second.
  lpFrequency->QuadPart = 10000000;
  return TRUE;
}

ULONGLONG WINAPI GetTickCount64() { return layer::NowMonotonic100ns() / 10000ull; }

// The cast keeps the low 32 bits, so this count and GetTickCount wrap to 0 after about 49.7 days.
DWORD WINAPI timeGetTime() { return static_cast<DWORD>(GetTickCount64()); }

DWORD WINAPI GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc) {
  if (!ptc || cbtc < sizeof(TIMECAPS)) return TIMERR_STRUCT;
  // These limits are the same ones timeBeginPeriod enforces; change them together.
  ptc->wPeriodMin = 1;
  ptc->wPeriodMax = 1000000;
  return TIMERR_NOERROR;
}

MMRESULT WINAPI timeBeginPeriod(UINT uPeriod) {
  if (uPeriod < 1 || uPeriod > 1000000) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> lock(g_periodMutex);
  g_openPeriods.push_back(uPeriod);
  ++g_periodsBegun;
  return TIMERR_NOERROR;
}

// Each end must name a period that is still open, otherwise it is refused and nothing changes.
MMRESULT WINAPI timeEndPeriod(UINT uPeriod) {
  std::lock_guard<std::mutex> lock(g_periodMutex);
  // Searching from the back removes the latest match: ending 1 in {1, 5, 1} leaves {1, 5}.
  auto it = std::find(g_openPeriods.rbegin(), g_openPeriods.rend(), uPeriod);
  if (it == g_openPeriods.rend()) return TIMERR_NOCANDO;
  // A reverse iterator's base lies one element past the one it refers to, so it is advanced once
  // before the conversion that erase needs.
  g_openPeriods.erase(std::next(it).base());
  return TIMERR_NOERROR;
}

void WINAPI Sleep(DWORD dwMilliseconds) {
  // An endless sleep never ends, manual clock or not.
  if (dwMilliseconds != INFINITE && layer::SleepMs(dwMilliseconds)) return;
  if (dwMilliseconds == 0) {
    std::this_thread::yield();
  } else if (dwMilliseconds == INFINITE) {
    // The loop repeats a finite sleep, so the call does not return.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(dwMilliseconds));
  }
}

void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime) {
  if (lpSystemTimeAsFileTime) *lpSystemTimeAsFileTime = ToFileTime(layer::NowSystem100ns());
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  if (lpSystemTime) layer::SplitTime(layer::NowSystem100ns(), lpSystemTime);
}

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  if (!lpSystemTime) return;
  // The clock is read once, so the offset belongs to the same moment that is split.
  uint64_t now = layer::NowSystem100ns();
  layer::SplitTime(now + layer::LocalOffset100ns(now), lpSystemTime);
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
  uint64_t t = 0;
  if (!lpSystemTime || !lpFileTime || !layer::JoinTime(*lpSystemTime, &t)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *lpFileTime = ToFileTime(t);
  return TRUE;
}

// SplitTime's refusal of years after 30827 is reported the same way as a null pointer.
BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
  // The platform refuses values with the top bit set.
  if (!lpFileTime || !lpSystemTime || (lpFileTime->dwHighDateTime & 0x80000000u) ||
      !layer::SplitTime(ToU64(*lpFileTime), lpSystemTime)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
  if (!lpFileTime || !lpLocalFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t t = ToU64(*lpFileTime);
  *lpLocalFileTime = ToFileTime(t + layer::LocalOffset100ns(t));
  return TRUE;
}

BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
  if (!lpLocalFileTime || !lpFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t local = ToU64(*lpLocalFileTime);
  // The offset in force at the local moment read as UTC, refined once across a change of offset.
  int64_t offset = layer::LocalOffset100ns(local);
  // Take a zone going from +1 to +2 at 01:00 UTC and local time 01:30. Read as UTC, 01:30 gives
  // +2; 01:30 minus 2 hours is 23:30 the day before, where +1 holds, so the answer is 00:30 UTC.
  offset = layer::LocalOffset100ns(local - offset);
  *lpFileTime = ToFileTime(local - offset);
  return TRUE;
}

// Both pointers must be valid. Comparing the joined 64-bit values avoids a difference that would
// not fit a LONG.
LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2) {
  uint64_t a = ToU64(*lpFileTime1), b = ToU64(*lpFileTime2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

}  // extern "C"
