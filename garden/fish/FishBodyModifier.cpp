/*
 * Turns a chain of segment objects into a bending body. AddSegment records each object's rest
 * matrix and its distance along the chain, UpdateBodyCurve derives one angle per segment from the
 * guiding curve and a travelling sine wave, and Apply turns the object by its stored angle. Timers
 * keep a recomputation or a turn from being repeated before the clock has moved on. Segments have
 * to be added head first, while they stand in their rest pose.
 */
#include "FishBodyModifier.h"

#include <algorithm>
#include <cmath>

#include "MathUtils.h"

namespace {

D3DXVECTOR2 Normalized2(float x, float y) {
  const D3DXVECTOR2 v(x, y);
  D3DXVECTOR2 out;
  D3DXVec2Normalize(&out, &v);
  return out;
}

// The signed turn from a to b (both of unit length or zero); rounding can push the cross product
// of two unit vectors past 1, which asin would answer with a non-number.
float TurnAngle(const D3DXVECTOR2& a, const D3DXVECTOR2& b) {
  return -std::asin(std::clamp(D3DXVec2CCW(&a, &b), -1.0f, 1.0f));
}

}  // namespace

// The random starting phase keeps several fish from waving in step.
CFishBodyModifier::CFishBodyModifier()
    : m_fPhase(RandomRange(0.0f, 100.0f)), m_UpdateTimer(1.0f, 0.0f, GetGlobalTimer()) {}

void CFishBodyModifier::AddSegment(Object* pObject) {
  float distance = 0.0f;
  if (!m_Segments.empty()) {
    const FishBodySegment& previous = m_Segments.back();
    const float* a = pObject->GetWorldPosition();
    const float* b = previous.object->GetWorldPosition();
    const D3DXVECTOR3 step(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    // Distances add up: gaps of 10 and 15 give 0, 10 and 25.
    distance = D3DXVec3Length(&step) + previous.distance;
  }
  m_SegmentIndex[pObject] = static_cast<int>(m_Segments.size());
  m_Segments.push_back({pObject, distance, 0.0f, CLocalTimer(1.0f, 0.0f, GetGlobalTimer()), pObject->m_mLocal});
}

void CFishBodyModifier::SetWaveParameters(float waveSpeed, float waveNumber, float amplitude, float attenuation) {
  m_fWaveSpeed = waveSpeed;
  m_fWaveNumber = waveNumber;
  m_fWaveAmplitude = amplitude;
  m_fWaveAttenuation = attenuation;
}

void CFishBodyModifier::Apply(Object* pObject) {
  // Nothing to bend yet.
  if (m_Segments.empty()) return;
  if (m_UpdateTimer.GetTime() > 0.0) {
    UpdateBodyCurve();
    m_UpdateTimer.SetTime(0.0f);
  }
  const auto found = m_SegmentIndex.find(pObject);
  FishBodySegment& segment = m_Segments[found == m_SegmentIndex.end() ? 0 : found->second];
  // A second turn in the same frame would stack on an animated object's already turned matrix.
  if (!(segment.timer.GetTime() > 0.0)) return;
  // A keyframed object turns from where its animation put it this frame.
  const D3DXMATRIX& base = pObject->IsAnimationStarted(false) ? pObject->m_mLocal : segment.baseMatrix;
  D3DXMATRIX turn, local;
  D3DXMatrixRotationY(&turn, segment.angle);
  // With row vectors the left matrix acts first, so the turn is about the object's own y axis and
  // the base then places it.
  D3DXMatrixMultiply(&local, &turn, &base);
  pObject->SetTransform(local);
  segment.timer.SetTime(0.0f);
}

void CFishBodyModifier::UpdateBodyCurve() {
  const int n = static_cast<int>(m_Segments.size());
  if (n == 0) return;
  const float lastDistance = m_Segments.back().distance;
  const float frameTime = static_cast<float>(m_UpdateTimer.GetFrameTime());
  for (int i = 0; i < n; ++i) {
    FishBodySegment& segment = m_Segments[i];
    const float d = segment.distance;

    float angle = 0.0f;
    if (m_pCurve) {
      D3DXVECTOR3 point, a, b;
      m_pCurve->GetPointAt(&point, d);
      if (i > 0) {
        m_pCurve->GetPointAt(&a, m_Segments[i - 1].distance);
        a = point - a;
      } else {
        m_pCurve->GetTangentAt(&a, d);
        a = -a;
      }
      if (i < n - 1) {
        m_pCurve->GetPointAt(&b, m_Segments[i + 1].distance);
        b -= point;
      } else {
        m_pCurve->GetTangentAt(&b, d);
        b = -b;
      }
      // A body of no length (one segment, or all at one place) has no tail to amplify toward.
      const float tail = lastDistance > 0.0f ? 3.5f * std::pow(d / lastDistance, 2.5f) + 1.0f : 1.0f;
      // The tail factor grows from 1 at the head to 4.5 at the last segment, about 1.62 halfway.
      angle = TurnAngle(Normalized2(a.x, a.y), Normalized2(b.x, b.y)) * tail;
      if (std::fabs(angle) > m_fMaxAngle) angle = std::copysign(m_fMaxAngle, angle);
    }

    m_fPhase += frameTime * m_fWaveSpeed * m_fSpeedFactor;
    // Drops whole turns, 7.0 becoming about 0.717, which leaves the sine unchanged and keeps the
    // float precise.
    m_fPhase -= 2.0f * 3.1415927f * std::trunc(m_fPhase / 6.2831855f);

    const auto w = [&](int j) { return m_fWaveNumber * m_Segments[j].distance - m_fPhase; };
    const auto s = [&](int j) { return std::sin(w(j)) * m_fWaveAmplitude; };
    const D3DXVECTOR2 u = i > 0 ? Normalized2(w(i) - w(i - 1), s(i) - s(i - 1)) : D3DXVECTOR2(1.0f, 0.0f);
    if (i < n - 1) {
      const D3DXVECTOR2 v = Normalized2(w(i + 1) - w(i), s(i + 1) - s(i));
      // The wave fades along the chain: at attenuation 0.5, segment 2 divides by e, about 2.72. It
      // is added after the limit, so the sum may exceed m_fMaxAngle.
      angle += TurnAngle(u, v) / std::exp(static_cast<float>(i) * m_fWaveAttenuation);
    }
    segment.angle = angle;
  }
}
