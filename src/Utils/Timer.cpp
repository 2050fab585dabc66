/*
 * Provides the clocks behind the global timer, the local timers that run over a source timer, and
 * the Clock functions. g_nDebugTimer chooses where time comes from: when it is set, GetGlobalTimer
 * returns the debug timer, and the raw clocks and Clock functions take their milliseconds from it
 * instead of from the platform. DXUtil::Timer stands apart, with its own state and the platform's
 * clocks in either mode.
 */
#include "Timer.h"

#include <ctime>
#include <memory>

namespace {

int g_nDebugTimer = 0;
// Local timers keep the global timer they were made over: a reset starts these objects again in
// place and never frees them.
std::unique_ptr<CGlobalDebugTimer> g_pDebugTimer;
std::unique_ptr<CGlobalRealTimer<CQueryPerformanceTimer>> g_pCounterTimer;
std::unique_ptr<CGlobalRealTimer<CMultimediaTimer>> g_pMultimediaTimer;
CTimer* g_pRealTimer = nullptr;

// The timer made, or started again in place as new.
template <class T>
T* Fresh(std::unique_ptr<T>& pTimer) {
  if (pTimer)
    *pTimer = T();
  else
    pTimer.reset(new T);
  return pTimer.get();
}

// The fixed moment from which the clock functions count in debug-timer mode.
SYSTEMTIME FixedMoment() {
  SYSTEMTIME t;
  t.wYear = 2022;
  t.wMonth = 8;
  t.wDayOfWeek = 1;
  t.wDay = 1;
  t.wHour = 1;
  t.wMinute = 35;
  t.wSecond = 25;
  t.wMilliseconds = 0;
  return t;
}

// The step through LONGLONG makes a time beyond 32 bits of milliseconds wrap, as timeGetTime does;
// a direct conversion from double to DWORD is undefined there.
DWORD GlobalMilliseconds() { return (DWORD)(LONGLONG)(GetGlobalTimer()->GetTime() * 1000); }

}  // namespace

CMultimediaTimer::CMultimediaTimer() {
  TIMECAPS caps;
  caps.wPeriodMin = 1;
  caps.wPeriodMax = 1000000;
  timeGetDevCaps(&caps, sizeof(caps));
  m_nPeriod = caps.wPeriodMin;
  timeBeginPeriod(m_nPeriod);
  // Reading asks for the global timer only in debug mode, and that timer has no clock inside.
  // Building the real global timer therefore never calls back into its own creation.
  m_nStart = Reading();
  timeEndPeriod(m_nPeriod);
  m_fOffset = 0.0f;
  m_fSpeed = 1.0f;
}

DWORD CMultimediaTimer::Reading() {
  if (IsDebugTimer()) return (DWORD)(int)(GetGlobalTimer()->GetTime() * 1000);
  return timeGetTime();
}

double CMultimediaTimer::GetTime() {
  timeBeginPeriod(m_nPeriod);
  DWORD reading = Reading();
  timeEndPeriod(m_nPeriod);
  // The unsigned difference survives the wrap of the 32-bit clock: a start of 0xFFFFFFF0 and a
  // reading of 0x10 give 0x20, or 32 ms. Speed scales only the time since m_nStart, not the
  // offset.
  return (int32_t)(reading - m_nStart) * 0.001 * m_fSpeed + m_fOffset;
}

void CMultimediaTimer::SetTime(float time) {
  m_nStart = Reading();
  m_fOffset = time;
}

void CMultimediaTimer::SetSpeed(float speed) {
  // The time reached at the old speed becomes the new base, so a change of speed causes no jump.
  double now = GetTime();
  m_fSpeed = speed;
  SetTime((float)now);
}

CQueryPerformanceTimer::CQueryPerformanceTimer() {
  LARGE_INTEGER frequency;
  // Count returns milliseconds in debug mode, which fixes the frequency at 1000. The unit is
  // chosen once here, so the mode must not change during the timer's life. The fallback of 1
  // avoids a division by zero.
  if (IsDebugTimer())
    m_nFrequency = 1000;
  else
    m_nFrequency = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0 ? frequency.QuadPart : 1;
  m_fSecondsPerCount = 1.0 / (double)m_nFrequency;
  m_nStart = Count();
  m_fOffset = 0.0f;
}

LONGLONG CQueryPerformanceTimer::Count() {
  if (IsDebugTimer()) return (LONGLONG)(GetGlobalTimer()->GetTime() * 1000);
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

double CQueryPerformanceTimer::GetTime() { return (Count() - m_nStart) * m_fSecondsPerCount + m_fOffset; }

void CQueryPerformanceTimer::SetTime(float time) {
  m_nStart = Count();
  m_fOffset = time;
}

CLocalTimer::CLocalTimer(float speed, float startTime, CTimer* source)
    : m_fSpeed(speed), m_fTime(startTime), m_fLastSource(source->GetTime()), m_pSource(source) {}

double CLocalTimer::GetTime() {
  double reading = m_pSource->GetTime();
  // Only the span since the last reading is scaled: at speed 2, a source that moves from 10.0 to
  // 10.5 adds 1.0.
  m_fTime += (reading - m_fLastSource) * m_fSpeed;
  m_fLastSource = reading;
  return m_fTime;
}

void CLocalTimer::SetTime(float time) {
  m_fTime = time;
  m_fLastSource = m_pSource->GetTime();
}

void CLocalTimer::SetSpeed(float speed) {
  // Called for its side effect: it books the span up to now at the old speed.
  GetTime();
  m_fSpeed = speed;
}

CTimer* GetGlobalTimer() {
  if (g_nDebugTimer) {
    if (!g_pDebugTimer) g_pDebugTimer.reset(new CGlobalDebugTimer);
    return g_pDebugTimer.get();
  }
  // A null pointer means not yet chosen, or reset; Fresh then reuses an existing object at its old
  // address.
  if (!g_pRealTimer) {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency))
      g_pRealTimer = Fresh(g_pCounterTimer);
    else
      g_pRealTimer = Fresh(g_pMultimediaTimer);
  }
  return g_pRealTimer;
}

void EnableDebugTimer() { g_nDebugTimer = 1; }

int IsDebugTimer() { return g_nDebugTimer; }

void ResetGlobalTimers() {
  g_nDebugTimer = 0;
  if (g_pDebugTimer) Fresh(g_pDebugTimer);
  // The real timer is chosen and started again on its next use.
  g_pRealTimer = nullptr;
}

void ClockGetLocalTime(SYSTEMTIME* out) {
  if (!IsDebugTimer()) {
    GetLocalTime(out);
    return;
  }
  SYSTEMTIME fixed = FixedMoment();
  FILETIME fileTime;
  SystemTimeToFileTime(&fixed, &fileTime);
  ULARGE_INTEGER value;
  value.LowPart = fileTime.dwLowDateTime;
  value.HighPart = fileTime.dwHighDateTime;
  // FILETIME counts units of 100 ns, 10,000,000 to the second: a global time of 1.5 adds
  // 15,000,000 and gives 01:35:26.500.
  value.QuadPart += (ULONGLONG)(GetGlobalTimer()->GetTime() * 10000000.0);
  fileTime.dwLowDateTime = value.LowPart;
  fileTime.dwHighDateTime = value.HighPart;
  SYSTEMTIME result;
  FileTimeToSystemTime(&fileTime, &result);
  *out = result;
}

void ClockGetSystemTime(SYSTEMTIME* out) {
  // In debug mode system time equals local time, with no time zone between them.
  if (IsDebugTimer())
    ClockGetLocalTime(out);
  else
    GetSystemTime(out);
}

void ClockGetSystemTimeAsFileTime(FILETIME* out) {
  if (!IsDebugTimer()) {
    GetSystemTimeAsFileTime(out);
    return;
  }
  SYSTEMTIME local;
  ClockGetLocalTime(&local);
  SystemTimeToFileTime(&local, out);
}

int64_t ClockTime(int64_t* out) {
  if (!IsDebugTimer()) {
    int64_t now = (int64_t)std::time(nullptr);
    if (out) *out = now;
    return now;
  }
  SYSTEMTIME fixed = FixedMoment();
  struct tm moment = {};
  moment.tm_year = fixed.wYear - 1900;
  moment.tm_mon = fixed.wMonth - 1;
  moment.tm_mday = fixed.wDay;
  moment.tm_hour = fixed.wHour;
  moment.tm_min = fixed.wMinute;
  moment.tm_sec = fixed.wSecond;
  moment.tm_isdst = 0;
  // mktime reads the moment as local standard time, so the result depends on the machine's time
  // zone.
  int64_t t0 = (int64_t)std::mktime(&moment);
  // The sum is in 100 ns units and is cut to whole seconds: 1999 ms give t0 + 1.
  int64_t result = (t0 * 10000000 + (int64_t)(int)(GetGlobalTimer()->GetTime() * 1000) * 10000) / 10000000;
  if (out) *out = result;
  return result;
}

DWORD ClockTimeGetTime() { return IsDebugTimer() ? GlobalMilliseconds() : timeGetTime(); }

BOOL ClockQueryPerformanceCounter(LARGE_INTEGER* out) {
  if (!IsDebugTimer()) return QueryPerformanceCounter(out);
  out->QuadPart = (LONGLONG)(GetGlobalTimer()->GetTime() * 1000);
  return TRUE;
}

BOOL ClockQueryPerformanceFrequency(LARGE_INTEGER* out) {
  if (!IsDebugTimer()) return QueryPerformanceFrequency(out);
  // Must match the milliseconds that ClockQueryPerformanceCounter returns.
  out->QuadPart = 1000;
  return TRUE;
}

namespace DXUtil {

namespace {
struct TimerState {
  bool initialised = false;
  bool counterMode = false;
  LONGLONG frequency = 0;
  // A stop value of 0 means the timer is running.
  LONGLONG baseCount = 0, stopCount = 0, lastCount = 0;
  double baseSeconds = 0, stopSeconds = 0, lastSeconds = 0;
};
TimerState g_Timer;
}  // namespace

float Timer(int command) {
  TimerState& s = g_Timer;
  if (!s.initialised) {
    LARGE_INTEGER frequency;
    s.counterMode = QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
    s.frequency = s.counterMode ? frequency.QuadPart : 0;
    s.initialised = true;
  }
  if (command != 1 && command != 2 && command != 5) return -1.0f;

  if (s.counterMode) {
    LARGE_INTEGER now;
    // While stopped, the stop moment stands in for the clock, so the application time is frozen
    // and a second stop changes nothing.
    if (s.stopCount != 0 && command != 1)
      now.QuadPart = s.stopCount;
    else
      QueryPerformanceCounter(&now);
    switch (command) {
      case 1:
        // Moves the base past the stopped span: with base 0, a stop at 700 and a start at 1000
        // make it 300, and a reading at 1100 then gives 800 counts.
        if (s.stopCount != 0) s.baseCount += now.QuadPart - s.stopCount;
        s.stopCount = 0;
        s.lastCount = now.QuadPart;
        return 0.0f;
      case 2:
        s.stopCount = now.QuadPart;
        s.lastCount = now.QuadPart;
        return 0.0f;
      default:
        return (float)((double)(now.QuadPart - s.baseCount) / (double)s.frequency);
    }
  }

  // The same steps in seconds, for a system without a performance counter.
  double now = (s.stopSeconds != 0 && command != 1) ? s.stopSeconds : timeGetTime() * 0.001;
  switch (command) {
    case 1:
      if (s.stopSeconds != 0) s.baseSeconds += now - s.stopSeconds;
      s.stopSeconds = 0;
      s.lastSeconds = now;
      return 0.0f;
    case 2:
      s.stopSeconds = now;
      s.lastSeconds = now;
      return 0.0f;
    default:
      return (float)(now - s.baseSeconds);
  }
}

void ResetTimer() { g_Timer = TimerState(); }

}  // namespace DXUtil
