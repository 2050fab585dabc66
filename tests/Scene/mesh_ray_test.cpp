// Ray tests of meshes and their triangle tree, the triangle-cube and triangle-box overlap tests and
// the depth sort of triangles.
#include "mesh_fixture.h"

#include <cmath>
#include <random>

#include "DebugInfo.h"
#include "TriangleTree.h"

namespace {

// Two stacked triangles near the origin, listed upper first (z 0.6 then 0.2), and one far triangle
// that makes the root cube 128 wide: the stacked pair shares one depth-6 leaf of edge 2.
ScenePack::Mesh StackedMesh() {
  std::vector<MeshVertex> v;
  auto add = [&v](float x, float y, float z) { v.push_back({x, y, z, 0, 0, 1, 0, 0}); };
  // The 0.6 triangle takes vertices 0 to 2 and the 0.2 one takes 3 to 5, so triangle 0 is the
  // upper one. The ray tests need this order to tell the first hit in a list from the nearest hit.
  for (float z : {0.6f, 0.2f}) {
    add(0.1f, 0.1f, z);
    add(0.9f, 0.1f, z);
    add(0.1f, 0.9f, z);
  }
  // With 64 as the largest coordinate, halving the 128 cube gives 64, 32, 16, 8, 4 and 2 at depths
  // 1 to 6. The stacked pair lies in the cube from 0 to 2 and its smallest coordinate is 0.1, so
  // it touches no cube on the other side of zero.
  add(60, 60, 60);
  add(64, 60, 60);
  add(60, 64, 60);
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "M", 0x112, int32_t(v.size()), v.data(), v.size() * sizeof(MeshVertex),
                     {0, 1, 2, 3, 4, 5, 6, 7, 8});
  return message;
}

// Points take the translation of the matrix. Origins and expected hits must go through here,
// directions through Turned.
D3DXVECTOR3 Placed(const D3DXVECTOR3& p, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformCoord(&out, &p, &m);
  return out;
}
// Directions skip the translation and are not normalised afterwards, so a stretching world also
// changes the length of the ray direction.
D3DXVECTOR3 Turned(const D3DXVECTOR3& d, const D3DXMATRIX& m) {
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &d, &m);
  return out;
}

// The tolerance is absolute, 1e-3 per component, whatever the size of the coordinates.
void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, 1e-3) << what;
  EXPECT_NEAR(a.y, b.y, 1e-3) << what;
  EXPECT_NEAR(a.z, b.z, 1e-3) << what;
}

// Worlds a mesh is placed by: plain, turned and moved, stretched unevenly.
std::vector<std::pair<const char*, D3DXMATRIX>> Worlds() {
  D3DXMATRIX turned, stretched, moved;
  D3DXMatrixRotationYawPitchRoll(&turned, 0.7f, -0.4f, 1.1f);
  moved = scenepack::Translation(10, -20, 5);
  // Vectors are rows in D3DX, so the left factor acts first: the mesh is turned about its own
  // origin and then moved. Swapping the factors would turn the offset too.
  D3DXMatrixMultiply(&turned, &turned, &moved);
  D3DXMatrixScaling(&stretched, 2, 0.5f, 3);
  // The stretch acts along the mesh's own axes before the turn. The result has no equal scale on
  // its axes, so its inverse is not its transpose, which a wrongly inverted ray would show.
  D3DXMatrixMultiply(&stretched, &stretched, &turned);
  return {{"identity", scenepack::Identity()}, {"turned and moved", turned}, {"stretched", stretched}};
}

// A flat copy of a tree node that holds triangles. Each triangle is kept by its first index only,
// which is enough to identify it in StackedMesh: 0, 3 or 6.
struct Leaf {
  int depth;
  float size;
  D3DXVECTOR3 centre;
  std::vector<uint32_t> firstIndices;
};

// Leaves that hold triangles; inner nodes must have eight children and no triangles.
void CollectLeaves(const TriangleTreeNode& node, int depth, std::vector<Leaf>* out, int* maxDepth) {
  *maxDepth = std::max(*maxDepth, depth);
  if (node.children.empty()) {
    // An empty leaf is left out of the list, but its depth has already been counted in maxDepth.
    if (node.triangles.empty()) return;
    Leaf leaf{depth, node.size, node.centre, {}};
    for (const TriangleRecord& t : node.triangles) leaf.firstIndices.push_back(t.index[0]);
    out->push_back(leaf);
    return;
  }
  EXPECT_EQ(node.children.size(), 8u);
  EXPECT_TRUE(node.triangles.empty());
  // The checks above do not stop the walk, so a malformed node is reported and its children are
  // still visited.
  for (const TriangleTreeNode& child : node.children) CollectLeaves(child, depth + 1, out, maxDepth);
}

// Separating-axis oracle for triangle against the unit cube at the origin: the largest gap between
// the projections over all axes; positive when apart, negative (the overlap) when they meet.
double SeparationFromUnitCube(const std::array<D3DXVECTOR3, 3>& t) {
  // The full set is 13 axes: three cube face normals, the triangle normal and nine cross products
  // of a triangle edge with a cube edge. Leaving any out could report an overlap for shapes that
  // are apart.
  std::vector<D3DXVECTOR3> axes = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const D3DXVECTOR3 edges[3] = {t[1] - t[0], t[2] - t[1], t[0] - t[2]};
  D3DXVECTOR3 n;
  D3DXVec3Cross(&n, &edges[0], &edges[1]);
  axes.push_back(n);
  for (const D3DXVECTOR3& e : edges)
    for (int k = 0; k < 3; ++k) {
      D3DXVECTOR3 a;
      // The list grows inside this loop, but k stays below 3, so axes[k] is still one of the cube
      // directions.
      D3DXVec3Cross(&a, &e, &axes[k]);
      axes.push_back(a);
    }
  double best = -1e30;
  for (D3DXVECTOR3 a : axes) {
    const double length = D3DXVec3Length(&a);
    // An edge parallel to a cube axis gives a zero cross product. It separates nothing, and
    // dividing by its length would spoil the result.
    if (length < 1e-6) continue;
    // With unit axes each gap is a true distance, so gaps from different axes can be compared with
    // each other and with the 1e-3 limit of the callers.
    a /= float(length);
    double lo = 1e30, hi = -1e30;
    for (const D3DXVECTOR3& p : t) {
      const double s = D3DXVec3Dot(&a, &p);
      lo = std::min(lo, s), hi = std::max(hi, s);
    }
    // This is half the width of the unit cube seen along the axis: 0.5 along x, about 0.707 along
    // the diagonal of x and y.
    const double r = 0.5 * (std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z));
    // The first term is positive when the triangle lies wholly past the cube on the positive side,
    // the second on the negative side. For x from 0.6 to 2 the first is 0.6 - 0.5 = 0.1, so the
    // two are apart.
    best = std::max(best, std::max(lo - r, -r - hi));
  }
  return best;
}

// Packs the corners one after another into the nine floats the function reads. The answer is 0
// when triangle and cube meet and 1 when they are apart.
int Cube(const std::array<D3DXVECTOR3, 3>& t) {
  const float f[9] = {t[0].x, t[0].y, t[0].z, t[1].x, t[1].y, t[1].z, t[2].x, t[2].y, t[2].z};
  return TriangleCubeOverlap(f);
}

}  // namespace

// The test is on the whole line, not the half ray: a triangle behind the origin counts as hit.
// Callers that want only what lies ahead must check that themselves.
TEST(RayTriangleTest, LineMeetsTheTriangleOnEitherSideOfTheOrigin) {
  const D3DXVECTOR3 p0(0, 0, 0), p1(1, 0, 0), p2(0, 1, 0);
  const struct {
    const char* what;
    D3DXVECTOR3 origin, direction;
    bool hit;
  } cases[] = {
      {"straight through", {0.25f, 0.25f, 1}, {0, 0, -1}, true},
      {"pointing away (behind the origin)", {0.25f, 0.25f, 1}, {0, 0, 1}, true},
      {"long direction", {0.25f, 0.25f, 1}, {0, 0, -10}, true},
      {"on the edge u = 0", {0, 0.5f, 1}, {0, 0, -1}, true},
      {"past the long edge", {0.75f, 0.75f, 1}, {0, 0, -1}, false},
      {"u below 0", {-0.1f, 0.5f, 1}, {0, 0, -1}, false},
      {"v below 0", {0.5f, -0.1f, 1}, {0, 0, -1}, false},
      {"edge-on", {0.25f, 0.25f, 0}, {1, 0, 0}, false},
  };
  for (const auto& c : cases) {
    // The preset lies far from the triangle, so a hit that is reported without its point being
    // written fails the comparison.
    D3DXVECTOR3 hit(-7, -7, -7);
    ASSERT_EQ(RayTriangle(&hit, p0, p1, p2, c.origin, c.direction), c.hit) << c.what;
    // The hitting rays in the table run along z and the triangle lies in z = 0, so the hit keeps
    // the x and y of the origin.
    if (c.hit) ExpectNear(hit, D3DXVECTOR3(c.origin.x, c.origin.y, 0), c.what);
  }
  // A triangle so small that its determinant is below 2^-23 is missed through its middle.
  EXPECT_FALSE(RayTriangle(nullptr, p0, p1 * 1e-4f, p2 * 1e-4f, D3DXVECTOR3(2e-5f, 2e-5f, 1), D3DXVECTOR3(0, 0, -1)));
}

TEST(TriangleCubeTest, KnownTrianglesAgainstTheUnitCube) {
  // The bevel cases are ones no cube face can separate. For the edge bevel x + y is 1.3, 1.3 and
  // 1.6, past the cube's largest sum of 1; for the corner bevel x + y + z is 1.8, past 1.5, while
  // x + y reaches only 1.4.
  const struct {
    const char* what;
    std::array<D3DXVECTOR3, 3> t;
    int result;
  } cases[] = {
      {"corner inside", {{{0, 0, 0}, {5, 5, 5}, {5, 0, 5}}}, 0},
      {"corner on a face", {{{0.5f, 0, 0}, {5, 5, 5}, {5, 0, 5}}}, 0},
      {"all beyond +x", {{{0.6f, -3, 0}, {0.7f, 3, 0}, {2, 0, 3}}}, 1},
      {"all beyond -z", {{{-3, -3, -0.6f}, {3, -3, -0.7f}, {0, 3, -2}}}, 1},
      {"cube through the middle", {{{-10, -10, 0.2f}, {10, -10, 0.2f}, {0, 10, 0.2f}}}, 0},
      {"tilted, cube through the middle", {{{-10, -10, -3}, {10, -10, 1}, {0, 10, 1}}}, 0},
      {"edge through the cube", {{{-5, 0.1f, 0.1f}, {5, 0.1f, 0.1f}, {0, 5, 5}}}, 0},
      {"beyond the x+y edge bevel", {{{1, 0.3f, 0}, {0.3f, 1, 0.2f}, {0.8f, 0.8f, -0.2f}}}, 1},
      {"beyond the corner bevel", {{{1, 0.4f, 0.4f}, {0.4f, 1, 0.4f}, {0.4f, 0.4f, 1}}}, 1},
      {"plane misses the cube", {{{-10, -10, 0.7f}, {10, -10, 0.7f}, {0, 10, 0.7f}}}, 1},
  };
  for (const auto& c : cases) {
    // The two forms answer in opposite senses: the cube form gives 0 for a meeting, the box form
    // gives true.
    EXPECT_EQ(Cube(c.t), c.result) << c.what;
    // The box form with the unit cube maps every corner onto itself.
    EXPECT_EQ(TriangleBoxOverlap(D3DXVECTOR3(-0.5f, -0.5f, -0.5f), D3DXVECTOR3(0.5f, 0.5f, 0.5f), c.t[0], c.t[1],
                                 c.t[2]),
              c.result == 0)
        << c.what;
  }
}

// Random triangles check the cube test against an independent method, which reaches combinations
// the table of known cases does not list.
TEST(TriangleCubeTest, AgreesWithSeparatingAxesAwayFromTouchingCases) {
  // The seed is fixed, so a failing index i can be reproduced with the same standard library.
  std::mt19937 random(36);
  std::uniform_real_distribution<float> coordinate(-1.2f, 1.2f);
  int compared = 0, overlapping = 0;
  for (int i = 0; i < 4000; ++i) {
    std::array<D3DXVECTOR3, 3> t;
    for (D3DXVECTOR3& p : t) p = D3DXVECTOR3(coordinate(random), coordinate(random), coordinate(random));
    const double separation = SeparationFromUnitCube(t);
    // Close to touching, float rounding may decide either way, so such triangles are left out of
    // both counts.
    if (std::fabs(separation) < 1e-3) continue;
    ++compared;
    overlapping += separation < 0;
    ASSERT_EQ(Cube(t), separation < 0 ? 0 : 1)
        << i << ": (" << t[0].x << ", " << t[0].y << ", " << t[0].z << ") (" << t[1].x << ", " << t[1].y << ", "
        << t[1].z << ") (" << t[2].x << ", " << t[2].y << ", " << t[2].z << ") separation " << separation;
  }
  // Both answers were well represented.
  EXPECT_GT(overlapping, 500);
  // Without these lower limits the loop could pass with one answer hardly tested.
  EXPECT_GT(compared - overlapping, 500);
}

TEST(TriangleCubeTest, BoxFormsMapTheBoxOntoTheUnitCube) {
  const struct {
    D3DXVECTOR3 lo, hi;
  } boxes[] = {{{0, 0, 0}, {1, 1, 1}}, {{-10, 2, 100}, {-4, 2.5f, 300}}, {{5, 5, 5}, {5.01f, 50, 6}}};
  for (const auto& b : boxes) {
    // The box maps onto the unit cube by (p - mid) / extent on each axis, so a point is inside
    // when each mapped component is within 0.5 of zero.
    const D3DXVECTOR3 mid = (b.lo + b.hi) * 0.5f, extent = b.hi - b.lo;
    // A corner inside the box, then three corners beyond each face.
    EXPECT_TRUE(TriangleBoxOverlap(b.lo, b.hi, mid, mid + extent * 3, b.hi + extent));
    for (int axis = 0; axis < 3; ++axis)
      for (float side : {-1.0f, 1.0f}) {
        D3DXVECTOR3 beyond[3] = {mid, mid + extent, mid - extent};
        // The pointer difference is the corner number, so the corners stand 0.6, 0.9 and 1.2
        // extents from the middle, all past the half extent of 0.5. For the box from 0 to 1 on the
        // positive side that is 1.1, 1.4 and 1.7. The other two axes keep values around the
        // middle, so only this face separates.
        for (D3DXVECTOR3& p : beyond) (&p.x)[axis] = (&mid.x)[axis] + side * (&extent.x)[axis] * (0.6f + 0.3f * (&p - beyond));
        EXPECT_FALSE(TriangleBoxOverlap(b.lo, b.hi, beyond[0], beyond[1], beyond[2])) << axis << side;
        // The six-and-nine-float form computes the same.
        const float box[6] = {b.lo.x, b.lo.y, b.lo.z, b.hi.x, b.hi.y, b.hi.z};
        const float tri[9] = {beyond[0].x, beyond[0].y, beyond[0].z, beyond[1].x, beyond[1].y,
                              beyond[1].z, beyond[2].x, beyond[2].y, beyond[2].z};
        EXPECT_FALSE(TriangleBoxOverlap(box, tri));
      }
    // Equivalence with the cube test on the mapped corners.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.5f, 1.5f);
    for (int i = 0; i < 200; ++i) {
      std::array<D3DXVECTOR3, 3> q, p;
      for (int k = 0; k < 3; ++k) {
        q[k] = D3DXVECTOR3(unit(random), unit(random), unit(random));
        // p is q carried from unit cube space into the box, so the box test on p must agree with
        // the cube test on q.
        p[k] = D3DXVECTOR3(mid.x + q[k].x * extent.x, mid.y + q[k].y * extent.y, mid.z + q[k].z * extent.z);
      }
      // The limit also absorbs rounding in the mapping. On the box from 5 to 5.01, floats are
      // about 4.8e-7 apart, roughly 5e-5 of its width and well under 1e-3.
      if (std::fabs(SeparationFromUnitCube(q)) < 1e-3) continue;
      EXPECT_EQ(TriangleBoxOverlap(b.lo, b.hi, p[0], p[1], p[2]), Cube(q) == 0) << i;
    }
  }
}

TEST(TriangleTreeTest, NodeIsALeafAtOneTriangleOrAtDepthSix) {
  // The first two triangles lie inside the unit cube at heights 0 and 0.1; the third is far
  // outside and must be filtered out of the candidates.
  const std::vector<D3DXVECTOR3> positions = {{-0.3f, -0.3f, 0}, {0.3f, -0.3f, 0}, {0, 0.3f, 0},
                                              {-0.3f, -0.3f, 0.1f}, {0.3f, -0.3f, 0.1f}, {0, 0.3f, 0.1f},
                                              {5, 5, 5}, {6, 5, 5}, {5, 6, 5}};
  const std::vector<TriangleRecord> one = {{{0, 1, 2}}, {{6, 7, 8}}};
  const std::vector<TriangleRecord> two = {{{0, 1, 2}}, {{3, 4, 5}}, {{6, 7, 8}}};
  const struct {
    const char* what;
    // This is a reference, so the candidate lists above must outlive the table.
    const std::vector<TriangleRecord>& candidates;
    int depth;
    size_t triangles, children;
  } cases[] = {
      {"one of two overlaps, depth 0", one, 0, 1, 0},
      {"two overlap, depth 5", two, 5, 0, 8},
      {"two overlap, depth 6", two, 6, 2, 0},
      {"two overlap, depth 9", two, 9, 2, 0},
  };
  for (const auto& c : cases) {
    // The depth passed in is that of the node itself. Two overlapping triangles at depth 5 still
    // split, while at 6 or deeper they stay together and the recursion ends.
    const TriangleTreeNode node = BuildTriangleTreeNode(1, D3DXVECTOR3(0, 0, 0), c.candidates, positions, c.depth);
    EXPECT_EQ(node.triangles.size(), c.triangles) << c.what;
    EXPECT_EQ(node.children.size(), c.children) << c.what;
    EXPECT_EQ(node.size, 1.0f);
  }
  // Children in their fixed order, each half the size; a triangle over several is in each.
  const TriangleTreeNode node = BuildTriangleTreeNode(1, D3DXVECTOR3(0, 0, 0), two, positions, 5);
  const D3DXVECTOR3 centres[8] = {{1, 1, 1},  {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1},
                                  {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};
  for (int i = 0; i < 8; ++i) {
    // A child's centre is a quarter of the parent's size away on each axis: for size 1 the child
    // has edge 0.5 and its centre at 0.25 or -0.25.
    EXPECT_EQ(node.children[i].centre, centres[i] * 0.25f) << i;
    EXPECT_EQ(node.children[i].size, 0.5f);
    // The triangle at z = 0 touches the lower children too; the one at z = 0.1 only the upper ones.
    EXPECT_EQ(node.children[i].triangles.size(), centres[i].z > 0 ? 2u : 1u) << i;
  }
}

// Fixes the difference between the two searches. The full search gives the nearest hit, its
// triangle number and also hits behind the origin; the tree stops at the first hit in a leaf's
// list, gives no number and misses what lies behind.
TEST_F(MeshFixture, TreeReturnsTheFirstHitOfALeafWhereAllTrianglesGiveTheNearest) {
  Mesh* pMesh = Build(StackedMesh(), false);
  const D3DXVECTOR3 up(0, 0, 1), down(0, 0, -1);
  const struct {
    const char* what;
    D3DXVECTOR3 origin, direction;
    bool hitAll;
    float zAll;
    unsigned triangleAll;
    bool hitTree;
    float zTree;
  } cases[] = {
      {"from below", {0.3f, 0.3f, -5}, up, true, 0.2f, 1, true, 0.6f},
      {"from above", {0.3f, 0.3f, 5}, down, true, 0.6f, 0, true, 0.6f},
      {"pointing away below", {0.3f, 0.3f, -5}, down, true, 0.2f, 1, false, 0},
      {"beside", {5, 5, -5}, up, false, 0, 0, false, 0},
  };
  for (const auto& world : Worlds()) {
    auto run = [&](const char* path, const D3DXVECTOR3& origin, const D3DXVECTOR3& direction, bool expectHit,
                   float z, const unsigned* triangle) {
      D3DXVECTOR3 hit;
      // The tree search leaves the number untouched, which the 99 makes visible: cases without an
      // expected triangle must still find it there.
      unsigned number = 99;
      const bool bHit =
          pMesh->IntersectRay(&hit, &number, Placed(origin, world.second), Turned(direction, world.second), world.second);
      const std::string what = std::string(world.first) + ", " + path;
      // A failed ASSERT leaves only this lambda, so the remaining cases still run.
      ASSERT_EQ(bHit, expectHit) << what;
      if (!bHit) return;
      ExpectNear(hit, Placed(D3DXVECTOR3(origin.x, origin.y, z), world.second), what);
      EXPECT_EQ(number, triangle ? *triangle : 99u) << what;
    };
    for (const auto& c : cases) run((std::string(c.what) + " over all").c_str(), c.origin, c.direction, c.hitAll, c.zAll, &c.triangleAll);
    // Once the tree exists IntersectRay goes through it, so the full-search cases have to run
    // before this call.
    pMesh->BuildTriangleTree();
    for (const auto& c : cases) run((std::string(c.what) + " through the tree").c_str(), c.origin, c.direction, c.hitTree, c.zTree, nullptr);
    // The packed form takes the same arguments.
    Mesh::RayQuery query{{}, 0, Placed(cases[0].origin, world.second), Turned(up, world.second), world.second};
    EXPECT_TRUE(pMesh->IntersectRayPacked(query));
    ExpectNear(query.hit, Placed(D3DXVECTOR3(0.3f, 0.3f, 0.6f), world.second), world.first);
    // Back to the search over all triangles for the next world.
    meshes.pop_back();
    pMesh->Release();
    // The tree stays with its mesh, so each world starts from a newly built mesh.
    pMesh = Build(StackedMesh(), false);
  }
}

TEST_F(MeshFixture, TreeHoldsTheStackedPairInOneDepthSixLeafAndDrawsItsCubes) {
  Mesh* pMesh = Build(StackedMesh(), false);
  EXPECT_FALSE(pMesh->HasTriangleTree());
  pMesh->BuildTriangleTree();
  ASSERT_TRUE(pMesh->HasTriangleTree());
  EXPECT_EQ(pMesh->GetTriangleTree().size, 128.0f);
  EXPECT_EQ(pMesh->GetTreePositions().size(), 9u);
  std::vector<Leaf> leaves;
  int maxDepth = 0;
  CollectLeaves(pMesh->GetTriangleTree(), 0, &leaves, &maxDepth);
  EXPECT_EQ(maxDepth, 6);
  ASSERT_EQ(leaves.size(), 2u);
  // Deepest first, so the checks below do not depend on the order in which the children were
  // visited.
  std::sort(leaves.begin(), leaves.end(), [](const Leaf& a, const Leaf& b) { return a.depth > b.depth; });
  EXPECT_EQ(leaves[0].depth, 6);
  EXPECT_EQ(leaves[0].size, 2.0f);
  EXPECT_EQ(leaves[0].centre, D3DXVECTOR3(1, 1, 1));
  EXPECT_EQ(leaves[0].firstIndices, (std::vector<uint32_t>{0, 3}));
  // This triangle is alone in the cube from 32 to 64 on each axis, so splitting stops there at
  // depth 2, with edge 32.
  EXPECT_EQ(leaves[1].depth, 2);
  EXPECT_EQ(leaves[1].centre, D3DXVECTOR3(48, 48, 48));
  EXPECT_EQ(leaves[1].firstIndices, (std::vector<uint32_t>{6}));

  // Twelve white edges per cube that holds triangles, placed by the matrix.
  CDebugInfo* pDebug = GetDebugInfo();
  // The line count below is exact, so lines left from earlier drawing would break it.
  pDebug->NewFrame();
  pMesh->RenderTriangleTree(scenepack::Translation(100, 0, 0));
  const auto& lines = pDebug->GetWorldLines().GetVertices();
  ASSERT_EQ(lines.size(), 2u * 12 * 2);
  float lo = 1e9f, hi = -1e9f;
  for (const auto& v : lines) {
    EXPECT_EQ(v.color, 0xFFFFFFFFu);
    lo = std::min(lo, v.x), hi = std::max(hi, v.x);
  }
  EXPECT_EQ(lo, 100.0f);
  // The smallest x is 0 from the deep leaf and the largest 64 from the far one, both moved by 100.
  EXPECT_EQ(hi, 164.0f);
  pDebug->NewFrame();
}

TEST_F(MeshFixture, TreeAndFullSearchMeetAFlatGridAtTheSamePoints) {
  Mesh* pMesh = Build(Grid(4, 3));
  Mesh* pTree = Build(Grid(4, 3));
  pTree->BuildTriangleTree();
  for (const auto& world : Worlds())
    for (const D3DXVECTOR2& at : {D3DXVECTOR2(0.3f, 0.4f), D3DXVECTOR2(3.9f, 2.2f), D3DXVECTOR2(1.5f, 1.25f)}) {
      // A slanting ray, so that an uneven stretch would turn it if taken back wrongly.
      const D3DXVECTOR3 slant(0.2f, 0.1f, -1);
      // The origin is five slants back from the target: for (0.3, 0.4) it is (-0.7, -0.1, 5)
      // before placing. The direction is two slants long, so the search must also cope with a ray
      // that is not of unit length.
      const D3DXVECTOR3 origin = Placed(D3DXVECTOR3(at.x, at.y, 0) - 5 * slant, world.second);
      const D3DXVECTOR3 direction = Turned(2 * slant, world.second);
      const D3DXVECTOR3 expected = Placed(D3DXVECTOR3(at.x, at.y, 0), world.second);
      D3DXVECTOR3 all, tree;
      unsigned triangle = 99;
      ASSERT_TRUE(pMesh->IntersectRay(&all, &triangle, origin, direction, world.second)) << world.first;
      ASSERT_TRUE(pTree->IntersectRay(&tree, nullptr, origin, direction, world.second)) << world.first;
      ExpectNear(all, expected, world.first);
      ExpectNear(tree, expected, world.first);
      ASSERT_LT(triangle, 24u);
      // The numbered triangle is the one under the point.
      D3DXVECTOR3 p[3];
      // The corners are read in mesh space, so the check on the number does not depend on the
      // world matrix.
      for (int k = 0; k < 3; ++k) p[k] = Position(pMesh->GetVertexData(), 32, pMesh->GetIndex(triangle * 3 + k));
      EXPECT_TRUE(RayTriangle(nullptr, p[0], p[1], p[2], D3DXVECTOR3(at.x, at.y, 5), D3DXVECTOR3(0, 0, -1)));
    }
  // An empty mesh is never hit.
  ScenePack::Mesh empty;
  scenepack::SetMesh(&empty, "M", 0x112, 0, nullptr, 0, {});
  Mesh* pEmpty = Build(empty);
  // Building a tree over no vertices must work too, and the query after it accepts null for both
  // outputs.
  pEmpty->BuildTriangleTree();
  EXPECT_FALSE(pEmpty->IntersectRay(nullptr, nullptr, D3DXVECTOR3(0, 0, 5), D3DXVECTOR3(0, 0, -1), scenepack::Identity()));
}

TEST(TriangleSortTest, OrdersByMeanVertexDistanceUnderTheMatrix) {
  // Three triangles at z 5, 1 and 3; a vertex record of 16 bytes.
  struct Vertex {
    float x, y, z, pad;
  };
  std::vector<Vertex> v;
  // Seen from x = 1, the mean distances are about 5.07, 1.28 and 3.11. The triangles start at
  // indices 0, 3 and 6, hence the far-to-near order 0, 6, 3.
  for (float z : {5.0f, 1.0f, 3.0f})
    for (int k = 0; k < 3; ++k) v.push_back({float(k), 0, z, 0});
  const struct {
    const char* what;
    D3DXMATRIX m;
    bool farToNear;
    std::vector<uint16_t> first;
  } cases[] = {
      {"far to near", scenepack::Identity(), true, {0, 6, 3}},
      {"near to far", scenepack::Identity(), false, {3, 6, 0}},
      {"moved behind the eye, far to near", scenepack::Translation(0, 0, -10), true, {3, 6, 0}},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> triangles = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    SortTrianglesByDepth(D3DXVECTOR3(1, 0, 0), c.m, c.farToNear, v.data(), 9, sizeof(Vertex), triangles.data(), 3);
    EXPECT_EQ((std::vector<uint16_t>{triangles[0], triangles[3], triangles[6]}), c.first) << c.what;
    // Triangles move whole.
    for (int t = 0; t < 3; ++t) EXPECT_EQ(triangles[t * 3 + 2], triangles[t * 3] + 2) << c.what;
  }
  // An index past the vertices counts as distance 0.
  std::vector<uint16_t> damaged = {0, 1, 2, 3, 4, 999};
  // Triangle 3, 4, 999 has a mean of (1.41 + 1 + 0) / 3, about 0.8, so it sorts behind the intact
  // triangle at 5.07.
  SortTrianglesByDepth(D3DXVECTOR3(1, 0, 0), scenepack::Identity(), true, v.data(), 9, sizeof(Vertex), damaged.data(),
                       2);
  EXPECT_EQ(damaged[0], 0u);
  ReleaseSortDistanceTable();
}

TEST_F(MeshFixture, MeshSortReordersItsIndexBufferFarToNearAndMarksItForUpload) {
  Mesh* pMesh = Build(Grid(1, 4));
  const auto& ib = pMesh->GetIndexHandle();
  // Brings the buffer up to date first, so the stale mark checked later can only come from the
  // sort.
  ib->Update();
  ASSERT_TRUE(ib->IsUpToDate());
  const D3DXVECTOR3 eye(0.5f, 100, 0);
  pMesh->SortTrianglesByDepth(eye, scenepack::Identity(), true);
  EXPECT_FALSE(ib->IsUpToDate());
  const uint16_t* indices = static_cast<const uint16_t*>(ib->GetData(false));
  const MeshVertex* vertices = static_cast<const MeshVertex*>(pMesh->GetVertexHandle()->GetData(false));
  float previous = 1e9f;
  for (unsigned t = 0; t < pMesh->GetTriangleCount(); ++t) {
    float sum = 0;
    for (int k = 0; k < 3; ++k) {
      const MeshVertex& p = vertices[indices[t * 3 + k]];
      const D3DXVECTOR3 offset = D3DXVECTOR3(p.x, p.y, p.z) - eye;
      sum += D3DXVec3Length(&offset);
    }
    // Triangles of nearly equal distance may come in either order. The 1e-4 allows for rounding,
    // as floats near 100 are about 7.6e-6 apart.
    EXPECT_LE(sum / 3, previous + 1e-4f) << t;
    previous = sum / 3;
  }
  // Sorting may change only the order, so the buffer must still hold the triangles of the message.
  EXPECT_EQ(BufferTriangles(pMesh), MessageTriangles(Grid(1, 4), 32));
}
