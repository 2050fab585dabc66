// Tangent-space generation: per-triangle bases, smoothing over edge-sharing neighbours, vertex splits
// and the orthonormal finish.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "MeshMender.h"

namespace {

MenderVertex V(float x, float y, float z, float s, float t, D3DXVECTOR3 normal = D3DXVECTOR3(0, 0, 1)) {
  MenderVertex v{};
  v.pos = D3DXVECTOR3(x, y, z);
  v.normal = normal;
  v.s = s;
  v.t = t;
  return v;
}

void ExpectNear(const D3DXVECTOR3& v, const D3DXVECTOR3& expected, const char* what) {
  EXPECT_NEAR(v.x, expected.x, 1e-5f) << what;
  EXPECT_NEAR(v.y, expected.y, 1e-5f) << what;
  EXPECT_NEAR(v.z, expected.z, 1e-5f) << what;
}

bool Finite(const MenderVertex& v) {
  for (float f : {v.tangent.x, v.tangent.y, v.tangent.z, v.binormal.x, v.binormal.y, v.binormal.z})
    if (!std::isfinite(f)) return false;
  return true;
}

}  // namespace

TEST(MeshMender, FlatQuadKeepsItsFourVerticesWithOneUnitBasis) {
  // s along x and t along y, over two triangles with a shared diagonal.
  std::vector<MenderVertex> vertices = {V(0, 0, 0, 0, 0), V(2, 0, 0, 1, 0), V(0, 2, 0, 0, 1), V(2, 2, 0, 1, 1)};
  std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 3}, map;
  MeshMender mender;
  EXPECT_TRUE(mender.Mend(vertices, indices, map));
  ASSERT_EQ(vertices.size(), 4u);
  EXPECT_EQ(map, (std::vector<uint32_t>{0, 1, 2, 3}));
  EXPECT_EQ(indices, (std::vector<uint32_t>{0, 1, 2, 2, 1, 3}));
  for (const MenderVertex& v : vertices) {
    ExpectNear(v.tangent, D3DXVECTOR3(1, 0, 0), "tangent");
    ExpectNear(v.binormal, D3DXVECTOR3(0, 1, 0), "binormal");
  }
}

TEST(MeshMender, TriangleBasisFollowsTheTextureDirections) {
  D3DXVECTOR3 t, b;
  // Texture u runs along -y and v along +x: the unnormalised basis carries the scale.
  MeshMender::TriangleBasis(V(0, 0, 0, 0, 0), V(0, -4, 0, 1, 0), V(2, 0, 0, 0, 1), &t, &b);
  ExpectNear(t, D3DXVECTOR3(0, -4, 0), "tangent");
  ExpectNear(b, D3DXVECTOR3(2, 0, 0), "binormal");
  // No texture extent: zero vectors instead of infinities.
  MeshMender::TriangleBasis(V(0, 0, 0, 0.5f, 0.5f), V(1, 0, 0, 0.5f, 0.5f), V(0, 1, 0, 0.5f, 0.5f), &t, &b);
  ExpectNear(t, D3DXVECTOR3(0, 0, 0), "degenerate tangent");
  ExpectNear(b, D3DXVECTOR3(0, 0, 0), "degenerate binormal");
}

TEST(MeshMender, MirroredNeighboursSplitTheSharedVerticesAndMapThemToTheOriginals) {
  // The right triangle's s runs the other way: tangents opposite, cosine -1 below threshold 0.
  std::vector<MenderVertex> vertices = {V(0, 0, 0, 0, 0), V(1, 0, 0, 1, 0), V(1, 1, 0, 1, 1), V(2, 0, 0, 0, 0),
                                        V(0, 1, 0, 0, 1)};
  // Triangles (0, 1, 2) and (1, 3, 2) share the edge 1-2; (0, 2, 4) is a plain neighbour.
  std::vector<uint32_t> indices = {0, 1, 2, 1, 3, 2, 0, 2, 4}, map;
  MeshMender mender;
  mender.Mend(vertices, indices, map);
  // Vertices 1 and 2 sit on the mirror line and get one copy each.
  ASSERT_EQ(vertices.size(), 7u);
  ASSERT_EQ(map.size(), 7u);
  EXPECT_EQ(indices.size(), 9u);
  std::vector<uint32_t> copies(map.begin() + 5, map.end());
  std::sort(copies.begin(), copies.end());
  EXPECT_EQ(copies, (std::vector<uint32_t>{1, 2}));
  // Every corner of the mirrored triangle carries tangent -x; the others +x.
  for (int c = 0; c < 3; ++c) {
    ExpectNear(vertices[indices[3 + c]].tangent, D3DXVECTOR3(-1, 0, 0), "mirrored");
    ExpectNear(vertices[indices[c]].tangent, D3DXVECTOR3(1, 0, 0), "first");
    ExpectNear(vertices[indices[6 + c]].tangent, D3DXVECTOR3(1, 0, 0), "third");
    EXPECT_EQ(vertices[indices[3 + c]].pos, vertices[map[indices[3 + c]]].pos);
  }
}

TEST(MeshMender, TrianglesMeetingAtAPointShareAVertexOnlyThroughAChainOfEdges) {
  // Four triangles around the origin could all be smoothed (equal bases), but two of them meet
  // the others only at the origin unless the bridging triangle (0, 2, 3) is there.
  struct Case {
    const char* what;
    std::vector<uint32_t> indices;
    size_t vertexCount;
  } cases[] = {
      {"point only", {0, 1, 2, 0, 3, 4}, 6},
      {"chained by an edge neighbour", {0, 1, 2, 0, 2, 3, 0, 3, 4}, 5},
  };
  for (const Case& c : cases) {
    std::vector<MenderVertex> vertices = {V(0, 0, 0, 0, 0), V(1, 0, 0, 1, 0), V(0, 1, 0, 0, 1), V(-1, 0, 0, -1, 0),
                                          V(0, -1, 0, 0, -1)};
    std::vector<uint32_t> indices = c.indices, map;
    MeshMender().Mend(vertices, indices, map);
    EXPECT_EQ(vertices.size(), c.vertexCount) << c.what;
    for (size_t i = 5; i < map.size(); ++i) EXPECT_EQ(map[i], 0u) << c.what;
    for (const MenderVertex& v : vertices) ExpectNear(v.tangent, D3DXVECTOR3(1, 0, 0), c.what);
  }
}

TEST(MeshMender, FinishBasisCases) {
  struct Case {
    const char* what;
    D3DXVECTOR3 normal, tangent, binormal;
    D3DXVECTOR3 expectedTangent, expectedBinormal;
  } cases[] = {
      {"orthogonalised against the normal", {0, 0, 1}, {2, 0, 1}, {0, 3, 1}, {1, 0, 0}, {0, 1, 0}},
      {"parallel tangent and binormal", {0, 0, 1}, {0.5f, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {"no binormal", {0, 0, 1}, {0, 1, 0}, {0, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
      {"no tangent", {0, 0, 1}, {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}},
      {"neither", {0, 0, 1}, {0, 0, 0}, {0, 0, 0}, {-1, 0, 0}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    std::vector<MenderVertex> v(1, MenderVertex{});
    v[0].normal = c.normal;
    v[0].tangent = c.tangent;
    v[0].binormal = c.binormal;
    MeshMender::FinishBasis(v);
    ExpectNear(v[0].tangent, c.expectedTangent, c.what);
    ExpectNear(v[0].binormal, c.expectedBinormal, c.what);
  }
}

TEST(MeshMender, DegenerateTextureTriangleLeavesItsNeighboursFinite) {
  std::vector<MenderVertex> vertices = {V(0, 0, 0, 0, 0), V(1, 0, 0, 1, 0), V(0, 1, 0, 0, 1), V(1, 1, 0, 1, 0)};
  // The second triangle has two corners with equal (s, t) on a line: zero determinant.
  std::vector<uint32_t> indices = {0, 1, 2, 2, 1, 3}, map;
  vertices[3].s = 1;
  vertices[3].t = 0;
  vertices[2].s = 1;
  vertices[2].t = 0;
  MeshMender().Mend(vertices, indices, map);
  for (const MenderVertex& v : vertices) EXPECT_TRUE(Finite(v));
}

TEST(MeshMender, WrappedSeamGetsACopyPastOne) {
  std::vector<MenderVertex> vertices = {V(0, 0, 0, 0.9f, 0), V(1, 0, 0, 0.1f, 0), V(0, 1, 0, 0.9f, 0.4f)};
  std::vector<uint32_t> indices = {0, 1, 2}, map = {0, 1, 2};
  MeshMender mender;
  mender.SplitWrappedSeams(vertices, indices, map);
  ASSERT_EQ(vertices.size(), 4u);
  EXPECT_EQ(indices[1], 3u);
  EXPECT_FLOAT_EQ(vertices[3].s, 1.1f);
  EXPECT_EQ(map.back(), 1u);
}
