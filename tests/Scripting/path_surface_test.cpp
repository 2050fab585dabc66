// Routes over a walkable surface cast onto archive grid meshes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "DebugInfo.h"
#include "Path.h"
#include "Scene/mesh_fixture.h"
#include "WalkableSurface.h"
#include "vector_expect.h"

namespace {

using SV3 = D3DXVECTOR3;

// Two islands 2 high at unit steps: an 8 x 4 cell sheet over x 0..8 and a 2 x 4 one over x 10..12;
// the grid points at x = 9 miss both, so no link crosses between them.
class PathSurfaceTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    AddSheet(Grid(8, 4), 0.0f);
    AddSheet(Grid(2, 4), 10.0f);
    D3DXMatrixTranslation(&owner->m_mWorld, 0, 0, kHeight);
    ASSERT_TRUE(surface.Generate(owner, 12, 4));
    ASSERT_EQ(surface.GetNode(0, 9), nullptr);
    ASSERT_NE(surface.GetNode(0, 10), nullptr);
    path.SetSurface(&surface);
  }
  void AddSheet(ScenePack::Mesh message, float shiftX) {
    std::string& bytes = *message.mutable_vertices();
    for (size_t i = 0; i + sizeof(MeshVertex) <= bytes.size(); i += sizeof(MeshVertex)) {
      float x;
      std::memcpy(&x, &bytes[i], sizeof x);
      x += shiftX;
      std::memcpy(&bytes[i], &x, sizeof x);
    }
    owner->AddMesh(HoldMesh(new Mesh(message, scene.get(), owner, owner->GetMeshCount(), false)));
  }
  // The grid node at (x, y).
  NetNode* NodeAt(int x, int y) { return surface.GetNode(y, x); }

  // The way points (spline) or entries (polyline) of the path.
  std::vector<SV3> PathPoints() {
    std::vector<SV3> points;
    if (path.GetKind() == PathKindSpline) points = path.GetCurve().GetPoints();
    for (const TSplinePoint& entry : path.GetPolyline())
      if (path.GetKind() == PathKindPolyline) points.push_back(entry.m_Position);
    return points;
  }

  static constexpr float kHeight = 2.0f;
  WalkableSurface surface;
  CPath path;
};

const SV3 kRouteFrom(0.2f, 0.3f, 2.0f);

// From (0.2, 0.3) the search starts at the corner of the start's cell that points most nearly at the
// target, (1, 0) or (1, 1) here; without thinning a route from it to (x, y) has 1 + max(x - 1, y)
// nodes (the cells are all there and the grid links diagonals).
TEST_F(PathSurfaceTest, LongRoutesBecomeSplinesAndShortOnesPolylines) {
  enum Builder { ToPoint, ToNode, NodeToNode };
  struct Case {
    const char* what;
    Builder builder;
    int fromX, toX, toY;  // grid points; fromX only for the node-to-node builder
    SV3 target;           // ToPoint: the target itself
    bool smooth;
    PathKind kind;
    size_t points;  // way points of a spline, entries of a polyline
  } cases[] = {
      {"to a point, 7 nodes", ToPoint, 0, 7, 0, SV3(7.3f, 0.4f, 9.0f), false, PathKindSpline, 7},
      {"to a point, 6 nodes", ToPoint, 0, 6, 3, SV3(6.1f, 3.2f, 9.0f), false, PathKindSpline, 6},
      {"to a point, 5 nodes", ToPoint, 0, 5, 0, SV3(5.25f, 0.5f, 9.0f), false, PathKindPolyline, 7},
      {"to a point on its node", ToPoint, 0, 3, 0, SV3(3.0f, 0.0f, 9.0f), false, PathKindPolyline, 4},
      {"to a node, 6 nodes", ToNode, 0, 6, 0, SV3(), false, PathKindSpline, 5},
      {"to a node, 5 nodes", ToNode, 0, 5, 2, SV3(), false, PathKindPolyline, 6},
      {"to a node, thinned", ToNode, 0, 6, 0, SV3(), true, PathKindPolyline, 0},
      {"node to node, 5 nodes", NodeToNode, 0, 4, 0, SV3(), false, PathKindSpline, 5},
      {"node to node, 4 nodes", NodeToNode, 0, 3, 0, SV3(), false, PathKindPolyline, 4},
      {"node to node, neighbours", NodeToNode, 4, 5, 1, SV3(), false, PathKindPolyline, 2},
      {"node to node, thinned", NodeToNode, 0, 5, 0, SV3(), true, PathKindPolyline, 0},
      {"node to node, 6 nodes", NodeToNode, 0, 5, 0, SV3(), false, PathKindSpline, 6},
  };
  for (const Case& c : cases) {
    path.BuildLine(SV3(0, 0, 0), SV3(1, 0, 0));
    path.SetLoop(true);
    path.SetUseSmoothPath(c.smooth);
    NetNode* target = NodeAt(c.toX, c.toY);
    ASSERT_NE(target, nullptr) << c.what;
    bool built = false;
    SV3 start = kRouteFrom, end = target->GetPosition();
    if (c.builder == ToPoint) {
      built = path.BuildPath(kRouteFrom, c.target);
      end = SV3(c.target.x, c.target.y, kHeight);
    } else if (c.builder == ToNode) {
      built = path.BuildPathToNode(kRouteFrom, target);
    } else {
      start = NodeAt(c.fromX, 0)->GetPosition();
      built = path.BuildPath(NodeAt(c.fromX, 0), target);
    }
    ASSERT_TRUE(built) << c.what;
    EXPECT_FALSE(path.IsLoop()) << c.what;
    EXPECT_EQ(path.GetKind(), c.kind) << c.what;
    const std::vector<SV3> points = PathPoints();
    if (c.points) {
      EXPECT_EQ(points.size(), c.points) << c.what;
    } else {
      EXPECT_LE(points.size(), 5u) << c.what;
    }
    ASSERT_GE(points.size(), 2u) << c.what;
    ExpectVectorNear(points.front(), start, 0.0f, c.what);
    // A route to a node as a spline stops at the node before it; the other routes end on the target.
    if (c.builder == ToNode && c.kind == PathKindSpline) {
      end = points.back();
      const SV3 d = end - target->GetPosition();
      EXPECT_EQ(std::max(std::fabs(d.x), std::fabs(d.y)), 1.0f) << c.what;
      EXPECT_EQ(d.z, 0.0f) << c.what;
    }
    ExpectVectorNear(points.back(), end, 1e-6f, c.what);
    // Between the ends every point is a grid point of the surface, one step or more from the last.
    for (size_t i = 1; i + 1 < points.size(); ++i) {
      const SV3& p = points[i];
      EXPECT_EQ(p.x, std::round(p.x)) << c.what << " point " << i;
      EXPECT_EQ(p.y, std::round(p.y)) << c.what << " point " << i;
      EXPECT_EQ(p.z, kHeight) << c.what << " point " << i;
      const SV3 d = p - points[i - 1];
      EXPECT_GE(std::max(std::fabs(d.x), std::fabs(d.y)), 0.79f) << c.what << " point " << i;
    }
    // The route is walked from its start to its end.
    float at = 0.0f;
    SV3 out(-7, -7, -7);
    EXPECT_TRUE(path.GetPositionAtLength(at, &out)) << c.what;
    ExpectVectorNear(out, start, 1e-3f, c.what);
    at = path.GetLength();
    out = SV3(-7, -7, -7);
    path.GetPositionAtLength(at, &out);
    ExpectVectorNear(out, end, 2e-3f, c.what);
    if (c.kind == PathKindPolyline) {
      float length = 0.0f;
      for (size_t i = 1; i < points.size(); ++i) {
        const SV3 d = points[i] - points[i - 1];
        // The target's own piece is measured in the ground plane.
        length += i + 1 == points.size() && c.builder == ToPoint ? std::hypot(d.x, d.y) : D3DXVec3Length(&d);
      }
      EXPECT_NEAR(path.GetLength(), length, 1e-4f) << c.what;
    }
  }

  // Over a surface the end markers stand one grid step high.
  DestroyDebugInfo();
  ASSERT_TRUE(path.BuildPath(NodeAt(0, 0), NodeAt(3, 0)));
  path.DebugDraw(GetDebugInfo());
  const auto& v = GetDebugInfo()->GetWorldLines().GetVertices();
  ASSERT_GE(v.size(), 2u);
  ExpectVectorNear(SV3(v[0].x, v[0].y, v[0].z), NodeAt(0, 0)->GetPosition(), 0.0f, "marker foot");
  ExpectVectorNear(SV3(v[1].x, v[1].y, v[1].z), NodeAt(0, 0)->GetPosition() + SV3(0, 0, 1), 0.0f, "marker top");
  DestroyDebugInfo();
}

TEST_F(PathSurfaceTest, UnreachableOrMissingTargetsFail) {
  NetNode* island = NodeAt(11, 2);
  ASSERT_NE(island, nullptr);
  NetNode* home = NodeAt(2, 2);
  WalkableSurface empty;
  CPath unsurfaced;
  CPath uninitialised;
  uninitialised.SetSurface(&empty);
  struct Case {
    const char* what;
    CPath* path;
    int builder;  // 0 to a point, 1 to a node, 2 node to node
    SV3 target;
    NetNode* from;
    NetNode* to;
    SV3 start = kRouteFrom;
  } cases[] = {
      {"point on the other island", &path, 0, SV3(11.2f, 2.1f, 0), nullptr, nullptr},
      {"node on the other island", &path, 1, SV3(), nullptr, island},
      {"nodes on two islands", &path, 2, SV3(), home, island},
      {"point off the grid", &path, 0, SV3(30, 1, 0), nullptr, nullptr},
      {"no node", &path, 1, SV3(), nullptr, nullptr},
      {"no first node", &path, 2, SV3(), nullptr, home},
      {"the same node twice", &path, 2, SV3(), home, home},
      {"no surface", &unsurfaced, 0, SV3(3, 1, 0), nullptr, nullptr},
      {"no surface, nodes", &unsurfaced, 2, SV3(), home, NodeAt(4, 1)},
      {"surface never generated", &uninitialised, 1, SV3(), nullptr, home},
      {"start not a number", &path, 0, SV3(3, 1, 0), nullptr, nullptr, SV3(std::nanf(""), 1, 2)},
      {"start not a number, to a node", &path, 1, SV3(), nullptr, home, SV3(1, std::nanf(""), 2)},
      {"target not a number", &path, 0, SV3(std::nanf(""), 1, 0), nullptr, nullptr},
  };
  for (const Case& c : cases) {
    c.path->BuildLine(SV3(0, 0, 0), SV3(1, 0, 0));
    c.path->SetLoop(true);
    const SV3 from = c.start;
    bool built = true;
    if (c.builder == 0) built = c.path->BuildPath(from, c.target);
    if (c.builder == 1) built = c.path->BuildPathToNode(from, c.to);
    if (c.builder == 2) built = c.path->BuildPath(c.from, c.to);
    EXPECT_FALSE(built) << c.what;
    EXPECT_EQ(c.path->GetKind(), PathKindNone) << c.what;
    EXPECT_FALSE(c.path->IsLoop()) << c.what;
    float at = 0.0f;
    SV3 out;
    EXPECT_FALSE(c.path->GetPositionAtLength(at, &out)) << c.what;
  }
}

}  // namespace
