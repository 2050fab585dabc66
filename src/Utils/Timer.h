// Timers: the process-wide global timer advanced once per frame, the raw clocks it is built on,
// local timers with a pace of their own, and clock functions that follow the deterministic
// global time of the testing mode. Times are seconds.
#pragma once

#include <cstdint>

#include <windows.h>

class CTimer {
 public:
  virtual void SetSpeed(float) {}
  virtual double GetSpeed() { return 0.0; }
  virtual void Update() {}
  virtual double GetTime() = 0;
  virtual void SetTime(float) {}
  virtual double GetFrameTime() { return 0.0; }
  virtual double GetAverageFrameTime() { return 0.0; }
  virtual void SetFrameTime(float) {}
  virtual void Pause() {}
  virtual void Resume() {}
  virtual ~CTimer() = default;
};

// The multimedia timer: millisecond resolution, with a speed.
class CMultimediaTimer : public CTimer {
 public:
  CMultimediaTimer();
  void SetSpeed(float speed) override;
  double GetTime() override;
  void SetTime(float time) override;

 private:
  DWORD Reading();

  DWORD m_nStart;
  UINT m_nPeriod;
  float m_fOffset;
  float m_fSpeed;
};

// The performance counter.
class CQueryPerformanceTimer : public CTimer {
 public:
  CQueryPerformanceTimer();
  double GetTime() override;
  void SetTime(float time) override;

 private:
  LONGLONG Count();

  LONGLONG m_nStart;
  LONGLONG m_nFrequency;
  double m_fSecondsPerCount;
  float m_fOffset;
};

// The global timer over a real clock: advanced by Update once per frame, paused while the device
// is lost or the monitor is off.
template <class TClock>
class CGlobalRealTimer : public CTimer {
 public:
  CGlobalRealTimer() { m_fLastClock = m_Clock.GetTime(); }
  void SetSpeed(float speed) override { m_fSpeed = speed; }
  double GetSpeed() override { return m_fSpeed; }
  void Update() override {
    if (m_bPaused) return;
    double reading = m_Clock.GetTime();
    ++m_nFrameCount;
    m_fFrameTime = (reading - m_fLastClock) * m_fSpeed;
    m_fLastClock = reading;
    m_fTime += m_fFrameTime;
  }
  double GetTime() override { return m_fTime; }
  void SetTime(float time) override {
    m_fTime = time;
    m_fAverageBase = time;
    m_fFrameTime = 0;
    m_fLastClock = m_Clock.GetTime();
    m_nFrameCount = 0;
    m_fPausedAt = 0;
  }
  double GetFrameTime() override { return m_fFrameTime; }
  double GetAverageFrameTime() override {
    return m_nFrameCount == 0 ? 0.0 : (m_fTime - m_fAverageBase) / m_nFrameCount;
  }
  void SetFrameTime(float frameTime) override { m_fFrameTime = frameTime; }
  void Pause() override {
    m_bPaused = true;
    m_fFrameTime = 0;
    m_fPausedAt = m_Clock.GetTime();
  }
  // The paused span never reaches the time, so it must not move the average's base either.
  void Resume() override {
    m_bPaused = false;
    m_fLastClock = m_Clock.GetTime();
  }

 private:
  double m_fSpeed = 1.0;
  double m_fTime = 0.0;
  double m_fLastClock = 0.0;
  double m_fFrameTime = 0.0;
  TClock m_Clock;
  double m_fPausedAt = 0.0;
  bool m_bPaused = false;
  uint32_t m_nFrameCount = 0;
  double m_fAverageBase = 0.0;
};

// The global timer of the testing mode: a fixed step per frame, so saved frames repeat exactly.
class CGlobalDebugTimer : public CTimer {
 public:
  void SetSpeed(float speed) override { m_fStep = speed; }
  void Update() override { m_fTime += m_fStep; }
  double GetTime() override { return m_fTime; }
  void SetTime(float time) override { m_fTime = time; }
  double GetFrameTime() override { return m_fStep; }

 private:
  double m_fStep = 0.01f;
  double m_fTime = 0.0;
};

// A timer at its own speed over a source timer; its time moves when it is read.
class CLocalTimer : public CTimer {
 public:
  CLocalTimer(float speed, float startTime, CTimer* source);
  void SetSpeed(float speed) override;
  double GetSpeed() override { return m_fSpeed; }
  double GetTime() override;
  void SetTime(float time) override;
  double GetFrameTime() override { return m_pSource->GetFrameTime() * m_fSpeed; }
  double GetAverageFrameTime() override { return m_pSource->GetAverageFrameTime() * m_fSpeed; }

 protected:
  float m_fSpeed;
  double m_fTime;
  double m_fLastSource;
  CTimer* m_pSource;
};

// Like CLocalTimer, but starts at 0 with speed 1, and a new speed also applies to the span since
// the last reading.
class CAdjustableLocalTimer : public CLocalTimer {
 public:
  explicit CAdjustableLocalTimer(CTimer* source) : CLocalTimer(1.0f, 0.0f, source) {}
  void SetSpeed(float speed) override { m_fSpeed = speed; }
  double GetAverageFrameTime() override { return 0.0; }
  void AddTime(float seconds) { m_fTime += seconds; }
};

// The process-wide global timer, created on first use; the caller never frees it.
CTimer* GetGlobalTimer();
// The testing mode's deterministic timer; set before the first GetGlobalTimer.
void EnableDebugTimer();
int IsDebugTimer();
// Tests: forgets the debug-timer mode and starts both global timers again from 0. Local timers
// made before stay over the same objects.
void ResetGlobalTimers();

// Clock functions that follow the global time in debug-timer mode, starting from 2022-08-01
// 01:35:25; otherwise the platform's own.
void ClockGetLocalTime(SYSTEMTIME* out);
void ClockGetSystemTime(SYSTEMTIME* out);
void ClockGetSystemTimeAsFileTime(FILETIME* out);
int64_t ClockTime(int64_t* out);
DWORD ClockTimeGetTime();
BOOL ClockQueryPerformanceCounter(LARGE_INTEGER* out);
BOOL ClockQueryPerformanceFrequency(LARGE_INTEGER* out);

namespace DXUtil {
// The pause-able application timer: 1 start, 2 stop, 5 application time; other commands -1.
float Timer(int command);
// Tests: back to the state before the first call.
void ResetTimer();
}  // namespace DXUtil
