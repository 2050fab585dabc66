/*
 * Finds points on smooth curves by travelled length instead of by curve parameter. A spline keeps
 * control points and a chain of segments; adding or removing a point marks it dirty, and the next
 * length or position query rebuilds the chain. A query picks the segment covering the length and
 * passes it a 0..1 share, which the segment's table of summed chord lengths turns into the
 * parameter. The Hermite segment stands alone with a similar table, searched from the last hit
 * onwards. Position queries also store a direction, so it must be read before the next query.
 */
#include "Spline.h"

#include <algorithm>
#include <cmath>

#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "SplineMath.h"

namespace {

// The curve runs from p[1] at t 0 to p[2] at t 1; p[0] and p[3] only shape the tangents.
D3DXVECTOR3 CatmullRomAt(const D3DXVECTOR3* p, float t) {
  D3DXVECTOR3 out;
  D3DXVec3CatmullRom(&out, &p[0], &p[1], &p[2], &p[3], t);
  return out;
}

// Texture factor, stage and world states for the immediate line draws; the caller pops them.
IDirect3DDevice9* BeginImmediateLines(const float* color) {
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  IDirect3DDevice9* pDevice = pStates->GetDevice();
  // Nothing has been pushed yet, so a caller that gets null must not pop.
  if (!pDevice) return nullptr;
  pStates->PushStates();
  pStates->SetRenderState(D3DRS_TEXTUREFACTOR, static_cast<DWORD>(D3DXCOLOR(color)));
  pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  pStates->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
  pStates->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  pStates->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  pStates->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  pStates->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  pDevice->SetTexture(0, nullptr);
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  pStates->SetTransform(D3DTS_WORLD, &identity);
  return pDevice;
}

}  // namespace

float SplineDistance(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 d = b - a;
  return D3DXVec3Length(&d);
}

D3DXVECTOR3 SplineNormalise(const D3DXVECTOR3& v) {
  float len = D3DXVec3Length(&v);
  // The negated test catches a NaN length as well as zero.
  if (!(len > 0.0f) || !std::isfinite(len)) return D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  return v / len;
}

// Sums straight chords: one from p1 to s = 0.1, then one for each further 0.05. The limit a hair
// above 1 leaves room for rounding in s on the last chord.
float CatmullRomLength(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3) {
  const D3DXVECTOR3 p[4] = {p0, p1, p2, p3};
  D3DXVECTOR3 prev = p1;
  float sum = 0.0f;
  for (float s = 0.1f; s < 1.000001f; s += 0.05f) {
    D3DXVECTOR3 cur = CatmullRomAt(p, s);
    sum += SplineDistance(prev, cur);
    prev = cur;
  }
  return sum;
}

float HermiteLength(const D3DXVECTOR3& p1, const D3DXVECTOR3& t1, const D3DXVECTOR3& p2, const D3DXVECTOR3& t2) {
  D3DXVECTOR3 prev;
  D3DXVec3Hermite(&prev, &p1, &t1, &p2, &t2, 0.0f);
  float sum = 0.0f;
  for (float t = 0.01f; t <= 1.0f; t += 0.01f) {
    D3DXVECTOR3 cur;
    D3DXVec3Hermite(&cur, &p1, &t1, &p2, &t2, t);
    sum += SplineDistance(prev, cur);
    prev = cur;
  }
  return sum;
}

// Steps from A towards B by sqrt(d^2 - h^2) - sqrt(b^2 - h^2), h being the height of C above the
// line, here written through the sines of the angles at A and B. This takes the foot of C to lie
// at or behind A. With C (0,0), A (5,12), B (16,12), b 13, a 20 and d 15 the step is 9 - 5 = 4,
// giving (9,12).
D3DXVECTOR3 ChordPointAtDistance(const D3DXVECTOR3& A, float b, const D3DXVECTOR3& B, float a, const D3DXVECTOR3& C,
                                 float d) {
  D3DXVECTOR3 w = SplineNormalise(A - B);
  // A practically coincides with C, so there is no angle at A and the step is simply d.
  if (b < 1.1920929e-7f) return A - w * d;
  D3DXVECTOR3 cb = (C - B) / a, ca = (C - A) / b, cross;
  float sinB = D3DXVec3Length(D3DXVec3Cross(&cross, &cb, &w));
  float sinA = D3DXVec3Length(D3DXVec3Cross(&cross, &ca, &w));
  // Rounding may push a sine a hair past 1.
  float s = d * std::cos(std::asin(std::min(1.0f, sinB * a / d))) - b * std::cos(std::asin(std::min(1.0f, sinA)));
  return A - w * s;
}

void DrawLine3D(IDirect3DDevice9* pDevice, const D3DXVECTOR3& from, const D3DXVECTOR3& to) {
  if (!pDevice) return;
  const D3DXVECTOR3 v[2] = {from, to};
  pDevice->SetFVF(D3DFVF_XYZ);
  pDevice->SetVertexShader(nullptr);
  pDevice->DrawPrimitiveUP(D3DPT_LINELIST, 1, v, sizeof(D3DXVECTOR3));
}

// ---- CSpline::TSplineSegment ----

void CSpline::TSplineSegment::Init(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                                   const D3DXVECTOR3& p3) {
  m_P[0] = p0;
  m_P[1] = p1;
  m_P[2] = p2;
  m_P[3] = p3;
  // Needed before the loop, which divides each running sum by it.
  m_fLength = CatmullRomLength(p0, p1, p2, p3);
  m_Table.clear();
  m_Table.reserve(m_nSampleCount + 1);
  D3DXVECTOR3 prev = p1;
  float sum = 0.0f;
  // Entry i is the share of the length reached at t = i / m_nSampleCount. GetPosition walks the
  // table with the same count, so the count must not change after Init.
  for (uint32_t i = 0; i <= m_nSampleCount; ++i) {
    D3DXVECTOR3 cur = CatmullRomAt(m_P, static_cast<float>(i) / static_cast<float>(m_nSampleCount));
    sum += SplineDistance(prev, cur);
    prev = cur;
    // A segment of no length is parametrised evenly.
    float entry = m_fLength > 0.0f ? sum / m_fLength : static_cast<float>(i) / static_cast<float>(m_nSampleCount);
    // The length was summed over finer chords than these, so the last sum can fall short of 1;
    // pinning it lets u = 1 find an interval.
    m_Table.push_back(i == m_nSampleCount ? 1.0f : entry);
  }
}

// Finds the table interval holding u and interpolates the parameter inside it. With 10 samples and
// entries 0, 0.05, 0.15, u = 0.1 lies halfway through the second interval, so t = (0.5 + 1) / 10 =
// 0.15.
void CSpline::TSplineSegment::GetPosition(float u, D3DXVECTOR3* pOut) {
  for (uint32_t i = 1; i <= m_nSampleCount; ++i) {
    if (!(u <= m_Table[i])) continue;
    float span = m_Table[i] - m_Table[i - 1];
    float frac = span > 0.0f ? (u - m_Table[i - 1]) / span : 0.0f;
    float t = (frac + static_cast<float>(i - 1)) / static_cast<float>(m_nSampleCount);
    *pOut = CatmullRomAt(m_P, t);
    // A backward difference; at t 0 it samples slightly before p1, where the cubic still has a
    // value.
    m_Direction = SplineNormalise(*pOut - CatmullRomAt(m_P, t - 0.01f));
    return;
  }
  // Reached when u is above 1 or NaN; the direction keeps its former value.
  LogPrintf(GetMainLog(), "Error! %f\n", u);
  *pOut = m_P[2];
}

const D3DXVECTOR3& CSpline::TSplineSegment::GetControlPoint(uint32_t i) const { return i < 4 ? m_P[i] : m_P[0]; }

void CSpline::TSplineSegment::Draw(uint32_t lines, const float* color) {
  IDirect3DDevice9* pDevice = BeginImmediateLines(color);
  if (!pDevice) return;
  for (uint32_t i = 0; i < lines; ++i) {
    D3DXVECTOR3 a, b;
    GetPosition(static_cast<float>(i) / static_cast<float>(lines), &a);
    GetPosition(static_cast<float>(i + 1) / static_cast<float>(lines), &b);
    DrawLine3D(pDevice, a, b);
  }
  CDeviceStateManager::Instance()->PopStates();
}

// ---- CSpline ----

void CSpline::AddPoint(const D3DXVECTOR3& p) {
  // The length stays 0 until Rebuild fills it in.
  m_Points.push_back({0.0f, p});
  m_bDirty = true;
}

void CSpline::RemovePoint(uint32_t index) {
  if (index >= m_Points.size()) return;
  m_Points.erase(m_Points.begin() + index);
  m_bDirty = true;
}

// The dirty flag can stay as it is: without points the length is 0 and no segment matches, and the
// next AddPoint sets the flag.
void CSpline::Clear() {
  m_Points.clear();
  m_Segments.clear();
}

void CSpline::Rebuild() {
  m_Segments.clear();
  const size_t n = m_Points.size();
  // The flag is still set on this way out, so the next query tries again.
  if (n < 2) {
    LogPrintf(GetMainLog(), "Error: spline must have more than one point!\n");
    return;
  }
  m_Segments.reserve(n - 1);
  m_bDirty = false;
  // The curve spans i1 to i2. Each segment starts at the length where the previous one ended, and
  // its end length is stored in point i2, which is why GetLength need only read the last point.
  auto add = [this](size_t i0, size_t i1, size_t i2, size_t i3) {
    auto segment = std::make_shared<TSplineSegment>();
    segment->m_fStartLength = m_Segments.empty() ? 0.0f : m_Segments.back()->m_fEndLength;
    segment->Init(m_Points[i0].m_Position, m_Points[i1].m_Position, m_Points[i2].m_Position, m_Points[i3].m_Position);
    segment->m_fEndLength = segment->m_fStartLength + segment->GetLength();
    m_Points[i2].m_fLength = segment->m_fEndLength;
    m_Segments.push_back(std::move(segment));
  };
  // The end segments repeat the end point in place of the missing neighbour. Four points give
  // (0,0,1,2), (0,1,2,3) and (1,2,3,3); two points give only (0,0,1,1).
  add(0, 0, 1, n == 2 ? 1 : 2);
  for (size_t k = 1; k + 2 < n; ++k) add(k - 1, k, k + 1, k + 2);
  if (n >= 3) add(n - 3, n - 2, n - 1, n - 1);
}

float CSpline::GetLength() {
  if (m_bDirty) Rebuild();
  return m_Points.empty() ? 0.0f : m_Points.back().m_fLength;
}

bool CSpline::GetPosition(float length, D3DXVECTOR3* pOut) {
  if (m_bDirty) Rebuild();
  // The first match wins, so a length on a joint belongs to the earlier segment. With segments
  // 0..10 and 10..30, length 15 becomes u = 5 / 20 = 0.25.
  for (auto& segment : m_Segments) {
    if (!(segment->m_fStartLength <= length && length <= segment->m_fEndLength)) continue;
    float span = segment->m_fEndLength - segment->m_fStartLength;
    segment->GetPosition(span > 0.0f ? (length - segment->m_fStartLength) / span : 0.0f, pOut);
    m_Direction = segment->GetDirection();
    return true;
  }
  return false;
}

void CSpline::GetPointAtDistance(float startLength, float distance, D3DXVECTOR3* pOut) {
  D3DXVECTOR3 centre;
  if (GetPosition(startLength, &centre)) {
    // A straight distance cannot exceed the length travelled, so the walk may begin just short of
    // that length. For distance 10 it samples 9.5, 10, 10.5 and so on past the start.
    const float step = 0.05f * distance;
    float length = startLength + distance - step;
    D3DXVECTOR3 prev, cur;
    if (!(step > 0.0f)) {
      *pOut = centre;  // distance 0 (or not a distance): the point itself
      return;
    }
    // A step that no longer moves the length (too small for its size) ends the walk.
    if (GetPosition(length, &prev)) {
      float prevDist = SplineDistance(prev, centre);
      for (float next = length + step; next > length && GetPosition(next, &cur); next = length + step) {
        length = next;
        float dist = SplineDistance(cur, centre);
        // The wanted distance lies between the last two samples, so the point is solved on the
        // chord joining them.
        if (prevDist <= distance && distance <= dist) {
          *pOut = ChordPointAtDistance(prev, prevDist, cur, dist, centre, distance);
          return;
        }
        prev = cur;
        prevDist = dist;
      }
    }
  }
  // Also the answer when startLength is off the spline; with no points the output is left alone.
  if (!m_Points.empty()) *pOut = m_Points.back().m_Position;
}

void CSpline::DebugDraw(const float* color) {
  CDeviceStateManager::Instance();
  CDebugInfo* pDebug = GetDebugInfo();
  if (m_Points.empty()) return;
  const float total = GetLength();
  D3DXVECTOR3 prev = m_Points.front().m_Position, cur;
  for (int i = 0; i < 1000; ++i) {
    if (!GetPosition(static_cast<float>(i) * 0.001f * total, &cur)) continue;
    pDebug->AddLine(prev, cur, color);
    prev = cur;
  }
  for (const TSplinePoint& point : m_Points) pDebug->AddCube(point.m_Position, 5.0f, color);
}

void CSpline::DrawDirection(float length, float scale, const float* color) {
  D3DXVECTOR3 position;
  // Looked up before any state is pushed, so leaving here needs no pop; it also sets the direction
  // used below.
  if (!GetPosition(length, &position)) return;
  IDirect3DDevice9* pDevice = BeginImmediateLines(color);
  if (!pDevice) return;
  DrawLine3D(pDevice, position, position + SplineNormalise(m_Direction) * scale);
  CDeviceStateManager::Instance()->PopStates();
}

// ---- THermiteSegment ----

THermiteSegment::THermiteSegment(const D3DXVECTOR3& p1, const D3DXVECTOR3& t1, const D3DXVECTOR3& p2,
                                 const D3DXVECTOR3& t2, float spacing)
    : m_P1(p1), m_T1(t1), m_P2(p2), m_T2(t2), m_fSpacing(spacing) {
  Measure();
}

void THermiteSegment::SetPoints(const D3DXVECTOR3& p1, const D3DXVECTOR3& t1, const D3DXVECTOR3& p2,
                                const D3DXVECTOR3& t2) {
  m_P1 = p1;
  m_T1 = t1;
  m_P2 = p2;
  m_T2 = t2;
  Measure();
}

D3DXVECTOR3 THermiteSegment::Evaluate(float t) const {
  D3DXVECTOR3 out;
  D3DXVec3Hermite(&out, &m_P1, &m_T1, &m_P2, &m_T2, t);
  return out;
}

void THermiteSegment::Measure() {
  m_fLength = HermiteLength(m_P1, m_T1, m_P2, m_T2);
  // At least one step, and a bounded table for a tiny or unusable spacing.
  const float steps = m_fSpacing > 0.0f ? m_fLength / m_fSpacing : 0.0f;
  // Length 10.7 with spacing 2 gives 5 steps and 6 table entries.
  m_nCount = steps >= 1.0f ? static_cast<uint32_t>(std::min(steps, 100000.0f)) : 1u;
  m_Table.clear();
  m_Table.reserve(m_nCount + 1);
  // The new table may be shorter, so an old cursor could point past its end.
  m_nCursor = 0;
  D3DXVECTOR3 prev = m_P1;
  float sum = 0.0f, t = 0.0f;
  for (uint32_t i = 0; i <= m_nCount; ++i) {
    D3DXVECTOR3 cur = Evaluate(t);
    sum += SplineDistance(prev, cur);
    prev = cur;
    m_Table.push_back(m_fLength > 0.0f ? sum / m_fLength : static_cast<float>(i) / static_cast<float>(m_nCount));
    t += 1.0f / static_cast<float>(m_nCount);
  }
}

void THermiteSegment::GetPosition(float u, D3DXVECTOR3* pOut) {
  // The last entry is not pinned to 1 here, so a u beyond it is pulled back to the end of the
  // table.
  u = std::min(u, m_Table[m_nCount]);
  const int32_t count = static_cast<int32_t>(m_nCount);
  // Starting at the last hit makes queries that advance along the curve cheap. The search wraps
  // round and tries each interval once; a negative or NaN u matches none and yields P1.
  int32_t k = m_nCursor;
  do {
    if (m_Table[k] <= u && u <= m_Table[k + 1]) {
      float span = m_Table[k + 1] - m_Table[k];
      float frac = span > 0.0f ? (u - m_Table[k]) / span : 0.0f;
      float t = (frac + static_cast<float>(k)) / static_cast<float>(count);
      *pOut = Evaluate(t);
      m_nCursor = k;
      // A raw forward difference, left unnormalised until GetDirection is called.
      m_Direction = Evaluate(t + 0.001f) - *pOut;
      return;
    }
    k = (k + 1) % count;
  } while (k != m_nCursor);
  *pOut = m_P1;
}

const D3DXVECTOR3& THermiteSegment::GetDirection() {
  m_Direction = SplineNormalise(m_Direction);
  return m_Direction;
}
