// Mesh frames and the visibility queries of meshes: frame blending into the vertex buffer, the
// cached frustum test, the plane test and the occluder volumes.
#include "mesh_fixture.h"

#include <cfloat>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "OccluderList.h"
#include "SoftwareMesh.h"

namespace {

// The grid's vertices moved by (dx, dy, dz), normals n, texture coordinates 9.
ScenePack::Mesh FrameOf(unsigned w, unsigned h, const D3DXVECTOR3& offset, const D3DXVECTOR3& n, unsigned count,
                        DWORD fvf = 0x112) {
  std::vector<MeshVertex> vertices;
  for (unsigned y = 0; y <= h; ++y)
    for (unsigned x = 0; x <= w; ++x)
      vertices.push_back({x + offset.x, y + offset.y, offset.z, n.x, n.y, n.z, 9, 9});
  vertices.resize(count);
  ScenePack::Mesh message;
  scenepack::SetMesh(&message, "M", fvf, int32_t(vertices.size()), vertices.data(),
                     vertices.size() * sizeof(MeshVertex), {0, 1, 2});
  return message;
}

struct Held {
  explicit Held(SoftwareMesh* p) : p(p) { p->AddRef(); }
  ~Held() { p->Release(); }
  SoftwareMesh* p;
};

// Six planes that keep everything, with plane k replaced.
std::array<D3DXPLANE, 6> OpenPlanesWith(int k, const D3DXPLANE& plane) {
  std::array<D3DXPLANE, 6> planes;
  planes.fill(D3DXPLANE(0, 0, 0, 1));
  planes[k] = plane;
  return planes;
}

}  // namespace

TEST_F(MeshFixture, SoftwareMeshKeepsPositionAndTheThreeFloatsAfterIt) {
  const SoftwareMesh frame(FrameOf(1, 1, D3DXVECTOR3(1, 2, 3), D3DXVECTOR3(0, 1, 0), 4));
  ASSERT_EQ(frame.GetVertexCount(), 4u);
  EXPECT_EQ(frame.GetVertices()[3].position, D3DXVECTOR3(2, 3, 3));
  EXPECT_EQ(frame.GetVertices()[3].normal, D3DXVECTOR3(0, 1, 0));

  // Damaged data keep the whole vertices the bytes hold; a format of position only has no normal.
  ScenePack::Mesh shortMessage = FrameOf(1, 1, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 4);
  shortMessage.mutable_vertices()->resize(2 * 32 + 20);
  const SoftwareMesh damaged(shortMessage);
  EXPECT_EQ(damaged.GetVertexCount(), 2u);
  EXPECT_TRUE(Logged("ERROR: Mesh frame data damaged (2 of 4 vertices present); the frame keeps 2\n"));
  std::vector<float> positions = {1, 2, 3, 4, 5, 6};
  ScenePack::Mesh positionOnly;
  scenepack::SetMesh(&positionOnly, "M", D3DFVF_XYZ, 2, positions.data(), 24, {});
  const SoftwareMesh bare(positionOnly);
  ASSERT_EQ(bare.GetVertexCount(), 2u);
  EXPECT_EQ(bare.GetVertices()[1].position, D3DXVECTOR3(4, 5, 6));
  EXPECT_EQ(bare.GetVertices()[1].normal, D3DXVECTOR3(0, 0, 0));
}

TEST_F(MeshFixture, BlendingWritesPositionAndNormalOnlyAndMarksTheBufferForUpload) {
  Mesh* pMesh = Build(Grid(2, 1), false);
  Held a(new SoftwareMesh(FrameOf(2, 1, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 0, 1), 6)));
  Held b(new SoftwareMesh(FrameOf(2, 1, D3DXVECTOR3(2, -4, 8), D3DXVECTOR3(1, 0, 0), 6)));
  const struct {
    float t;
    D3DXVECTOR3 offset, normal;
  } cases[] = {
      {0.0f, {0, 0, 0}, {0, 0, 1}},    {1.0f, {2, -4, 8}, {1, 0, 0}},       {0.5f, {1, -2, 4}, {0.5f, 0, 0.5f}},
      {2.0f, {4, -8, 16}, {2, 0, -1}}, {-0.5f, {-1, 2, -4}, {-0.5f, 0, 1.5f}},
  };
  const auto& vb = pMesh->GetVertexHandle();
  for (const auto& c : cases) {
    vb->Update();
    ASSERT_TRUE(vb->IsUpToDate());
    pMesh->BlendFrames(c.t, *a.p, *b.p);
    EXPECT_FALSE(vb->IsUpToDate()) << c.t;
    const MeshVertex* v = static_cast<const MeshVertex*>(vb->GetData(false));
    for (unsigned i = 0; i < 6; ++i) {
      const D3DXVECTOR3 base(float(i % 3), float(i / 3), 0);
      EXPECT_EQ(D3DXVECTOR3(v[i].x, v[i].y, v[i].z), base + c.offset) << c.t << " vertex " << i;
      EXPECT_EQ(D3DXVECTOR3(v[i].nx, v[i].ny, v[i].nz), c.normal) << c.t << " vertex " << i;
      // The texture coordinates are the mesh's, not the frames' 9s.
      EXPECT_EQ(v[i].u, float(i % 3) / 2) << c.t;
      EXPECT_EQ(v[i].v, float(i / 3)) << c.t;
    }
  }
  // The vertex data the mesh was built from stay.
  EXPECT_EQ(Position(pMesh->GetVertexData(), 32, 5), D3DXVECTOR3(2, 1, 0));
}

TEST_F(MeshFixture, FramesShorterThanTheMeshLeaveItsVerticesAndAreLoggedOnce) {
  Mesh* pMesh = Build(Grid(2, 1), false);
  const auto& vb = pMesh->GetVertexHandle();
  const std::string before(static_cast<const char*>(vb->GetData(false)), vb->GetSize());
  Held full(new SoftwareMesh(FrameOf(2, 1, D3DXVECTOR3(5, 5, 5), D3DXVECTOR3(1, 0, 0), 6)));
  Held shorter(new SoftwareMesh(FrameOf(2, 1, D3DXVECTOR3(5, 5, 5), D3DXVECTOR3(1, 0, 0), 5)));
  vb->Update();
  pMesh->BlendFrames(0.5f, *full.p, *shorter.p);
  pMesh->BlendFrames(0.5f, *shorter.p, *full.p);
  EXPECT_EQ(std::string(static_cast<const char*>(vb->GetData(false)), vb->GetSize()), before);
  EXPECT_TRUE(vb->IsUpToDate());
  EXPECT_EQ(CountLogged("ERROR: Object Obj[1] mesh frames hold 6 and 5 vertices, the mesh 6; the frames are not "
                        "blended\n"),
            1);
  EXPECT_EQ(CountLogged("mesh frames hold"), 1);
  // Frames with more records than the mesh blend its vertices.
  Held longer(new SoftwareMesh(FrameOf(3, 1, D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 0, 0), 8)));
  pMesh->BlendFrames(0.0f, *longer.p, *longer.p);
  EXPECT_EQ(static_cast<const MeshVertex*>(vb->GetData(false))[1].nx, 1.0f);
}

TEST_F(MeshFixture, BoundsAreThoseOfTheVerticesUnderTheMatrix) {
  Mesh* pMesh = Build(Grid(4, 3));
  // A quarter turn about z then a move: x from -3..0, y from 0..4, shifted by (10, 20, 30).
  D3DXMATRIX turn, m = scenepack::Translation(10, 20, 30);
  D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
  D3DXMatrixMultiply(&m, &turn, &m);
  const D3DXVECTOR3 lo = pMesh->GetBoundsMin(m), hi = pMesh->GetBoundsMax(m);
  const D3DXVECTOR3 expectedLo(7, 20, 30), expectedHi(10, 24, 30);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(lo[k], expectedLo[k], 1e-5f) << k;
    EXPECT_NEAR(hi[k], expectedHi[k], 1e-5f) << k;
  }
  // Without vertices: the start values.
  ScenePack::Mesh empty;
  scenepack::SetMesh(&empty, "M", 0x112, 0, nullptr, 0, {});
  Mesh* pEmpty = Build(empty);
  EXPECT_EQ(pEmpty->GetBoundsMin(m), D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX));
  EXPECT_EQ(pEmpty->GetBoundsMax(m), D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
}

TEST_F(MeshFixture, BoxPassesAPlaneWhenACornerLiesStrictlyInside) {
  // The box (0..4, 0..3, 0..2) placed 10 along x by its owner.
  Mesh* pMesh = Build(BoxMesh(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(4, 3, 2)));
  owner->m_mWorld = scenepack::Translation(10, 0, 0);
  const struct {
    const char* what;
    D3DXPLANE plane;
    bool inside;
  } cases[] = {
      {"straddling", {1, 0, 0, -12}, true},
      {"wholly behind", {1, 0, 0, -15}, false},
      {"touching with its far face", {1, 0, 0, -14}, false},
      {"touching with its near face", {-1, 0, 0, 14}, true},
      {"wholly inside", {0, 0, 1, 1}, true},
      {"behind in z", {0, 0, 1, -2.5f}, false},
  };
  for (const auto& c : cases)
    for (int k : {0, 3, 5}) {
      const auto planes = OpenPlanesWith(k, c.plane);
      EXPECT_EQ(pMesh->IsInPlanes(planes.data()), c.inside) << c.what << " as plane " << k;
    }
}

TEST_F(MeshFixture, FrustumAnswerIsKeptUntilPlanesOrDeviceWorldChange) {
  Mesh* pMesh = Build(BoxMesh(D3DXVECTOR3(-1, -1, -1), D3DXVECTOR3(1, 1, 1)));
  // A camera at the origin looking down -z: planes in world space.
  Camera camera("Cam");
  D3DXMatrixIdentity(&camera.m_mWorld);
  camera.Apply();
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  D3DXMATRIX ahead = scenepack::Translation(0, 0, -50), behind = scenepack::Translation(0, 0, 50);
  owner->m_mWorld = ahead;
  pManager->SetTransform(D3DTS_WORLD, &ahead);
  ASSERT_TRUE(pMesh->IsInFrustum(true));

  // The owner moved behind the camera; neither the planes nor the device's world did.
  owner->m_mWorld = behind;
  EXPECT_TRUE(pMesh->IsInFrustum(true));
  EXPECT_TRUE(pMesh->IsInFrustumNoFlag());
  // The device's world changes: tested again.
  pManager->SetTransform(D3DTS_WORLD, &behind);
  EXPECT_FALSE(pMesh->IsInFrustum(true));
  // The camera turns round: the kept answer stands until the next test.
  D3DXMatrixRotationY(&camera.m_mWorld, D3DX_PI);
  camera.Apply();
  EXPECT_FALSE(pMesh->IsInFrustum(false));
  EXPECT_TRUE(pMesh->IsInFrustum(true));
  EXPECT_TRUE(pMesh->IsInFrustum(false));
  // The plane test of other planes leaves the kept answer.
  const auto none = OpenPlanesWith(0, D3DXPLANE(0, 0, 0, -1));
  EXPECT_FALSE(pMesh->IsInPlanes(none.data()));
  EXPECT_TRUE(pMesh->IsInFrustum(false));
  // A copy keeps the answer and its key.
  Mesh* pCopy = HoldMesh(new Mesh(*pMesh));
  owner->m_mWorld = ahead;
  EXPECT_TRUE(pCopy->IsInFrustum(true));
}

TEST_F(MeshFixture, OccluderVolumeHidesOnlyBoxesBehindAllItsPlanes) {
  Mesh* pMesh = Build(BoxMesh(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(1, 1, 1)));
  OccluderList occluders;
  occluders.Enable();  // volumes hide only while their list is on
  pMesh->SetOccluders(&occluders);
  // Hides x <= -1 within |y| <= 5 and |z| <= 5.
  OccluderVolume slab{};
  slab.pObject = owner;
  slab.planes[0] = D3DXPLANE(1, 0, 0, 1);
  slab.planes[1] = D3DXPLANE(0, 1, 0, -5);
  slab.planes[2] = D3DXPLANE(0, -1, 0, -5);
  slab.planes[3] = D3DXPLANE(0, 0, 1, -5);
  slab.planes[4] = D3DXPLANE(0, 0, -1, -5);
  // Hides y >= 20 everywhere.
  OccluderVolume far = slab;
  far.planes[0] = D3DXPLANE(0, -1, 0, 20);
  for (int k = 1; k < 5; ++k) far.planes[k] = D3DXPLANE(0, 0, 0, -1);
  occluders.GetVolumes() = {slab, far};
  // The owner's world is not what counts: the device's is.
  owner->m_mWorld = scenepack::Translation(100, 100, 100);
  const struct {
    const char* what;
    D3DXVECTOR3 at;
    bool hidden;
  } cases[] = {
      {"wholly behind", {-3, 0, 0}, true},
      {"touching the quad plane", {-2, 0, 0}, true},
      {"straddling the quad plane", {-1.5f, 0, 0}, false},
      {"beside the volume", {-3, 4.5f, 0}, false},
      {"behind the second volume", {50, 20, 50}, true},
      {"in front of both", {0, 0, 0}, false},
  };
  for (const auto& c : cases) {
    const D3DXMATRIX world = scenepack::Translation(c.at.x, c.at.y, c.at.z);
    device->SetTransform(D3DTS_WORLD, &world);
    EXPECT_EQ(pMesh->IsOccluded(device), c.hidden) << c.what;
    EXPECT_EQ(pMesh->GetOccludedResult(), c.hidden) << c.what;
  }

  // Nothing hides a mesh whose owner takes no part, nor without volumes or a list.
  const D3DXMATRIX hiddenWorld = scenepack::Translation(-3, 0, 0);
  device->SetTransform(D3DTS_WORLD, &hiddenWorld);
  owner->SetOcclusionTest(false);
  EXPECT_FALSE(pMesh->IsOccludedOnDevice());
  owner->SetOcclusionTest(true);
  EXPECT_TRUE(pMesh->IsOccludedOnDevice());
  occluders.GetVolumes().clear();
  EXPECT_FALSE(pMesh->IsOccluded(device));
  occluders.GetVolumes() = {slab};
  pMesh->SetOccluders(nullptr);
  EXPECT_FALSE(pMesh->IsOccluded(device));
  EXPECT_FALSE(pMesh->GetOccludedResult());
  Mesh::ReleaseQueryTables();
}
