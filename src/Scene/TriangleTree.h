// Triangle tests of the mesh queries: the triangle-cube and triangle-box overlap tests, the
// ray-triangle test, and the triangle octree that mesh ray tests walk.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <vector>

// Three vertex indices.
struct TriangleRecord {
  uint32_t index[3];
};

// One cube of the triangle octree. Only leaves hold triangles; an inner node has exactly eight
// children. A triangle that spans several leaves is listed in each of them.
struct TriangleTreeNode {
  std::vector<TriangleRecord> triangles;
  std::vector<TriangleTreeNode> children;
  D3DXVECTOR3 centre{0, 0, 0};
  float size = 0.0f;

  // The first triangle of a leaf that the line meets (not necessarily the nearest); children are
  // visited nearest centre first. Cubes the ray does not reach at t >= 0 are skipped.
  bool IntersectRay(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                    const std::vector<D3DXVECTOR3>& positions, D3DXVECTOR3* pHit) const;
  // The twelve edges of every cube that holds triangles, transformed by m, as white debug lines.
  void RenderDebug(const D3DXMATRIX& m) const;
};

// The node for a cube (edge size around centre) holding the candidates that overlap it; a leaf when
// at most one does or at depth 6 and beyond, else eight children of half the size.
TriangleTreeNode BuildTriangleTreeNode(float size, const D3DXVECTOR3& centre,
                                       const std::vector<TriangleRecord>& candidates,
                                       const std::vector<D3DXVECTOR3>& positions, int depth);

// The three corners (x, y, z each) against the cube of edge 1 centred at the origin: 0 when they
// meet, 1 when they do not.
int TriangleCubeOverlap(const float (&triangle)[9]);
// Whether the triangle meets the axis-aligned box; the box is mapped onto the unit cube.
bool TriangleBoxOverlap(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum, const D3DXVECTOR3& p0,
                        const D3DXVECTOR3& p1, const D3DXVECTOR3& p2);
// The box as minimum x, y, z then maximum x, y, z; the triangle as three corners.
bool TriangleBoxOverlap(const float (&box)[6], const float (&triangle)[9]);

// The line origin + t * direction against the triangle, for any t (a triangle behind the origin is
// hit too); the point in *pHit. Triangles seen edge-on (|det| below 2^-23) are missed.
bool RayTriangle(D3DXVECTOR3* pHit, const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                 const D3DXVECTOR3& origin, const D3DXVECTOR3& direction);

// Sorts the triangles (three 16-bit indices each) by the mean distance of their vertices, placed by
// m, from the eye: farthest first with farToNear. Positions are read at i * stride; an index past
// vertexCount counts as distance 0. The distance table is process-wide: main thread only.
void SortTrianglesByDepth(const D3DXVECTOR3& eye, const D3DXMATRIX& m, bool farToNear, const void* positions,
                          unsigned vertexCount, unsigned stride, uint16_t* triangles, unsigned triangleCount);
// Tests: frees the sort's distance table.
void ReleaseSortDistanceTable();
