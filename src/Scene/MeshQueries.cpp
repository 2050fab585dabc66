// The queries other parts ask of a mesh: frame blending, frustum and occlusion tests, ray tests
// and the depth sort of its triangles.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Geometry.h"
#include "Log.h"
#include "Mesh.h"
#include "OccluderList.h"
#include "SoftwareMesh.h"

namespace {

// The occlusion test's corners placed by the device's world transform.
std::vector<D3DXVECTOR3>* g_pOcclusionCorners = nullptr;

// A corner exactly on the plane does not count as inside. With no corners the result is false,
// which both callers take to mean that the whole box lies outside the plane.
bool AnyCornerInside(const D3DXPLANE& plane, const D3DXVECTOR3* corners, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (PlaneDotCoord(plane, corners[i]) > 0.0f) return true;
  return false;
}

}  // namespace

void Mesh::BlendFrames(float t, const SoftwareMesh& a, const SoftwareMesh& b) {
  if (!m_pVertexBuffer || m_nStride < 12) return;
  if (a.GetVertexCount() < m_nVertexCount || b.GetVertexCount() < m_nVertexCount) {
    // The flag limits the message to one per mesh, since a refused blend may be asked for again
    // and again.
    if (!m_bBlendRefusedLogged)
      LogPrintf(GetMainLog(),
                "ERROR: Object %s[%u] mesh frames hold %u and %u vertices, the mesh %u; the frames are not blended\n",
                OwnerName(), m_nMeshIndex, a.GetVertexCount(), b.GetVertexCount(), m_nVertexCount);
    m_bBlendRefusedLogged = true;
    return;
  }
  const uint32_t count = std::min<uint32_t>(m_nVertexCount, m_pVertexBuffer->GetSize() / m_nStride);
  uint8_t* pData = static_cast<uint8_t*>(m_pVertexBuffer->GetData(true));
  // A format without a normal after the position gets the position only.
  const size_t bytes = m_nStride >= 24 ? 24 : 12;
  const float s = 1.0f - t;
  const SoftwareMesh::Vertex* pa = a.GetVertices();
  const SoftwareMesh::Vertex* pb = b.GetVertices();
  for (uint32_t i = 0; i < count; ++i) {
    const SoftwareMesh::Vertex v{s * pa[i].position + t * pb[i].position, s * pa[i].normal + t * pb[i].normal};
    // Whatever follows the first 24 bytes of a vertex, such as texture coordinates, keeps its
    // value.
    std::memcpy(pData + static_cast<size_t>(i) * m_nStride, &v, bytes);
  }
}

D3DXMATRIX Mesh::OwnerWorld() const {
  if (m_pOwner) return m_pOwner->m_mWorld;
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  return identity;
}

// The box is rejected as soon as one plane has no corner on its positive side. The test errs
// towards true: a box beyond a corner of the frustum can pass although no single plane excludes
// it. The array must hold six planes.
bool Mesh::CornersInPlanes(const D3DXPLANE* planes, const D3DXMATRIX& world) const {
  D3DXVECTOR3 placed[8];
  const size_t n = std::min<size_t>(m_Corners.size(), 8);
  for (size_t i = 0; i < n; ++i) D3DXVec3TransformCoord(&placed[i], &m_Corners[i], &world);
  for (int p = 0; p < 6; ++p)
    if (!AnyCornerInside(planes[p], placed, n)) return false;
  return true;
}

bool Mesh::IsInFrustum(bool bTest) {
  // Without bTest the caller gets the answer of the last real test, however old it is.
  if (!bTest) return m_bInFrustum;
  return IsInFrustumNoFlag();
}

bool Mesh::IsInFrustumNoFlag() {
  const D3DXPLANE* planes = Camera::GetCullingPlanes();
  const D3DXMATRIX& deviceWorld = *CDeviceStateManager::Instance()->GetTransform(D3DTS_WORLD);
  // The stored answer is reused while the culling planes and the device's world transform are bit
  // for bit the same. m_bFrustumKeyed guards the first call, when nothing has been stored yet.
  if (m_bFrustumKeyed && std::memcmp(planes, m_FrustumPlanes, sizeof(m_FrustumPlanes)) == 0 &&
      std::memcmp(&deviceWorld, &m_mFrustumWorld, sizeof(D3DXMATRIX)) == 0)
    return m_bInFrustum;
  std::memcpy(m_FrustumPlanes, planes, sizeof(m_FrustumPlanes));
  m_mFrustumWorld = deviceWorld;
  m_bFrustumKeyed = true;
  m_bInFrustum = CornersInPlanes(planes, OwnerWorld());
  return m_bInFrustum;
}

// Leaves the stored frustum answer alone, so other plane sets can be tested in between.
bool Mesh::IsInPlanes(const D3DXPLANE planes[6]) { return CornersInPlanes(planes, OwnerWorld()); }

// Places the corners with the device's current world transform, not the owner's matrix, so that
// transform must already be this mesh's. One volume has to hide the whole box; two that cover half
// each do not add up.
bool Mesh::IsOccluded(IDirect3DDevice9* pDevice) {
  m_bOccluded = false;
  // A disabled list keeps the volumes of its last build; they no longer hide anything.
  if (!m_pOccluders || !m_pOccluders->IsEnabled() || !m_pOwner || !m_pOwner->GetOcclusionTest() ||
      m_pOccluders->GetVolumes().empty() || !pDevice)
    return false;
  D3DXMATRIX world;
  pDevice->GetTransform(D3DTS_WORLD, &world);
  if (!g_pOcclusionCorners) g_pOcclusionCorners = new std::vector<D3DXVECTOR3>(8);
  std::vector<D3DXVECTOR3>& corners = *g_pOcclusionCorners;
  const size_t n = std::min<size_t>(m_Corners.size(), corners.size());
  for (size_t i = 0; i < n; ++i) D3DXVec3TransformCoord(&corners[i], &m_Corners[i], &world);
  for (const OccluderVolume& volume : m_pOccluders->GetVolumes()) {
    // Assumed hidden until some plane of the volume has a corner on its positive side, so the
    // volume's inside is the negative side of all its planes.
    m_bOccluded = true;
    for (const D3DXPLANE& plane : volume.planes) {
      if (AnyCornerInside(plane, corners.data(), n)) {
        m_bOccluded = false;
        break;
      }
    }
    if (m_bOccluded) return true;
  }
  return false;
}

bool Mesh::IsOccludedOnDevice() { return IsOccluded(CDeviceStateManager::Instance()->GetDevice()); }

void Mesh::ReleaseQueryTables() {
  delete g_pOcclusionCorners;
  // Clearing the pointer lets the next IsOccluded call allocate the corners again.
  g_pOcclusionCorners = nullptr;
  ReleaseSortDistanceTable();
}

// Reads the mesh's own vertex and index arrays, so both must be present, with a position in the
// first 12 bytes of each vertex. m_TreePositions has to stay as long as the tree, because each ray
// test passes it back in.
void Mesh::BuildTriangleTree() {
  m_TreePositions.resize(m_nVertexCount);
  for (uint32_t i = 0; i < m_nVertexCount; ++i)
    std::memcpy(&m_TreePositions[i], m_pVertices->data() + static_cast<size_t>(i) * m_nStride, 12);
  std::vector<TriangleRecord> triangles(m_nTriangleCount);
  const std::vector<uint16_t>& indices = *m_pIndices;
  for (uint32_t t = 0; t < m_nTriangleCount; ++t)
    triangles[t] = TriangleRecord{{indices[t * 3], indices[t * 3 + 1], indices[t * 3 + 2]}};
  // A cube of edge 2c around the origin encloses all the corners. A box from (-1, 0, -2) to (3, 1,
  // 2) gives c = 3 and an edge of 6.
  float c = 0.0f;
  for (const D3DXVECTOR3& corner : m_Corners)
    c = std::max({c, std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z)});
  m_TreeRoot = BuildTriangleTreeNode(2 * c, D3DXVECTOR3(0, 0, 0), triangles, m_TreePositions, 0);
}

// Tests against the tree when there is one, else against each triangle of the buffers. Origin and
// direction are in world space, as is the point written to pHit. A miss leaves both outputs
// untouched, and the tree path fills only pHit.
bool Mesh::IntersectRay(D3DXVECTOR3* pHit, unsigned* pTriangle, const D3DXVECTOR3& origin,
                        const D3DXVECTOR3& direction, const D3DXMATRIX& world) {
  if (HasTriangleTree()) {
    // The ray taken into the mesh's space; the direction by the inverse as well, so that scaled and
    // sheared objects are hit where their triangles are.
    D3DXMATRIX inverse;
    D3DXMatrixInverse(&inverse, nullptr, &world);
    D3DXVECTOR3 localOrigin, localDirection, localHit;
    D3DXVec3TransformCoord(&localOrigin, &origin, &inverse);
    D3DXVec3TransformNormal(&localDirection, &direction, &inverse);
    if (!m_TreeRoot.IntersectRay(localOrigin, localDirection, m_TreePositions, &localHit)) return false;
    if (pHit) D3DXVec3TransformCoord(pHit, &localHit, &world);
    return true;
  }
  if (!m_pVertexBuffer || !m_pIndexBuffer || m_nStride < 12) return false;
  const uint8_t* pVertices = static_cast<const uint8_t*>(m_pVertexBuffer->GetData(false));
  const uint16_t* pIndices = static_cast<const uint16_t*>(m_pIndexBuffer->GetData(false));
  const uint32_t vertexCount = std::min<uint32_t>(m_nVertexCount, m_pVertexBuffer->GetSize() / m_nStride);
  // A triangle takes three 16-bit indices, 6 bytes, so a 100-byte buffer limits the count to 16.
  const uint32_t triangleCount = std::min<uint32_t>(m_nTriangleCount, m_pIndexBuffer->GetSize() / 6);
  std::vector<D3DXVECTOR3> placed(vertexCount);
  for (uint32_t i = 0; i < vertexCount; ++i) {
    D3DXVECTOR3 p;
    std::memcpy(&p, pVertices + static_cast<size_t>(i) * m_nStride, 12);
    D3DXVec3TransformCoord(&placed[i], &p, &world);
  }
  bool bHit = false;
  float nearest = 0.0f;
  for (uint32_t t = 0; t < triangleCount; ++t) {
    const uint16_t* tri = pIndices + t * 3;
    // An index past the placed vertices would read beyond the array, so such a triangle is
    // skipped.
    if (tri[0] >= vertexCount || tri[1] >= vertexCount || tri[2] >= vertexCount) continue;
    D3DXVECTOR3 hit;
    if (!RayTriangle(&hit, placed[tri[0]], placed[tri[1]], placed[tri[2]], origin, direction)) continue;
    const D3DXVECTOR3 offset = hit - origin;
    const float distance = D3DXVec3Length(&offset);
    // nearest is compared only after a first hit, so its starting 0 plays no part. At equal
    // distances the earlier triangle wins.
    if (bHit && distance >= nearest) continue;
    bHit = true;
    nearest = distance;
    if (pHit) *pHit = hit;
    if (pTriangle) *pTriangle = t;
  }
  return bHit;
}

bool Mesh::IntersectRayPacked(RayQuery& query) {
  return IntersectRay(&query.hit, &query.triangle, query.origin, query.direction, query.world);
}

void Mesh::RenderTriangleTree(const D3DXMATRIX& m) const { m_TreeRoot.RenderDebug(m); }

// Works on the index buffer in place, so a triangle number obtained from IntersectRay before the
// sort may name a different triangle afterwards.
void Mesh::SortTrianglesByDepth(const D3DXVECTOR3& eye, const D3DXMATRIX& m, bool farToNear) {
  if (!m_pVertexBuffer || !m_pIndexBuffer || m_nStride < 12) return;
  const uint32_t vertexCount = std::min<uint32_t>(m_nVertexCount, m_pVertexBuffer->GetSize() / m_nStride);
  // The leading :: in the call below is needed, as the member of the same name would otherwise
  // hide the free function.
  const uint32_t triangleCount = std::min<uint32_t>(m_nTriangleCount, m_pIndexBuffer->GetSize() / 6);
  ::SortTrianglesByDepth(eye, m, farToNear, m_pVertexBuffer->GetData(false), vertexCount, m_nStride,
                         static_cast<uint16_t*>(m_pIndexBuffer->GetData(true)), triangleCount);
}
