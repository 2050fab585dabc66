// Occluder lists: quads taken from occluder objects and the volumes built from them for a camera,
// checked through the meshes that read them.
#include <cmath>

#include "Camera.h"
#include "OccluderList.h"
#include "mesh_fixture.h"

namespace {

D3DXMATRIX Translation(float x, float y, float z) {
  D3DXMATRIX m;
  D3DXMatrixTranslation(&m, x, y, z);
  return m;
}

}  // namespace

class OccluderTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    // A 4 x 4 quad at z = 0 around the origin: the unit grid scaled by 4 and moved by -2.
    occluder = new GeomObject("Occluder01");
    scene->AddObject(occluder);
    occluder->AddMesh(new Mesh(Grid(1, 1), scene.get(), occluder, 1, true));
    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, 4, 4, 1);
    occluder->m_mWorld = scale * Translation(-2, -2, 0);
  }
  void TearDown() override {
    Mesh::ReleaseQueryTables();
    MeshFixture::TearDown();
  }
  // Whether a box from lo to hi is hidden by the list's volumes.
  bool Hidden(OccluderList& list, const D3DXVECTOR3& lo, const D3DXVECTOR3& hi) {
    Mesh* pMesh = Build(BoxMesh(lo, hi));
    pMesh->SetOccluders(&list);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    device->SetTransform(D3DTS_WORLD, &identity);
    return pMesh->IsOccluded(device);
  }
  GeomObject* occluder = nullptr;
};

TEST_F(OccluderTest, AddOccluderTakesTheQuadCornersOfTheFirstMesh) {
  OccluderList list;
  EXPECT_FALSE(list.IsEnabled());
  // An object without meshes gives no source and leaves the list as it was.
  GeomObject empty("Occluder02");
  list.AddOccluder(&empty);
  list.AddOccluder(nullptr);
  EXPECT_TRUE(list.GetSources().empty());
  EXPECT_FALSE(list.IsEnabled());

  list.AddOccluder(occluder);
  EXPECT_TRUE(list.IsEnabled());
  EXPECT_FALSE(list.IsActive());
  ASSERT_EQ(list.GetSources().size(), 1u);
  const OccluderVolume& source = list.GetSources()[0];
  EXPECT_EQ(source.pObject, occluder);
  const D3DXVECTOR3 expected[4] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(source.corners[i], expected[i]) << i;
  for (const D3DXPLANE& plane : source.planes) EXPECT_EQ(plane, D3DXPLANE(0, 0, 0, 0));
}

TEST_F(OccluderTest, VolumesHideWhatLiesBehindTheQuadFromTheEye) {
  OccluderList list;
  list.AddOccluder(occluder);
  // Looking down -Z from above, and up +Z from below (turned half a turn about X).
  D3DXMATRIX turned;
  D3DXMatrixRotationX(&turned, D3DX_PI);
  const struct {
    const char* what;
    D3DXMATRIX camera;
    D3DXVECTOR3 lo, hi;
    bool hidden;
  } cases[] = {
      {"below, eye above", Translation(0, 0, 10), {-0.5f, -0.5f, -3}, {0.5f, 0.5f, -2}, true},
      {"below, reaching past the edge", Translation(0, 0, 10), {1.5f, -0.5f, -3}, {2.5f, 0.5f, -2}, false},
      {"between eye and quad", Translation(0, 0, 10), {-0.5f, -0.5f, 2}, {0.5f, 0.5f, 3}, false},
      {"straddling the quad", Translation(0, 0, 10), {-0.5f, -0.5f, -1}, {0.5f, 0.5f, 1}, false},
      {"above, eye below", turned * Translation(0, 0, -10), {-0.5f, -0.5f, 2}, {0.5f, 0.5f, 3}, true},
      {"below, eye below", turned * Translation(0, 0, -10), {-0.5f, -0.5f, -3}, {0.5f, 0.5f, -2}, false},
      // Seen from the side, the hidden space leans away from the eye.
      {"deep below, eye moved", Translation(6, 0, 10), {-0.5f, -0.5f, -12}, {0.5f, 0.5f, -11}, false},
      {"in the leaning shadow", Translation(6, 0, 10), {-7.4f, -0.5f, -12}, {-6.4f, 0.5f, -11}, true},
      {"deep below, eye above", Translation(0, 0, 10), {-0.5f, -0.5f, -12}, {0.5f, 0.5f, -11}, true},
  };
  for (const auto& c : cases) {
    Camera camera("Camera01");
    camera.SetNearPlane(1.0f);
    camera.m_mWorld = c.camera;
    camera.Apply();
    list.BuildVolumes(&camera);
    EXPECT_TRUE(list.IsActive()) << c.what;
    EXPECT_EQ(list.GetCamera(), &camera) << c.what;
    EXPECT_EQ(list.GetPlanes(), Camera::GetCullingPlanes()) << c.what;
    EXPECT_EQ(list.GetEye(), D3DXVECTOR3(c.camera._41, c.camera._42, c.camera._43)) << c.what;
    ASSERT_EQ(list.GetVolumes().size(), 1u) << c.what;
    const OccluderVolume& volume = list.GetVolumes()[0];
    EXPECT_EQ(volume.pObject, occluder);
    EXPECT_EQ(volume.corners[0], D3DXVECTOR3(-2, -2, 0)) << c.what;
    EXPECT_EQ(volume.corners[2], D3DXVECTOR3(2, 2, 0)) << c.what;
    // The eye lies on the open side of the quad plane.
    EXPECT_GT(D3DXPlaneDotCoord(&volume.planes[0], &list.GetEye()), 0.0f) << c.what;
    EXPECT_EQ(Hidden(list, c.lo, c.hi), c.hidden) << c.what;
  }
}

TEST_F(OccluderTest, BuildsNothingWhenDisabledOrTheQuadIsOffScreen) {
  Camera camera("Camera01");
  camera.SetNearPlane(1.0f);
  camera.m_mWorld = Translation(0, 0, 10);
  camera.Apply();
  const D3DXVECTOR3 lo(-0.5f, -0.5f, -3), hi(0.5f, 0.5f, -2);

  // Never given an occluder: disabled, no camera, nothing hidden.
  OccluderList list;
  list.BuildVolumes(&camera);
  EXPECT_FALSE(list.IsActive());
  EXPECT_EQ(list.GetCamera(), nullptr);
  EXPECT_TRUE(list.GetVolumes().empty());

  list.AddOccluder(occluder);
  list.BuildVolumes(&camera);
  ASSERT_EQ(list.GetVolumes().size(), 1u);
  EXPECT_TRUE(Hidden(list, lo, hi));

  // Disabled, a build leaves the last volumes and camera as they were.
  Camera other("Camera02");
  other.SetNearPlane(1.0f);
  other.m_mWorld = Translation(40, 0, 10);
  other.Apply();
  list.Disable();
  list.BuildVolumes(&other);
  EXPECT_FALSE(list.IsActive());
  EXPECT_EQ(list.GetCamera(), &camera);
  EXPECT_EQ(list.GetVolumes().size(), 1u);
  // Those kept volumes hide nothing while the list is off.
  EXPECT_FALSE(Hidden(list, lo, hi));

  // Enabled again, a quad wholly outside the left plane of that camera gives no volume.
  list.Enable();
  list.BuildVolumes(&other);
  EXPECT_TRUE(list.IsActive());
  EXPECT_EQ(list.GetCamera(), &other);
  EXPECT_TRUE(list.GetVolumes().empty());
  EXPECT_FALSE(Hidden(list, lo, hi));
  // Moved back into view, it builds again.
  occluder->m_mWorld._41 += 40;
  list.BuildVolumes(&other);
  EXPECT_EQ(list.GetVolumes().size(), 1u);
}
