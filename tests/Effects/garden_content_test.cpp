// The scene program's built-in garden content, loaded from its resources as the garden loads it,
// checked against the names, kinds and counts that the garden code looks up.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "Camera.h"
#include "DXUtil.h"
#include "effects_fixture.h"
#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"
#include "NameList.h"
#include "ResourceManager.h"
#include "Scene.h"
#include "SoftwareMesh.h"

namespace {

// Loads the scene program's built-in archives and textures and checks them against the names,
// counts and vertex layouts written into the tests. Each test goes through Load, which parses and
// loads an archive into the shared scene member, or fetches a texture directly, then finds objects
// by regular expression and examines their meshes, maps, keys or pixels. The scene owns the
// objects found, so pointers from Geometry or One last only until the next Load or reset. SetUp
// and TearDown both clear the resource manager instance and the material map filter, which are
// static state that would otherwise carry over between tests.
class GardenContentTest : public BuiltInEffectsFixture {
 protected:
  void SetUp() override {
    BuiltInEffectsFixture::SetUp();
    CResourceManager::SetInstance(nullptr);
    Material::ResetMapTypeFilter();
  }
  void TearDown() override {
    // The scene goes first, while the device it was built with and the effect manager are still
    // there; the base TearDown takes down the graphics side and the effect manager.
    scene.reset();
    Material::ResetMapTypeFilter();
    CResourceManager::SetInstance(nullptr);
    BuiltInEffectsFixture::TearDown();
  }
  void ReleaseSharedObjects() override {
    // Same order as in TearDown: the scene's objects let go before the base class releases the
    // shared objects and the effect manager. Resetting an already empty scene does nothing, so
    // both paths may run.
    scene.reset();
    BuiltInEffectsFixture::ReleaseSharedObjects();
  }

  // Loads a built-in archive into a new scene; the log then holds no error or failure.
  void Load(const std::string& name) {
    // The new scene is constructed before the assignment destroys the old one, so for a moment
    // both exist. Pointers taken from the previous scene dangle from here on.
    scene = std::make_unique<Scene>(device);
    EXPECT_GT(scene->Parse(name), 0) << name;
    scene->Load(name, nullptr);
    // The search is case-sensitive and looks anywhere in a line. The last alternative catches the
    // header that introduces effect loader messages, so even a loader message without the word
    // error fails the test.
    for (const std::string& line : LogMessages())
      EXPECT_EQ(std::regex_search(line, std::regex("ERROR|FAILED|Error|Warning|Messages on load")), false) << line;
  }
  // Geometry objects whose whole name matches the pattern.
  std::vector<GeomObject*> Geometry(const std::string& pattern) const {
    std::vector<GeomObject*> found;
    const std::regex re(pattern);
    // The type check is what makes the static_cast below valid. regex_match needs the whole name
    // to fit, so "Fern01" does not pick up a longer name that merely starts with it.
    for (const auto& entry : scene->GetObjects())
      if (entry.second && entry.second->GetType() == Object::kGeomObject && std::regex_match(entry.first, re))
        found.push_back(static_cast<GeomObject*>(entry.second));
    return found;
  }
  // The name is used as a pattern too. None and several matches both give nullptr, so a non-null
  // result also means the name is unambiguous.
  GeomObject* One(const std::string& name) const {
    const std::vector<GeomObject*> found = Geometry(name);
    return found.size() == 1 ? found[0] : nullptr;
  }
  // A missing mesh or material counts as not having the map. An EXPECT_FALSE on this therefore
  // proves something only beside a check that the mesh has some other map.
  static bool HasMap(Mesh* mesh, MapId id) {
    return mesh && mesh->GetMaterial() && mesh->GetMaterial()->GetMaterialEffect().IsMapPresent(id);
  }

  std::unique_ptr<Scene> scene;
};

TEST_F(GardenContentTest, GardenHoldsEveryObjectTheGardenLooksUpWithItsKind) {
  // Has to come before Load, and stays in force for the class until the filter is reset in
  // TearDown.
  Material::DisableBumpMaps();  // as the garden loads it
  Load("vellingarden.SSS");

  // Objects with meshes, and markers without.
  std::vector<std::string> meshed = {"Water01", "Waterfall01", "WaterfallFoam01", "WaterfallFoam02", "Stonewall01",
                                     "Stone_wall02", "Cylinder01_reflect", "Landscape01_reflect",
                                     "Panorama01_reflect", "Leaf_water01"};
  std::vector<std::string> markers = {"Dummy_sound_waterfall01", "Leafstream_start01", "Leafstream_start02",
                                      "Leafstream_end01"};
  char name[32];
  // The comma expression formats into the buffer and then yields it; push_back makes its own
  // string, so the next round may overwrite the buffer. For i = 3 the name is "Leaf_Vellin03".
  for (int i = 1; i <= 5; ++i) meshed.push_back((std::snprintf(name, sizeof(name), "Leaf_Vellin%02d", i), name));
  for (int i = 1; i <= 13; ++i) markers.push_back((std::snprintf(name, sizeof(name), "Leaffall_Vellin%02d", i), name));
  for (const std::string& n : meshed) {
    GeomObject* object = One(n);
    // ASSERT rather than EXPECT, because the next line dereferences the pointer. The later
    // unchecked uses of One on "Water01" and the foam objects rely on this loop having passed.
    ASSERT_NE(object, nullptr) << n;
    EXPECT_GE(object->GetMeshCount(), 1u) << n;
  }
  for (const std::string& n : markers) {
    GeomObject* object = One(n);
    ASSERT_NE(object, nullptr) << n;
    EXPECT_EQ(object->GetMeshCount(), 0u) << n;
  }
  EXPECT_EQ(Geometry("Grass_Surface.*").size(), 0u);

  // The water's and the waterfall's maps.
  EXPECT_TRUE(HasMap(One("Water01")->GetMesh(0), MapDiffuse));
  for (const char* foam : {"WaterfallFoam01", "WaterfallFoam02"}) {
    Mesh* mesh = One(foam)->GetMesh(0);
    // The foam must carry its alpha as a separate map, not packed with the diffuse one as the sun
    // rays below do.
    EXPECT_TRUE(HasMap(mesh, MapDiffuse) && HasMap(mesh, MapAlpha) && HasMap(mesh, MapLight)) << foam;
    EXPECT_FALSE(HasMap(mesh, MapDiffuseAlpha)) << foam;
  }

  // Sun rays, reflection-only objects, shadow boxes.
  const std::vector<GeomObject*> rays = Geometry("bb_Ray\\d+");
  EXPECT_EQ(rays.size(), 95u);
  for (GeomObject* ray : rays) {
    EXPECT_EQ(ray->GetMeshCount(), 1u) << ray->GetName();
    EXPECT_TRUE(HasMap(ray->GetMesh(0), MapDiffuseAlpha)) << ray->GetName();
  }
  // The three reflect names in the meshed list are already known to exist, so this count rules out
  // any further ones.
  EXPECT_EQ(Geometry(".*_reflect").size(), 3u);
  const std::vector<GeomObject*> boxes = Geometry("Shadow_[bB]ox\\d+");
  EXPECT_EQ(boxes.size(), 16u);
  for (GeomObject* box : boxes) {
    ASSERT_EQ(box->GetMeshCount(), 1u) << box->GetName();
    EXPECT_EQ(box->GetMesh(0)->GetFVF(), DWORD(D3DFVF_XYZ | D3DFVF_NORMAL)) << box->GetName();
  }

  // The plant patterns and every line of the three list files name geometry; the swaying leaves
  // carry two texture sets.
  const std::vector<std::string> plants = {
      "Arbutus_unedo_leaves01", "Bush01", "Pine_needles04", "Acer_palmatum_leaves01", "Bamboo_leaves01",
      "Bixa_orellana01", "Pine_needles01", "Cupressus02", "Cupressus01", "Cupressus03", "Calluna_vulgaris01",
      "Buxus_sempervirens01", "Fern02", "Fern01", "Pinea01_needle03", "Pinea01_needle02"};
  for (const std::string& pattern : plants) {
    const std::vector<GeomObject*> found = Geometry(pattern);
    EXPECT_FALSE(found.empty()) << pattern;
    for (GeomObject* object : found) EXPECT_GE(object->GetMeshCount(), 1u) << object->GetName();
  }
  for (const char* list : {"Leaves.txt", "UnderwaterObjects.txt", "AbovewaterObjects.txt"}) {
    const std::vector<std::string> lines = LoadStringsFile(list);
    EXPECT_FALSE(lines.empty()) << list;
    for (const std::string& line : lines) {
      // Blank lines and lines starting with a bracket name no geometry. Every other line is taken
      // as a regular expression, so special characters in the list files have their pattern
      // meaning.
      if (line.empty() || line[0] == '[') continue;
      const std::vector<GeomObject*> found = Geometry(line);
      EXPECT_FALSE(found.empty()) << list << ": " << line;
      for (GeomObject* object : found) {
        EXPECT_GE(object->GetMeshCount(), 1u) << object->GetName();
        // Only the leaves list goes on to the vertex layout check; for the other two lists having
        // a mesh is enough.
        if (std::string(list) != "Leaves.txt") continue;
        // 0x212 is D3DFVF_XYZ (0x002), D3DFVF_NORMAL (0x010) and D3DFVF_TEX2 (0x200).
        for (unsigned m = 0; m < object->GetMeshCount(); ++m)
          EXPECT_EQ(object->GetMesh(m)->GetFVF(), DWORD(0x212)) << object->GetName();
      }
    }
  }

  // The cameras: 22 of 101 keys in the groups 1 to 9 of 2, 4, 2, 4, 2, 2, 2, 2, 2, shown 20 to 80
  // seconds; group 1 runs a 200-second animation. The world is z-up: every camera's up row points up.
  std::map<int, std::vector<std::string>> groups;
  // "Camera01_30c200_01" splits into group 01, 30 seconds shown, the optional part c200 with its
  // 200, and a free tail "_01".
  const std::regex cameraName("Camera(\\d+)_(\\d+)(c(\\d+))?.*");
  int cameras = 0;
  for (const auto& entry : scene->GetObjects()) {
    if (entry.second->GetType() != Object::kCamera) continue;
    ++cameras;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(entry.first, m, cameraName)) << entry.first;
    groups[std::stoi(m[1])].push_back(entry.first);
    EXPECT_GE(std::stoi(m[2]), 20) << entry.first;
    EXPECT_LE(std::stoi(m[2]), 80) << entry.first;
    // Works both ways: a group 1 camera must have the c part, and a camera of another group must
    // not.
    EXPECT_EQ(m[3].matched, std::stoi(m[1]) == 1) << entry.first;
    const auto& keys = entry.second->GetKeyMatrices();
    ASSERT_EQ(keys.size(), 101u) << entry.first;
    // Row 2 of the key matrix is the camera's up axis and column 3 its z component. For a unit
    // axis, more than 0.5 means within 60 degrees of vertical.
    for (const D3DXMATRIX& key : keys) EXPECT_GT(key._23, 0.5f) << entry.first;
  }
  EXPECT_EQ(cameras, 22);
  const std::vector<size_t> sizes = {2, 4, 2, 4, 2, 2, 2, 2, 2};
  // Compared before the loop, since operator[] below would add an empty entry for a missing group
  // and change the size. The sizes add up to the 22 cameras counted above.
  ASSERT_EQ(groups.size(), sizes.size());
  for (size_t g = 0; g < sizes.size(); ++g) EXPECT_EQ(groups[int(g) + 1].size(), sizes[g]) << "group " << g + 1;
  EXPECT_EQ(groups[1], (std::vector<std::string>{"Camera01_30c200_01", "Camera01_30c200_02"}));

  ASSERT_EQ(scene->GetLights().size(), 1u);

  // Every material, the shadow boxes' default ones included, finds an effect.
  ASSERT_GT(scene->GetMaterialCount(), 0u);
  for (unsigned i = 0; i < scene->GetMaterialCount(); ++i) {
    Material* material = scene->GetMaterialByIndex(i);
    // The technique is asked for only after Update, on each material in turn.
    material->Update();
    EXPECT_NE(material->GetTechnique(), nullptr) << material->GetName();
  }
}

// Drawn through each camera group's first camera, the garden covers the lower half of the picture:
// the ground, the water and what stands on them face the cameras (most materials are one-sided).
TEST_F(GardenContentTest, EachCameraGroupSeesTheGardenDrawn) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  Material::DisableBumpMaps();
  Load("vellingarden.SSS");
  IDirect3DSurface9* target = LockableTarget(64, 32);  // inside the device's depth surface
  ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);
  // Magenta stands for "nothing drawn here" when the pixels are counted.
  const D3DCOLOR clear = 0xFFFF00FF;
  for (int group = 1; group <= 9; ++group) {
    Camera* camera = nullptr;
    // Takes the first camera whose name starts with, say, "Camera01_"; rfind with position 0 tests
    // only the start of the name. The closing underscore keeps a longer group number from
    // matching.
    for (const auto& entry : scene->GetObjects())
      if (!camera && entry.second->GetType() == Object::kCamera &&
          entry.first.rfind((group < 10 ? "Camera0" : "Camera") + std::to_string(group) + "_", 0) == 0)
        camera = static_cast<Camera*>(entry.second);
    ASSERT_NE(camera, nullptr) << group;
    SCOPED_TRACE(camera->GetName());
    // Matches the 64 x 32 target.
    camera->SetAspectRatio(2.0f);
    camera->SetNearPlane(11.0f);
    camera->SetFarPlane(817000.0f);
    scene->SetCamera(camera);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clear, 1.f, 0);
    device->BeginScene();
    scene->Render();
    device->EndScene();
    D3DLOCKED_RECT locked;
    ASSERT_EQ(target->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    int covered = 0;
    // Rows 16 to 31 are the lower half, as row 0 is the top. Pitch counts bytes, so the row is
    // found on a BYTE pointer before the cast to pixels. The masks leave alpha out of the
    // comparison.
    for (UINT y = 16; y < 32; ++y)
      for (UINT x = 0; x < 64; ++x)
        covered += (reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x] &
                    0xFFFFFF) != (clear & 0xFFFFFF);
    target->UnlockRect();
    // Integer arithmetic gives 972 of 1024 pixels, so up to 52 may keep the clear colour.
    EXPECT_GE(covered, 64 * 16 * 95 / 100);
  }
  target->Release();
}

// Loads three archives one after another into the same member, so each set of checks must finish
// with its objects before the next Load.
TEST_F(GardenContentTest, SkyBoxesAndFish) {
  const struct {
    const char* archive;
    UINT width, height;
  } skies[] = {{"Skybox2048.sss", 2048, 512}, {"Skybox1024.sss", 1024, 256}};
  for (const auto& sky : skies) {
    SCOPED_TRACE(sky.archive);
    Load(sky.archive);
    GeomObject* box = One("Skybox01");
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->GetMeshCount(), 1u);
    EXPECT_EQ(box->GetMesh(0)->GetFVF(), DWORD(0x112));
    ASSERT_TRUE(HasMap(box->GetMesh(0), MapDiffuse));
    auto* texture = static_cast<IDirect3DTexture9*>(
        box->GetMesh(0)->GetMaterial()->GetMaterialEffect().GetDiffuseMap().GetTexture());
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC desc;
    texture->GetLevelDesc(0, &desc);
    EXPECT_EQ(desc.Width, sky.width);
    EXPECT_EQ(desc.Height, sky.height);
  }

  // Six fish swimming along +y with their backs up: 21 frames about 100 ms apart whose positions
  // differ (the swimming morph).
  Load("Fish01.sss");
  const std::vector<GeomObject*> fish = Geometry("Fish.*");
  ASSERT_EQ(fish.size(), 6u);
  for (GeomObject* f : fish) {
    SCOPED_TRACE(f->GetName());
    ASSERT_EQ(f->GetMeshFrameCount(), 21u);
    // Starts at 1 because each frame is compared with the one before: 21 frames give 20 gaps.
    for (unsigned k = 1; k < 21; ++k)
      EXPECT_NEAR(f->GetMeshFrame(k)->time - f->GetMeshFrame(k - 1)->time, 0.1f, 0.02f);
    EXPECT_TRUE(HasMap(f->GetMesh(0), MapDiffuse));
    const SoftwareMesh* first = f->GetMeshFrame(0)->meshes[0];
    // Frame 10 lies halfway through the 21, and is compared with frame 0 vertex by vertex; the
    // equal counts asserted next keep the shared index in range for both.
    const SoftwareMesh* middle = f->GetMeshFrame(10)->meshes[0];
    ASSERT_EQ(first->GetVertexCount(), middle->GetVertexCount());
    // The bounds start inside out, so the first vertex replaces both.
    D3DXVECTOR3 low(1e9f, 1e9f, 1e9f), high(-1e9f, -1e9f, -1e9f);
    float moved = 0.0f;
    for (unsigned i = 0; i < first->GetVertexCount(); ++i) {
      const D3DXVECTOR3& p = first->GetVertices()[i].position;
      D3DXVec3Minimize(&low, &low, &p);
      D3DXVec3Maximize(&high, &high, &p);
      const D3DXVECTOR3 step = p - middle->GetVertices()[i].position;
      moved = std::max(moved, D3DXVec3Length(&step));
    }
    const D3DXVECTOR3 size = high - low;
    EXPECT_GT(size.y, 2.0f * size.x);
    EXPECT_GT(size.y, 2.0f * size.z);
    // Measured by the vertex that moves furthest, relative to the fish's length: a fish 50 long
    // needs one vertex displaced by more than 1.
    EXPECT_GT(moved, 0.02f * size.y);
  }
}

TEST_F(GardenContentTest, EnvironmentIsASkyCubeAndBumpANormalMapOfNineLevels) {
  // The cube holds the sky the water reflects: blue overhead (+z, the garden's up), no blue below.
  IDirect3DCubeTexture9* environment = LoadEnvironmentTexture();
  ASSERT_NE(environment, nullptr);
  EXPECT_EQ(environment->GetType(), D3DRTYPE_CUBETEXTURE);
  // Reads the middle texel of a face's top level. The face is copied to a system memory surface,
  // which can be locked, and converted to A8R8G8B8 on the way so that the texel can be read as a
  // D3DCOLOR whatever the cube's own format.
  auto Centre = [&](D3DCUBEMAP_FACES face) {
    IDirect3DSurface9* surface = nullptr;
    environment->GetCubeMapSurface(face, 0, &surface);
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    IDirect3DSurface9* plain = nullptr;
    device->CreateOffscreenPlainSurface(desc.Width, desc.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr);
    D3DXLoadSurfaceFromSurface(plain, nullptr, nullptr, surface, nullptr, nullptr, D3DX_FILTER_NONE, 0);
    D3DLOCKED_RECT locked;
    plain->LockRect(&locked, nullptr, D3DLOCK_READONLY);
    const D3DCOLOR c = reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) +
                                                         desc.Height / 2 * locked.Pitch)[desc.Width / 2];
    plain->UnlockRect();
    plain->Release();
    surface->Release();
    return c;
  };
  const D3DCOLOR up = Centre(D3DCUBEMAP_FACE_POSITIVE_Z), down = Centre(D3DCUBEMAP_FACE_NEGATIVE_Z);
  // Shift 0 is blue and shift 16 red. With red at 60 overhead, blue must be at least 101; below,
  // blue may exceed red by no more than 10.
  EXPECT_GT(Channel(up, 0), Channel(up, 16) + 40) << Rgb(up);
  EXPECT_LE(Channel(down, 0), Channel(down, 16) + 10) << Rgb(down);
  CDeviceStateManager::ReleaseLoadedTexture(&environment);

  IDirect3DTexture9* bump = LoadBumpTexture();
  ASSERT_NE(bump, nullptr);
  D3DSURFACE_DESC desc;
  bump->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 256u);
  EXPECT_EQ(desc.Height, 256u);
  // The full chain from 256 down to 1: 256, 128, 64, 32, 16, 8, 4, 2, 1.
  EXPECT_EQ(bump->GetLevelCount(), 9u);
  // Read as RGB x 2 - 1 every texel is a unit normal out of the surface, and the waves tilt them.
  D3DLOCKED_RECT locked;
  ASSERT_EQ(bump->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), S_OK);
  ASSERT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  float tilted = 0.0f;
  // Every fifth texel from 0 to 255 gives 52 per axis, 2704 in all, edges included.
  for (UINT y = 0; y < 256; y += 5)
    for (UINT x = 0; x < 256; x += 5) {
      const D3DCOLOR c = reinterpret_cast<const D3DCOLOR*>(static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch)[x];
      // Maps 0 to -1 and 255 to 1. The flat texel 0x8080FF becomes about (0.004, 0.004, 1), since
      // 128 is just off the middle; the length tolerance absorbs such rounding.
      const D3DXVECTOR3 n(float(c >> 16 & 0xFF) / 127.5f - 1, float(c >> 8 & 0xFF) / 127.5f - 1, float(c & 0xFF) / 127.5f - 1);
      EXPECT_NEAR(D3DXVec3Length(&n), 1.0f, 0.03f);
      EXPECT_GT(n.z, 0.3f);
      tilted = std::max(tilted, 1.0f - n.z);
    }
  bump->UnlockRect(0);
  // Keeps out a flat map: at least one sampled normal must have z below 0.98, a tilt of more than
  // about 11 degrees.
  EXPECT_GT(tilted, 0.02f);
  CDeviceStateManager::ReleaseLoadedTexture(&bump);
}

}  // namespace
