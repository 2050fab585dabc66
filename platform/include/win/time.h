// Time: performance counter, millisecond clocks, timer resolution, sleeping, calendar time.
// Every clock reads the layer's clock, so a test's manual clock drives them all.
#pragma once
#include "win/base.h"

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;  // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef UINT MMRESULT;
#define TIMERR_NOERROR 0
#define TIMERR_NOCANDO 97
#define TIMERR_STRUCT 129

typedef struct timecaps_tag {
  UINT wPeriodMin;
  UINT wPeriodMax;
} TIMECAPS, *PTIMECAPS, *LPTIMECAPS;

#define DATE_SHORTDATE 0x00000001
#define DATE_LONGDATE 0x00000002

extern "C" {
// The performance counter ticks at 10 MHz (the layer's monotonic clock in 100 ns units).
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
// Milliseconds of the monotonic clock, wrapping at 2^32.
DWORD WINAPI timeGetTime();
DWORD WINAPI GetTickCount();
ULONGLONG WINAPI GetTickCount64();
// wPeriodMin 1, wPeriodMax 1000000.
MMRESULT WINAPI timeGetDevCaps(LPTIMECAPS ptc, UINT cbtc);
// Recorded only (the test seam shows the pairs still open); an end without its begin is
// TIMERR_NOCANDO.
MMRESULT WINAPI timeBeginPeriod(UINT uPeriod);
MMRESULT WINAPI timeEndPeriod(UINT uPeriod);
// On the manual clock advances it at once; otherwise sleeps for real.
void WINAPI Sleep(DWORD dwMilliseconds);

// Local time follows the TZ environment.
void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);
void WINAPI GetSystemTimeAsFileTime(LPFILETIME lpSystemTimeAsFileTime);
BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime);
BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime);
BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
LONG WINAPI CompareFileTime(const FILETIME* lpFileTime1, const FILETIME* lpFileTime2);

// Pictures: d dd ddd dddd, M MM MMM MMMM, y yy yyyy, 'quoted text'; English names. A null picture
// takes the short (M/d/yyyy) or long (dddd, MMMM d, yyyy) form; a null date is today's local date.
// cchDate 0 returns the size needed, terminator included.
int WINAPI GetDateFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpDate, LPCSTR lpFormat,
                          LPSTR lpDateStr, int cchDate);
// Pictures: h hh H HH m mm s ss t tt; a null picture takes "h:mm:ss tt".
int WINAPI GetTimeFormatA(LCID Locale, DWORD dwFlags, const SYSTEMTIME* lpTime, LPCSTR lpFormat,
                          LPSTR lpTimeStr, int cchTime);
}
