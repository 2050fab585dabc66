/*
 * Builds a height grid over a geometry object and answers height, nearness and path queries from
 * it. Generate fills the net by ray casts and Load reads it from a file; both then run BuildLinks
 * and PrepareNodes, in that order, before m_bInitialised lets the queries through. Load and Save
 * pass on the source's hash to tie a file to its geometry. Source and obstacles are kept as raw
 * pointers, so they must stay alive while the surface uses them.
 */
#include "WalkableSurface.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "GeomObject.h"
#include "Log.h"
#include "Mesh.h"
#include "NodeList.h"

namespace {

const uint32_t kHashSeeds[3] = {0x9E3779B9u, 0x85EBCA6Bu, 0xC2B2AE35u};

}  // namespace

// XOR ignores order and cancels pairs: two vertices that both have x = 1.0f (bits 0x3F800000)
// leave word 0 at its seed. Reordering the vertices therefore does not change the hash.
SurfaceHash WalkableSurface::ComputeSourceHash(GeomObject* pSource) {
  SurfaceHash h = {{kHashSeeds[0], kHashSeeds[1], kHashSeeds[2]}};
  if (!pSource) return h;
  for (unsigned m = 0; m < pSource->GetMeshCount(); ++m) {
    const Mesh* pMesh = pSource->GetMesh(m);
    if (!pMesh) continue;
    const uint16_t n = pMesh->GetVertexCount();
    // Zero-filled, because zero bits leave a hash word unchanged should the copy write fewer
    // floats.
    std::vector<float> positions(size_t(n) * 3, 0.0f);
    pMesh->CopyVertices(positions.data(), unsigned(positions.size() * sizeof(float)), D3DFVF_XYZ);
    for (size_t i = 0; i < positions.size(); ++i) {
      uint32_t bits;
      std::memcpy(&bits, &positions[i], 4);
      h.words[i % 3] ^= bits;
    }
  }
  return h;
}

bool WalkableSurface::Load(const std::string& name, GeomObject* pSource, int cellsX, int cellsY) {
  if (!m_Net.Load(name, ComputeSourceHash(pSource), cellsX, cellsY)) return false;
  m_Net.BuildLinks();
  m_Net.PrepareNodes();
  m_bInitialised = true;
  m_pSource = pSource;
  return true;
}

bool WalkableSurface::Save(const std::string& path) {
  if (!m_bInitialised) {
    LogPrintf(GetMainLog(), "Error while saving surface. Trying to save uninitialized surface.\n");
    return false;
  }
  return m_Net.Save(path, ComputeSourceHash(m_pSource));
}

bool WalkableSurface::GetHeightAt(float x, float y, D3DXVECTOR3* pPoint) {
  if (!m_bInitialised) return true;
  int row = 0, column = 0;
  if (!m_Net.GetCell(x, y, &row, &column)) return false;
  const int64_t r = row, c = column;
  // Tested in 64 bits so that row + 1 and column + 1 below cannot overflow an int.
  if (r + 1 > INT32_MAX || c + 1 > INT32_MAX) return false;
  const NetNode* a = m_Net.GetNode(row, column);
  const NetNode* b = m_Net.GetNode(row, column + 1);
  const NetNode* cc = m_Net.GetNode(row + 1, column + 1);
  const NetNode* d = m_Net.GetNode(row + 1, column);
  // One missing corner rejects the whole cell, even when the point lies in the triangle that does
  // not use it.
  if (!a || !b || !cc || !d) return false;
  const D3DXVECTOR3& A = a->GetPosition();
  const D3DXVECTOR3& C = cc->GetPosition();
  // The cell is split along its diagonal from A to C.
  const float da = std::fabs(A.x - x), db = std::fabs(A.y - y);
  // Scaling db by the step ratio makes the test fit cells that are not square. With steps 2 and 1,
  // da = 1 and db = 0.25 compare as 0.5 > 1, which is false, so b completes the triangle. On the
  // diagonal both triangles give the same height.
  const D3DXVECTOR3& P = db * (m_Net.GetStepX() / m_Net.GetStepY()) > da ? d->GetPosition() : b->GetPosition();
  const D3DXVECTOR3 toA = A - P, toC = C - P;
  D3DXVECTOR3 n;
  D3DXVec3Cross(&n, &toA, &toC);
  D3DXVec3Normalize(&n, &n);
  // Solves the plane through P for z; the sign of n cancels in the division, so the winding does
  // not matter. With A (0,0,0), b (1,0,1) and C (1,1,1), the point (0.5, 0.25) gets 1 - 0.5 = 0.5.
  const float height = P.z - (n.x * (x - P.x) + n.y * (y - P.y)) / n.z;
  *pPoint = D3DXVECTOR3(x, y, height);
  return true;
}

bool WalkableSurface::IsNearSurface(float x, float y, D3DXVECTOR3* pPoint) {
  if (!m_bInitialised) return true;
  if (GetHeightAt(x, y, pPoint)) return true;
  // pPoint is input here: GetHeightAt writes it only on success, so the search uses the caller's
  // own value, which must be set before the call.
  const NetNode* pNearest = m_Net.FindNearestNode(*pPoint);
  return pNearest && NodeDistance(*pPoint, pNearest->GetPosition()) <= m_Net.GetStepX() + m_Net.GetStepY();
}

NetNode* WalkableSurface::GetNearestNode(float x, float y) {
  if (!m_bInitialised) return nullptr;
  int row = 0, column = 0;
  if (!m_Net.GetCell(x, y, &row, &column)) return nullptr;
  // Row and column offsets, the cell's own grid point first. The first node present wins; no
  // distances are compared.
  static const int kAround[9][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  for (const auto& o : kAround) {
    const int64_t r = int64_t(row) + o[0], c = int64_t(column) + o[1];
    if (r < 0 || c < 0 || r > INT32_MAX || c > INT32_MAX) continue;
    if (NetNode* pNode = m_Net.GetNode(int(r), int(c))) return pNode;
  }
  return nullptr;
}

NetNode* WalkableSurface::GetNode(int row, int column) {
  return m_bInitialised ? m_Net.GetNode(row, column) : nullptr;
}

bool WalkableSurface::FindPath(NetNode* from, NetNode* to, NetPath* path, bool smooth) {
  if (!m_bInitialised || !from || !to || from == to) return false;
  path->clear();
  return m_Net.FindPath(from, to, path, smooth);
}

bool WalkableSurface::FindPathFromPoint(const D3DXVECTOR3& point, NetNode* to, NetPath* path, bool smooth) {
  if (!m_bInitialised) return false;
  path->clear();
  return m_Net.FindPathFromPoint(point, to, path, smooth);
}

bool WalkableSurface::FindPathPoints(NetNode* from, NetNode* to, NodeList* pOut, bool smooth) {
  NetPath path;
  if (!FindPath(from, to, &path, smooth)) return false;
  pOut->Reset();
  for (const NetNode* pNode : path) {
    const D3DXVECTOR3& p = pNode->GetPosition();
    pOut->m_Points.push_back({0, p.x, p.y, p.z});
  }
  pOut->m_bChanged = true;
  return true;
}

NetNode* WalkableSurface::GetRandomNode() { return m_bInitialised ? m_Net.GetAllNodes() : nullptr; }

NetNode* WalkableSurface::GetRandomNodeAround(const D3DXVECTOR3& centre, float lower, float upper) {
  return m_bInitialised ? m_Net.CollectNodesAround(centre, lower, upper) : nullptr;
}

void WalkableSurface::DebugRender(CDebugInfo* pDebug) {
  if (m_bInitialised) m_Net.DebugRender(pDebug);
}

bool WalkableSurface::Generate(GeomObject* pSource, int cellsX, int cellsY) {
  if (!pSource) {
    LogPrintf(GetMainLog(), "Error while generating surface. Object to generate surface does not exist.\n");
    return false;
  }
  D3DXVECTOR3 max, min;
  pSource->GetWorldBoundsMax(&max, false);
  pSource->GetWorldBoundsMin(&min, false);
  m_pSource = pSource;
  // One more point than cells on each axis: 4 cells need 5 points, so the loops below include the
  // cell counts.
  m_Net.Init(min.x, min.y, max.x - min.x, max.y - min.y, cellsX + 1, cellsY + 1);
  const D3DXVECTOR3 down(0, 0, -1);
  for (int row = 0; row <= cellsY; ++row)
    for (int column = 0; column <= cellsX; ++column) {
      const D3DXVECTOR3 origin(float(column) * m_Net.GetStepX() + min.x, float(row) * m_Net.GetStepY() + min.y,
                               max.z + 1.0f);
      D3DXVECTOR3 hit;
      if (pSource->IntersectRay(&hit, &origin, &down)) m_Net.AddNode(row, column, hit.z);
    }
  // Comes before BuildLinks so that links are made only among the nodes that remain.
  RemoveNodesUnderObstacles();
  m_Net.BuildLinks();
  m_Net.PrepareNodes();
  m_bInitialised = true;
  return true;
}

void WalkableSurface::RemoveNodesUnderObstacles() {
  const D3DXVECTOR3 down(0, 0, -1);
  for (GeomObject* pObstacle : m_Obstacles) {
    D3DXVECTOR3 top;
    pObstacle->GetWorldBoundsMax(&top, false);
    // The last row and column of grid points are not tested.
    for (int row = 0; row < m_Net.GetCellsY(); ++row)
      for (int column = 0; column < m_Net.GetCellsX(); ++column) {
        const NetNode* pNode = m_Net.GetNode(row, column);
        if (!pNode) continue;
        // The ray starts above the obstacle, not above the node, so the node's height plays no
        // part in the test.
        const D3DXVECTOR3 origin(pNode->GetPosition().x, pNode->GetPosition().y, top.z + 1.0f);
        D3DXVECTOR3 hit;
        if (pObstacle->IntersectRay(&hit, &origin, &down)) m_Net.RemoveNode(row, column);
      }
  }
}
