// The garden's features over one scene from a builder archive, drawn, carried through a device loss
// and reset, then destroyed one by one: nothing any of them bound or pointed at is reached after it
// went, by tuning edits, by a run of every handler, or by another scene's frame without a camera.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "LeavesManager.h"
#include "ShallowWater.h"
#include "grass_fixture.h"
#include "pond_fixture.h"

namespace {

// Builds a small scene archive in code, loads it through the scene's own loader and sets leaves,
// grass and two waters of different modes on the loaded objects, all sharing one tuning tree. A
// frame helper draws the whole set and returns the number of recorded draws, so the same check
// serves before and after the device reset. The features hold on to the scene and go before it,
// while the tree outlives them both. That lets the last part walk the tree's names and fire the
// handlers with their owners gone.
class FeatureLifetimeTest : public GrassFixture {
 protected:
  // An archive object of one mesh at (x, y, z).
  static void AddArchiveObject(ScenePack::Scene* archive, const std::string& name, const ScenePack::Mesh& mesh,
                               const D3DXVECTOR3& at) {
    // The triangle is a placeholder: it brings the object's first mesh frame with one mesh in it,
    // and that mesh is overwritten with the given one below. The material name is taken from the
    // given mesh so that both agree.
    ScenePack::GeomObject* object = scenepack::AddTriangleObject(archive, name, mesh.materialname());
    scenepack::SetObject(object->mutable_object(), name, "", {{0, scenepack::Translation(at.x, at.y, at.z)}});
    // Without a start and an end time the object has no animation range, only the single matrix at
    // time 0.
    object->mutable_object()->clear_animtimestart();
    object->mutable_object()->clear_animtimeend();
    *object->mutable_meshframe(0)->mutable_mesh(0) = mesh;
  }
  // The leaf quad of the leaves' vertex layout.
  static ScenePack::Mesh LeafMesh() {
    // Each vertex is ten floats: position, normal along -y, and two texture coordinate pairs. This
    // has to match the vertex format passed to SetMesh, which takes the data as raw bytes.
    const std::vector<LeafVertex> vertices = {{-1, 0, -1, 0, -1, 0, 0, 1, 0, 1},
                                              {1, 0, -1, 0, -1, 0, 1, 1, 1, 1},
                                              {-1, 0, 1, 0, -1, 0, 0, 0, 0, 0},
                                              {1, 0, 1, 0, -1, 0, 1, 0, 1, 0}};
    ScenePack::Mesh message;
    // The indices make two triangles with the same winding, 0-1-2 and 2-1-3, sharing the edge from
    // 1 to 2.
    scenepack::SetMesh(&message, "Leaf", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2, int32_t(vertices.size()),
                       vertices.data(), vertices.size() * sizeof(LeafVertex), {0, 1, 2, 2, 1, 3});
    return message;
  }
  // Every value name of the tree.
  static void CollectNames(const TuningControl::CBranch& branch, const std::string& prefix,
                           std::vector<std::string>* pNames) {
    // The prefix already ends with a dot, or is empty at the root. A leaf Grass_Sample01 below the
    // branches Grass, Generation and Grass_Surface01 comes out as
    // Grass.Generation.Grass_Surface01.Grass_Sample01, the form GetValue takes.
    for (const auto& leaf : branch.m_Leaves) pNames->push_back(prefix + leaf.first);
    for (const auto& child : branch.m_Branches) CollectNames(*child.second, prefix + child.first + ".", pNames);
  }
};

TEST_F(FeatureLifetimeTest, EveryFeatureGoesWithWhatItBoundThroughAResetAndAnotherScene) {
  // Effects whose passes read tuned values and the water's diffuse texture; the pond's effect.
  const std::string tuned = "<VertexShaderConstant Register=\"4\" Type=\"Float4\" Value=\"Variable:Tint\" "
                            "Params=\"Shine\"/>" + PositionShader();
  WriteEffect("SHINE.XML", Document("BasicShine", {}, TechniqueText("T", {tuned})));
  WriteEffect("DIFFUSE.XML", Document("BasicDiffuse", {"Diffuse"},
                                      TechniqueText("T", {"<Stage><Texture Value=\"Variable:Diffuse\"/></Stage>" + tuned})));
  WriteEffect("every.fx", EveryParameterEffect());
  // Names the archive's Bush01 object, which gives the one leaf entry asserted after the manager
  // is built.
  WriteEffect("list.txt", "[Tree]\nBush01\n");
  WriteHeightMap("Grass_Surface01_01.jpg", 0xFFFFFFFF);

  ScenePack::Scene archive;
  // The order matters: Pool is the fifth name, so it is material 4 when the diffuse map is added
  // below.
  for (const char* name : {"Leaf", "Ground", "Blade", "Bump_Stone_1", "Pool"}) scenepack::AddMaterial(&archive, name);
  scenepack::AddDdsImage(&archive, device, "water.dds", 4, 4, D3DFMT_A8R8G8B8, 0xFF2040C0, m_strRoot);
  scenepack::AddTextureMap(archive.mutable_material(4), "Diffuse", "water.dds", 0);
  AddArchiveObject(&archive, "Bush01", LeafMesh(), D3DXVECTOR3(0, 10, 0));
  AddArchiveObject(&archive, "Grass_Surface01", Grid(10, 10, "Ground"), D3DXVECTOR3(-5, 10, -1));
  AddArchiveObject(&archive, "Grass_Sample01", Grid(1, 1, "Blade"), D3DXVECTOR3(500, 500, 0));
  AddArchiveObject(&archive, "Rock", Grid(1, 1, "Bump_Stone_1"), D3DXVECTOR3(0, 12, 0));
  AddArchiveObject(&archive, "Water01", Grid(2, 2, "Pool"), D3DXVECTOR3(-1, 8, -1));
  AddArchiveObject(&archive, "Water02", Grid(2, 2, "Pool"), D3DXVECTOR3(1, 8, -1));
  ScenePack::Light* lamp = scenepack::AddLight(&archive, "Lamp", ScenePack::Light::POINT,
                                               scenepack::Translation(0, 5, 5));
  lamp->set_range(40.0f);
  scenepack::SetColor(lamp->mutable_diffuse(), 1, 1, 1, 1);
  ASSERT_TRUE(scenepack::WriteArchive(archive, effectFolder + "/garden.scn"));
  scene->Load("garden.scn", nullptr);
  GeomObject* water = scene->GetGeomObject("Water01");
  GeomObject* simpleWater = scene->GetGeomObject("Water02");
  ASSERT_NE(water, nullptr);
  ASSERT_NE(simpleWater, nullptr);
  ASSERT_NE(scene->GetLight("Lamp"), nullptr);
  scene->BindTuning(&tuning, "Scene.");

  auto leaves = std::make_unique<LeavesManager>(scene.get(), &tuning, "Leaves", "list.txt");
  ASSERT_EQ(leaves->GetLeavesCount(), 1u);
  // The value joins the surface's name with the blade sample's and has to be in the tree before
  // the controller is built.
  tuning.GetValueWithDefault("Grass.Generation.Grass_Surface01.Grass_Sample01", 1);
  auto grass = std::make_unique<GrassController>(scene.get(), &caps, &tuning, "Grass", 0, "Ambient.Grass");
  ASSERT_EQ(grass->GetGrassSurfaceCount(), 1u);
  auto shaderWater = std::make_unique<ShallowWater>();
  shaderWater->SetMode(ShallowWater::kModeHighQuality);
  shaderWater->SetRefractionEnabled(false);
  shaderWater->SetWaterObjects(water, water);
  shaderWater->SetEffectFileName("every.fx");
  ASSERT_EQ(shaderWater->Init(&tuning), 0);
  // Checked again after Init, since in another mode the frames below would not exercise the high
  // quality path.
  ASSERT_EQ(shaderWater->GetMode(), ShallowWater::kModeHighQuality);
  auto simple = std::make_unique<ShallowWater>();
  simple->SetMode(ShallowWater::kModeSimple);
  simple->SetWaterObjects(nullptr, simpleWater);
  ASSERT_EQ(simple->Init(&tuning), 0);
  ASSERT_NE(simple->GetTextureMixer(), nullptr);

  // Captures the features by reference, so it must not be called once any of them is reset.
  const auto frame = [&] {
    platform_testing::Journal journal(device);
    journal.Clear();
    device->BeginScene();
    scene->Render();
    shaderWater->RenderWaterTextures(camera);
    simple->RenderTextureMixer();
    shaderWater->Render();
    leaves->RenderAll();
    grass->Render();
    device->EndScene();
    return journal.Draws().size();
  };
  // The second frame starts from whatever device state the first one left behind.
  for (int i = 0; i < 2; ++i) EXPECT_GT(frame(), 0u);
  ASSERT_TRUE(LoseAndReset());
  EXPECT_GT(frame(), 0u);

  // Each in turn, then the scene with its lights, materials and camera.
  simple.reset();
  shaderWater.reset();
  grass.reset();
  leaves.reset();
  // The scene goes last because the features were built with pointers to it or to its objects.
  scene.reset();

  std::vector<std::string> names;
  CollectNames(tuning.GetRoot(), "", &names);
  // Keeps the loop below from passing on a nearly empty tree.
  ASSERT_GT(names.size(), 50u);
  for (const std::string& name : names) {
    *tuning.GetValue(name) += 0.5f;
    // A handler still bound to a destroyed feature, light or material would run here.
    tuning.CallChangeHandlers(name);
  }
  tuning.CallAllChangeHandlers();

  // Another scene without a camera draws its billboard by none.
  Scene other(device);
  GeomObject* sprite = new GeomObject("bb_Sprite");
  Mesh* mesh = new Mesh(Grid(1, 1), &other, sprite, 0, false);
  mesh->SetMaterial(nullptr);
  // With culling off, the single draw expected at the end does not depend on a view frustum.
  mesh->SetFrustumCulling(false);
  sprite->AddMesh(mesh);
  other.AddObject(sprite);
  platform_testing::Journal journal(device);
  journal.Clear();
  device->BeginScene();
  other.Render();
  device->EndScene();
  EXPECT_EQ(journal.Draws().size(), 1u);
}

}  // namespace
