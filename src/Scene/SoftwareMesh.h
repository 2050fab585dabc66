// SoftwareMesh: the positions and normals of one mesh frame of an animated object, kept on the CPU
// for Mesh::BlendFrames. Immutable once built; shared through its reference count.
#pragma once

#include <d3dx9.h>

#include <vector>

#include "RefCounter.h"

namespace ScenePack {
class Mesh;
}

class SoftwareMesh : public RefCounter {
 public:
  struct Vertex {
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
  };

  // One record per vertex of the message, in archive order: the position and the three floats after
  // it. A message with fewer vertex bytes than its count needs keeps the whole vertices it holds
  // (logged); a format narrower than 24 bytes leaves the missing floats 0.
  explicit SoftwareMesh(const ScenePack::Mesh& message);
  ~SoftwareMesh() override;

  const Vertex* GetVertices() const { return m_Vertices.data(); }
  unsigned GetVertexCount() const { return static_cast<unsigned>(m_Vertices.size()); }

 private:
  std::vector<Vertex> m_Vertices;
};
