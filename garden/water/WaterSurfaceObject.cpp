/*
 * Copies an object's first mesh into managed vertex and index buffers and draws it from there.
 * Build moves the positions to world space once, so a later move of the object shows only after
 * another Build. Draw calls Update on a buffer before it reads that buffer's device pointer and
 * offset.
 */
#include "WaterSurfaceObject.h"

#include <algorithm>
#include <cstring>

#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Mesh.h"

WaterSurfaceObject::WaterSurfaceObject()
    : m_nStride(0),
      m_nVertexCount(0),
      m_nTriangleCount(0),
      m_dwFVF(0),
      m_vPosition(0.0f, 0.0f, 0.0f) {}

WaterSurfaceObject::~WaterSurfaceObject() { Release(); }

IDirect3DDevice9* WaterSurfaceObject::FetchDevice() {
  // Read at every use: a reset or a test may replace the manager and its device.
  return CDeviceStateManager::Instance()->GetDevice();
}

HRESULT WaterSurfaceObject::Build(GeomObject* pObject) {
  const float* position = pObject->GetWorldPosition();
  m_vPosition = D3DXVECTOR3(position[0], position[1], position[2]);
  // The position is already stored here, so GetPosition() is current even when Build fails from
  // this point on.
  if (!FetchDevice()) return E_FAIL;
  Mesh* pMesh = pObject->GetMesh(0);
  if (!pMesh) return E_FAIL;

  m_nVertexCount = pMesh->GetVertexCount();
  m_nStride = pMesh->GetStride();
  m_nTriangleCount = pMesh->GetTriangleCount();
  m_dwFVF = pMesh->GetFVF();

  m_VertexBuffer =
      CVertexBufferManager::Instance()->Allocate(m_nStride * m_nVertexCount, m_dwFVF, D3DUSAGE_WRITEONLY,
                                                 D3DPOOL_DEFAULT, false, "WaterSurfaceObject_Vertices");
  // Six bytes a triangle: three 16-bit indices, so 100 triangles take 600 bytes.
  m_IndexBuffer =
      CIndexBufferManager::Instance()->Allocate(m_nTriangleCount * 6, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                D3DPOOL_DEFAULT, false, "WaterSurfaceObject_Indices");

  if (m_VertexBuffer) {
    BYTE* pVertices = static_cast<BYTE*>(m_VertexBuffer->GetData(true));
    const std::vector<uint8_t>& source = pMesh->GetVertexData();
    // An empty mesh (a damaged archive) has no bytes to copy, and its data pointer may be null.
    const size_t bytes = std::min<size_t>(m_VertexBuffer->GetSize(), source.size());
    if (bytes > 0 && pVertices) std::memcpy(pVertices, source.data(), bytes);
    // Positions to world space; everything after them in each vertex stays as the mesh has it.
    const size_t count =
        std::min<size_t>(m_nVertexCount, m_nStride ? m_VertexBuffer->GetSize() / m_nStride : 0);
    for (size_t i = 0; i < count; ++i) {
      D3DXVECTOR3 p;
      // The position must be the first three floats of a vertex. It goes through a local copy, so
      // the stride may have any alignment.
      std::memcpy(&p, pVertices + i * m_nStride, sizeof(p));
      D3DXVec3TransformCoord(&p, &p, &pObject->m_mWorld);
      std::memcpy(pVertices + i * m_nStride, &p, sizeof(p));
    }
  }
  if (m_IndexBuffer) {
    void* pIndices = m_IndexBuffer->GetData(true);
    const std::vector<uint16_t>& source = pMesh->GetIndexData();
    // Clearing the lowest bit keeps whole indices: a 7-byte limit copies 6 bytes.
    const size_t bytes = std::min<size_t>(m_IndexBuffer->GetSize(), source.size() * 2) & ~size_t(1);
    if (bytes > 0 && pIndices) std::memcpy(pIndices, source.data(), bytes);
  }
  return S_OK;
}

void WaterSurfaceObject::Draw() {
  IDirect3DDevice9* pDevice = FetchDevice();
  // An empty mesh has nothing to upload or draw.
  if (!pDevice || !m_VertexBuffer || !m_IndexBuffer || m_nTriangleCount == 0 || m_nVertexCount == 0) return;

  m_VertexBuffer->Update();
  pDevice->SetStreamSource(0, m_VertexBuffer->GetBuffer(), m_VertexBuffer->GetOffset(), m_nStride);
  m_IndexBuffer->Update();
  pDevice->SetIndices(m_IndexBuffer->GetBuffer());
  // The vertex offset went in with the stream source, so the base vertex is 0. The indices have no
  // such offset in SetIndices, so their place in the buffer is given here as the start index.
  pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, m_nVertexCount, m_IndexBuffer->GetStartElement(),
                                  m_nTriangleCount);
}

void WaterSurfaceObject::Release() {
  m_IndexBuffer.reset();
  m_VertexBuffer.reset();
}
