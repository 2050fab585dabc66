/*
 * Turns registered quads into five-plane volumes of the space they hide from the eye. AddOccluder
 * stores object-space corners once; BuildVolumes places them in the world, drops quads outside the
 * view and builds planes for the rest. It has to run again whenever the camera or an occluder
 * moves, after the culling planes are up to date.
 */
#include "OccluderList.h"

#include <algorithm>

#include "Camera.h"
#include "GeomObject.h"
#include "Mesh.h"

namespace {

float Distance(const D3DXPLANE& plane, const D3DXVECTOR3& p) { return D3DXPlaneDotCoord(&plane, &p); }

}  // namespace

void OccluderList::AddOccluder(GeomObject* pObject) {
  const Mesh* pMesh = pObject ? pObject->GetMesh(0) : nullptr;
  if (!pMesh) return;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  // The identity matrix keeps the bounds in object space. For lo (-1,-1,0) and hi (1,1,0) the
  // corners run around the edge as (-1,-1), (-1,1), (1,1), (1,-1), the order the side planes rely
  // on.
  const D3DXVECTOR3 hi = pMesh->GetBoundsMax(identity);
  const D3DXVECTOR3 lo = pMesh->GetBoundsMin(identity);
  OccluderVolume source{};
  source.corners[0] = D3DXVECTOR3(lo.x, lo.y, lo.z);
  source.corners[1] = D3DXVECTOR3(lo.x, hi.y, hi.z);
  source.corners[2] = D3DXVECTOR3(hi.x, hi.y, hi.z);
  source.corners[3] = D3DXVECTOR3(hi.x, lo.y, hi.z);
  source.pObject = pObject;
  m_Sources.push_back(source);
  m_bEnabled = true;
}

void OccluderList::RemoveOccluder(Object* pObject) {
  for (std::vector<OccluderVolume>* pList : {&m_Sources, &m_Volumes}) {
    pList->erase(std::remove_if(pList->begin(), pList->end(),
                                [pObject](const OccluderVolume& v) { return v.pObject == pObject; }),
                 pList->end());
  }
}

void OccluderList::BuildVolumes(Camera* pCamera) {
  // Returning before the clear leaves the volumes of the last build in place.
  if (!m_bEnabled || !pCamera) return;
  m_Volumes.clear();
  m_pCamera = pCamera;
  m_pPlanes = Camera::GetCullingPlanes();
  const float* eye = pCamera->Object::GetWorldPosition();
  m_vEye = D3DXVECTOR3(eye[0], eye[1], eye[2]);

  for (const OccluderVolume& source : m_Sources) {
    D3DXVECTOR3 w[4];
    for (int i = 0; i < 4; ++i) D3DXVec3TransformCoord(&w[i], &source.corners[i], &source.pObject->m_mWorld);
    bool outside = false;
    for (int k = 0; k < 6 && !outside && m_pPlanes; ++k) {
      outside = true;
      for (const D3DXVECTOR3& p : w) outside = outside && Distance(m_pPlanes[k], p) <= 0.0f;
    }
    if (outside) continue;

    OccluderVolume volume{};
    for (int i = 0; i < 4; ++i) volume.corners[i] = w[i];
    volume.pObject = source.pObject;
    // Wind the planes so the eye is on the positive side of the quad and the hidden space on the
    // non-positive side of all five.
    D3DXPLANE facing;
    D3DXPlaneFromPoints(&facing, &w[0], &w[3], &w[1]);
    // Both tables name the same edges with their ends swapped, which flips the normals when the
    // eye is on the other side. With the corners above and the eye at (0,0,5), the first kFront
    // plane has a normal along (-10,0,2), so (0,0,-5) behind the quad is negative.
    static const int kFront[4][2] = {{1, 0}, {3, 2}, {2, 1}, {0, 3}};
    static const int kBack[4][2] = {{2, 3}, {0, 1}, {1, 2}, {3, 0}};
    const int(*sides)[2] = kFront;
    if (Distance(facing, m_vEye) > 0.0f) {
      volume.planes[0] = facing;
    } else {
      D3DXPlaneFromPoints(&volume.planes[0], &w[0], &w[1], &w[3]);
      sides = kBack;
    }
    for (int k = 0; k < 4; ++k) D3DXPlaneFromPoints(&volume.planes[k + 1], &m_vEye, &w[sides[k][0]], &w[sides[k][1]]);
    m_Volumes.push_back(volume);
  }
}
