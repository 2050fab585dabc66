// Catmull-Rom splines by arc length, a stand-alone Hermite segment and their debug drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "d3d9.h"
#include "d3dx9math.h"

// One control point: the arc length from the first point to it, then its position.
struct TSplinePoint {
  float m_fLength;
  D3DXVECTOR3 m_Position;
};

class CSpline {
 public:
  class TSplineSegment {
   public:
    void Init(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3);
    // Position at normalised arc length u (0..1); also sets the direction.
    void GetPosition(float u, D3DXVECTOR3* pOut);
    const D3DXVECTOR3& GetDirection() const { return m_Direction; }
    float GetLength() const { return m_fLength; }
    // i = 0..3; any other index yields p0.
    const D3DXVECTOR3& GetControlPoint(uint32_t i) const;
    // Draws at once as that many straight pieces.
    void Draw(uint32_t lines, const float* color);

    float m_fStartLength = 0.0f;
    float m_fEndLength = 0.0f;
    uint32_t m_nSampleCount = 10;

   private:
    D3DXVECTOR3 m_P[4] = {};
    float m_fLength = 0.0f;
    std::vector<float> m_Table;
    D3DXVECTOR3 m_Direction = {0.0f, 0.0f, 0.0f};
  };

  void AddPoint(const D3DXVECTOR3& p);
  void RemovePoint(uint32_t index);
  void Clear();
  uint32_t GetPointCount() const { return static_cast<uint32_t>(m_Points.size()); }
  TSplinePoint& GetPoint(uint32_t index) { return m_Points[index]; }
  const TSplinePoint& GetPoint(uint32_t index) const { return m_Points[index]; }
  bool IsDirty() const { return m_bDirty; }
  size_t GetSegmentCount() const { return m_Segments.size(); }
  const TSplineSegment& GetSegment(size_t i) const { return *m_Segments[i]; }

  void Rebuild();
  float GetLength();
  // False when no segment covers the length (out untouched).
  bool GetPosition(float length, D3DXVECTOR3* pOut);
  // The first point past startLength whose straight distance from the point there is distance;
  // the last control point when the spline ends first.
  void GetPointAtDistance(float startLength, float distance, D3DXVECTOR3* pOut);
  void DebugDraw(const float* color);
  void DrawDirection(float length, float scale, const float* color);

  D3DXVECTOR3 m_Direction = {0.0f, 0.0f, 0.0f};

 private:
  std::vector<TSplinePoint> m_Points;
  std::vector<std::shared_ptr<TSplineSegment>> m_Segments;
  bool m_bDirty = true;
};

class THermiteSegment {
 public:
  THermiteSegment(const D3DXVECTOR3& p1, const D3DXVECTOR3& t1, const D3DXVECTOR3& p2, const D3DXVECTOR3& t2,
                  float spacing);
  void GetPosition(float u, D3DXVECTOR3* pOut);
  // Normalises the stored direction in place and returns it.
  const D3DXVECTOR3& GetDirection();
  float GetLength() const { return m_fLength; }
  uint32_t GetCount() const { return m_nCount; }
  const D3DXVECTOR3& GetP1() const { return m_P1; }
  const D3DXVECTOR3& GetT1() const { return m_T1; }
  const D3DXVECTOR3& GetP2() const { return m_P2; }
  const D3DXVECTOR3& GetT2() const { return m_T2; }
  void SetPoints(const D3DXVECTOR3& p1, const D3DXVECTOR3& t1, const D3DXVECTOR3& p2, const D3DXVECTOR3& t2);

 private:
  void Measure();
  D3DXVECTOR3 Evaluate(float t) const;

  D3DXVECTOR3 m_P1, m_T1, m_P2, m_T2;
  std::vector<float> m_Table;
  int32_t m_nCursor = 0;
  uint32_t m_nCount = 0;
  float m_fSpacing;
  float m_fLength = 0.0f;
  D3DXVECTOR3 m_Direction = {0.0f, 0.0f, 0.0f};
};

float CatmullRomLength(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3);
float HermiteLength(const D3DXVECTOR3& p1, const D3DXVECTOR3& t1, const D3DXVECTOR3& p2, const D3DXVECTOR3& t2);
// The point X on the chord from A (at distance b from C) towards B (at distance a from C) with |X - C| = d.
D3DXVECTOR3 ChordPointAtDistance(const D3DXVECTOR3& A, float b, const D3DXVECTOR3& B, float a, const D3DXVECTOR3& C,
                                 float d);
// One line through the device: position-only vertices, line list.
void DrawLine3D(IDirect3DDevice9* pDevice, const D3DXVECTOR3& from, const D3DXVECTOR3& to);
