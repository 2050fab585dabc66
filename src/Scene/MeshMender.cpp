/*
 * Computes a tangent and a binormal for each triangle from its texture coordinates, then shares
 * them between neighbouring triangles around each vertex position. Mend runs the steps in a fixed
 * order: Prepare builds the triangles and the position table, SmoothAll averages vectors and
 * splits vertices, WriteIndices copies the changed corners out, and FinishBasis adjusts the result
 * against the normals. Splits append to the vertex array and to newToOld together, so entry i of
 * the map names the prepared vertex that vertex i came from. The smoothing steps work on
 * m_Triangles, and the caller's index list stays stale until WriteIndices.
 */
#include "MeshMender.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <algorithm>

#include "MathUtils.h"

namespace {

// Vectors no longer than FLT_EPSILON come back unchanged, which avoids a division by zero and lets
// a zero vector stay recognisable as zero.
D3DXVECTOR3 NormalisedIfLong(D3DXVECTOR3 v) {
  const float length = D3DXVec3Length(&v);
  if (length > FLT_EPSILON) v /= length;
  return v;
}

// The threshold is a cosine: 0.3 admits angles up to about 72 degrees, 0 up to 90. A zero vector
// has a dot product of 0 with everything, so it passes at threshold 0; above that it passes only
// against another zero vector.
bool CanSmoothVectors(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float threshold) {
  const D3DXVECTOR3 va = NormalisedIfLong(a), vb = NormalisedIfLong(b);
  return threshold <= D3DXVec3Dot(&va, &vb) || (IsZero(a) && IsZero(b));
}

}  // namespace

bool MeshMender::CanSmoothNormalsChecker::CanSmooth(const MenderTriangle& a, const MenderTriangle& b,
                                                    const float& threshold) const {
  return CanSmoothVectors(a.normal, b.normal, threshold);
}

bool MeshMender::CanSmoothTangentsChecker::CanSmooth(const MenderTriangle& a, const MenderTriangle& b,
                                                     const float& threshold) const {
  return CanSmoothVectors(a.tangent, b.tangent, threshold);
}

bool MeshMender::CanSmoothBinormalsChecker::CanSmooth(const MenderTriangle& a, const MenderTriangle& b,
                                                      const float& threshold) const {
  return CanSmoothVectors(a.binormal, b.binormal, threshold);
}

// The order of the coordinates does not affect the hash, so (1, 2, 3) and (3, 2, 1) collide;
// PositionEqual then tells them apart.
size_t MeshMender::PositionHash::operator()(const D3DXVECTOR3& p) const {
  uint32_t bits[3];
  std::memcpy(bits, &p.x, sizeof(bits));
  return bits[0] ^ bits[1] ^ bits[2];
}

// There is no tolerance here: corners that differ by a rounding error are separate positions and
// are not smoothed together.
bool MeshMender::PositionEqual::operator()(const D3DXVECTOR3& a, const D3DXVECTOR3& b) const {
  auto lower = [](const D3DXVECTOR3& l, const D3DXVECTOR3& r) {
    if (l.x != r.x) return l.x < r.x;
    if (l.y != r.y) return l.y < r.y;
    return l.z < r.z;
  };
  return !lower(a, b) && !lower(b, a);
}

MeshMender::MeshMender() = default;
MeshMender::~MeshMender() = default;

void MeshMender::SetSettings(float normalThreshold, float tangentThreshold, float binormalThreshold, float weight,
                             int32_t edgeRule) {
  m_fNormalThreshold = normalThreshold;
  m_fTangentThreshold = tangentThreshold;
  m_fBinormalThreshold = binormalThreshold;
  m_fWeight = weight;
  m_nEdgeRule = edgeRule;
}

// Expects an empty newToOld, because the identity is appended and later looked up by vertex
// number. Each index must be below vertices.size().
void MeshMender::Prepare(std::vector<MenderVertex>& vertices, const std::vector<uint32_t>& indices,
                         std::vector<uint32_t>& newToOld) {
  for (uint32_t i = 0; i < vertices.size(); ++i) newToOld.push_back(i);
  m_nPreparedCount = static_cast<uint32_t>(vertices.size());
  m_Triangles.clear();
  m_Positions.clear();
  // Only whole triples become triangles, so seven indices give two triangles and the last index is
  // dropped.
  for (size_t k = 0; k + 2 < indices.size(); k += 3) {
    MenderTriangle t{};
    for (int c = 0; c < 3; ++c) t.indices[c] = indices[k + c];
    t.handled = false;
    t.group = -1;
    t.identifier = static_cast<uint32_t>(m_Triangles.size());
    TriangleBasis(vertices[t.indices[0]], vertices[t.indices[1]], vertices[t.indices[2]], &t.tangent, &t.binormal);
    m_Triangles.push_back(t);
  }
  // Three slots per triangle, addressed as identifier * 3 + corner. They stay valid through
  // smoothing because a split changes a corner's vertex index but never its position.
  m_CornerLists.assign(m_Triangles.size() * 3, nullptr);
  for (const MenderTriangle& t : m_Triangles)
    for (int c = 0; c < 3; ++c) {
      TriangleList& entry = m_Positions[vertices[t.indices[c]].pos];
      entry.push_back(t.identifier);
      // Table entries keep their place: the entry stands for the corner's position from now on.
      m_CornerLists[t.identifier * 3 + c] = &entry;
    }
}

// Solves e1 = du1 * T + dv1 * B and e2 = du2 * T + dv2 * B for T and B. With edges (2, 0, 0) and
// (0, 2, 0) and texture steps (1, 0) and (0, 1), the determinant is 1, T is (2, 0, 0) and B is (0,
// 2, 0). The lengths are kept, so a triangle with a more stretched texture weighs more in the
// group sums.
void MeshMender::TriangleBasis(const MenderVertex& c0, const MenderVertex& c1, const MenderVertex& c2,
                               D3DXVECTOR3* pTangent, D3DXVECTOR3* pBinormal) {
  const D3DXVECTOR3 e1 = c1.pos - c0.pos, e2 = c2.pos - c0.pos;
  const float du1 = c1.s - c0.s, dv1 = c1.t - c0.t, du2 = c2.s - c0.s, dv2 = c2.t - c0.t;
  const float determinant = du1 * dv2 - du2 * dv1;
  const float r = determinant != 0.0f ? 1.0f / determinant : 0.0f;
  // No texture extent, or too little to divide by: the triangle gives no direction.
  if (!std::isfinite(r) || r == 0.0f) {
    *pTangent = D3DXVECTOR3(0, 0, 0);
    *pBinormal = D3DXVECTOR3(0, 0, 0);
    return;
  }
  *pTangent = (e1 * dv2 - e2 * dv1) * r;
  *pBinormal = (e2 * du1 - e1 * du2) * r;
}

// Keeps the map one step deep. With four prepared vertices, vertex 4 copied from 2 maps to 2, and
// a vertex 5 copied from 4 maps to 2 as well, not to 4.
uint32_t MeshMender::OriginalOf(uint32_t v, const std::vector<uint32_t>& newToOld) const {
  return v < m_nPreparedCount || v >= newToOld.size() ? v : newToOld[v];
}

// Splits the triangles at one position into smoothing groups, then gives each group's corners
// there the normalised sum of the group's vectors. The first group to reach a vertex writes to it
// in place; a later group gets its own copy, so neither overwrites the other.
void MeshMender::SmoothVectors(const TriangleList& list, std::vector<MenderVertex>& vertices,
                               std::vector<uint32_t>& newToOld, const D3DXVECTOR3& position,
                               D3DXVECTOR3 MenderTriangle::*triangleVector, D3DXVECTOR3 MenderVertex::*vertexVector,
                               const CanSmoothChecker& checker, float threshold) {
  // A triangle is in the list of each of its corners' positions and is visited again for the next
  // vector, so marks from an earlier step must be cleared.
  for (uint32_t id : list) {
    m_Triangles[id].handled = false;
    m_Triangles[id].group = -1;
  }
  // Groups and vertex sets around one position are small: plain vectors, kept between calls.
  std::vector<TriangleList>& groups = m_Groups;
  groups.clear();
  for (uint32_t id : list)
    if (!m_Triangles[id].handled) GrowSmoothingGroup(&m_Triangles[id], list, groups, vertices, checker, threshold);

  // Corners are matched by their table entry when the list is one, else by exact position.
  const auto entry = m_Positions.find(position);
  // The pointers in m_CornerLists mean something only for the table's own lists, so a list passed
  // in from elsewhere has to be matched by comparing coordinates.
  const bool bTableList = entry != m_Positions.end() && &entry->second == &list;
  const PositionEqual equal;
  auto atPosition = [&](uint32_t id, int c) {
    return bTableList && id * 3 + c < m_CornerLists.size() ? m_CornerLists[id * 3 + c] == &list
                                                           : equal(vertices[m_Triangles[id].indices[c]].pos, position);
  };
  std::vector<uint32_t>& used = m_Used;
  std::vector<uint32_t>& touched = m_Touched;
  used.clear();
  auto contains = [](const std::vector<uint32_t>& set, uint32_t v) {
    return std::find(set.begin(), set.end(), v) != set.end();
  };
  for (const TriangleList& group : groups) {
    D3DXVECTOR3 sum(0, 0, 0);
    for (uint32_t id : group) sum += m_Triangles[id].*triangleVector;
    sum = NormalisedIfLong(sum);
    touched.clear();
    for (uint32_t id : group) {
      for (int c = 0; c < 3; ++c) {
        if (!atPosition(id, c)) continue;
        uint32_t v = m_Triangles[id].indices[c];
        // Say vertex 5 belongs to two groups. The first writes to 5; the second finds 5 in used,
        // appends a copy as vertex 20 and moves its own triangles to 20. Its next triangle then
        // already holds 20, which is not in used, and just writes the same sum again.
        if (!contains(used, v)) {
          vertices[v].*vertexVector = sum;
        } else {
          // The copy is a local value because push_back may move the array's storage.
          MenderVertex copy = vertices[v];
          copy.*vertexVector = sum;
          vertices.push_back(copy);
          const uint32_t added = static_cast<uint32_t>(vertices.size() - 1);
          newToOld.push_back(OriginalOf(v, newToOld));
          ReplaceVertexIndex(v, added, group);
          v = added;
        }
        if (!contains(touched, v)) touched.push_back(v);
      }
    }
    // Vertices join used only after the whole group is done. Added earlier, a vertex shared by two
    // triangles of the same group would be copied for the second one.
    for (uint32_t v : touched)
      if (!contains(used, v)) used.push_back(v);
  }
}

void MeshMender::SmoothTangents(const TriangleList& list, std::vector<MenderVertex>& vertices,
                                std::vector<uint32_t>& newToOld, const D3DXVECTOR3& position) {
  SmoothVectors(list, vertices, newToOld, position, &MenderTriangle::tangent, &MenderVertex::tangent,
                CanSmoothTangentsChecker(), m_fTangentThreshold);
}

void MeshMender::SmoothBinormals(const TriangleList& list, std::vector<MenderVertex>& vertices,
                                 std::vector<uint32_t>& newToOld, const D3DXVECTOR3& position) {
  SmoothVectors(list, vertices, newToOld, position, &MenderTriangle::binormal, &MenderVertex::binormal,
                CanSmoothBinormalsChecker(), m_fBinormalThreshold);
}

void MeshMender::SmoothNormals(const TriangleList& list, std::vector<MenderVertex>& vertices,
                               std::vector<uint32_t>& newToOld, const D3DXVECTOR3& position) {
  SmoothVectors(list, vertices, newToOld, position, &MenderTriangle::normal, &MenderVertex::normal,
                CanSmoothNormalsChecker(), m_fNormalThreshold);
}

// Walks from triangle to triangle across shared edges, recursing into the first neighbour and
// looping on to the second. In a strip 0-1-2 where 0 and 1 may be smoothed but 1 and 2 may not,
// the groups become {0, 1} and {2}.
void MeshMender::GrowSmoothingGroup(MenderTriangle* t, const TriangleList& list, std::vector<TriangleList>& groups,
                                    const std::vector<MenderVertex>& vertices, const CanSmoothChecker& checker,
                                    float threshold) {
  while (t && !t->handled) {
    MenderTriangle* a = nullptr;
    MenderTriangle* b = nullptr;
    FindEdgeNeighbours(t, list, &a, &b, vertices);
    for (MenderTriangle* neighbour : {a, b}) {
      // A neighbour without a group has not been reached yet; it makes its own comparison when the
      // walk gets to it.
      if (!neighbour || neighbour->group < 0 || !checker.CanSmooth(*t, *neighbour, threshold)) continue;
      groups[neighbour->group].push_back(t->identifier);
      t->group = neighbour->group;
    }
    if (t->group < 0) {
      groups.push_back(TriangleList{t->identifier});
      t->group = static_cast<int32_t>(groups.size() - 1);
    }
    // Must be set before moving on, since the neighbours lead back to t and the walk would
    // otherwise not end.
    t->handled = true;
    GrowSmoothingGroup(a, list, groups, vertices, checker, threshold);
    t = b;
  }
}

void MeshMender::FindEdgeNeighbours(const MenderTriangle* t, const TriangleList& list, MenderTriangle** ppFirst,
                                    MenderTriangle** ppSecond, const std::vector<MenderVertex>& vertices) {
  *ppFirst = *ppSecond = nullptr;
  // The search stops at the second match, so where more than two triangles meet t along its edges,
  // list order decides which ones count.
  for (uint32_t id : list) {
    MenderTriangle* other = &m_Triangles[id];
    if (other == t || !HaveCommonEdge(*t, *other, vertices)) continue;
    if (!*ppFirst) {
      *ppFirst = other;
    } else {
      *ppSecond = other;
      return;
    }
  }
}

bool MeshMender::HaveCommonEdge(const MenderTriangle& a, const MenderTriangle& b,
                                const std::vector<MenderVertex>& vertices) const {
  // Rule 1 compares vertex indices, so triangles that meet at duplicated vertices are not
  // neighbours, and splits made during smoothing change the answer. Other values compare
  // positions, which splits leave alone.
  if (m_nEdgeRule == 1) {
    int shared = 0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        if (a.indices[i] == b.indices[j]) {
          ++shared;
          break;
        }
    return shared >= 2;
  }
  // The address checks make sure that a and b are the stored triangles and not copies whose
  // identifiers happen to fit.
  if (a.identifier * 3 + 2 < m_CornerLists.size() && b.identifier * 3 + 2 < m_CornerLists.size() &&
      &m_Triangles[a.identifier] == &a && &m_Triangles[b.identifier] == &b) {
    // Prepared triangles: equal positions share one table entry.
    const TriangleList* const* pa = &m_CornerLists[a.identifier * 3];
    const TriangleList* const* pb = &m_CornerLists[b.identifier * 3];
    for (int i = 0; i < 3; ++i) {
      const TriangleList* a0 = pa[i];
      const TriangleList* a1 = pa[(i + 1) % 3];
      for (int j = 0; j < 3; ++j) {
        const TriangleList* b0 = pb[j];
        const TriangleList* b1 = pb[(j + 1) % 3];
        // Both directions are tried because two triangles with the same winding run along their
        // shared edge in opposite directions.
        if ((a0 == b0 && a1 == b1) || (a0 == b1 && a1 == b0)) return true;
      }
    }
    return false;
  }
  const PositionEqual equal;
  for (int i = 0; i < 3; ++i) {
    const D3DXVECTOR3& a0 = vertices[a.indices[i]].pos;
    const D3DXVECTOR3& a1 = vertices[a.indices[(i + 1) % 3]].pos;
    for (int j = 0; j < 3; ++j) {
      const D3DXVECTOR3& b0 = vertices[b.indices[j]].pos;
      const D3DXVECTOR3& b1 = vertices[b.indices[(j + 1) % 3]].pos;
      if ((equal(a0, b0) && equal(a1, b1)) || (equal(a0, b1) && equal(a1, b0))) return true;
    }
  }
  return false;
}

// Triangles outside the list keep the old vertex, and with it the vector an earlier group wrote
// there.
void MeshMender::ReplaceVertexIndex(uint32_t oldIndex, uint32_t newIndex, const TriangleList& list) {
  for (uint32_t id : list)
    for (uint32_t& index : m_Triangles[id].indices)
      if (index == oldIndex) index = newIndex;
}

void MeshMender::FinishBasis(std::vector<MenderVertex>& vertices) {
  for (MenderVertex& v : vertices) {
    const D3DXVECTOR3& n = v.normal;
    // Removes the part of the tangent that lies along the normal, which relies on v.normal having
    // unit length.
    const D3DXVECTOR3 t1 = v.tangent - n * D3DXVec3Dot(&n, &v.tangent);
    const D3DXVECTOR3 b1 = v.binormal - n * D3DXVec3Dot(&n, &v.binormal) - t1 * D3DXVec3Dot(&t1, &v.binormal);
    const float lt1 = D3DXVec3Length(&t1), lb1 = D3DXVec3Length(&b1);
    // A tangent parallel to the normal leaves nothing to normalise and keeps its smoothed value.
    if (lt1 > FLT_EPSILON) v.tangent = t1 / lt1;
    if (lb1 > FLT_EPSILON) v.binormal = b1 / lb1;
    const float lt = D3DXVec3Length(&v.tangent), lb = D3DXVec3Length(&v.binormal);
    if (lt > 0.001f && lb > 0.001f) {
      // A cosine above 0.999 means the two are within about 2.6 degrees of each other and span no
      // usable plane, so the binormal is rebuilt from the normal and the tangent.
      if (D3DXVec3Dot(&v.binormal, &v.tangent) > 0.999f) v.binormal = Cross(n, v.tangent);
    } else if (lt > 0.5f) {
      // Only one vector is usable from here on, and the other is derived from it. The operand
      // orders agree: for normal z and tangent x the binormal is y, and binormal y with normal z
      // gives back x.
      v.binormal = Cross(n, v.tangent);
    } else if (lb > 0.5f) {
      v.tangent = Cross(v.binormal, n);
    } else {
      const D3DXVECTOR3 axis = n.y > n.x ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0);
      v.tangent = Cross(n, axis);
      v.binormal = Cross(n, v.tangent);
    }
  }
}

void MeshMender::SmoothAll(std::vector<MenderVertex>& vertices, std::vector<uint32_t>& newToOld) {
  // Smoothing adds vertices but no table entries, so iterating stays valid. The table is
  // unordered, so the numbering of added vertices follows its iteration order.
  for (const auto& entry : m_Positions) {
    SmoothTangents(entry.second, vertices, newToOld, entry.first);
    // Runs on the vertices the tangent step has already split, so one vertex can be split again
    // where only the binormals disagree.
    SmoothBinormals(entry.second, vertices, newToOld, entry.first);
  }
}

void MeshMender::WriteIndices(std::vector<uint32_t>& indices) const {
  indices.clear();
  for (const MenderTriangle& t : m_Triangles) indices.insert(indices.end(), t.indices, t.indices + 3);
}

// The vertices must arrive with their normals set, because FinishBasis builds on them. The
// settings made here replace those of an earlier SetSettings call: vectors up to 90 degrees apart
// are smoothed, and edges are matched by position.
bool MeshMender::Mend(std::vector<MenderVertex>& vertices, std::vector<uint32_t>& indices,
                      std::vector<uint32_t>& newToOld) {
  SetSettings(0.0f, 0.0f, 0.0f, 1.0f, 0);
  Prepare(vertices, indices, newToOld);
  SmoothAll(vertices, newToOld);
  WriteIndices(indices);
  FinishBasis(vertices);
  return true;
}

// Without this, an edge from s = 0.9 to s = 0.1 would run backwards across most of the texture.
// The lower corner gets a copy at 1.1, so the edge spans 0.2 instead. newToOld should hold one
// entry per vertex on entry, as each copy appends to both.
void MeshMender::SplitWrappedSeams(std::vector<MenderVertex>& vertices, std::vector<uint32_t>& indices,
                                   std::vector<uint32_t>& newToOld) {
  for (size_t tri = 0; tri + 2 < indices.size(); tri += 3) {
    bool split[3] = {false, false, false};
    for (int k = 0; k < 3; ++k) {
      const int k1 = (k + 1) % 3;
      for (float MenderVertex::*coordinate : {&MenderVertex::s, &MenderVertex::t}) {
        const float a = vertices[indices[tri + k]].*coordinate, b = vertices[indices[tri + k1]].*coordinate;
        // Coordinates outside 0 to 1 are left alone, which also keeps a corner already moved past
        // 1 from being moved again by the triangle's next edge. A difference of exactly 0.5 does
        // not count as a wrap.
        if (a < 0.0f || a > 1.0f || b < 0.0f || b > 1.0f || std::fabs(a - b) <= 0.5f) continue;
        const int c = a <= b ? k : k1;
        uint32_t& corner = indices[tri + c];
        if (!split[c]) {
          MenderVertex copy = vertices[corner];
          copy.*coordinate += 1.0f;
          vertices.push_back(copy);
          newToOld.push_back(OriginalOf(corner, newToOld));
          corner = static_cast<uint32_t>(vertices.size() - 1);
          split[c] = true;
        } else {
          // This corner already has a copy belonging to this triangle alone, so a wrap in the
          // other coordinate can change it in place.
          vertices[corner].*coordinate += 1.0f;
        }
      }
    }
  }
}
