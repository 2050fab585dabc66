// TimedMessages: delayed, fading screen texts with shadows.
#include "TimedMessages.h"

#include <memory>

#include "CachedText.h"

namespace {

std::unique_ptr<TimedMessages> g_pTimedMessages;

}  // namespace

// The list measures time on its own local clock, built on the global timer; start times are only
// comparable with readings of this clock.
TimedMessages::TimedMessages() : m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

void TimedMessages::Add(const std::string& strText, float x, float y, const float color[4], float fScale,
                        float fDelay, float fDuration) {
  TRecord record;
  record.m_strText = strText;
  // Stored as an absolute clock time: added at 10 s with a delay of 2 s, the text starts at 12 s.
  record.m_fStart = static_cast<float>(m_Timer.GetTime()) + fDelay;
  record.m_fDuration = fDuration;
  record.m_fX = x;
  record.m_fY = y;
  for (int i = 0; i < 4; ++i) record.m_Color[i] = color[i];
  record.m_fScale = fScale;
  record.m_nCurrentAlpha = 0;
  m_Records.push_back(record);
}

void TimedMessages::Render(CachedText& text) {
  const float fNow = static_cast<float>(m_Timer.GetTime());
  // Removal comes before drawing, so a text past its duration is not queued again.
  m_Records.remove_if([fNow](const TRecord& r) { return r.m_fDuration < fNow - r.m_fStart; });

  for (TRecord& r : m_Records) {
    const float t = fNow - r.m_fStart;
    if (!(t > 0.0f && t < r.m_fDuration)) continue;  // still waiting for its delay
    float a = r.m_Color[3];
    if (t < m_fFadeInTime) a = t / m_fFadeInTime * a;
    // The fades multiply when they overlap: with both at 0.25 s, a duration of 0.4 s and full
    // alpha 1, t = 0.2 gives 0.8 * 0.2 / 0.25 = 0.64. A fade time of zero never reaches its
    // division.
    if (t > r.m_fDuration - m_fFadeOutTime) a = a * (r.m_fDuration - t) / m_fFadeOutTime;
    r.m_nCurrentAlpha = static_cast<int32_t>(a * 255.0f);
    // The black shadow is queued first, with the same faded alpha as the text.
    text.AddText(r.m_strText, r.m_fX, r.m_fY, 0.0f, 0.0f, 0.0f, a, r.m_fScale);
    text.AddText(r.m_strText, r.m_fX - m_fShadowOffsetX, r.m_fY - m_fShadowOffsetY, r.m_Color[0],
                 r.m_Color[1], r.m_Color[2], a, r.m_fScale);
  }
}

void TimedMessages::ShiftStarts(float fSeconds) {
  for (TRecord& r : m_Records) r.m_fStart -= fSeconds;
}

TimedMessages* GetTimedMessages() {
  if (!g_pTimedMessages) g_pTimedMessages.reset(new TimedMessages);
  return g_pTimedMessages.get();
}

void ResetTimedMessages() { g_pTimedMessages.reset(); }
