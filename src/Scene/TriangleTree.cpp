/*
 * Tests triangles against cubes, boxes and lines, builds and walks an octree on top of those
 * tests, and orders triangles by distance. BuildTriangleTreeNode hands triangles down to cubes
 * through TriangleBoxOverlap, which scales each box to the unit cube for TriangleCubeOverlap.
 * IntersectRay descends through the cubes that the ray reaches and runs RayTriangle in the leaves.
 * Nodes keep vertex indices only, so a ray query needs the same positions the tree was built from.
 * SortTrianglesByDepth stands apart from the tree and shares a distance table with DepthKey.
 */
#include "TriangleTree.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "DebugInfo.h"
#include "Geometry.h"

namespace {

// Triangle-cube overlap after D. Voorhies, "Triangle-Cube Intersection", Graphics Gems III (1992).
const long kInside = 0;
const long kOutside = 1;
const float kEps = 1e-4f;

struct Point {
  float x, y, z;
};

Point Sub(const Point& a, const Point& b) { return Point{a.x - b.x, a.y - b.y, a.z - b.z}; }
Point Cross(const Point& a, const Point& b) {
  return Point{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// Which of the six face planes (x = ±0.5, ...) the point is outside of.
long FacePlane(const Point& p) {
  // The comparisons are strict, so a point exactly on a face gets code 0 and counts as inside.
  long code = 0;
  if (p.x > 0.5f) code |= 0x01;
  if (p.x < -0.5f) code |= 0x02;
  if (p.y > 0.5f) code |= 0x04;
  if (p.y < -0.5f) code |= 0x08;
  if (p.z > 0.5f) code |= 0x10;
  if (p.z < -0.5f) code |= 0x20;
  return code;
}

// The twelve edge bevel planes.
long Bevel2d(const Point& p) {
  // Each plane touches the cube along one edge: x + y = 1 runs through x = y = 0.5. The point
  // (0.8, 0.4, 0) sums to 1.2 and gets 0x001.
  long code = 0;
  if (p.x + p.y > 1.0f) code |= 0x001;
  if (p.x - p.y > 1.0f) code |= 0x002;
  if (-p.x + p.y > 1.0f) code |= 0x004;
  if (-p.x - p.y > 1.0f) code |= 0x008;
  if (p.x + p.z > 1.0f) code |= 0x010;
  if (p.x - p.z > 1.0f) code |= 0x020;
  if (-p.x + p.z > 1.0f) code |= 0x040;
  if (-p.x - p.z > 1.0f) code |= 0x080;
  if (p.y + p.z > 1.0f) code |= 0x100;
  if (p.y - p.z > 1.0f) code |= 0x200;
  if (-p.y + p.z > 1.0f) code |= 0x400;
  if (-p.y - p.z > 1.0f) code |= 0x800;
  return code;
}

// The eight corner bevel planes.
long Bevel3d(const Point& p) {
  // Each plane touches the cube at one corner, where the three halves add up to 1.5.
  long code = 0;
  if (p.x + p.y + p.z > 1.5f) code |= 0x01;
  if (p.x + p.y - p.z > 1.5f) code |= 0x02;
  if (p.x - p.y + p.z > 1.5f) code |= 0x04;
  if (p.x - p.y - p.z > 1.5f) code |= 0x08;
  if (-p.x + p.y + p.z > 1.5f) code |= 0x10;
  if (-p.x + p.y - p.z > 1.5f) code |= 0x20;
  if (-p.x - p.y + p.z > 1.5f) code |= 0x40;
  if (-p.x - p.y - p.z > 1.5f) code |= 0x80;
  return code;
}

// The point at alpha along p1-p2 against the face planes of mask.
long CheckPoint(const Point& p1, const Point& p2, float alpha, long mask) {
  const Point p{p1.x + alpha * (p2.x - p1.x), p1.y + alpha * (p2.y - p1.y), p1.z + alpha * (p2.z - p1.z)};
  return FacePlane(p) & mask;
}

// Whether segment p1-p2 crosses a face of the cube inside the cube, for the faces its end codes differ in.
long CheckLine(const Point& p1, const Point& p2, long outcodeDiff) {
  // Each mask leaves out the bit of the face being tested, since rounding can put the computed
  // point just beyond that face. A set bit means that one end is beyond the face and the other is
  // not, so the divisor is not 0. From (-1, 0, 0) to (1, 0, 0), alpha is 1.5 / 2 = 0.75 and the
  // point (0.5, 0, 0) is inside.
  if ((0x01 & outcodeDiff) && CheckPoint(p1, p2, (0.5f - p1.x) / (p2.x - p1.x), 0x3e) == kInside) return kInside;
  if ((0x02 & outcodeDiff) && CheckPoint(p1, p2, (-0.5f - p1.x) / (p2.x - p1.x), 0x3d) == kInside) return kInside;
  if ((0x04 & outcodeDiff) && CheckPoint(p1, p2, (0.5f - p1.y) / (p2.y - p1.y), 0x3b) == kInside) return kInside;
  if ((0x08 & outcodeDiff) && CheckPoint(p1, p2, (-0.5f - p1.y) / (p2.y - p1.y), 0x37) == kInside) return kInside;
  if ((0x10 & outcodeDiff) && CheckPoint(p1, p2, (0.5f - p1.z) / (p2.z - p1.z), 0x2f) == kInside) return kInside;
  if ((0x20 & outcodeDiff) && CheckPoint(p1, p2, (-0.5f - p1.z) / (p2.z - p1.z), 0x1f) == kInside) return kInside;
  return kOutside;
}

// Sign bits of each component, within the tolerance: both bits of a component near 0.
long Sign3(const Point& a) {
  // The low three bits mean below +kEps and the high three above -kEps: a z of 0.5 sets only 8, a
  // z of 0 sets 8 and 1.
  return (a.x < kEps ? 4 : 0) | (a.x > -kEps ? 32 : 0) | (a.y < kEps ? 2 : 0) | (a.y > -kEps ? 16 : 0) |
         (a.z < kEps ? 1 : 0) | (a.z > -kEps ? 8 : 0);
}

// Whether p, in the triangle's plane, lies inside the triangle.
long PointTriangleIntersection(const Point& p, const Point (&t)[3]) {
  // The triangle's bounding box rules out distant points before any cross product is made.
  if (p.x > std::max({t[0].x, t[1].x, t[2].x})) return kOutside;
  if (p.y > std::max({t[0].y, t[1].y, t[2].y})) return kOutside;
  if (p.z > std::max({t[0].z, t[1].z, t[2].z})) return kOutside;
  if (p.x < std::min({t[0].x, t[1].x, t[2].x})) return kOutside;
  if (p.y < std::min({t[0].y, t[1].y, t[2].y})) return kOutside;
  if (p.z < std::min({t[0].z, t[1].z, t[2].z})) return kOutside;
  const long sign12 = Sign3(Cross(Sub(t[0], t[1]), Sub(t[0], p)));
  const long sign23 = Sign3(Cross(Sub(t[1], t[2]), Sub(t[1], p)));
  const long sign31 = Sign3(Cross(Sub(t[2], t[0]), Sub(t[2], p)));
  return (sign12 & sign23 & sign31) == 0 ? kOutside : kInside;
}

// The point where the triangle's plane (n·p = d) meets the cube diagonal of direction (sx, sy, sz),
// tested against the triangle when it lies inside the cube.
bool DiagonalHit(const Point& n, float d, float sx, float sy, float sz, const Point (&t)[3]) {
  // The normal need not have unit length, because d and denom grow with it alike and k stays the
  // same.
  const float denom = n.x * sx + n.y * sy + n.z * sz;
  if (std::fabs(denom) <= kEps) return false;
  // The diagonal runs from k = -0.5 to k = 0.5. With n = (0, 0, 1), d = 0.2 and direction (1, 1,
  // 1), k is 0.2 and the point is (0.2, 0.2, 0.2).
  const float k = d / denom;
  if (std::fabs(k) > 0.5f) return false;
  return PointTriangleIntersection(Point{k * sx, k * sy, k * sz}, t) == kInside;
}

}  // namespace

// Runs from the cheapest test to the dearest and returns at the first that decides; the later
// steps rely on no corner being inside the cube.
int TriangleCubeOverlap(const float (&triangle)[9]) {
  const Point t[3] = {{triangle[0], triangle[1], triangle[2]},
                      {triangle[3], triangle[4], triangle[5]},
                      {triangle[6], triangle[7], triangle[8]}};
  // A corner inside the cube.
  long v1 = FacePlane(t[0]);
  if (v1 == kInside) return kInside;
  long v2 = FacePlane(t[1]);
  if (v2 == kInside) return kInside;
  long v3 = FacePlane(t[2]);
  if (v3 == kInside) return kInside;
  // All corners outside one face, one edge bevel or one corner bevel.
  if (v1 & v2 & v3) return kOutside;
  // The shifts keep the groups apart: faces in bits 0 to 5, edge bevels in 8 to 19, corner bevels
  // in 24 to 31. A bit shared by all three corners puts the whole triangle beyond that plane.
  v1 |= Bevel2d(t[0]) << 8;
  v2 |= Bevel2d(t[1]) << 8;
  v3 |= Bevel2d(t[2]) << 8;
  if (v1 & v2 & v3) return kOutside;
  v1 |= Bevel3d(t[0]) << 24;
  v2 |= Bevel3d(t[1]) << 24;
  v3 |= Bevel3d(t[2]) << 24;
  if (v1 & v2 & v3) return kOutside;
  // An edge through the cube.
  if ((v1 & v2) == 0 && CheckLine(t[0], t[1], v1 | v2) == kInside) return kInside;
  // An edge whose ends share a bit lies wholly beyond one plane and is skipped; CheckLine itself
  // looks only at the six face bits.
  if ((v1 & v3) == 0 && CheckLine(t[0], t[2], v1 | v3) == kInside) return kInside;
  if ((v2 & v3) == 0 && CheckLine(t[1], t[2], v2 | v3) == kInside) return kInside;
  // The cube through the triangle's inside: one of the four diagonals meets it within the cube.
  const Point n = Cross(Sub(t[0], t[1]), Sub(t[0], t[2]));
  const float d = n.x * t[0].x + n.y * t[0].y + n.z * t[0].z;
  // Opposite directions give the same line, so four sign patterns cover all eight corners. The
  // diagonal whose signs match those of n has the largest denominator, so it is the one that a
  // plane reaching the cube crosses within it.
  if (DiagonalHit(n, d, 1, 1, 1, t)) return kInside;
  if (DiagonalHit(n, d, 1, 1, -1, t)) return kInside;
  if (DiagonalHit(n, d, 1, -1, 1, t)) return kInside;
  if (DiagonalHit(n, d, 1, -1, -1, t)) return kInside;
  return kOutside;
}

bool TriangleBoxOverlap(const float (&box)[6], const float (&triangle)[9]) {
  float o[3], s[3];
  for (int k = 0; k < 3; ++k) {
    // Moves the box centre to the origin and scales each edge to 1, so the maximum must exceed the
    // minimum on every axis. For x from 2 to 6, o is -4 and s is 0.25, which takes a corner at x =
    // 6 to 0.5.
    o[k] = -(box[k] + box[k + 3]) * 0.5f;
    s[k] = 1.0f / (box[k + 3] - box[k]);
  }
  float q[9];
  for (int i = 0; i < 9; ++i) q[i] = (triangle[i] + o[i % 3]) * s[i % 3];
  return TriangleCubeOverlap(q) == 0;
}

bool TriangleBoxOverlap(const D3DXVECTOR3& minimum, const D3DXVECTOR3& maximum, const D3DXVECTOR3& p0,
                        const D3DXVECTOR3& p1, const D3DXVECTOR3& p2) {
  const float box[6] = {minimum.x, minimum.y, minimum.z, maximum.x, maximum.y, maximum.z};
  const float triangle[9] = {p0.x, p0.y, p0.z, p1.x, p1.y, p1.z, p2.x, p2.y, p2.z};
  return TriangleBoxOverlap(box, triangle);
}

bool RayTriangle(D3DXVECTOR3* pHit, const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                 const D3DXVECTOR3& origin, const D3DXVECTOR3& direction) {
  const float kDetEpsilon = 1.1920928955078125e-7f;
  const D3DXVECTOR3 e1 = p1 - p0, e2 = p2 - p0;
  D3DXVECTOR3 p;
  D3DXVec3Cross(&p, &direction, &e2);
  const float det = D3DXVec3Dot(&e1, &p);
  // Only the size of det matters, not its sign, so both windings can be hit.
  if (det > -kDetEpsilon && det < kDetEpsilon) return false;
  const D3DXVECTOR3 t = origin - p0;
  // u and v are the weights of p1 and p2 in the hit point; outside 0 to 1, or with a sum above 1,
  // the point is off the triangle.
  const float u = D3DXVec3Dot(&t, &p) / det;
  if (u < 0.0f || u > 1.0f) return false;
  D3DXVECTOR3 q;
  D3DXVec3Cross(&q, &t, &e1);
  const float v = D3DXVec3Dot(&direction, &q) / det;
  if (v < 0.0f || u + v > 1.0f) return false;
  // Counted in lengths of direction, which therefore need not be normalized. *pHit is written only
  // on a hit.
  const float distance = D3DXVec3Dot(&e2, &q) / det;
  if (pHit) *pHit = origin + distance * direction;
  return true;
}

// Recursion starts with the whole mesh at the root cube; a triangle that does not touch that cube
// is dropped. Every index must be below positions.size(), and size must be above 0 because the
// overlap test divides by it.
TriangleTreeNode BuildTriangleTreeNode(float size, const D3DXVECTOR3& centre,
                                       const std::vector<TriangleRecord>& candidates,
                                       const std::vector<D3DXVECTOR3>& positions, int depth) {
  TriangleTreeNode node;
  node.centre = centre;
  node.size = size;
  const D3DXVECTOR3 half(size / 2, size / 2, size / 2);
  const D3DXVECTOR3 minimum = centre - half, maximum = centre + half;
  std::vector<TriangleRecord> kept;
  for (const TriangleRecord& t : candidates)
    if (TriangleBoxOverlap(minimum, maximum, positions[t.index[0]], positions[t.index[1]], positions[t.index[2]]))
      kept.push_back(t);
  // The depth limit ends the splitting where many triangles meet in one point and no smaller cube
  // would separate them. A root of size 64 at depth 0 ends in cubes of size 1.
  if (kept.size() <= 1 || depth >= 6) {
    node.triangles = std::move(kept);
    return node;
  }
  // A child's centre lies a quarter of the edge away on each axis: for size 8 around 0, d is 2 and
  // a child of size 4 spans 0 to 4.
  const float d = size / 4;
  static const float kSigns[8][3] = {{1, 1, 1},  {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1},
                                     {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};
  node.children.reserve(8);
  for (const auto& sign : kSigns) {
    const D3DXVECTOR3 child(centre.x + sign[0] * d, centre.y + sign[1] * d, centre.z + sign[2] * d);
    // Children receive only the triangles kept here, and those without any are still added as
    // empty leaves.
    node.children.push_back(BuildTriangleTreeNode(size / 2, child, kept, positions, depth + 1));
  }
  return node;
}

bool TriangleTreeNode::IntersectRay(const D3DXVECTOR3& origin, const D3DXVECTOR3& direction,
                                    const std::vector<D3DXVECTOR3>& positions, D3DXVECTOR3* pHit) const {
  const D3DXVECTOR3 half(size / 2, size / 2, size / 2);
  if (!IntersectRayAabb(centre - half, centre + half, origin, direction)) return false;
  if (!triangles.empty()) {
    // RayTriangle is not limited to this cube, so a triangle that spans several cubes can be hit
    // at a point outside the one being visited.
    for (const TriangleRecord& t : triangles)
      if (RayTriangle(pHit, positions[t.index[0]], positions[t.index[1]], positions[t.index[2]], origin, direction))
        return true;
    return false;
  }
  // An empty leaf has neither triangles nor children.
  if (children.empty()) return false;
  // Nearest centre first; equal distances in child order.
  std::pair<float, const TriangleTreeNode*> order[8];
  const size_t n = std::min<size_t>(children.size(), 8);
  for (size_t i = 0; i < n; ++i) {
    const D3DXVECTOR3 offset = children[i].centre - origin;
    order[i] = {D3DXVec3Length(&offset), &children[i]};
  }
  std::stable_sort(order, order + n, [](const auto& a, const auto& b) { return a.first < b.first; });
  // The first child that reports a hit ends the search, so the order decides which triangle is
  // returned.
  for (size_t i = 0; i < n; ++i)
    if (order[i].second->IntersectRay(origin, direction, positions, pHit)) return true;
  return false;
}

void TriangleTreeNode::RenderDebug(const D3DXMATRIX& m) const {
  if (!triangles.empty()) {
    const float h = size / 2;
    // The corner order AddBoxFromCorners joins: the +z square, then the -z square.
    const D3DXVECTOR3 local[8] = {{-h, -h, +h}, {-h, +h, +h}, {+h, +h, +h}, {+h, -h, +h},
                                  {-h, -h, -h}, {-h, +h, -h}, {+h, +h, -h}, {+h, -h, -h}};
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i) {
      const D3DXVECTOR3 p = centre + local[i];
      // The corners are placed around the centre first and then transformed one by one, so a
      // rotation in m turns the drawn box too.
      D3DXVec3TransformCoord(&corners[i], &p, &m);
    }
    const float white[4] = {1, 1, 1, 1};
    GetDebugInfo()->AddBoxFromCorners(corners, white);
  }
  for (const TriangleTreeNode& child : children) child.RenderDebug(m);
}

namespace {

// The distances the sort compares, published for the comparison while it runs.
std::vector<float> g_SortDistances;
// Null except while SortTrianglesByDepth sorts; DepthKey dereferences it unchecked.
const std::vector<float>* g_pSortDistances = nullptr;

// Three 16-bit values without padding, so whole index arrays can be copied in and out with memcpy.
struct Triangle16 {
  uint16_t index[3];
};

float DepthKey(const Triangle16& t) {
  const std::vector<float>& d = *g_pSortDistances;
  // The bounds check also serves a null position array: the table is then empty and every key is
  // 0. Distances 3, 6 and 9 give a key of about 6.
  auto at = [&d](uint16_t i) { return i < d.size() ? d[i] : 0.0f; };
  return (at(t.index[1]) + at(t.index[0]) + at(t.index[2])) * 0.333333343f;
}

}  // namespace

void SortTrianglesByDepth(const D3DXVECTOR3& eye, const D3DXMATRIX& m, bool farToNear, const void* positions,
                          unsigned vertexCount, unsigned stride, uint16_t* triangles, unsigned triangleCount) {
  if (!triangles || triangleCount == 0) return;
  // Assigning reuses the memory of earlier calls, so the table keeps its largest capacity until it
  // is released.
  g_SortDistances.assign(positions ? vertexCount : 0u, 0.0f);
  const uint8_t* pBytes = static_cast<const uint8_t*>(positions);
  for (unsigned i = 0; i < g_SortDistances.size(); ++i) {
    D3DXVECTOR3 p, placed;
    // Copying the bytes puts no alignment demand on the stride; each vertex must begin with its
    // three position floats.
    std::memcpy(&p, pBytes + static_cast<size_t>(i) * stride, sizeof(p));
    D3DXVec3TransformCoord(&placed, &p, &m);
    // The eye must be given in the space that m maps to.
    const D3DXVECTOR3 offset = placed - eye;
    g_SortDistances[i] = D3DXVec3Length(&offset);
  }
  std::vector<Triangle16> records(triangleCount);
  std::memcpy(records.data(), triangles, sizeof(Triangle16) * triangleCount);
  g_pSortDistances = &g_SortDistances;
  // std::sort is not stable, so triangles with equal keys may change places.
  if (farToNear)
    std::sort(records.begin(), records.end(),
              [](const Triangle16& a, const Triangle16& b) { return DepthKey(a) > DepthKey(b); });
  else
    std::sort(records.begin(), records.end(),
              [](const Triangle16& a, const Triangle16& b) { return DepthKey(a) < DepthKey(b); });
  g_pSortDistances = nullptr;
  std::memcpy(triangles, records.data(), sizeof(Triangle16) * triangleCount);
}

// Swapping with a temporary gives the memory back, which clear() would not do.
void ReleaseSortDistanceTable() { std::vector<float>().swap(g_SortDistances); }
