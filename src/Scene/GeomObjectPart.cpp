/*
 * Places one mesh of an object in the render queue and draws it. The constructor picks a starting
 * priority from the mesh's transparency, UpdateSortKey then works out the distance and, for opaque
 * parts, a priority from a buffer numbering shared by the whole process, and Render sets blending
 * before handing the draw to the owner.
 */
#include "GeomObjectPart.h"

#include <cmath>
#include <map>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Mesh.h"

namespace {

// Vertex buffers in the order their first opaque part was keyed.
std::map<IDirect3DVertexBuffer9*, int> g_BufferNumbers;

}  // namespace

GeomObjectPart::GeomObjectPart(GeomObject* pOwner, unsigned meshIndex)
    : m_pOwner(pOwner), m_nMesh(meshIndex), m_bTransparent(pOwner->GetMesh(meshIndex)->IsTransparent()) {
  m_nPriority = m_bTransparent ? kTransparentPriority : kOpaquePriority;
}

void GeomObjectPart::UpdateSortKey() {
  // No camera applied yet: every part stands at distance 0.
  float d = 0.0f;
  if (Camera* pCamera = Camera::GetActiveCamera()) {
    const float* c = pCamera->GetWorldPosition();
    const float* p = m_pOwner->GetWorldPosition();
    const D3DXVECTOR3 between(p[0] - c[0], p[1] - c[1], p[2] - c[2]);
    d = D3DXVec3Length(&between);
    if (std::isnan(d)) d = 0.0f;
  }
  // Meshes of one object share its position, so the index breaks the tie: mesh 3 at distance 10
  // gets 10.0003.
  m_fDistance = d + static_cast<float>(m_nMesh) * 0.0001f;
  if (m_bTransparent) {
    m_fDistance = -m_fDistance;
    return;
  }
  // The distance is renewed on each call, but the buffer number is kept, even after
  // ResetBufferNumbers.
  if (m_bKeyAssigned) return;
  m_bKeyAssigned = true;
  Mesh* pMesh = m_pOwner->GetMesh(m_nMesh);
  IDirect3DVertexBuffer9* pBuffer = pMesh && pMesh->GetVertexHandle() ? pMesh->GetVertexHandle()->GetBuffer() : nullptr;
  auto it = g_BufferNumbers.find(pBuffer);
  // The size is read before the insertion, so the first buffer gets 0 and the second 1; a null
  // buffer is numbered like any other.
  if (it == g_BufferNumbers.end()) it = g_BufferNumbers.emplace(pBuffer, static_cast<int>(g_BufferNumbers.size())).first;
  m_nPriority = kOpaquePriority + it->second;
}

void GeomObjectPart::Render() {
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  if (m_bTransparent) {
    pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
    pStates->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pStates->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    pStates->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  } else {
    pStates->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
    pStates->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  }
  m_pOwner->RenderMesh(pStates->GetDevice(), m_nMesh);
}

unsigned GeomObjectPart::GetNumberedBufferCount() { return static_cast<unsigned>(g_BufferNumbers.size()); }

void GeomObjectPart::ResetBufferNumbers() { g_BufferNumbers.clear(); }
