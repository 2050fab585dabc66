// TimedMessages: the process-wide list of screen texts that show up after a delay, stay for a
// time and fade in and out, each over a dark shadow. It owns no device resources: it queues its
// texts into the text batch it is given.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Timer.h"

class CachedText;

class TimedMessages {
 public:
  struct TRecord {
    std::string m_strText;
    float m_fStart;     // clock time at which the text becomes visible
    float m_fDuration;  // seconds from the start until the text is gone
    float m_fX, m_fY;   // position of the shadow
    float m_Color[4];   // alpha is the full opacity
    float m_fScale;
    int32_t m_nCurrentAlpha;  // 0..255, as last drawn
  };

  TimedMessages();

  void Add(const std::string& strText, float x, float y, const float color[4], float fScale, float fDelay,
           float fDuration);
  // Drops the texts that have ended and queues the visible ones.
  void Render(CachedText& text);
  // Alpha of the first text as last drawn; 0 when there is none.
  int GetFirstAlpha() const { return m_Records.empty() ? 0 : m_Records.front().m_nCurrentAlpha; }
  // Moves every text earlier by fSeconds.
  void ShiftStarts(float fSeconds);
  double GetTime() { return m_Timer.GetTime(); }
  const std::list<TRecord>& GetRecords() const { return m_Records; }

  float m_fFadeInTime = 0.25f;
  float m_fFadeOutTime = 0.25f;
  // The text is drawn this far left of and above its shadow.
  float m_fShadowOffsetX = 0.8f;
  float m_fShadowOffsetY = 0.9f;

 private:
  CLocalTimer m_Timer;
  std::list<TRecord> m_Records;
};

// Created on the first call, on the global timer.
TimedMessages* GetTimedMessages();
// Tests: forgets the list (and its clock, which runs on the global timer).
void ResetTimedMessages();
