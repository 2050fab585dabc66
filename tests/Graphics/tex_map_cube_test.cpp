// Texture maps: environment cubes from one DDS, from face pictures and from one picture, the
// sphere-map fallback, shared cubes, and the matrices that follow the cameras.
#include "Camera.h"
#include "tex_map_fixture.h"

namespace {

// Six opaque colours that all differ, indexed by D3DCUBEMAP_FACES from +X to -Z, so a face filled
// from the wrong picture shows up by its colour.
const std::vector<D3DCOLOR> kFaces = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};

class TexMapCubeTest : public TexMapFixture {
 protected:
  // Reads the first texel of a face's top level. The marker returned when the lock fails matches
  // none of kFaces, so a face that cannot be read fails the comparison.
  static DWORD FacePixel(IDirect3DCubeTexture9* cube, UINT face) {
    D3DLOCKED_RECT locked{};
    if (FAILED(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, D3DLOCK_READONLY)))
      return 0xDEADBEEF;
    const DWORD value = *static_cast<const DWORD*>(locked.pBits);
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    return value | 0xFF000000;  // X8R8G8B8 faces
  }

  // Tells a shared cube from a second one with the same content, which pixel checks cannot.
  size_t LiveCubes() {
    size_t n = 0;
    for (const auto& r : platform_testing::LiveResources(device)) n += r.kind == "CubeTexture";
    return n;
  }

  // A camera placed by its world matrix, its view brought up to date.
  static void Place(Camera* camera, const D3DXMATRIX& world) {
    D3DXMATRIX root;
    D3DXMatrixIdentity(&root);
    // The order matters: the world matrix is built from the transform just set, and the view from
    // the world matrix.
    camera->SetTransform(world);
    camera->UpdateWorldMatrix(&root);
    camera->UpdateViewMatrix();
  }

  static D3DXMATRIX Turned(float yaw, float pitch, D3DXVECTOR3 position) {
    D3DXMATRIX m, t;
    D3DXMatrixRotationYawPitchRoll(&m, yaw, pitch, 0.f);
    D3DXMatrixTranslation(&t, position.x, position.y, position.z);
    // D3DX uses row vectors, so the left factor acts first: the camera turns about its own origin
    // and is then moved. The other order would swing the position round the world's origin.
    return m * t;
  }

  // With w = 1, p is a point and is moved by the matrix's translation; with w = 0 it is a
  // direction and the translation has no effect. The result is not divided by its own w.
  static D3DXVECTOR3 Through(const D3DXMATRIX& m, const D3DXVECTOR3& p, float w) {
    D3DXVECTOR4 out;
    D3DXVECTOR4 in(p.x, p.y, p.z, w);
    D3DXVec4Transform(&out, &in, &m);
    return D3DXVECTOR3(out.x, out.y, out.z);
  }
};

TEST_F(TexMapCubeTest, OneDdsFileMakesTheCubeAndItIsShared) {
  AddImage("sky.dds", CubeBytes(4, kFaces));
  EnvironmentMap first, second;
  first.Load(Message({"sky.dds"}), images, scene.get(), "");
  ASSERT_NE(first.GetCubeTexture(), nullptr);
  EXPECT_TRUE(first.IsCubeComplete());
  EXPECT_EQ(first.GetTexture(), first.GetCubeTexture());
  EXPECT_EQ(first.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
  EXPECT_EQ(first.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT3));
  for (UINT face = 0; face < 6; ++face) EXPECT_EQ(FacePixel(first.GetCubeTexture(), face), kFaces[face]) << face;
  EXPECT_EQ(FindSharedEnvironmentTexture("sky.dds"), first.GetCubeTexture());

  second.Load(Message({"sky.dds"}), images, scene.get(), "");
  EXPECT_EQ(second.GetCubeTexture(), first.GetCubeTexture());
  EXPECT_EQ(LiveCubes(), 1u);

  // Copies hold their own reference: the cube outlives the maps and goes with the shared table.
  {
    EnvironmentMap copy(first);
    EXPECT_EQ(copy.GetCubeTexture(), first.GetCubeTexture());
  }
  EXPECT_EQ(LiveCubes(), 1u);
  ReleaseSharedEnvironmentTextures();
  EXPECT_EQ(FindSharedEnvironmentTexture("sky.dds"), nullptr);
}

TEST_F(TexMapCubeTest, FacePicturesFillTheCubeInOrder) {
  std::vector<std::string> names;
  for (UINT face = 0; face < 6; ++face) {
    names.push_back("face" + std::to_string(face) + ".png");
    AddImage(names.back(), PictureBytes(D3DXIFF_PNG, 8, 8, kFaces[face]));
  }
  EnvironmentMap map;
  map.Load(Message(names, 0, 8, 8), images, scene.get(), "Pond");
  ASSERT_NE(map.GetCubeTexture(), nullptr);
  EXPECT_TRUE(map.IsCubeComplete());
  for (UINT face = 0; face < 6; ++face) EXPECT_EQ(FacePixel(map.GetCubeTexture(), face), kFaces[face]) << face;
  // The first picture is also the map's 2D texture.
  ASSERT_EQ(map.GetTextures().size(), 1u);
  EXPECT_EQ(TexturePixel(map.GetTextures()[0], 0, 0) | 0xFF000000, kFaces[0]);
  EXPECT_EQ(map.GetTexture(), map.GetCubeTexture());
  EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT3));
  // The shared name is the prefix given to Load followed by the first picture's name.
  EXPECT_EQ(FindSharedEnvironmentTexture("Pondface0.png"), map.GetCubeTexture());

  // A second map whose first name is the same takes the cube and loads no face.
  platform_testing::Journal journal(device);
  // Cleared so that only the second load is recorded; the empty lists then mean that neither the
  // cube nor the flat texture was made again.
  journal.Clear();
  EnvironmentMap other;
  other.Load(Message(names, 0, 8, 8), images, scene.get(), "Pond");
  EXPECT_EQ(other.GetCubeTexture(), map.GetCubeTexture());
  EXPECT_TRUE(journal.CallsNamed("CreateCubeTexture").empty());
  EXPECT_TRUE(journal.CallsNamed("CreateTexture").empty());
}

TEST_F(TexMapCubeTest, SevenNamesLeaveTheFirstAsTheFlatTextureOnly) {
  // With seven names the first is set apart and the next six are the faces, so f0.png goes to face
  // 0. With six names, as above, the first picture serves both as flat texture and as face 0.
  std::vector<std::string> names = {"flat.png"};
  AddImage("flat.png", PictureBytes(D3DXIFF_PNG, 8, 8, 0xFF808080));
  for (UINT face = 0; face < 6; ++face) {
    names.push_back("f" + std::to_string(face) + ".png");
    AddImage(names.back(), PictureBytes(D3DXIFF_PNG, 8, 8, kFaces[face]));
  }
  EnvironmentMap map;
  map.Load(Message(names, 0, 8, 8), images, scene.get(), "");
  ASSERT_NE(map.GetCubeTexture(), nullptr);
  for (UINT face = 0; face < 6; ++face) EXPECT_EQ(FacePixel(map.GetCubeTexture(), face), kFaces[face]) << face;
  ASSERT_EQ(map.GetTextures().size(), 1u);
  EXPECT_EQ(TexturePixel(map.GetTextures()[0], 0, 0) | 0xFF000000, 0xFF808080u);
}

TEST_F(TexMapCubeTest, OnePictureFillsOnlyTheFirstFace) {
  AddImage("lake.png", PictureBytes(D3DXIFF_PNG, 8, 8, kFaces[2]));
  EnvironmentMap map;
  map.Load(Message({"lake.png"}, 0, 8, 8), images, scene.get(), "");
  ASSERT_NE(map.GetCubeTexture(), nullptr);
  EXPECT_EQ(FacePixel(map.GetCubeTexture(), 0), kFaces[2]);
  EXPECT_EQ(FacePixel(map.GetCubeTexture(), 1), 0xFF000000u);
  EXPECT_FALSE(map.IsCubeComplete());
  // A cube made from one picture is not entered in the shared table, so a later map cannot find it
  // by this name.
  EXPECT_EQ(FindSharedEnvironmentTexture("lake.png"), nullptr);
  EXPECT_EQ(map.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR));
}

TEST_F(TexMapCubeTest, WithoutACubeTheFlatTextureIsASphereMap) {
  AddImage("a.png", PictureBytes(D3DXIFF_PNG, 8, 8, kFaces[0]));
  AddImage("b.png", PictureBytes(D3DXIFF_PNG, 8, 8, kFaces[1]));
  // The fault is used up by the first attempt. If the second picture led to another attempt, that
  // one would succeed and the map would have a cube after all.
  platform_testing::FailNext("IDirect3DDevice9::CreateCubeTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
  platform_testing::Journal journal(device);
  journal.Clear();
  EnvironmentMap map;
  map.Load(Message({"a.png", "b.png"}, 0, 8, 8), images, scene.get(), "");
  EXPECT_TRUE(Logged("Warning: Can't create cube environment map!\n"));
  EXPECT_EQ(journal.CallsNamed("CreateCubeTexture").size(), 1u);  // later faces are not tried
  EXPECT_EQ(map.GetCubeTexture(), nullptr);
  ASSERT_EQ(map.GetTextures().size(), 1u);
  EXPECT_EQ(map.GetTexture(), map.GetTextures()[0]);
  // The generated coordinates change with the fallback: normals instead of reflection vectors, and
  // two components instead of the cube's three.
  EXPECT_EQ(map.GetTexCoordIndex(), static_cast<DWORD>(D3DTSS_TCI_CAMERASPACENORMAL));
  EXPECT_EQ(map.GetTransformFlags(), static_cast<DWORD>(D3DTTFF_COUNT2));
  map.UpdateTransform();
  // Camera-space normals (-1..1) to texture coordinates (0..1), v downwards.
  const D3DXVECTOR3 left = Through(map.GetMatrix(), D3DXVECTOR3(-1.f, 1.f, 0.f), 1.f);
  EXPECT_FLOAT_EQ(left.x, 0.f);
  EXPECT_FLOAT_EQ(left.y, 0.f);
  const D3DXVECTOR3 middle = Through(map.GetMatrix(), D3DXVECTOR3(0.f, 0.f, 0.f), 1.f);
  EXPECT_FLOAT_EQ(middle.x, 0.5f);
  EXPECT_FLOAT_EQ(middle.y, 0.5f);
}

TEST_F(TexMapCubeTest, FaceThatCannotBeLoadedIsLoggedAndTheRestGoOn) {
  std::vector<std::string> names;
  for (UINT face = 0; face < 6; ++face) {
    names.push_back("g" + std::to_string(face) + ".png");
    // Face 3 gets bytes that are not a picture; the faces after it must still be filled, which
    // face 5 shows.
    AddImage(names.back(), face == 3 ? std::string("broken") : PictureBytes(D3DXIFF_PNG, 4, 4, kFaces[face]));
  }
  EnvironmentMap map;
  map.Load(Message(names, 0, 4, 4), images, scene.get(), "");
  // The path and number in these messages are compared as fixed text, so they have to be kept in
  // step with what the loader logs.
  EXPECT_TRUE(Logged("Error in src/Graphics/TexMap, line 1121\n"));
  EXPECT_TRUE(Logged("Error: D3DXERR_INVALIDDATA\n"));
  ASSERT_NE(map.GetCubeTexture(), nullptr);
  EXPECT_EQ(FacePixel(map.GetCubeTexture(), 5), kFaces[5]);
  // Complete does not mean that each picture was read: face 3 failed and the cube still counts.
  EXPECT_TRUE(map.IsCubeComplete());

  // A first picture that cannot be read: no flat texture, the cube is still made.
  ResetMainLog();
  images.clear();
  AddImage("bad.png", "broken");
  EnvironmentMap bad;
  bad.Load(Message({"bad.png"}, 0, 4, 4), images, scene.get(), "");
  EXPECT_TRUE(Logged("Error in src/Graphics/TexMap, line 1095\n"));
  EXPECT_TRUE(Logged("Error creating EnvironmentMap bad.png: D3DXERR_INVALIDDATA\n"));
  EXPECT_TRUE(bad.GetTextures().empty());
}

TEST_F(TexMapCubeTest, CubeMatrixFollowsTheEnvironmentCamera) {
  AddImage("sky.dds", CubeBytes(4, kFaces));
  EnvironmentMap map;
  map.Load(Message({"sky.dds"}), images, scene.get(), "");
  Camera camera("eye");
  EnvironmentMap::SetCamera(&camera);
  // The third pose has the turn of the second but another position, so it fails if the camera's
  // place leaks into the matrix.
  for (const D3DXMATRIX& world : {Turned(0.f, 0.f, {0, 0, 0}), Turned(0.7f, -0.3f, {0, 0, 0}),
                                  Turned(0.7f, -0.3f, {50, -20, 9})}) {
    Place(&camera, world);
    map.UpdateTransform();
    // A camera-space direction looks up the cube along its world direction, the cube's y being the
    // world's z; where the camera stands does not matter.
    D3DXMATRIX toWorld;
    // The inverse of the view takes camera space back to world space, giving the expected
    // direction without the map's own calculation.
    D3DXMatrixInverse(&toWorld, nullptr, &camera.GetView());
    for (const D3DXVECTOR3& d : {D3DXVECTOR3(0, 0, 1), D3DXVECTOR3(1, 0, 0), D3DXVECTOR3(0.3f, -0.5f, 0.8f)}) {
      const D3DXVECTOR3 lookup = Through(map.GetMatrix(), d, 0.f);
      const D3DXVECTOR3 w = Through(toWorld, d, 0.f);
      EXPECT_NEAR(lookup.x, w.x, 1e-5f);
      EXPECT_NEAR(lookup.y, w.z, 1e-5f);
      EXPECT_NEAR(lookup.z, w.y, 1e-5f);
    }
    EXPECT_TRUE(map.IsChanged());
  }
}

TEST_F(TexMapCubeTest, ProjectionFollowsTheProjectorOnlyWhenOneIsSet) {
  ProjectionMap map;
  map.AddTexture(Hold(MakeTexture(2, 2, D3DFMT_A8R8G8B8, 1, [](UINT, UINT, UINT) { return 0u; })));
  Camera viewer("viewer"), projector("projector");
  Place(&viewer, Turned(0.4f, 0.2f, {3, 4, 5}));
  Place(&projector, Turned(-1.1f, 0.6f, {-7, 2, 11}));

  // No projector: the plain matrix stays.
  ProjectionMap::SetViewerCamera(&viewer);
  map.UpdateTransform();
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  EXPECT_EQ(map.GetMatrix(), identity);

  ProjectionMap::SetProjectorCamera(&projector);
  // The size runs from the axis to the edge, not across: with 4 and 2, u = 0.5 + x / 8 and v = 0.5
  // - y / 4. The point (4, 2) gives (1, 0) and (-2, -1) gives (0.25, 0.75). Depth has no part in
  // it, as the projection is parallel.
  map.SetProjectionSize(4.f, 2.f);
  D3DXMATRIX fromProjector;
  D3DXMatrixInverse(&fromProjector, nullptr, &projector.GetView());
  struct Case {
    D3DXVECTOR3 inProjector;  // a point in the projector's space
    float u, v;
  } cases[] = {
      {{0, 0, 3}, 0.5f, 0.5f},     // on its axis, at any depth
      {{0, 0, 40}, 0.5f, 0.5f},
      {{4, 2, 9}, 1.f, 0.f},       // the corner of the projected rectangle
      {{-2, -1, 1}, 0.25f, 0.75f},
  };
  // Every frame's update gives the same projection: nothing of the last result is carried over.
  for (int frame = 0; frame < 3; ++frame) {
    map.UpdateTransform();
    for (const Case& c : cases) {
      // The point goes from projector space to the world and then into the viewer's camera space,
      // the space the map's matrix starts from. That matrix has to undo the viewer's view and
      // apply the projector's.
      const D3DXVECTOR3 world = Through(fromProjector, c.inProjector, 1.f);
      const D3DXVECTOR3 seen = Through(viewer.GetView(), world, 1.f);  // camera-space position
      const D3DXVECTOR3 uv = Through(map.GetMatrix(), seen, 1.f);
      EXPECT_NEAR(uv.x, c.u, 1e-4f) << "frame " << frame;
      EXPECT_NEAR(uv.y, c.v, 1e-4f) << "frame " << frame;
    }
    EXPECT_TRUE(map.IsChanged());
  }
}

}  // namespace
