/*
 * Animates objects and mesh vertices with noise or random motion. CNoiseCoord samples a gradient
 * noise field by time and position, and the rotation, translation and scaling modifiers multiply
 * its result into an object's world matrix. MaxNoiseModifier and VertexWobble instead record rest
 * positions on first use and afterwards write rest plus displacement into the vertex buffer copy,
 * so displacements do not pile up. The last noise vector and the camera for distance fading are
 * shared by all instances.
 */
#include "NoiseModifiers.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "Camera.h"
#include "GeomObject.h"
#include "GradientNoise.h"
#include "MathUtils.h"
#include "Mesh.h"

namespace {

// m_vStart holds this until the first sample takes the offset.
const float kStartNotTaken = FLT_MIN;
// An axis whose strength or range ends are no larger than this is not switched on.
const float kAxisThreshold = 0.000001f;
const float kAngleEpsilon = 1.1920929e-7f;

// GetNoise returns a reference to this one vector, and the next call on any instance overwrites
// it; the modifiers below therefore take copies.
D3DXVECTOR3 g_vSharedNoise(0, 0, 0);
Camera* g_pNoiseCamera = nullptr;

bool AxisOn(float v) { return std::fabs(v) > kAxisThreshold; }

// A static object's world matrix is not recomputed, so a modifier that wrote it makes it dynamic.
void KeepWritten(Object* pObject) {
  if (pObject->IsStatic()) pObject->MakeDynamic();
}

// The vertex bytes and the number of whole vertices of a mesh's vertex buffer copy, marked for
// upload; null without a buffer.
uint8_t* WritableVertices(Mesh* pMesh, unsigned* pCount) {
  const Mesh::VertexHandle& pHandle = pMesh->GetVertexHandle();
  const unsigned stride = pMesh->GetStride();
  *pCount = 0;
  // A position is three floats, 12 bytes; a smaller stride cannot hold one. The count is already
  // 0, so a caller that ignores the null writes nothing.
  if (!pHandle || stride < 12) return nullptr;
  *pCount = std::min<unsigned>(pMesh->GetVertexCount(), pHandle->GetSize() / stride);
  return static_cast<uint8_t*>(pHandle->GetData(true));
}

// The positions of a mesh's vertex buffer copy.
std::vector<D3DXVECTOR3> ReadPositions(Mesh* pMesh) {
  std::vector<D3DXVECTOR3> out;
  const Mesh::VertexHandle& pHandle = pMesh->GetVertexHandle();
  const unsigned stride = pMesh->GetStride();
  if (!pHandle || stride < 12) return out;
  const unsigned count = std::min<unsigned>(pMesh->GetVertexCount(), pHandle->GetSize() / stride);
  const uint8_t* p = static_cast<const uint8_t*>(pHandle->GetData(false));
  out.resize(count);
  for (unsigned i = 0; i < count; ++i) std::memcpy(&out[i], p + size_t(i) * stride, 12);
  return out;
}

}  // namespace

// CNoiseCoord

CNoiseCoord::CNoiseCoord()
    : m_TimerX(1.0f, 0.0f, GetGlobalTimer()),
      m_TimerY(1.0f, 0.0f, GetGlobalTimer()),
      m_TimerZ(1.0f, 0.0f, GetGlobalTimer()),
      m_vStart(kStartNotTaken, kStartNotTaken, kStartNotTaken),
      m_vPosition(0, 0, 0),
      m_vScale(0, 0, 0),
      m_vOffset(0, 0, 0),
      m_vStrength(0, 0, 0),
      m_vRangeLow(0, 0, 0),
      m_FadeTimer(1.0f, 0.0f, GetGlobalTimer()) {}

void CNoiseCoord::ResetSharedNoise() { g_vSharedNoise = D3DXVECTOR3(0, 0, 0); }

void CNoiseCoord::SetFrequency(float x, float y, float z) {
  m_TimerX.SetSpeed(x);
  m_TimerY.SetSpeed(y);
  m_TimerZ.SetSpeed(z);
}

D3DXVECTOR3 CNoiseCoord::GetFrequency() {
  return D3DXVECTOR3(float(m_TimerX.GetSpeed()), float(m_TimerY.GetSpeed()), float(m_TimerZ.GetSpeed()));
}

void CNoiseCoord::SetStrength(float x, float y, float z) {
  m_vStrength = D3DXVECTOR3(x, y, z);
  m_bSigned = true;
  m_bRange = false;
  // Axes are only switched on here. One that was on and now gets zero strength is still sampled,
  // but adds nothing.
  if (AxisOn(x)) m_bAxisX = true;
  if (AxisOn(y)) m_bAxisY = true;
  if (AxisOn(z)) m_bAxisZ = true;
}

void CNoiseCoord::SetRange(const D3DXVECTOR3& high, const D3DXVECTOR3& low) {
  // In range mode m_vStrength holds the upper end, so SetStrength and SetRange overwrite each
  // other.
  m_vStrength = high;
  m_vRangeLow = low;
  m_bSigned = false;
  m_bRange = true;
  if (AxisOn(high.x) || AxisOn(low.x)) m_bAxisX = true;
  if (AxisOn(high.y) || AxisOn(low.y)) m_bAxisY = true;
  if (AxisOn(high.z) || AxisOn(low.z)) m_bAxisZ = true;
}

// The low end comes first, the reverse of the argument order of SetRange.
void CNoiseCoord::GetRange(D3DXVECTOR3 out[2]) const {
  out[0] = m_vRangeLow;
  out[1] = m_vStrength;
}

void CNoiseCoord::StartFade(float to, float duration) {
  // Changes the value at once for a duration near zero, which also keeps the division below from
  // blowing up.
  if (duration < kAngleEpsilon) {
    m_fFade = to;
    return;
  }
  // Starting from the current value lets a new fade take over from a half-finished one without a
  // jump.
  m_fFadeFrom = m_fFade;
  m_fFadeTo = to;
  m_bFading = true;
  m_FadeTimer.SetTime(0.0f);
  // The timer then runs from 0 to 1 over the fade. A duration of 4 gives a speed of 0.25.
  m_FadeTimer.SetSpeed(1.0f / duration);
}

const D3DXVECTOR3& CNoiseCoord::GetNoise() {
  // The offset is taken at the first sample only; later changes to m_vOffset do not reach m_vStart
  // here. The x component alone serves as the mark.
  if (m_vStart.x == kStartNotTaken) m_vStart = m_vOffset;
  const float tx = float(m_TimerX.GetTime());
  const float ty = float(m_TimerY.GetTime());
  const float tz = float(m_TimerZ.GetTime());
  // With the initial scale of zero, position has no influence and the noise depends on time alone.
  const D3DXVECTOR3 c(m_vPosition.x * m_vScale.x, m_vPosition.y * m_vScale.y, m_vPosition.z * m_vScale.z);

  // Each axis moves through the field along a coordinate of its own.
  float v[3] = {0, 0, 0};
  const bool on[3] = {m_bAxisX, m_bAxisY, m_bAxisZ};
  if (on[0]) v[0] = GradientNoise3(c.y, c.z, tx + m_vStart.x);
  if (on[1]) v[1] = GradientNoise3(c.x, ty + m_vStart.y, c.z);
  if (on[2]) v[2] = GradientNoise3(tz + m_vStart.z, c.x, c.y);

  if (!m_bSigned)
    for (float& a : v) a = (a + 1.0f) * 0.5f;
  const float high[3] = {m_vStrength.x, m_vStrength.y, m_vStrength.z};
  const float low[3] = {m_vRangeLow.x, m_vRangeLow.y, m_vRangeLow.z};
  for (int a = 0; a < 3; ++a) {
    if (!on[a]) continue;
    // Range mode works on noise already moved from -1..1 to 0..1. Raw noise 0 becomes 0.5, and a
    // range from 2 to 6 then gives (6 - 2) * 0.5 + 2 = 4.
    v[a] = m_bRange ? (high[a] - low[a]) * v[a] + low[a] : v[a] * high[a];
  }

  // The fade advances only when noise is sampled, but it follows the timer, so skipped samples do
  // not lengthen it.
  if (m_bFading) {
    const double t = m_FadeTimer.GetTime();
    if (t < 1.0) {
      m_fFade = float(t * (double(m_fFadeTo) - double(m_fFadeFrom)) + double(m_fFadeFrom));
    } else {
      m_bFading = false;
      m_fFade = m_fFadeTo;
    }
  }
  g_vSharedNoise = D3DXVECTOR3(v[0] * m_fFade, v[1] * m_fFade, v[2] * m_fFade);
  return g_vSharedNoise;
}

// The modifiers

void CNoiseRotation::Apply(Object* pObject) {
  D3DXMATRIX& world = pObject->m_mWorld;
  // The object's place in the world picks the spot in the field, so objects standing apart can
  // turn differently.
  SetPosition(D3DXVECTOR3(world._41, world._42, world._43));
  const D3DXVECTOR3 n = GetNoise();
  D3DXMATRIX rx, ry, rz;
  D3DXMatrixIdentity(&rx);
  D3DXMatrixIdentity(&ry);
  D3DXMatrixIdentity(&rz);
  if (std::fabs(n.x) > kAngleEpsilon) D3DXMatrixRotationX(&rx, n.x);
  if (std::fabs(n.y) > kAngleEpsilon) D3DXMatrixRotationY(&ry, n.y);
  if (std::fabs(n.z) > kAngleEpsilon) D3DXMatrixRotationZ(&rz, n.z);
  const D3DXMATRIX turn = ry * rx * rz;
  // Multiplied from the left, the turn acts before the world matrix: the object rotates about its
  // own origin and keeps its position.
  world = turn * world;
  KeepWritten(pObject);
}

void CNoiseTranslation::Apply(Object* pObject) {
  const D3DXVECTOR3 n = GetNoise();
  D3DXMATRIX shift;
  D3DXMatrixTranslation(&shift, n.x, n.y, n.z);
  // Multiplied from the right, the shift acts after the world matrix and so runs along the world
  // axes.
  pObject->m_mWorld = pObject->m_mWorld * shift;
  KeepWritten(pObject);
}

void CNoiseScaling::Apply(Object* pObject) {
  const D3DXVECTOR3 n = GetNoise();
  D3DXMATRIX scale;
  // The noise is the scale factor itself, not a change added to 1. A range from 0.9 to 1.1 keeps
  // the object near its size.
  D3DXMatrixScaling(&scale, n.x, n.y, n.z);
  pObject->m_mWorld = scale * pObject->m_mWorld;
  KeepWritten(pObject);
}

// MaxNoiseModifier

MaxNoiseModifier::MaxNoiseModifier() : m_Timer(1.0f, 0.0f, GetGlobalTimer()) {}

void MaxNoiseModifier::SetParameters(float scale, float frequency, float phaseOffset, const D3DXVECTOR3& strength,
                                     bool falloff) {
  // Only these two force a new set-up; scale, frequency and strength are read afresh by each
  // Apply.
  if (phaseOffset != m_fPhaseOffset || falloff != m_bFalloff) {
    m_fPhaseOffset = phaseOffset;
    m_bFalloff = falloff;
    m_bInitialised = false;
  }
  m_fScale = scale;
  m_fFrequency = frequency;
  m_vStrength = strength;
}

void MaxNoiseModifier::SetPhaseOffset(float phaseOffset) {
  m_fPhaseOffset = phaseOffset;
  m_bInitialised = false;
}

void MaxNoiseModifier::SetFalloff(bool falloff) {
  m_bFalloff = falloff;
  m_bInitialised = false;
}

void MaxNoiseModifier::SetDistanceFade(bool enabled, float fadeNear, float fadeFar) {
  m_bDistanceFade = enabled;
  m_fFadeNear = fadeNear;
  m_fFadeFar = fadeFar;
}

void MaxNoiseModifier::SetDrift(const D3DXVECTOR3& direction, float speed) {
  m_vDriftDirection = direction;
  m_fDriftSpeed = speed;
}

void MaxNoiseModifier::SetCamera(Camera* pCamera) { g_pNoiseCamera = pCamera; }

Camera* MaxNoiseModifier::GetCamera() { return g_pNoiseCamera; }

// The cast relies on the type check Apply makes first. Falloff is stored in the records, so
// changing it means building them again from the kept rest positions.
void MaxNoiseModifier::Initialise(Object* pObject) {
  m_bInitialised = true;
  m_RestVertices.clear();
  const std::vector<Mesh*>& meshes = static_cast<GeomObject*>(pObject)->GetMeshes();
  // Rest positions are taken once: a later set-up must not take displaced vertices for rest.
  for (size_t i = m_RestPositions.size(); i < meshes.size(); ++i) {
    Mesh* pMesh = meshes[i];
    pMesh->SetVertexBufferUsage(pMesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
    m_RestPositions.push_back(ReadPositions(pMesh));
  }
  for (const std::vector<D3DXVECTOR3>& rest : m_RestPositions) {
    std::vector<RestVertex> records;
    records.reserve(rest.size());
    float largest = 0.0f;
    for (const D3DXVECTOR3& p : rest) {
      RestVertex r{p.x, p.y, p.z, 0.0f, 0.0f};
      if (m_bFalloff) r.distance = D3DXVec3Length(&p);
      largest = std::max(largest, r.distance);
      records.push_back(r);
    }
    // Every vertex at the origin: no falloff to scale by, and no division by zero.
    for (RestVertex& r : records) {
      // The farthest vertex is found for each mesh separately and gets 1. A vertex half as far
      // from the origin gets 0.5 * 0.5 = 0.25, so the middle moves much less than the rim.
      const float f = largest > 0.0f ? r.distance / largest : 0.0f;
      r.falloff = f * f;
    }
    m_RestVertices.push_back(std::move(records));
  }
}

void MaxNoiseModifier::Apply(Object* pObject) {
  if (pObject->GetType() != Object::kGeomObject) return;
  if (!m_bInitialised) Initialise(pObject);

  const float now = float(m_Timer.GetTime());
  // A second call at the same timer value leaves phase and vertices alone, so applying twice in
  // one frame does not double the speed.
  if (std::fabs(m_fLastTime - now) < kAngleEpsilon) return;
  // The phase is summed up rather than computed as time times frequency, so a change of frequency
  // alters the pace without a jump.
  m_fPhase += float(m_Timer.GetFrameTime()) * m_fFrequency;
  m_fLastTime = now;

  float fade = 1.0f;
  if (m_bDistanceFade) {
    if (!g_pNoiseCamera) return;
    const float* pOwn = pObject->GetWorldPosition();
    const float* pEye = g_pNoiseCamera->GetWorldPosition();
    const D3DXVECTOR3 between(pOwn[0] - pEye[0], pOwn[1] - pEye[1], pOwn[2] - pEye[2]);
    const float d = D3DXVec3Length(&between);
    if (d > m_fFadeNear) {
      // Beyond the far distance the vertices keep their last written positions. This return also
      // guarantees that the divisor below is positive, even when near and far are equal.
      if (d >= m_fFadeFar) return;
      // With near 10 and far 30, a distance of 25 gives (30 - 25) / 20 = 0.25.
      fade = (m_fFadeFar - d) / (m_fFadeFar - m_fFadeNear);
    }
  }
  m_vDrift += m_fDriftSpeed * m_vDriftDirection;

  const std::vector<Mesh*>& meshes = static_cast<GeomObject*>(pObject)->GetMeshes();
  const float s = m_fScale;
  const float t = m_fPhase + m_fPhaseOffset;
  for (size_t m = 0; m < meshes.size() && m < m_RestVertices.size(); ++m) {
    unsigned count = 0;
    uint8_t* pVertices = WritableVertices(meshes[m], &count);
    if (!pVertices) continue;
    const unsigned stride = meshes[m]->GetStride();
    const std::vector<RestVertex>& records = m_RestVertices[m];
    for (unsigned i = 0; i < count && i < records.size(); ++i) {
      const RestVertex& r = records[i];
      const float a = s * r.x + m_vDrift.x, b = s * r.y + m_vDrift.y, c = s * r.z + m_vDrift.z;
      const float w = (m_bFalloff ? r.falloff : 1.0f) * fade;
      // Each axis is displaced by noise over the other two coordinates and the phase, always
      // starting from the rest position.
      const float position[3] = {r.x + GradientNoise3(b, c, t) * m_vStrength.x * w,
                                 r.y + GradientNoise3(a, c, t) * m_vStrength.y * w,
                                 r.z + GradientNoise3(a, b, t) * m_vStrength.z * w};
      // Only the 12 position bytes are written; normals and texture coordinates stay as they were.
      std::memcpy(pVertices + size_t(i) * stride, position, 12);
    }
  }
}

// Keeps no state between calls. params holds the time factor, the field scale and the strengths
// for x, y and z. The scaled point is computed before out is written, so out may be the same
// vector as p.
void NoiseDisplacePoint(D3DXVECTOR3* out, const D3DXVECTOR3& p, float t, const float params[5]) {
  const float u = t * params[0];
  const D3DXVECTOR3 c = p * params[1];
  out->x = p.x + params[2] * GradientNoise3(c.y, c.z, u);
  out->y = p.y + params[3] * GradientNoise3(c.x, c.z, u);
  out->z = p.z + params[4] * GradientNoise3(c.x, c.y, u);
}

// VertexWobble

VertexWobble::Parameters::Parameters(float a, float b, float c, float d, float e)
    : enabled{a > 0, b > 0, c > 0}, offsetMax(a, b, c), speedMin(d, d, d), speedMax(e, e, e) {}

VertexWobble::VertexWobble(const Parameters& parameters, const D3DXVECTOR3& centre)
    : m_Parameters(parameters), m_vCentre(centre) {}

void VertexWobble::DrawTarget(VertexState& v, int axis, float sign) const {
  const float* offsetMin = &m_Parameters.offsetMin.x;
  const float* offsetMax = &m_Parameters.offsetMax.x;
  const float* speedMin = &m_Parameters.speedMin.x;
  const float* speedMax = &m_Parameters.speedMax.x;
  v.target[axis] = sign * RandomRange(offsetMin[axis], offsetMax[axis]) * v.distance;
  v.speed[axis] = RandomRange(speedMin[axis], speedMax[axis]) * v.distance;
}

void VertexWobble::Record(const std::vector<Mesh*>& meshes) {
  m_bRecorded = true;
  m_States.clear();
  float largest = 0.0f;
  for (Mesh* pMesh : meshes) {
    std::vector<VertexState> states;
    for (const D3DXVECTOR3& p : ReadPositions(pMesh)) {
      const D3DXVECTOR3 fromCentre = p - m_vCentre;
      VertexState v{p, D3DXVec3Length(&fromCentre), {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
      largest = std::max(largest, v.distance);
      states.push_back(v);
    }
    m_States.push_back(std::move(states));
  }
  // A second pass is needed because the largest distance is taken over all meshes together.
  // Targets are drawn after the division, since DrawTarget multiplies by the distance, which must
  // be within 0..1 by then.
  for (std::vector<VertexState>& states : m_States)
    for (VertexState& v : states) {
      v.distance = largest > 0.0f ? v.distance / largest : 0.0f;
      for (int axis = 0; axis < 3; ++axis)
        if (m_Parameters.enabled[axis]) DrawTarget(v, axis, 1.0f);
    }
}

void VertexWobble::Apply(const std::vector<Mesh*>& meshes) {
  const DWORD now = ClockTimeGetTime();
  // The first call only records and sets the clock, as there is no elapsed time to move by yet.
  if (!m_bRecorded) {
    Record(meshes);
    m_nLastTime = now;
    return;
  }
  // The difference is taken in unsigned arithmetic before the conversion, so it stays right when
  // the clock value wraps past its maximum.
  const float elapsed = float(now - m_nLastTime);
  m_nLastTime = now;
  for (size_t m = 0; m < meshes.size() && m < m_States.size(); ++m) {
    unsigned count = 0;
    uint8_t* pVertices = WritableVertices(meshes[m], &count);
    if (!pVertices) continue;
    const unsigned stride = meshes[m]->GetStride();
    std::vector<VertexState>& states = m_States[m];
    for (unsigned i = 0; i < count && i < states.size(); ++i) {
      VertexState& v = states[i];
      for (int axis = 0; axis < 3; ++axis) {
        if (!m_Parameters.enabled[axis]) continue;
        const float step = elapsed * v.speed[axis];
        const float target = v.target[axis];
        // The side on which the target lies decides the direction. On arrival the offset is
        // clamped and a target of opposite sign is drawn, so the vertex swings about its rest
        // position. From 0.9 towards 1.0 a step of 0.3 reaches 1.2 and is cut back to 1.0.
        if (target >= v.offset[axis]) {
          v.offset[axis] += step;
          if (v.offset[axis] >= target) {
            v.offset[axis] = target;
            DrawTarget(v, axis, -1.0f);
          }
        } else {
          v.offset[axis] -= step;
          if (v.offset[axis] <= target) {
            v.offset[axis] = target;
            DrawTarget(v, axis, 1.0f);
          }
        }
      }
      const float position[3] = {v.rest.x + v.offset[0], v.rest.y + v.offset[1], v.rest.z + v.offset[2]};
      std::memcpy(pVertices + size_t(i) * stride, position, 12);
    }
  }
}
