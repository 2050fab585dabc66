/*
 * Holds a route as one of four shapes (spline, polyline, line or circle) and answers where a given
 * distance along it lies. Builders choose the shape by setting m_Kind and filling that shape's
 * data, and GetPositionAtLength sends each request to the matching query. Queries change the path:
 * they store m_Position, and usually m_Direction, which later steps read. Successful builds turn
 * looping off, except that BuildFromPath copies it from its source, so a caller that wants a loop
 * sets it after building. Probing, blending and drawing are all built on the same length query.
 */
#include "Path.h"

#include <algorithm>
#include <cmath>

#include "DebugInfo.h"
#include "Log.h"
#include "Object.h"
#include "RegularNet.h"
#include "SplineMath.h"
#include "UnitManager.h"
#include "UnitMath.h"
#include "WalkableSurface.h"

namespace {

const float kPathRed[4] = {255.0f, 0.0f, 0.0f, 255.0f};
const float kPathBlue[4] = {0.0f, 0.0f, 255.0f, 255.0f};
const float kPathGreen[4] = {0.0f, 255.0f, 0.0f, 255.0f};

bool FinitePoint(const D3DXVECTOR3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

void DrawPathMarker(CDebugInfo* pDebug, const D3DXVECTOR3& point, float size) {
  const D3DXVECTOR3 top = point + D3DXVECTOR3(0, 0, size);
  // The cross at the top reaches a quarter of the size each way: 25 units for a size of 100.
  const float q = size * 0.25f;
  const D3DXVECTOR3 px = top + D3DXVECTOR3(q, 0, 0), nx = top - D3DXVECTOR3(q, 0, 0);
  const D3DXVECTOR3 py = top + D3DXVECTOR3(0, q, 0), ny = top - D3DXVECTOR3(0, q, 0);
  pDebug->AddLine(point, top, kPathRed);
  for (const D3DXVECTOR3* p : {&px, &nx, &py, &ny}) pDebug->AddLine(point, *p, kPathRed);
  pDebug->AddLine(px, nx, kPathRed);
  pDebug->AddLine(py, ny, kPathRed);
}

// ---- queries ----

float CPath::GetLength() {
  switch (m_Kind) {
    case PathKindSpline: return CurveLength();
    // Each polyline entry stores the running length up to it, so the last entry holds the total.
    case PathKindPolyline: return m_Polyline.empty() ? 0.0f : m_Polyline.back().m_fLength;
    case PathKindLine: return SplineDistance(m_LineStart, m_LineEnd);
    // The span is an angle in radians, so multiplying by the radius gives the arc length.
    case PathKindCircle: return m_fSpan * m_fRadius;
    default: return 0.0f;
  }
}

bool CPath::GetPositionAtLength(float& length, D3DXVECTOR3* pOut) {
  // No position answers an infinite or undefined length, and the caller's length stays as it was.
  if (m_Kind == PathKindNone || !std::isfinite(length)) return false;
  // Wrapping is written back to the caller's variable: on a loop of 100, a length of 250 becomes
  // 50. A length of exactly 100 is left alone, and so are negative lengths.
  if (m_bLoop) {
    const float total = GetLength();
    // A path of no length has nothing to wrap round.
    if (total > 0.0f && length > total) length = std::fmod(length, total);
  }
  switch (m_Kind) {
    case PathKindSpline: return QuerySpline(length, pOut);
    case PathKindPolyline: return QueryPolyline(length, pOut);
    case PathKindLine: return QueryLine(length, pOut);
    case PathKindCircle: return QueryCircle(length, pOut);
    default: return false;
  }
}

// Asks the curve directly, whatever m_Kind says and without wrapping for a loop.
bool CPath::GetSplinePosition(float length, D3DXVECTOR3* pOut) {
  return std::isfinite(length) && QuerySpline(length, pOut);
}

float CPath::CurveLength() {
  // The curve is built at the first look rather than by the path builders, which merely add
  // points. A new build also allows the short-spline message to be logged once more.
  if (!m_Curve.IsBuilt()) {
    m_Curve.Build();
    m_bShortSplineLogged = false;
  }
  if (m_Curve.GetSpline().GetPointCount() >= 2) return m_Curve.GetLength();
  // A spline of fewer than two points logs at every look at its length: the path looks once a build.
  if (!m_bShortSplineLogged) m_Curve.GetLength();
  m_bShortSplineLogged = true;
  return 0.0f;
}

// A length past the end still stores the end point and its direction but returns false, so false
// does not mean that pOut is unset. If the spline itself gives no position, the last known
// position is handed out.
bool CPath::QuerySpline(float length, D3DXVECTOR3* pOut) {
  const float total = CurveLength();
  if (m_Curve.GetSpline().GetPointCount() < 2) {
    // Way points of no length resample into one point: the path is at its end there.
    if (m_Curve.GetPoints().empty()) return false;
    m_Position = *pOut = m_Curve.GetPoints().back();
    return false;
  }
  const bool inside = length <= total;
  D3DXVECTOR3 p;
  if (m_Curve.GetSpline().GetPosition(inside ? length : total, &p)) {
    m_Curve.SetDirection(m_Curve.GetSpline().m_Direction);
    m_Position = p;
  }
  *pOut = m_Position;
  m_Direction = m_Curve.GetDirection();
  return inside;
}

bool CPath::QueryPolyline(float length, D3DXVECTOR3* pOut) {
  const size_t n = m_Polyline.size();
  if (n == 0) return false;
  const D3DXVECTOR3& last = m_Polyline.back().m_Position;
  auto heading = [this](size_t k) {
    return SplineNormalise(m_Polyline[k].m_Position - m_Polyline[k - 1].m_Position);
  };
  // Finds the first entry whose running length exceeds the request. With entries at 0, 10 and 25,
  // a length of 15 stops at k = 2 and gives f = 5 / 15. Repeated points share a running length, so
  // the strict comparison steps over them.
  size_t k = 1;
  while (k < n && !(m_Polyline[k].m_fLength > length)) ++k;
  if (k >= n) {
    // At or past the end (every entry of a path of no length is its end).
    m_Position = *pOut = last;
    // A heading needs two entries; a polyline of a single point keeps the previous direction.
    if (n >= 2) m_Direction = heading(n - 1);
    return false;
  }
  const TSplinePoint& a = m_Polyline[k - 1];
  const TSplinePoint& b = m_Polyline[k];
  const float span = b.m_fLength - a.m_fLength;
  const float f = span > 0.0f ? (length - a.m_fLength) / span : 0.0f;
  m_Position = *pOut = a.m_Position + (b.m_Position - a.m_Position) * f;
  m_Direction = heading(k);
  return true;
}

bool CPath::QueryLine(float length, D3DXVECTOR3* pOut) {
  const D3DXVECTOR3 d = m_LineEnd - m_LineStart;
  const float len = D3DXVec3Length(&d);
  // The far end itself counts as outside, so a line of length 10 returns false at 10, with
  // m_LineEnd stored. The direction is not set here, since BuildLine has already done it.
  const bool inside = len > length;
  D3DXVECTOR3 p = inside ? m_LineStart + SplineNormalise(d) * length : m_LineEnd;
  // The surface's answer is not examined here, unlike in QueryCircle, where a miss ends the query.
  if (m_bUseSurface && m_pSurface) m_pSurface->IsNearSurface(p.x, p.y, &p);
  m_Position = *pOut = p;
  return inside;
}

bool CPath::QueryCircle(float length, D3DXVECTOR3* pOut) {
  // A circle of no radius (a failed build) has no positions.
  if (!(m_fRadius > 0.0f)) return false;
  // Converts distance to angle: 3 units along a circle of radius 2 is 1.5 radians.
  const float a = length / m_fRadius;
  // At or beyond the span the query fails and leaves pOut, m_Position and m_Direction untouched,
  // unlike the other shapes, which hand out their end.
  if (m_fSpan <= a) return false;
  // The height comes from the caller's pOut, so it has to hold a meaningful z before the call.
  D3DXVECTOR3 p(0.0f, 0.0f, pOut->z);
  if (m_nTurn == 1 || m_nTurn == 2) {
    // Turn 1 runs with a falling angle and turn 2 with a rising one; other values leave the point
    // at x = y = 0 before the surface is asked.
    const float theta = m_nTurn == 1 ? m_fStartAngle - a : m_fStartAngle + a;
    p.x = m_Centre.x + m_fRadius * std::cos(theta);
    p.y = m_Centre.y + m_fRadius * std::sin(theta);
  }
  if (m_bUseSurface && m_pSurface && !m_pSurface->IsNearSurface(p.x, p.y, &p)) return false;
  m_Position = *pOut = p;
  const float s = m_nTurn == 1 ? 1.0f : -1.0f;
  // The tangent is the radius turned a quarter towards the travel. For turn 2 at a point (r, 0)
  // from the centre it is (0, r), which matches a rising angle.
  m_Direction = SplineNormalise(D3DXVECTOR3(s * (p.y - m_Centre.y), -s * (p.x - m_Centre.x), 0.0f));
  return true;
}

bool CPath::GetNearestPosition(D3DXVECTOR3* pOut, float* pOutLength, const D3DXVECTOR3& point) {
  const float step = GetLength() / 30.0f;
  float bestDistance = 0.0f, bestLength = 0.0f;
  D3DXVECTOR3 best(0, 0, 0);
  // Takes the best of 31 samples, so on a path of 300 they lie 10 apart and the answer is the
  // nearest sample, not the exact nearest point. A sample without a position ends the search with
  // both outputs unwritten.
  for (int i = 0; i <= 30; ++i) {
    float length = static_cast<float>(i) * step;
    D3DXVECTOR3 p = m_Position;
    if (!GetPositionAtLength(length, &p)) return false;
    const float distance = SplineDistance(p, point);
    // The first sample seeds the best values, and the strict comparison keeps the earlier sample
    // on a tie.
    if (i == 0 || distance < bestDistance) {
      bestDistance = distance;
      bestLength = length;
      best = p;
    }
  }
  *pOut = best;
  *pOutLength = bestLength;
  return true;
}

bool CPath::EndsWithin(float maxLength, int probes) {
  const bool loop = m_bLoop;
  // Looping is off during the probe, as a wrapped length would hide the end of the path. The flag
  // is restored before returning.
  m_bLoop = false;
  const bool ends = ProbeAhead(maxLength, probes, nullptr, nullptr);
  m_bLoop = loop;
  return ends;
}

bool CPath::IsPathBlocked(CUnit* pUnit, UnitManager* pManager, float maxLength, int probes) {
  return ProbeAhead(maxLength, probes, pUnit, pManager);
}

// Returns true when a probe has no position or, given both a unit and a manager, when the spot is
// occupied. A negative maxLength counts as blocked, and fewer than one probe as clear.
bool CPath::ProbeAhead(float maxLength, int probes, CUnit* pUnit, UnitManager* pManager) {
  if (maxLength < 0.0f) return true;
  if (probes < 1) return false;
  // Probes are measured from the start of the path: a maxLength of 100 with 4 probes on a path of
  // 400 looks at 25, 50, 75 and 100.
  const float d = std::min(GetLength(), maxLength) / static_cast<float>(probes);
  for (int i = 1; i <= probes; ++i) {
    float length = static_cast<float>(i) * d;
    D3DXVECTOR3 p = m_Position;
    if (!GetPositionAtLength(length, &p)) return true;
    if (pManager && pUnit && pManager->IsPositionOccupied(p, pUnit)) return true;
  }
  return false;
}

// ---- builders ----

void CPath::Reset() {
  m_Kind = PathKindNone;
  m_Nodes.clear();
  m_Polyline.clear();
  m_Curve.Clear();
}

void CPath::AppendPolylinePoint(const D3DXVECTOR3& p, float length) { m_Polyline.push_back({length, p}); }

void CPath::SetPolyline(const std::vector<D3DXVECTOR3>& points) {
  m_Kind = PathKindPolyline;
  m_Polyline.clear();
  float length = 0.0f;
  for (size_t i = 0; i < points.size(); ++i) {
    // Points 5 and then 12 apart receive the running lengths 0, 5 and 17. QueryPolyline's search
    // relies on these never decreasing.
    if (i > 0) length += SplineDistance(points[i - 1], points[i]);
    AppendPolylinePoint(points[i], length);
  }
}

bool CPath::BuildPathToNode(const D3DXVECTOR3& from, NetNode* pTarget) {
  // The kind is cleared before any test, so a refused build leaves a path that answers no
  // positions.
  m_Kind = PathKindNone;
  m_bLoop = false;
  if (!pTarget || !m_pSurface || !m_pSurface->IsInitialised()) return false;
  m_Nodes.clear();
  if (!m_pSurface->FindPathFromPoint(from, pTarget, &m_Nodes, m_bUseSmoothPath)) return false;
  const size_t n = m_Nodes.size();
  if (n >= 6) {
    m_Kind = PathKindSpline;
    m_Curve.Clear();
    m_Curve.AddPoint(from);
    // The first and last nodes are left out: from stands in for the first, and BuildPath adds its
    // own end point. Six nodes thus give five points here.
    for (size_t i = 1; i + 1 < n; ++i) m_Curve.AddPoint(m_Nodes[i]->GetPosition());
    return true;
  }
  if (n == 0) return false;
  // Shorter routes become straight legs from the starting point through each node, the last one
  // included.
  std::vector<D3DXVECTOR3> points{from};
  for (NetNode* pNode : m_Nodes) points.push_back(pNode->GetPosition());
  SetPolyline(points);
  return true;
}

bool CPath::BuildPath(const D3DXVECTOR3& from, const D3DXVECTOR3& target) {
  m_bLoop = false;
  m_Kind = PathKindNone;
  NetNode* pNode = m_pSurface ? m_pSurface->GetNearestNode(target.x, target.y) : nullptr;
  if (!pNode || !BuildPathToNode(from, pNode)) return false;
  // The end takes its height from the nearest node; target.z is not used.
  const D3DXVECTOR3 end(target.x, target.y, pNode->GetPosition().z);
  if (m_Kind == PathKindPolyline) {
    // Both points share a height, so the planar distance is the full length of the extra leg. A
    // target exactly on the node adds nothing, which avoids a leg of no length.
    const float planar = PlanarDistance(end, pNode->GetPosition());
    if (planar > 0.0f) AppendPolylinePoint(end, m_Polyline.back().m_fLength + planar);
  } else {
    m_Curve.AddPoint(end);
  }
  return true;
}

bool CPath::BuildPath(NetNode* pFrom, NetNode* pTo) {
  m_Kind = PathKindNone;
  m_bLoop = false;
  if (!pFrom || !pTo || pFrom == pTo || !m_pSurface || !m_pSurface->IsInitialised()) return false;
  m_Nodes.clear();
  if (!m_pSurface->FindPath(pFrom, pTo, &m_Nodes, m_bUseSmoothPath)) return false;
  const size_t n = m_Nodes.size();
  // Here each node is kept, so the curve starts and ends on the nodes themselves. Two to four
  // nodes give straight legs.
  if (n >= 5) {
    m_Kind = PathKindSpline;
    m_Curve.Clear();
    for (NetNode* pNode : m_Nodes) m_Curve.AddPoint(pNode->GetPosition());
    return true;
  }
  if (n < 2) return false;
  std::vector<D3DXVECTOR3> points;
  for (NetNode* pNode : m_Nodes) points.push_back(pNode->GetPosition());
  SetPolyline(points);
  return true;
}

bool CPath::CheckCustomPoints(const std::vector<D3DXVECTOR3>& points, const char* function) {
  m_bLoop = false;
  // The old path is dropped before the points are checked, so a refusal leaves an empty path and
  // not the previous one.
  Reset();
  if (points.size() < 2) {
    LogPrintf(GetMainLog(), "Error at function CPath::%s not enough points, must be at least 2.\n", function);
    return false;
  }
  // One infinite or NaN coordinate would spread through the running lengths, so the whole list is
  // refused.
  if (!std::all_of(points.begin(), points.end(), FinitePoint)) {
    LogPrintf(GetMainLog(), "Error at function CPath::%s a point is not a finite number.\n", function);
    return false;
  }
  return true;
}

bool CPath::BuildCustomPath(const std::vector<D3DXVECTOR3>& points) {
  if (!CheckCustomPoints(points, "BuildCustomPath")) return false;
  // Two or three points are joined by straight legs; from four on they guide a spline.
  if (points.size() <= 3) {
    SetPolyline(points);
    return true;
  }
  m_Kind = PathKindSpline;
  for (const D3DXVECTOR3& p : points) m_Curve.AddPoint(p);
  return true;
}

bool CPath::BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points) {
  if (!CheckCustomPoints(points, "BuildCustomPathPolyline")) return false;
  SetPolyline(points);
  return true;
}

bool CPath::BuildLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to) {
  m_bLoop = false;
  m_LineStart = from;
  m_LineEnd = to;
  m_Kind = PathKindLine;
  // Coinciding ends have no direction, so the previous one is kept.
  if (from != to) m_Direction = SplineNormalise(to - from);
  return true;
}

bool CPath::BuildCircle(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, uint32_t turn, float span) {
  m_bLoop = false;
  m_Kind = PathKindCircle;
  m_Centre = centre;
  m_LineStart = start;
  m_fSpan = span;
  m_nTurn = turn;
  // The circle is drawn one percent wider than the start's distance: 100 gives a radius of 101, so
  // the position at length 0 lies slightly outside the start.
  m_fRadius = SplineDistance(start, centre) * 1.01f;
  const float dx = start.x - centre.x, dy = start.y - centre.y, r = std::hypot(dx, dy);
  m_fStartAngle = 0.0f;
  if (r > 0.0f) {
    const float angle = std::asin(std::max(-1.0f, std::min(1.0f, dy / r)));
    // asin covers just the right half of the circle, and subtracting from pi mirrors it to the
    // left. For dx = -1 and dy = 0 the asin is 0 and the start angle becomes pi.
    m_fStartAngle = dx < 0.0f ? static_cast<float>(M_PI) - angle : angle;
  }
  return m_fRadius > 0.0f;
}

bool CPath::BuildRoundPath(const D3DXVECTOR3& from, const D3DXVECTOR3& pivot, const D3DXVECTOR3& to) {
  m_bLoop = false;
  m_Kind = PathKindSpline;
  m_Curve.Clear();
  const D3DXVECTOR3 u = SplineNormalise(from - pivot), v = SplineNormalise(to - pivot);
  const float r1 = SplineDistance(from, pivot), r2 = SplineDistance(to, pivot);
  D3DXVECTOR3 cross;
  // atan2 of the cross length and the dot product gives an angle from 0 to pi, so the path takes
  // the shorter way round, and it stays accurate for nearly parallel directions.
  const float angle = std::atan2(D3DXVec3Length(D3DXVec3Cross(&cross, &u, &v)), D3DXVec3Dot(&u, &v));
  const float step = angle / 10.0f;
  const D3DXVECTOR3 w(v.y, -v.x, 0.0f);
  // w is v turned a quarter to the right, and turn 2 is chosen when u lies within a right angle of
  // it. With u = (1, 0) and v = (0, 1), w is (1, 0), so the turn is 2 and a positive rotation
  // carries u towards v.
  const uint32_t turn = std::atan2(D3DXVec3Length(D3DXVec3Cross(&cross, &w, &u)), D3DXVec3Dot(&w, &u)) < 1.5707964f ? 2 : 1;
  m_Curve.AddPoint(from);
  for (int i = 1; i <= 9; ++i) {
    const float a = (turn == 2 ? 1.0f : -1.0f) * static_cast<float>(i) * step;
    D3DXMATRIX rotation;
    D3DXMatrixRotationZ(&rotation, a);
    D3DXVECTOR3 dir;
    D3DXVec3TransformNormal(&dir, &u, &rotation);
    const float f = static_cast<float>(i) / 10.0f;
    // The radius blends evenly between the two distances: from 10 to 20, the fifth point lies at
    // 15. The exact ends are added separately, making eleven points.
    m_Curve.AddPoint(pivot + dir * ((1.0f - f) * r1 + f * r2));
  }
  m_Curve.AddPoint(to);
  return true;
}

bool CPath::BuildRoundPathBetweenObjects(const D3DXVECTOR3& pivot, Object* pA, Object* pB) {
  if (!pA || !pB) {
    m_bLoop = false;
    m_Kind = PathKindNone;
    return false;
  }
  const float* a = pA->GetWorldPosition();
  const float* b = pB->GetWorldPosition();
  return BuildRoundPath(D3DXVECTOR3(a[0], a[1], a[2]), pivot, D3DXVECTOR3(b[0], b[1], b[2]));
}

bool CPath::BuildIntermediatePath(CPath* pNewPath, float* pOutLength, float blend, float currentLength) {
  if (!pNewPath) {
    LogPrintf(GetMainLog(), "Error at function CPath::BuildIntermediatePath, new path is null.\n");
    return false;
  }
  // Position and heading are read from this path before the reset below discards it. pNewPath must
  // be a different path, because it is queried again after that reset.
  D3DXVECTOR3 p = m_Position;
  if (!GetPositionAtLength(currentLength, &p)) {
    LogPrintf(GetMainLog(), "Error at function CPath::BuildIntermediatePath, failed to get initial position on this path.\n");
    return false;
  }
  const D3DXVECTOR3 d = m_Direction;
  D3DXVECTOR3 q;
  float lq = 0.0f;
  if (!pNewPath->GetNearestPosition(&q, &lq, p)) {
    LogPrintf(GetMainLog(), "Error at function CPath::BuildIntermediatePath, failed to get nearest position on new path.\n");
    return false;
  }
  if (blend == 0.0f) return BuildLine(p, q);
  m_bLoop = false;
  Reset();
  m_Kind = PathKindSpline;
  // The two inner points lie a third of the blend along each heading, so the curve leaves and
  // joins in the directions of the paths. A blend of 30 puts them 10 units from the ends.
  const float k = blend / 3.0f;
  m_Curve.AddPoint(p);
  m_Curve.AddPoint(p + d * k);
  float l2 = lq + blend;
  D3DXVECTOR3 r = q;
  // On a looped new path this query wraps l2: 90 plus a blend of 30 on a loop of 100 becomes 20,
  // and that is the length handed to the caller.
  if (!pNewPath->GetPositionAtLength(l2, &r)) {
    LogPrintf(GetMainLog(), "Error at function CPath::BuildIntermediatePath, failed to get additional position on new path.\n");
    Reset();
    return false;
  }
  // The direction belongs to the latest query, so it must be read after the one for r.
  const D3DXVECTOR3 e = pNewPath->GetDirection();
  m_Curve.AddPoint(r - e * k);
  m_Curve.AddPoint(r);
  if (pOutLength) *pOutLength = l2;
  return true;
}

bool CPath::BuildFromPath(CPath& source, int count) {
  if (count <= 2) return false;
  // The samples include both ends, so there is one interval fewer than samples: 5 samples of a
  // path of 100 lie 25 apart.
  const float step = source.GetLength() / static_cast<float>(count - 1);
  std::vector<D3DXVECTOR3> samples;
  D3DXVECTOR3 p = source.GetPosition();
  for (int i = 0; i < count; ++i) {
    float length = static_cast<float>(i) * step;
    // The result is ignored because a line or polyline returns false at its end while still
    // storing the end point. A query that stores nothing repeats the previous sample.
    source.GetPositionAtLength(length, &p);
    samples.push_back(p);
  }
  // A looped source is closed by repeating its first sample as the last.
  if (source.IsLoop()) samples.push_back(samples.front());
  const bool built = BuildCustomPath(samples);
  // Set after the build, because CheckCustomPoints turns looping off.
  m_bLoop = source.IsLoop();
  return built;
}

void CPath::DebugDraw(CDebugInfo* pDebug) {
  if (!pDebug) return;
  float size = 100.0f;
  // Markers scale with the larger grid step, or stay at 100 units without a surface.
  if (m_pSurface) size = std::max(m_pSurface->GetNet().GetStepX(), m_pSurface->GetNet().GetStepY());
  const bool loop = m_bLoop;
  // With looping off, lengths near the end are not wrapped to the start. The flag is put back
  // after the switch, though the queries do move m_Position.
  m_bLoop = false;
  switch (m_Kind) {
    case PathKindSpline:
      if (!m_Curve.GetPoints().empty()) {
        m_Curve.DebugDraw(kPathBlue);
        D3DXVECTOR3 p = m_Position;
        float at = 0.0f;
        GetPositionAtLength(at, &p);
        DrawPathMarker(pDebug, p, size);
        // Stops just short of the end to stay within the curve's length.
        at = GetLength() - 0.01f;
        GetPositionAtLength(at, &p);
        DrawPathMarker(pDebug, p, size);
      }
      break;
    case PathKindPolyline:
      if (m_Polyline.size() >= 2) {
        DrawPathMarker(pDebug, m_Polyline.front().m_Position, size);
        for (size_t i = 1; i < m_Polyline.size(); ++i)
          pDebug->AddLine(m_Polyline[i - 1].m_Position, m_Polyline[i].m_Position, i % 2 ? kPathBlue : kPathRed);
        DrawPathMarker(pDebug, m_Polyline.back().m_Position, size);
      }
      break;
    case PathKindLine: pDebug->AddLine(m_LineStart, m_LineEnd, kPathBlue); break;
    case PathKindCircle:
      for (int i = 1; i <= 9; ++i) {
        float la = static_cast<float>(i - 1) * m_fSpan * m_fRadius / 10.0f;
        float lb = static_cast<float>(i) * m_fSpan * m_fRadius / 10.0f;
        // QueryCircle takes its height from the output point, so both start from the centre to
        // give the chords its z when no surface is used.
        D3DXVECTOR3 a = m_Centre, b = m_Centre;
        if (GetPositionAtLength(la, &a) && GetPositionAtLength(lb, &b)) pDebug->AddLine(a, b, kPathGreen);
      }
      break;
    default: break;
  }
  m_bLoop = loop;
}
