// A growable list of coloured vertices and 32-bit indices drawn with one indexed call through the
// pooled buffers. Vertices are collected in memory; the buffers grow (by 20 % beyond the need,
// never shrinking) and are filled when the mesh is drawn. The caller sets the device states.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "BufferManager.h"
#include "DeviceStateManager.h"

// A world-space vertex: position and packed ARGB colour.
struct SimpleMeshVertex {
  enum { FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE };
  SimpleMeshVertex() = default;
  SimpleMeshVertex(const D3DXVECTOR3& position, const D3DXCOLOR& color)
      : x(position.x), y(position.y), z(position.z), color(color) {}
  float x = 0, y = 0, z = 0;
  DWORD color = 0;
};

// A screen-space vertex: pixel position with z 0 and rhw 1.
struct SimpleMeshScreenVertex {
  enum { FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE };
  SimpleMeshScreenVertex() = default;
  SimpleMeshScreenVertex(const D3DXVECTOR2& point, const D3DXCOLOR& color)
      : x(point.x), y(point.y), color(color) {}
  float x = 0, y = 0, z = 0, rhw = 1;
  DWORD color = 0;
};

static_assert(sizeof(SimpleMeshVertex) == 16, "16-byte world vertices");
static_assert(sizeof(SimpleMeshScreenVertex) == 20, "20-byte screen vertices");

template <class TVertex, D3DPRIMITIVETYPE Primitive>
class SimpleMesh {
 public:
  SimpleMesh() = default;

  UINT AddVertex(const TVertex& vertex) {
    m_Vertices.push_back(vertex);
    return static_cast<UINT>(m_Vertices.size() - 1);
  }
  void AddVertexOnly(const TVertex& vertex) { m_Vertices.push_back(vertex); }
  void AddIndex(UINT index) { m_Indices.push_back(index); }
  // Empties the lists; the buffers stay for the next frame.
  void Clear() {
    m_Vertices.clear();
    m_Indices.clear();
  }
  UINT GetVertexCount() const { return static_cast<UINT>(m_Vertices.size()); }
  const std::vector<TVertex>& GetVertices() const { return m_Vertices; }
  UINT GetIndexCount() const { return static_cast<UINT>(m_Indices.size()); }
  UINT GetVertexCapacity() const { return m_nVertexCapacity; }
  UINT GetIndexCapacity() const { return m_nIndexCapacity; }
  // Lines take two indices, triangles three; a partial one is left out.
  UINT GetPrimitiveCount() const { return GetIndexCount() / (Primitive == D3DPT_LINELIST ? 2 : 3); }

  void EnsureBuffers(UINT vertexCount, UINT indexCount) {
    if (!m_pStateManager) m_pStateManager = CDeviceStateManager::Instance();
    if (m_nVertexCapacity < vertexCount || !IsLivePoolHandle(m_pVertexBuffer)) {
      m_nVertexCapacity = std::max(m_nVertexCapacity, static_cast<UINT>(vertexCount * 1.2));
      m_pVertexBuffer = CVertexBufferManager::Instance()->Allocate(
          m_nVertexCapacity * sizeof(TVertex), TVertex::FVF, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
          D3DPOOL_DEFAULT, true, "SimpleMesh");
      if (!m_pVertexBuffer) m_nVertexCapacity = 0;  // asked again next time
    }
    if (m_nIndexCapacity < indexCount || !IsLivePoolHandle(m_pIndexBuffer)) {
      m_nIndexCapacity = std::max(m_nIndexCapacity, static_cast<UINT>(indexCount * 1.2));
      m_pIndexBuffer = CIndexBufferManager::Instance()->Allocate(
          m_nIndexCapacity * sizeof(UINT), D3DFMT_INDEX32, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
          D3DPOOL_DEFAULT, false, "SimpleMesh");
      if (!m_pIndexBuffer) m_nIndexCapacity = 0;
    }
  }

  // Copies the lists into the buffers' memory copies, marked for upload.
  void Upload() {
    if (m_Vertices.empty() || m_Indices.empty()) return;
    EnsureBuffers(GetVertexCount(), GetIndexCount());
    if (!m_pVertexBuffer || !m_pIndexBuffer) return;
    std::memcpy(m_pVertexBuffer->GetData(true), m_Vertices.data(), m_Vertices.size() * sizeof(TVertex));
    std::memcpy(m_pIndexBuffer->GetData(true), m_Indices.data(), m_Indices.size() * sizeof(UINT));
  }

  void Draw() {
    if (m_Vertices.empty() || m_Indices.empty() || !GetPrimitiveCount()) return;
    if (!m_pd3dDevice) m_pd3dDevice = CDeviceStateManager::Instance()->GetDevice();
    if (!m_pd3dDevice) return;
    Upload();
    if (!m_pVertexBuffer || !m_pIndexBuffer) return;
    IDirect3DVertexBuffer9* pVertices = m_pVertexBuffer->GetBuffer();
    IDirect3DIndexBuffer9* pIndices = m_pIndexBuffer->GetBuffer();
    if (!pVertices || !pIndices) return;
    m_pd3dDevice->SetStreamSource(0, pVertices, m_pVertexBuffer->GetOffset(), sizeof(TVertex));
    m_pd3dDevice->SetIndices(pIndices);
    m_pd3dDevice->SetVertexShader(nullptr);
    m_pd3dDevice->SetFVF(TVertex::FVF);
    m_pd3dDevice->DrawIndexedPrimitive(Primitive, 0, 0, GetVertexCount(), m_pIndexBuffer->GetStartElement(),
                                       GetPrimitiveCount());
  }

 private:
  std::vector<TVertex> m_Vertices;
  std::vector<UINT> m_Indices;
  IDirect3DDevice9* m_pd3dDevice = nullptr;
  std::shared_ptr<CManagedVertexBuffer> m_pVertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_pIndexBuffer;
  CDeviceStateManager* m_pStateManager = nullptr;
  UINT m_nVertexCapacity = 0;
  UINT m_nIndexCapacity = 0;
};

// The debug overlay's three kinds.
typedef SimpleMesh<SimpleMeshVertex, D3DPT_LINELIST> SimpleLineMesh;
typedef SimpleMesh<SimpleMeshScreenVertex, D3DPT_LINELIST> SimpleScreenLineMesh;
typedef SimpleMesh<SimpleMeshVertex, D3DPT_TRIANGLELIST> SimpleTriangleMesh;
