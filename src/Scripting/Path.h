// The route a unit follows: a spline, polyline, line or circular arc measured by arc length.
#pragma once

#include <cstdint>
#include <vector>

#include "SplinePathCurve.h"
#include "Spline.h"

class CDebugInfo;
class CUnit;
class NetNode;
class Object;
class UnitManager;
class WalkableSurface;

enum PathKind : uint32_t { PathKindNone = 0, PathKindSpline = 1, PathKindPolyline = 2, PathKindLine = 3, PathKindCircle = 4 };

// Seven red lines standing up from the point, size high.
void DrawPathMarker(CDebugInfo* pDebug, const D3DXVECTOR3& point, float size);

class CPath {
 public:
  void SetSurface(WalkableSurface* pSurface) { m_pSurface = pSurface; }
  void SetUseSurface(bool b) { m_bUseSurface = b; }
  bool GetUseSurface() const { return m_bUseSurface; }
  void SetLoop(bool b) { m_bLoop = b; }
  bool IsLoop() const { return m_bLoop; }
  void SetUseSmoothPath(bool b) { m_bUseSmoothPath = b; }
  D3DXVECTOR3 GetDirection() const { return m_Direction; }
  PathKind GetKind() const { return m_Kind; }
  const D3DXVECTOR3& GetPosition() const { return m_Position; }
  const std::vector<TSplinePoint>& GetPolyline() const { return m_Polyline; }
  SplinePathCurve& GetCurve() { return m_Curve; }

  float GetLength();
  // False at the end of the path. A looped path wraps the length and writes it back.
  bool GetPositionAtLength(float& length, D3DXVECTOR3* pOut);
  bool GetSplinePosition(float length, D3DXVECTOR3* pOut);
  // The nearest of 31 even samples; false when any sample fails.
  bool GetNearestPosition(D3DXVECTOR3* pOut, float* pOutLength, const D3DXVECTOR3& point);
  bool EndsWithin(float maxLength, int probes);
  // As EndsWithin, the loop kept, and a probe where the manager finds another unit also blocks.
  bool IsPathBlocked(CUnit* pUnit, UnitManager* pManager, float maxLength, int probes);

  bool BuildPath(const D3DXVECTOR3& from, const D3DXVECTOR3& target);
  bool BuildPath(NetNode* pFrom, NetNode* pTo);
  bool BuildPathToNode(const D3DXVECTOR3& from, NetNode* pTarget);
  bool BuildCustomPath(const std::vector<D3DXVECTOR3>& points);
  bool BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points);
  bool BuildLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to);
  bool BuildCircle(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, uint32_t turn, float span);
  bool BuildRoundPath(const D3DXVECTOR3& from, const D3DXVECTOR3& pivot, const D3DXVECTOR3& to);
  bool BuildRoundPathBetweenObjects(const D3DXVECTOR3& pivot, Object* pA, Object* pB);
  bool BuildIntermediatePath(CPath* pNewPath, float* pOutLength, float blend, float currentLength);
  bool BuildFromPath(CPath& source, int count);
  void Reset();
  void DebugDraw(CDebugInfo* pDebug);

 private:
  // True at the first of the probes up to maxLength that leaves the path or meets another unit.
  bool ProbeAhead(float maxLength, int probes, CUnit* pUnit, UnitManager* pManager);
  bool CheckCustomPoints(const std::vector<D3DXVECTOR3>& points, const char* function);
  void SetPolyline(const std::vector<D3DXVECTOR3>& points);
  void AppendPolylinePoint(const D3DXVECTOR3& p, float length);
  bool QuerySpline(float length, D3DXVECTOR3* pOut);
  // The curve's length, built when needed.
  float CurveLength();
  bool QueryPolyline(float length, D3DXVECTOR3* pOut);
  bool QueryLine(float length, D3DXVECTOR3* pOut);
  bool QueryCircle(float length, D3DXVECTOR3* pOut);

  WalkableSurface* m_pSurface = nullptr;
  std::vector<NetNode*> m_Nodes;
  SplinePathCurve m_Curve;
  std::vector<TSplinePoint> m_Polyline;
  D3DXVECTOR3 m_LineEnd = {0, 0, 0}, m_LineStart = {0, 0, 0};
  D3DXVECTOR3 m_Position = {0, 0, 0};
  D3DXVECTOR3 m_Direction = {0, 0, 0};
  PathKind m_Kind = PathKindNone;
  D3DXVECTOR3 m_Centre = {0, 0, 0};
  float m_fRadius = 0.0f;
  float m_fStartAngle = 0.0f;
  float m_fSpan = 0.0f;
  uint32_t m_nTurn = 1;
  bool m_bUseSurface = true;
  bool m_bLoop = false;
  bool m_bShortSplineLogged = false;  // the curve's spline of fewer than two points was logged
  bool m_bUseSmoothPath = true;
};
