/*
 * Copies a frame's packed vertices out of the archive message into 24-byte records, trimming the
 * count to the whole vertices that the byte string holds.
 */
#include "SoftwareMesh.h"

#include <algorithm>
#include <cstring>

#include "Log.h"
#include "Scene.pb.h"

SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& message) {
  const unsigned stride = D3DXGetFVFVertexSize(static_cast<DWORD>(message.vertexformat()));
  const unsigned count = message.numvertices() > 0 ? static_cast<unsigned>(message.numvertices()) : 0u;
  const std::string& bytes = message.vertices();
  unsigned present = count;
  // A stride of 0 must be caught before the division below; 100 bytes at stride 32 hold 3 whole
  // vertices.
  if (stride == 0) {
    present = 0;
  } else if (bytes.size() / stride < count) {
    present = static_cast<unsigned>(bytes.size() / stride);
  }
  if (present < count)
    LogPrintf(GetMainLog(), "ERROR: Mesh frame data damaged (%u of %u vertices present); the frame keeps %u\n",
              present, count, present);
  m_Vertices.assign(present, Vertex{D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 0)});
  // With a 12-byte stride only the position is copied.
  const size_t take = std::min<size_t>(stride, sizeof(Vertex));
  for (unsigned i = 0; i < present; ++i)
    std::memcpy(&m_Vertices[i], bytes.data() + static_cast<size_t>(i) * stride, take);
}

SoftwareMesh::~SoftwareMesh() = default;
