#include "FarObject.h"

#include <d3dx9math.h>

#include "DeviceStateManager.h"

FarObject::FarObject(CMeshSource* pObject, bool bClipPlanesOff)
    : m_pObject(pObject), m_bClipPlanesOff(bClipPlanesOff) {}

void FarObject::UpdateSortKey() {
  m_nPriority = kBasePriority + m_nLayer;
  m_fDistance = 0.f;
}

void FarObject::Render() {
  CDeviceStateManager* m = CDeviceStateManager::Instance();
  IDirect3DDevice9* pDevice = m->GetDevice();
  if (!m_pObject || !pDevice) return;
  m->PushStates();
  m->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  m->SetRenderState(D3DRS_ZENABLE, FALSE);
  if (m_bClipPlanesOff) m->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);

  // Depth after the divide becomes 0.999999 / w: inside the range for anything at least one unit in
  // front of the camera, however far.
  const D3DXMATRIX projection = *m->GetTransform(D3DTS_PROJECTION);
  D3DXMATRIX farProjection = projection;
  farProjection._33 = 0.f;
  farProjection._43 = 0.999999f;
  m->SetTransform(D3DTS_PROJECTION, &farProjection);

  const UINT meshes = m_pObject->GetMeshCount();
  for (UINT mesh = 0; mesh < meshes; ++mesh) m_pObject->RenderMesh(pDevice, mesh);

  m->SetTransform(D3DTS_PROJECTION, &projection);
  m->PopStates();
}
