// Clips a mesh's triangles against a camera's frustum into dynamic buffers of its own: triangles
// wholly inside are kept as they are, the others are cut plane by plane and appended as fans over
// new vertices. The output buffers start at one and a half times the source and grow when a clip
// needs more.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "BufferManager.h"
#include "Geometry.h"

class Camera;

class FrustumClipping {
 public:
  typedef std::shared_ptr<CManagedVertexBuffer> VertexHandle;
  typedef std::shared_ptr<CManagedIndexBuffer> IndexHandle;

  FrustumClipping() = default;
  FrustumClipping(const FrustumClipping&) = delete;
  FrustumClipping& operator=(const FrustumClipping&) = delete;

  // Takes the source's layout and counts, copies its indices and allocates the output buffers
  // (dedicated, system memory, dynamic, named "FrustumClipping").
  void Init(const VertexHandle& pVertices, const IndexHandle& pIndices);
  void SetCamera(Camera* pCamera) { m_pCamera = pCamera; }
  // Clips the source placed by world against the camera's view and projection. The output starts
  // with every source vertex; new vertices follow. Without a camera or source nothing happens.
  void Clip(const D3DXMATRIX& world);

  VertexHandle GetVertexBuffer() const { return m_pOutVertices; }
  IndexHandle GetIndexBuffer() const { return m_pOutIndices; }
  uint32_t GetVertexCount() const { return m_nOutVertexCount; }
  uint32_t GetIndexCount() const { return m_nOutIndexCount; }
  int32_t GetVertexCapacity() const { return m_nVertexCapacity; }
  int32_t GetIndexCapacity() const { return m_nIndexCapacity; }

 private:
  // Appends a vertex a + t (b - a) of the output; false when 16-bit indices cannot reach it.
  bool AppendVertex(uint16_t a, uint16_t b, float t, uint16_t* pIndex);
  void AppendIndex(uint16_t index);
  uint8_t* Vertex(uint32_t index) const;
  D3DXVECTOR3 Position(uint32_t index) const;

  Camera* m_pCamera = nullptr;
  int32_t m_nIndexCapacity = 0;
  int32_t m_nVertexCapacity = 0;
  uint32_t m_nSourceVertexCount = 0;
  uint32_t m_nSourceIndexCount = 0;
  VertexHandle m_pSourceVertices;
  std::vector<uint16_t> m_SourceIndices;
  IndexHandle m_pOutIndices;
  VertexHandle m_pOutVertices;
  uint32_t m_nOutVertexCount = 0;
  uint32_t m_nOutIndexCount = 0;
  FvfLayout m_Layout{};
  uint32_t m_nStride = 0;
};
