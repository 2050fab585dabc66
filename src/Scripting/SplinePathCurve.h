// A chain of cubic Bezier segments through way points, resampled into a spline by arc length.
#pragma once

#include <cstdint>
#include <vector>

#include "Spline.h"

// A t outside 0..1 continues the cubic past its ends, which the direction estimate relies on.
D3DXVECTOR3 BezierPoint(const D3DXVECTOR3& c0, const D3DXVECTOR3& c1, const D3DXVECTOR3& c2, const D3DXVECTOR3& c3,
                        double t);
float BezierSegmentLength(const D3DXVECTOR3& c0, const D3DXVECTOR3& c1, const D3DXVECTOR3& c2, const D3DXVECTOR3& c3);

class SplinePathCurve {
 public:
  // Length ranges overlap: a later segment starts halfway through the one before it.
  struct TBezierSegment {
    float m_fStartLength;
    float m_fEndLength;
    D3DXVECTOR3 m_C[4];
  };

  void AddPoint(const D3DXVECTOR3& p);
  void Clear();
  // Sets the number of steps per Bezier segment and rebuilds at once.
  void SetDensity(int n);
  void Build();
  bool GetPosition(float length, D3DXVECTOR3* pOut);
  bool GetBezierPosition(float length, D3DXVECTOR3* pOut);
  float GetLength();
  float GetBezierLength() const { return m_fBezierLength; }
  const D3DXVECTOR3& GetDirection() const { return m_Direction; }
  // The value lasts until a successful position query, or a rebuild that samples the chain,
  // overwrites it.
  void SetDirection(const D3DXVECTOR3& d) { m_Direction = d; }
  void DebugDraw(const float* color);

  bool IsBuilt() const { return m_bBuilt; }
  const std::vector<D3DXVECTOR3>& GetPoints() const { return m_Points; }
  const std::vector<TBezierSegment>& GetSegments() const { return m_Segments; }
  // Does not trigger a rebuild, so it can be outdated after AddPoint; Build replaces its points.
  CSpline& GetSpline() { return m_Spline; }

 private:
  std::vector<D3DXVECTOR3> m_Points;
  std::vector<TBezierSegment> m_Segments;
  float m_fBezierLength = 0.0f;
  CSpline m_Spline;
  bool m_bBuilt = false;
  int32_t m_nDensity = 3;
  D3DXVECTOR3 m_Direction = {0.0f, 0.0f, 0.0f};
};
