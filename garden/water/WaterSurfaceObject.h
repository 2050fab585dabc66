// WaterSurfaceObject: the water shader's geometry, a copy of the first mesh of the water object with
// its positions already in world space, held in the pooled vertex and index buffers. The pond draws
// it with the world matrix set to the identity.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>

#include "BufferManager.h"

class CDeviceStateManager;
class GeomObject;

class WaterSurfaceObject {
 public:
  WaterSurfaceObject();
  ~WaterSurfaceObject();
  WaterSurfaceObject(const WaterSurfaceObject&) = delete;
  WaterSurfaceObject& operator=(const WaterSurfaceObject&) = delete;

  // E_FAIL without a device or for an object without meshes (nothing is built then).
  HRESULT Build(GeomObject* pObject);
  // A triangle list with the current states, effect and world matrix; nothing without a device or
  // without both buffers. The caller sets the vertex format.
  void Draw();
  // Drops the index handle, then the vertex handle.
  void Release();

  DWORD GetFVF() const { return m_dwFVF; }
  const D3DXVECTOR3& GetPosition() const { return m_vPosition; }
  const std::shared_ptr<CManagedVertexBuffer>& GetVertexBuffer() const { return m_VertexBuffer; }
  const std::shared_ptr<CManagedIndexBuffer>& GetIndexBuffer() const { return m_IndexBuffer; }
  UINT GetStride() const { return m_nStride; }
  UINT GetVertexCount() const { return m_nVertexCount; }
  UINT GetTriangleCount() const { return m_nTriangleCount; }

  std::shared_ptr<CManagedVertexBuffer> m_VertexBuffer;
  std::shared_ptr<CManagedIndexBuffer> m_IndexBuffer;
  UINT m_nStride;
  UINT m_nVertexCount;
  UINT m_nTriangleCount;
  DWORD m_dwFVF;
  D3DXVECTOR3 m_vPosition;

 private:
  // The current manager's device; null without one.
  static IDirect3DDevice9* FetchDevice();
};
