/*
 * Runs walkable surfaces against real meshes: a sloped sheet is built as a GeomObject, and
 * Generate lays a regular grid over it, takes the height at the grid points and leaves out points
 * covered by an obstacle. Because the sheet is a plane, the expected heights can be worked out
 * with Plane. The tests go on to height queries, paths round the hole, files guarded by a hash of
 * the source geometry, and debug lines. Files are saved under a fresh root and loaded through the
 * main storage, which the fixture connects to that root.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "DebugInfo.h"
#include "GeomObject.h"
#include "Log.h"
#include "Mesh.h"
#include "NodeList.h"
#include "RegularNet.h"
#include "Storage.h"
#include "WalkableSurface.h"
#include "mesh_fixture.h"

namespace {

// The terrain: a 4 x 4 quad grid over [0, 4] x [0, 4], z = 0.5 x + 0.25 y + 1, placed at (10, 20, 0).
float Plane(float x, float y) { return 0.5f * (x - 10.0f) + 0.25f * (y - 20.0f) + 1.0f; }

class SurfaceCastTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    root = EnterFreshRoot();
    disk.SetRoot(root.c_str());
    GetMainStorage()->AddStorage(&disk, true);
    terrain = Object(owner, Sheet(4, 4, 0, 0, [](float x, float y) { return 0.5f * x + 0.25f * y + 1.0f; }), 10, 20);
  }
  void TearDown() override {
    // The main storage was given a pointer to this member, so it has to let go before the fixture
    // is destroyed.
    GetMainStorage()->RemoveStorage(&disk);
    MeshFixture::TearDown();
  }

  // A w x h quad sheet from (x0, y0) with heights from f, in the object's local space.
  template <class F>
  static ScenePack::Mesh Sheet(unsigned w, unsigned h, float x0, float y0, F f, float step = 1.0f) {
    ScenePack::Mesh message = Grid(w, h);
    std::string& bytes = *message.mutable_vertices();
    for (size_t i = 0; i + sizeof(MeshVertex) <= bytes.size(); i += sizeof(MeshVertex)) {
      MeshVertex v;
      // The vertices lie in a byte string that need not be aligned for MeshVertex, so each is
      // copied out, changed and copied back.
      std::memcpy(&v, bytes.data() + i, sizeof v);
      // The step scales first and the corner is added after, so a 1 x 1 sheet from 11.2 with step
      // 1.1 spans 11.2 to 12.3. The height function then gets the moved coordinates.
      v.x = x0 + v.x * step;
      v.y = y0 + v.y * step;
      v.z = f(v.x, v.y);
      std::memcpy(&bytes[i], &v, sizeof v);
    }
    return message;
  }
  // The object (made and added to the scene when null) carrying the mesh, moved to (x, y, 0).
  GeomObject* Object(GeomObject* pObject, const ScenePack::Mesh& message, float x, float y) {
    if (!pObject) {
      pObject = new GeomObject("Rock" + std::to_string(meshes.size()));
      scene->AddObject(pObject);
    }
    // The mesh count is read before AddMesh, so it is the number of meshes already on the object.
    Mesh* pMesh = HoldMesh(new Mesh(message, scene.get(), pObject, pObject->GetMeshCount(), false));
    pObject->AddMesh(pMesh);
    // The whole world matrix is overwritten, so adding a second mesh also places the first one
    // anew.
    D3DXMatrixTranslation(&pObject->m_mWorld, x, y, 0);
    return pObject;
  }
  static std::pair<int, int> Cell(RegularNet& net, const NetNode* pNode) {
    const D3DXVECTOR3& p = pNode->GetPosition();
    // Rounding rather than truncation: a position a hair below a grid line must still give that
    // line's index. Rows come from y and columns from x.
    return {int(std::lround((p.y - net.GetMinY()) / net.GetStepY())),
            int(std::lround((p.x - net.GetMinX()) / net.GetStepX()))};
  }

  std::string root;
  Storage::CDiskStorage disk;
  GeomObject* terrain = nullptr;
};

TEST_F(SurfaceCastTest, GeneratedGridFollowsTheMeshAndAvoidsObstacles) {
  // Below the terrain under grid points (3..4, 3..4): removed, though far beneath the surface.
  GeomObject* below = Object(nullptr, Sheet(1, 1, 11.2f, 21.2f, [](float, float) { return -5.0f; }, 1.1f), 0, 0);
  // Over the last column: never removed.
  GeomObject* edge = Object(nullptr, Sheet(1, 1, 13.7f, 20.7f, [](float, float) { return 9.0f; }, 0.6f), 0, 0);
  WalkableSurface surface;
  surface.AddObstacle(below);
  surface.AddObstacle(nullptr);
  surface.AddObstacle(edge);
  // Eight cells each way give 9 x 9 = 81 points; four are removed, which leaves 77. The lower
  // sheet spans 11.2 to 12.3 in x and 21.2 to 22.3 in y. Inside it lie x = 11.5 and 12 and y =
  // 21.5 and 22, indices 3 and 4 both ways.
  ASSERT_TRUE(surface.Generate(terrain, 8, 8));
  ASSERT_TRUE(surface.IsInitialised());
  RegularNet& net = surface.GetNet();
  EXPECT_FLOAT_EQ(surface.GetMinX(), 10.0f);
  EXPECT_FLOAT_EQ(surface.GetMaxY(), 24.0f);
  EXPECT_FLOAT_EQ(net.GetStepX(), 0.5f);
  std::set<std::pair<int, int>> missing;
  for (int r = 0; r <= 8; ++r)
    for (int c = 0; c <= 8; ++c) {
      const NetNode* pNode = surface.GetNode(r, c);
      if (!pNode) {
        missing.insert({r, c});
        continue;
      }
      const D3DXVECTOR3& p = pNode->GetPosition();
      EXPECT_NEAR(p.z, Plane(p.x, p.y), 1e-5f) << r << "," << c;
      EXPECT_EQ(pNode->m_fCost, 0.0f);
    }
  EXPECT_EQ(missing, (std::set<std::pair<int, int>>{{3, 3}, {3, 4}, {4, 3}, {4, 4}}));
  EXPECT_EQ(net.GetListedCount(), 77u);
  EXPECT_FLOAT_EQ(surface.GetMinHeight(), 1.0f);
  EXPECT_FLOAT_EQ(surface.GetMaxHeight(), 4.0f);

  // Heights between the grid points lie on the same plane.
  D3DXVECTOR3 point;
  for (const auto& xy : {std::make_pair(12.3f, 23.7f), std::make_pair(10.1f, 20.1f), std::make_pair(13.9f, 21.05f)}) {
    ASSERT_TRUE(surface.GetHeightAt(xy.first, xy.second, &point));
    EXPECT_NEAR(point.z, Plane(xy.first, xy.second), 1e-5f);
  }
  // All four corners of this point's cell were removed, so there is no height to give.
  EXPECT_FALSE(surface.GetHeightAt(11.75f, 21.75f, &point));

  // A path round the hole, into a unit's point list.
  NodeList points;
  points.m_Points.push_back({5, 0, 0, 0});
  NetNode* from = surface.GetNode(0, 0);
  NetNode* to = surface.GetNode(8, 8);
  ASSERT_TRUE(surface.FindPathPoints(from, to, &points, false));
  EXPECT_TRUE(points.m_bChanged);
  NetPath path;
  ASSERT_TRUE(surface.FindPath(from, to, &path, false));
  ASSERT_EQ(points.m_Points.size(), path.size());
  // The straight diagonal has 9 nodes but runs through the hole, so a way round needs at least one
  // more.
  EXPECT_GE(path.size(), 10u);
  for (size_t i = 0; i < path.size(); ++i) {
    const D3DXVECTOR3& p = path[i]->GetPosition();
    EXPECT_EQ(points.m_Points[i].tag, 0);
    EXPECT_EQ(points.m_Points[i].x, p.x);
    EXPECT_EQ(points.m_Points[i].y, p.y);
    EXPECT_NEAR(points.m_Points[i].height, Plane(p.x, p.y), 1e-5f);
    EXPECT_FALSE(missing.count(Cell(net, path[i])));
    if (i) {
      // Neighbours are at most one diagonal apart: 0.5 x 1.4142 = 0.7071.
      EXPECT_LE(std::hypot(p.x - path[i - 1]->GetPosition().x, p.y - path[i - 1]->GetPosition().y), 0.71f);
    }
  }
  EXPECT_EQ(path.front(), from);
  EXPECT_EQ(path.back(), to);
}

TEST_F(SurfaceCastTest, SavedSurfaceLoadsOnlyForTheSameGeometry) {
  WalkableSurface surface;
  ASSERT_TRUE(surface.Generate(terrain, 4, 2));
  // Saving takes a full path, while loading takes a name and finds it through the storage.
  ASSERT_TRUE(surface.Save(root + "\\Terrain.bin"));

  WalkableSurface again;
  ASSERT_TRUE(again.Load("Terrain.bin", terrain, 0, 0));
  EXPECT_EQ(again.GetSource(), terrain);
  EXPECT_EQ(again.GetNet().GetListedCount(), 15u);
  for (int r = 0; r <= 2; ++r)
    for (int c = 0; c <= 4; ++c) EXPECT_EQ(again.GetNode(r, c)->GetPosition(), surface.GetNode(r, c)->GetPosition());

  // Other geometry: refused, and the surface stays as it was.
  GeomObject* other = Object(nullptr, Sheet(4, 4, 0, 0, [](float x, float) { return x; }), 10, 20);
  WalkableSurface refused;
  EXPECT_FALSE(refused.Load("Terrain.bin", other, 0, 0));
  EXPECT_FALSE(refused.IsInitialised());
  EXPECT_NE(GetMainLog()->GetText().find("is different from hashed"), std::string::npos);

  // Several meshes hash as each mesh in turn; the obstacles do not count.
  GeomObject* both = Object(nullptr, Sheet(4, 4, 0, 0, [](float x, float) { return x; }), 0, 0);
  // These are the meshes of the other object and the terrain, but placed at (0, 0). The hashes
  // still combine below, so the placement does not enter them.
  Object(both, Sheet(4, 4, 0, 0, [](float x, float y) { return 0.5f * x + 0.25f * y + 1.0f; }), 0, 0);
  const SurfaceHash seeds = WalkableSurface::ComputeSourceHash(nullptr);
  const SurfaceHash a = WalkableSurface::ComputeSourceHash(other);
  const SurfaceHash b = WalkableSurface::ComputeSourceHash(terrain);
  const SurfaceHash ab = WalkableSurface::ComputeSourceHash(both);
  // With S for the seeds and A and B for the meshes, a is S ^ A and b is S ^ B. In a ^ b the seeds
  // cancel, so they are put back once to give S ^ A ^ B.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ab.words[i], a.words[i] ^ b.words[i] ^ seeds.words[i]);
  EXPECT_NE(a, b);
  EXPECT_NE(seeds.words[0], seeds.words[1]);
  EXPECT_NE(seeds.words[1], seeds.words[2]);

  // No source: refused with its message.
  WalkableSurface none;
  EXPECT_FALSE(none.Generate(nullptr, 4, 4));
  EXPECT_NE(GetMainLog()->GetText().find("Error while generating surface. Object to generate surface does not exist.\n"),
            std::string::npos);
  EXPECT_FALSE(none.IsInitialised());
}

TEST_F(SurfaceCastTest, DebugDrawingShowsEveryLinkFromBothEnds) {
  WalkableSurface surface;
  const UINT before = GetDebugInfo()->GetWorldLines().GetVertexCount();
  // A surface without a grid draws nothing, so the difference taken later belongs to the generated
  // one alone.
  surface.DebugRender(GetDebugInfo());
  EXPECT_EQ(GetDebugInfo()->GetWorldLines().GetVertexCount(), before);
  ASSERT_TRUE(surface.Generate(terrain, 2, 2));
  surface.DebugRender(GetDebugInfo());
  // A full 3 x 3 grid: 8 + 4 x 5 + 4 x 3 = 40 links, two line ends each.
  EXPECT_EQ(GetDebugInfo()->GetWorldLines().GetVertexCount() - before, 80u);
  DestroyDebugInfo();
}

}  // namespace
