/*
 * Grows a chain of cubic Bezier segments point by point and resamples it into a Catmull-Rom
 * spline. Adding a point extends the chain at once but only marks the spline as outdated; the next
 * position, length or draw call rebuilds it. Two length scales exist side by side:
 * GetBezierPosition measures along the chain, GetPosition along the resampled spline. Both store a
 * direction in the same member.
 */
#include "SplinePathCurve.h"

#include <algorithm>
#include <cmath>

#include "SplineMath.h"

namespace {

D3DXVECTOR3 MidPoint(const D3DXVECTOR3& p, const D3DXVECTOR3& q) { return (q - p) * 0.5f + p; }

}  // namespace

D3DXVECTOR3 BezierPoint(const D3DXVECTOR3& c0, const D3DXVECTOR3& c1, const D3DXVECTOR3& c2, const D3DXVECTOR3& c3,
                        double t) {
  const double s = 1.0 - t;
  const double w0 = s * s * s, w1 = 3.0 * t * s * s, w2 = 3.0 * t * t * s, w3 = t * t * t;
  return D3DXVECTOR3(static_cast<float>(w0 * c0.x + w1 * c1.x + w2 * c2.x + w3 * c3.x),
                     static_cast<float>(w0 * c0.y + w1 * c1.y + w2 * c2.y + w3 * c3.y),
                     static_cast<float>(w0 * c0.z + w1 * c1.z + w2 * c2.z + w3 * c3.z));
}

float BezierSegmentLength(const D3DXVECTOR3& c0, const D3DXVECTOR3& c1, const D3DXVECTOR3& c2, const D3DXVECTOR3& c3) {
  const float h = 1.0f / 20.0f;
  D3DXVECTOR3 prev = c0;
  float sum = 0.0f;
  // The last chord is added separately and ends exactly at c3, so rounding in t cannot lose the
  // end of the curve.
  for (float t = h; t < 1.0f; t += h) {
    D3DXVECTOR3 cur = BezierPoint(c0, c1, c2, c3, t);
    sum += SplineDistance(prev, cur);
    prev = cur;
  }
  return sum + SplineDistance(prev, c3);
}

void SplinePathCurve::AddPoint(const D3DXVECTOR3& p) {
  m_Points.push_back(p);
  m_bBuilt = false;
  const size_t n = m_Points.size();
  // The first three points are only stored; the fourth completes the first set of control points.
  if (n == 4) {
    TBezierSegment segment{0.0f, 0.0f, {m_Points[0], m_Points[1], m_Points[2], m_Points[3]}};
    segment.m_fEndLength = BezierSegmentLength(m_Points[0], m_Points[1], m_Points[2], m_Points[3]);
    m_Segments.push_back(segment);
    m_fBezierLength = segment.m_fEndLength;
  } else if (n >= 5) {
    // Splits the last segment at t 0.5 by repeated midpoints and starts the new one at the split
    // point x, heading towards r1, so the curve bends without a corner. On one axis, controls 0,
    // 2, 4, 6 give r1 = 4 and x = 3, hence 3, 4, 6, p.
    const TBezierSegment last = m_Segments.back();
    const D3DXVECTOR3 ab = MidPoint(last.m_C[0], last.m_C[1]), bc = MidPoint(last.m_C[1], last.m_C[2]);
    const D3DXVECTOR3 cd = MidPoint(last.m_C[2], last.m_C[3]);
    const D3DXVECTOR3 l2 = MidPoint(ab, bc), r1 = MidPoint(bc, cd), x = MidPoint(l2, r1);
    TBezierSegment segment{0.0f, 0.0f, {x, r1, last.m_C[3], p}};
    // GetBezierPosition maps length to t linearly, so half the old segment's length is exactly t
    // 0.5, the point x.
    segment.m_fStartLength = last.m_fEndLength - (last.m_fEndLength - last.m_fStartLength) * 0.5f;
    segment.m_fEndLength = segment.m_fStartLength + BezierSegmentLength(x, r1, last.m_C[3], p);
    m_Segments.push_back(segment);
    m_fBezierLength = segment.m_fEndLength;
  }
}

void SplinePathCurve::Clear() {
  m_Points.clear();
  m_Segments.clear();
  m_Spline.Clear();
  m_fBezierLength = 0.0f;
  m_bBuilt = false;
}

void SplinePathCurve::SetDensity(int n) {
  m_nDensity = n;
  Build();
}

void SplinePathCurve::Build() {
  m_Spline.Clear();
  if (m_Points.empty()) {
    m_bBuilt = true;
    return;
  }
  // A density below 1 resamples as 1; the sample count is bounded by the step never being 0.
  const int density = std::max(1, m_nDensity);
  // With fewer than four points this is 0 / 0, a NaN that fails both tests below, leaving just the
  // last point.
  const float step = m_fBezierLength / static_cast<float>(m_Segments.size() * static_cast<size_t>(density));
  if (m_fBezierLength > step && step > 0.0f) {
    D3DXVECTOR3 p;
    for (float c = 0.0f;;) {
      if (GetBezierPosition(c, &p)) m_Spline.AddPoint(p);
      const float next = c + step;
      // Stops when at most one step would remain after next. For length 12 and step 4 the samples
      // are 0 and 4, then the end point at 12.
      if (!(next > c) || !(m_fBezierLength - next > step)) break;
      c = next;
    }
  }
  m_Spline.AddPoint(m_Points.back());
  m_bBuilt = true;
}

bool SplinePathCurve::GetPosition(float length, D3DXVECTOR3* pOut) {
  if (!m_bBuilt) Build();
  if (!m_Spline.GetPosition(length, pOut)) return false;
  m_Direction = m_Spline.m_Direction;
  return true;
}

bool SplinePathCurve::GetBezierPosition(float length, D3DXVECTOR3* pOut) {
  if (m_Points.size() < 4 || length < 0.0f || length > m_fBezierLength) return false;
  // Newest first, because a segment overlaps the second half of the one before and must win there.
  for (auto it = m_Segments.rbegin(); it != m_Segments.rend(); ++it) {
    if (!(it->m_fStartLength <= length && length <= it->m_fEndLength)) continue;
    const float span = it->m_fEndLength - it->m_fStartLength;
    const float t = span > 0.0f ? (length - it->m_fStartLength) / span : 0.0f;
    *pOut = BezierPoint(it->m_C[0], it->m_C[1], it->m_C[2], it->m_C[3], t);
    m_Direction = SplineNormalise(BezierPoint(it->m_C[0], it->m_C[1], it->m_C[2], it->m_C[3], t + 0.01f) - *pOut);
    return true;
  }
  return false;
}

float SplinePathCurve::GetLength() {
  if (!m_bBuilt) Build();
  return m_Spline.GetLength();
}

void SplinePathCurve::DebugDraw(const float* color) {
  if (!m_bBuilt) Build();
  m_Spline.DebugDraw(color);
}
