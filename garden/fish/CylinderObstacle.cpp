/*
 * Answers what a boid needs to know about an upright cylinder: how far away it is, whether a point
 * is inside, whether a heading leads into it and which way to turn. The position is fetched from
 * the scene object before every test, so a moving object is followed, whereas radius and height
 * are measured once at construction.
 */
#include "CylinderObstacle.h"

#include <cmath>

#include "DebugInfo.h"
#include "GeomObject.h"
#include "Log.h"
#include "MathUtils.h"
#include "Scene.h"

namespace {

// The unsigned angle between two vectors.
float Angle(const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
  D3DXVECTOR3 c;
  D3DXVec3Cross(&c, &a, &b);
  // Cross length and dot product carry the same factor |a||b|, so the vectors need not have unit
  // length.
  return Atan2f(D3DXVec3Length(&c), D3DXVec3Dot(&a, &b));
}

}  // namespace

CylinderObstacle::CylinderObstacle(GeomObject* pObject) : m_pObject(pObject) {
  UpdatePosition();
  D3DXVECTOR3 lo, hi;
  pObject->GetWorldBoundsMin(&lo, false);
  pObject->GetWorldBoundsMax(&hi, false);
  m_fHeight = hi.z - lo.z;
  m_fRadius = (hi.y - lo.y) * 0.5f;
}

void CylinderObstacle::UpdatePosition() {
  const float* p = m_pObject->GetWorldPosition();
  m_vPosition = D3DXVECTOR3(p[0], p[1], p[2]);
}

float CylinderObstacle::GetDistance(const D3DXVECTOR3& p) {
  UpdatePosition();
  const float dx = p.x - m_vPosition.x, dy = p.y - m_vPosition.y;
  // Negative inside: a point 30 from the axis of a cylinder of radius 50 gives -20.
  return std::sqrt(dx * dx + dy * dy) - m_fRadius;
}

bool CylinderObstacle::IsInside(const D3DXVECTOR3& p) {
  UpdatePosition();
  const float dx = p.x - m_vPosition.x, dy = p.y - m_vPosition.y;
  return m_fRadius > std::sqrt(dx * dx + dy * dy);
}

bool CylinderObstacle::IsOnCollisionCourse(const D3DXVECTOR3& p, const D3DXVECTOR3& direction) {
  UpdatePosition();
  // Seen from p, the cylinder fills a half angle of atan(radius / d) around the direction to its
  // axis: radius 50 at distance 50 gives 45 degrees. Distance does not limit the test, so a far
  // cylinder ahead also counts.
  D3DXVECTOR3 v(m_vPosition.x - p.x, m_vPosition.y - p.y, 0.0f);
  const float d = D3DXVec3Length(&v);
  v = Normalised(v);
  const D3DXVECTOR3 h(direction.x, direction.y, 0.0f);
  // On the axis d is 0: atan of an infinite ratio is a right angle.
  return Angle(v, h) <= std::atan(m_fRadius / d);
}

void CylinderObstacle::GetAvoidanceDirection(const D3DXVECTOR3& p, const D3DXVECTOR3& direction, D3DXVECTOR3* pOut) {
  UpdatePosition();
  const D3DXVECTOR3 r = Normalised(D3DXVECTOR3(p.x - m_vPosition.x, p.y - m_vPosition.y, 0.0f));
  const D3DXVECTOR3 h = Normalised(D3DXVECTOR3(direction.x, direction.y, 0.0f));
  // The heading's right-hand side; the side that points away from the axis wins.
  const D3DXVECTOR3 t = Normalised(D3DXVECTOR3(h.y, -h.x, 0.0f));
  // n points toward the axis. With the axis at the origin, a fish at (-100, 10) heading along +x
  // has t = (0, -1), less than 90 degrees from n, so -t is chosen and the fish turns to +y, the
  // side it is already on.
  const D3DXVECTOR3 n = -r;
  *pOut = Angle(n, t) > 1.5707964f ? t : -t;
}

void CylinderObstacle::DebugDraw() {
  UpdatePosition();
  static const float kWhite[4] = {255, 255, 255, 255};
  CDebugInfo* pDebug = GetDebugInfo();
  const D3DXVECTOR3& c = m_vPosition;
  D3DXVECTOR3 lastBottom(c.x + m_fRadius, c.y, c.z);
  D3DXVECTOR3 lastTop(c.x + m_fRadius, c.y, c.z + m_fHeight);
  for (int degrees = 20; degrees <= 360; degrees += 20) {
    const float a = static_cast<float>(degrees) * 3.1415927f / 180.0f;
    const D3DXVECTOR3 bottom(c.x + std::cos(a) * m_fRadius, c.y + std::sin(a) * m_fRadius, c.z);
    const D3DXVECTOR3 top(bottom.x, bottom.y, c.z + m_fHeight);
    pDebug->AddLine(bottom, top, kWhite);
    pDebug->AddLine(lastBottom, bottom, kWhite);
    pDebug->AddLine(lastTop, top, kWhite);
    lastBottom = bottom;
    lastTop = top;
  }
}

std::unique_ptr<CylinderObstacle> ObstacleFactory::CreateCylinderObstacle(const std::string& name) {
  GeomObject* pObject = m_pScene ? m_pScene->GetGeomObject(name) : nullptr;
  if (!pObject) {
    LogPrintf(GetMainLog(), "Error trying to add null as cylinder obstacle. No object with name \"%s\"\n",
              name.c_str());
    return nullptr;
  }
  return std::make_unique<CylinderObstacle>(pObject);
}
