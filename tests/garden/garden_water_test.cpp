// The garden's water and waterfall: the water's set-up from the scene and the list files, the
// waterfall's materials and targets, its passes each frame, the rebinding after a device reset and
// the waterfall effects' reload.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "DXUtil.h"
#include "FarObject.h"
#include "ResourceManager.h"
#include "Scene/mesh_fixture.h"
#include "EffectManager.h"
#include "GardenWater.h"
#include "GardenWaterfall.h"
#include "TuningControl.h"
#include "support/renderer.h"

namespace garden_water_test {

using platform_testing::DrawRecord;
using platform_testing::Journal;

// A pass of position-only geometry placed straight in clip space, with the given constants and
// pixel code (assembly), after the stages.
std::string ClipSpacePass(const std::string& constants, const std::string& pixelCode, const std::string& stages = "") {
  // The fixed vertex code copies the position to the output, with w filled in as 1, so a vertex at
  // (0.5, 0.5) lands at clip position (0.5, 0.5) whatever camera or world matrix is set. The pixel
  // checks at fixed coordinates rest on this. The stages come first in the pass, and the constants
  // stand between the two shaders.
  return stages + "<VertexShader><Declaration><Stream><Register Number=\"0\" Type=\"Float3\" Semantics=\"Position\"/>"
         "</Stream></Declaration><Code><![CDATA[vs.1.1\ndcl_position v0\nmov oPos, v0\n]]></Code></VertexShader>" +
         constants + "<PixelShader><Code><![CDATA[" + pixelCode + "]]></Code></PixelShader>";
}

// The params text goes inside the element, straight after the closing quote of the value, so it
// has to begin with a space, as in " ParamY=\"FoamSpeed\"". The value is either literal numbers in
// brackets or "Variable:" and a name, which the tests later look up in the technique.
std::string Constant(const char* kind, int reg, const std::string& value, const std::string& params = "") {
  return std::string("<") + kind + " Register=\"" + std::to_string(reg) + "\" Type=\"Float4\" Value=\"" + value +
         "\"" + params + "/>";
}

// Base of the water and waterfall tests. It owns a main scene, a sky-box scene, the tuning and the
// two features, none of them initialised yet: each test calls Init itself after it has filled the
// scene and set the quality or tuning values.
class GardenWaterTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    NewGarden();
  }
  void TearDown() override {
    // The garden goes before the held textures, since its materials and features were given
    // pointers to them. The base fixture is torn down last because the device the scenes were made
    // with comes from there.
    ReleaseGarden();
    for (IUnknown* texture : held) texture->Release();
    held.clear();
    MeshFixture::TearDown();
  }
  // The features go before the scenes they point into, the tuning last.
  void ReleaseGarden() {
    gardenFall.reset();
    gardenWater.reset();
    skybox.reset();
    main.reset();
    tuning.reset();
  }
  // The water and the waterfall over a fresh main scene and sky-box scene, with fresh tuning values.
  void NewGarden() {
    // The old set is released as a whole first. Assigning the new objects one by one would destroy
    // the old tuning and scenes while the old water and waterfall still point into them. Held
    // textures are not touched here, so they pile up over repeated calls until TearDown.
    ReleaseGarden();
    tuning = std::make_unique<TuningControl>();
    main = std::make_unique<Scene>(device);
    skybox = std::make_unique<Scene>(device);
    gardenWater = std::make_unique<CGardenWater>();
    gardenFall = std::make_unique<CGardenWaterfall>();
  }
  // Takes over the caller's reference and hands back the same pointer, so a texture can be created
  // and used in one expression. The one Release comes in TearDown, so a test must not release the
  // texture as well.
  IDirect3DTexture9* Held(IDirect3DTexture9* texture) {
    held.push_back(texture);
    return texture;
  }

  Scene& Main() { return *main; }
  // A geometry object of the scene with one 1 x 1 grid mesh per material, at the position.
  GeomObject* AddObject(Scene& scene, const std::string& name, const std::vector<Material*>& meshMaterials,
                        const D3DXVECTOR3& at = D3DXVECTOR3(0, 0, 0), GeomObject* object = nullptr) {
    // A caller may pass an object of a derived class, such as the tracked water. The name argument
    // is then not used, so the object has to carry its name already.
    if (!object) object = new GeomObject(name);
    for (unsigned i = 0; i < meshMaterials.size(); ++i) {
      Mesh* mesh = new Mesh(Grid(1, 1), &scene, object, i, false);
      object->AddMesh(mesh);
      // With culling off, the meshes are drawn wherever the test's camera looks, which keeps the
      // number of recorded draws independent of the view.
      mesh->SetFrustumCulling(false);
      // A null entry still makes a mesh, but one with no material set. The objects from the list
      // files use this, as they are checked for their presence in lists and queues and not for how
      // they are drawn.
      if (meshMaterials[i]) mesh->SetMaterial(meshMaterials[i]);
    }
    D3DXMatrixTranslation(&object->m_mWorld, at.x, at.y, at.z);
    scene.AddObject(object);  // with its meshes, so that their parts are queued
    return object;
  }
  // A material that the main scene owns, with the maps present.
  Material* SceneMaterial(const std::string& name, std::initializer_list<MapId> present = {}) {
    // The map flags are set without any texture behind them. They are what an effect is chosen by,
    // so a test can steer the choice of technique and leave the textures to the set-up it checks.
    Material* material = new Material();
    material->SetName(name);
    for (MapId id : present) material->SetMapPresent(id, true);
    Main().SetMaterial(name, material);
    return material;
  }
  // The main scene's current camera at the eye, looking at the point.
  Camera* LookFrom(const D3DXVECTOR3& eye, const D3DXVECTOR3& at) {
    // The camera is made on the first call for a scene and moved on later ones, so a loop over
    // several views keeps one camera. After NewGarden the main scene is empty and the next call
    // makes another.
    Camera* camera = Main().GetCamera("Eye");
    if (!camera) {
      camera = new Camera("Eye");
      Main().AddObject(camera);
      Main().SetCamera(camera);
    }
    camera->SetPosition(eye);
    camera->SetTargetPoint(at);
    // With an identity matrix as the root, the eye and the point count as world coordinates. The
    // expected distances are worked out on that basis.
    D3DXMATRIX root;
    D3DXMatrixIdentity(&root);
    camera->UpdateWorldMatrix(&root);
    camera->Apply();  // as the frame does before the waterfall's update
    return camera;
  }
  void WriteFile(const std::string& name, const std::string& bytes) {
    std::ofstream(effectFolder + "/" + name, std::ios::binary) << bytes;
  }
  // Searches the whole log text and not just what the last step added. A check that a line is
  // absent therefore also covers everything logged before it in the same text.
  static bool Logged(const std::string& text) { return GetMainLog()->GetText().find(text) != std::string::npos; }

  // Members are destroyed in reverse order of declaration, which gives the same order as
  // ReleaseGarden: the features, then the scenes, then the tuning. Keep the declarations in this
  // order.
  std::unique_ptr<TuningControl> tuning;
  std::unique_ptr<Scene> main, skybox;
  std::unique_ptr<CGardenWater> gardenWater;
  std::unique_ptr<CGardenWaterfall> gardenFall;
  // One reference per entry, released in TearDown. The element type is IUnknown so that cube
  // textures can be kept beside flat ones.
  std::vector<IUnknown*> held;
};

// The water.

// A geometry object that says when it is freed.
class TrackedObject : public GeomObject {
 public:
  TrackedObject(const std::string& name, bool* pFreed) : GeomObject(name), m_pFreed(pFreed) {}
  ~TrackedObject() override { *m_pFreed = true; }

 private:
  // Not owned. The flag has to outlive the object because the destructor writes to it; it is a
  // member of the fixture, and the scene is released in TearDown while the fixture still exists.
  bool* m_pFreed;
};

class GardenWaterSetupTest : public GardenWaterTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it provides the folder and the device. The two picture
    // files must then be on disk before LoadEnvironmentTexture reads the cube.
    GardenWaterTest::SetUp();
    WriteFile("Bump.dds", PictureBytes(D3DXIFF_DDS, 4, 4, 0xFF8080FF));
    WriteFile("Environment.dds", CubeBytes(1, {0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0xFF00FFFF, 0xFFFF00FF, 0xFFFFFF00}));
    // Loading the environment here, before a test takes its reading of the loaded texture memory,
    // keeps the cube out of the difference. What Init adds after that can be compared with the
    // bump texture alone.
    gardenWater->LoadEnvironmentTexture();
    ASSERT_NE(gardenWater->GetEnvironmentTexture(), nullptr);
    Material* waterMaterial = SceneMaterial("WaterSurface", {MapDiffuse});
    waterMaterial->GetDiffuseMap().AddTexture(Held(FilledTexture(2, 2, {0xFF204060, 0xFF204060, 0xFF204060, 0xFF204060})));
    // The water lies at z = 2, so its plane z - 2 = 0 has d = -2, the value the test at quality
    // zero expects. The tracked object reports its own destruction, which shows who frees the
    // water once it has left the scene's names.
    waterObject = AddObject(Main(), "Water01", {waterMaterial}, D3DXVECTOR3(0, 0, 2), new TrackedObject("Water01", &waterFreed));
    // Names of the two list files, in an order the scene's name order does not give.
    for (const char* name : {"River_bank02", "Landscape_bottom01", "River_bank01", "Bridge02", "Gazebo01", "Cylinder01_reflect"})
      AddObject(Main(), name, {nullptr});
    AddObject(*skybox, "Skybox01", {nullptr});
  }
  bool InMainQueue(GeomObject* object) {
    // Compares the address of the object's first part with each part in the queue. One part is
    // enough here, as AddObject was given a single material for each object and so made a single
    // mesh.
    RenderQueue& queue = Main().GetRenderQueue();
    for (unsigned i = 0; i < queue.GetCount(); ++i)
      if (queue.GetPart(i) == object->GetPart(0)) return true;
    return false;
  }

  // The scene owns the object. The pointer is no longer valid once the main scene is gone or a
  // test has deleted the object.
  GeomObject* waterObject = nullptr;
  bool waterFreed = false;
};

TEST_F(GardenWaterSetupTest, AtQualityZeroTheWaterStaysAnObjectOfTheSceneWithoutListsYetIsSetUp) {
  // The quality has to be set before Init, which chooses by it the mode, the lists and whether the
  // bump texture is loaded.
  gardenWater->SetQuality(0);
  const int loaded = manager->GetLoadedTextureMemory();
  gardenWater->Init(main.get(), skybox.get(), tuning.get());

  EXPECT_EQ(Main().GetGeomObject("Water01"), waterObject);
  EXPECT_TRUE(InMainQueue(waterObject));
  EXPECT_TRUE(waterObject->IsVisible());
  EXPECT_EQ(gardenWater->GetBumpTexture(), nullptr);
  EXPECT_EQ(manager->GetLoadedTextureMemory(), loaded);
  EXPECT_TRUE(gardenWater->Surface().GetRefractionEntries().empty());
  EXPECT_EQ(gardenWater->Surface().GetReflectionQueue().GetCount(), 0u);
  EXPECT_TRUE(gardenWater->Surface().m_SpecularOccluders.empty());
  // A missing occluder file leaves an error line at high quality. Its absence from the log shows
  // that at quality zero the file is not even asked for, which the empty list alone could not
  // tell.
  EXPECT_FALSE(Logged("SpecularOccluders.txt"));

  // Configured and initialised: the simple mode animates the water's own texture.
  EXPECT_EQ(gardenWater->Surface().GetMode(), ShallowWater::kModeSimple);
  EXPECT_EQ(gardenWater->Surface().m_pWaterObject, waterObject);
  EXPECT_EQ(gardenWater->Surface().m_pSimpleWaterObject, waterObject);
  EXPECT_EQ(gardenWater->Surface().m_pEnvironmentTexture, gardenWater->GetEnvironmentTexture());
  EXPECT_TRUE(gardenWater->Surface().m_bAddReflectedToPondDepth);
  EXPECT_NE(gardenWater->Surface().GetTextureMixer(), nullptr);
  EXPECT_FLOAT_EQ(gardenWater->Surface().GetWaterPlane().d, -2.0f);
}

TEST_F(GardenWaterSetupTest, AtHighQualityOnlyTheWaterDrawsItsObjectAndTheListsComeFromTheFiles) {
  gardenWater->SetQuality(2);
  const int loaded = manager->GetLoadedTextureMemory();
  gardenWater->Init(main.get(), skybox.get(), tuning.get());

  // Out of the scene's names and queue, still in its hierarchy.
  EXPECT_EQ(Main().GetGeomObject("Water01"), nullptr);
  EXPECT_FALSE(InMainQueue(waterObject));
  EXPECT_EQ(waterObject->GetParent(), Main().GetRoot());
  EXPECT_EQ(gardenWater->Surface().m_pWaterObject, waterObject);
  EXPECT_EQ(gardenWater->Surface().GetMode(), ShallowWater::kModeHighQuality);

  ASSERT_NE(gardenWater->GetBumpTexture(), nullptr);
  // The growth is exactly the size of the bump texture: the environment cube was loaded before the
  // reading, and the sky box and the lists bring in no texture of their own.
  EXPECT_EQ(manager->GetLoadedTextureMemory() - loaded, int(GetTextureMemorySize(gardenWater->GetBumpTexture())));
  EXPECT_EQ(gardenWater->Surface().m_pBumpTextures[0], gardenWater->GetBumpTexture());

  std::vector<std::string> refracted;
  for (const WaterPassEntry& entry : gardenWater->Surface().GetRefractionEntries()) refracted.push_back(entry.m_pObject->GetName());
  // River_bank02 was added to the scene before River_bank01 yet follows it here, since both come
  // from one pattern and are taken in name order. Landscape_bottom01 and Bridge02 keep their
  // places from the file.
  EXPECT_EQ(refracted, (std::vector<std::string>{"Landscape_bottom01", "River_bank01", "River_bank02", "Bridge02"}));
  // The reflection queue in file order, the sky box's far object after the objects.
  RenderQueue& queue = gardenWater->Surface().GetReflectionQueue();
  const char* reflected[] = {"Cylinder01_reflect", "Gazebo01", "River_bank02", "Bridge02", "River_bank01"};
  // Six parts are the five listed objects with one mesh each and the sky box's far object. The far
  // object is missing from the pond's depth objects, which is why that count below is five.
  ASSERT_EQ(queue.GetCount(), 6u);
  for (unsigned i = 0; i < 5; ++i) EXPECT_EQ(queue.GetPart(i), Main().GetGeomObject(reflected[i])->GetPart(0)) << i;
  EXPECT_NE(dynamic_cast<FarObject*>(queue.GetPart(5)), nullptr);
  EXPECT_EQ(gardenWater->Surface().GetPond().GetReflectionDepthObjects().size(), 5u);
  EXPECT_TRUE(gardenWater->Surface().m_SpecularOccluders.empty());
  EXPECT_TRUE(Logged("Error: Failed to open strings file name \"SpecularOccluders.txt\".\n"));

  // The scene frees the water with itself.
  gardenWater->Surface().ReleaseResources();
  main.reset();
  EXPECT_TRUE(waterFreed);
}

TEST_F(GardenWaterSetupTest, WithoutWater01TheWaterIsLeftAloneAndLoadingGoesOn) {
  gardenWater->SetQuality(2);
  // RemoveObject hands the object back to the test, which then has to delete it. Deleting it
  // without removing it first would leave the scene with a dangling pointer.
  Main().RemoveObject(waterObject);
  delete waterObject;
  gardenWater->Init(main.get(), skybox.get(), tuning.get());
  EXPECT_TRUE(Logged("FAILED to find water object: Water01\n"));
  EXPECT_EQ(gardenWater->Surface().m_pWaterObject, nullptr);
  EXPECT_EQ(gardenWater->GetBumpTexture(), nullptr);
  EXPECT_TRUE(gardenWater->Surface().GetRefractionEntries().empty());
}

// The waterfall.

class WaterfallTest : public GardenWaterTest {
 protected:
  void SetUp() override {
    GardenWaterTest::SetUp();
    // Each component names a tuning key without its "Waterfall." prefix, so
    // "Waterfall.RefractDepthColor.g" ends up in the y component of DepthColor. The tests compare
    // that component with the tuning value.
    const std::string tuned = " ParamX=\"RefractDepthColor.r\" ParamY=\"RefractDepthColor.g\" ParamZ=\"RefractDepthColor.b\"";
    // The pixel code returns constant c0 as the colour, so the colour of a drawn pixel tells which
    // pass wrote it and with what constant.
    const std::string plain = "ps.1.1\nmov r0, c0\n";
    // The maps listed with the document have to match those the set-up marks as present on the
    // fall's material, or the technique "Fall" would not be chosen. The projection texture sits at
    // stage 0 and the environment alpha at stage 1, which the reset test reads back as textures 0
    // and 1.
    WriteEffect("WATERFALL.XML",
                Document("Waterfall", {"Projection", "EnvironmentAlpha", "Environment", "Bump"},
                         TechniqueText("Fall", {ClipSpacePass(Constant("VertexShaderConstant", 0, "Variable:DistanceParams") +
                                                                  Constant("VertexShaderConstant", 1, "Variable:DepthColor", tuned) +
                                                                  Constant("PixelShaderConstant", 0, "(0.0, 0.0, 1.0, 1.0)"),
                                                              plain,
                                                              "<Stage><Texture Value=\"Variable:Projection\"/></Stage>"
                                                              "<Stage><Texture Value=\"Variable:EnvironmentAlpha\"/></Stage>")})));
    // The depth pass writes DistanceParams.x into the red channel.
    WriteEffect("WATERFALLDEPTH.XML",
                Document("WaterfallDepth", {},
                         TechniqueText("Depth", {ClipSpacePass(Constant("VertexShaderConstant", 0, "Variable:DistanceParams") +
                                                                   Constant("PixelShaderConstant", 0, "Variable:DistanceParams"),
                                                               plain)})));
    WriteEffect("WATERFALLFOAM.XML",
                Document("WaterfallFoam", {"Diffuse", "Projection"},
                         TechniqueText("Foam", {ClipSpacePass(Constant("VertexShaderConstant", 0, "Variable:DistanceParams") +
                                                                  Constant("VertexShaderConstant", 1, "Variable:Speed", " ParamY=\"FoamSpeed\"") +
                                                                  Constant("PixelShaderConstant", 0, "(1.0, 1.0, 1.0, 1.0)"),
                                                              plain)})));
    // This document declares no DistanceParams, unlike the other three waterfall documents. The
    // second foam is there for the speed, which is tuned in both foams by the same key.
    WriteEffect("WATERFALLFOAM2.XML",
                Document("WaterfallFoam2", {"Diffuse"},
                         TechniqueText("Foam2", {ClipSpacePass(Constant("VertexShaderConstant", 1, "Variable:Speed", " ParamY=\"FoamSpeed\"") +
                                                                   Constant("PixelShaderConstant", 0, "(1.0, 1.0, 1.0, 1.0)"),
                                                               plain)})));
    // The walls come out pure green, so in the refraction target they can be told from the cleared
    // background.
    WriteEffect("STONE.XML", Document("Stone", {}, TechniqueText("Stone", {ClipSpacePass(
                                                                            Constant("PixelShaderConstant", 0, "(0.0, 1.0, 0.0, 1.0)"), plain)})));

    // The scene is built after the effect documents are written, so that the materials can find
    // them. BuildScene is separate because a test that starts a new garden calls it again without
    // writing the documents anew.
    BuildScene();
  }

  // The garden's scene: the fall, the two walls and a name that is no wall, the two foams; the bump
  // and cube textures are the garden's.
  void BuildScene() {
    stone = SceneMaterial("Stone");
    stone->SetEffectNamePattern("Stone");
    fall = SceneMaterial("Fall", {MapDiffuse});
    foam = SceneMaterial("Foam", {MapDiffuse});
    foam2 = SceneMaterial("Foam2", {MapDiffuse});
    // Positions reach 5 on the first mesh (0, 3, 4), more on the second: the radius is 5.5.
    waterfall = new GeomObject("Waterfall01");
    // The far corner (0, 3, 4) lies sqrt(9 + 16) = 5 from the origin, and 5.5 is 1.1 times that.
    // The second box reaches sqrt(243), about 15.6, so a radius that took it into account would be
    // far larger than the expected one.
    waterfall->AddMesh(new Mesh(BoxMesh(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 3, 4)), &Main(), waterfall, 0, false));
    waterfall->AddMesh(new Mesh(BoxMesh(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(9, 9, 9)), &Main(), waterfall, 1, false));
    for (unsigned i = 0; i < 2; ++i) {
      waterfall->GetMesh(i)->SetMaterial(fall);
      waterfall->GetMesh(i)->SetFrustumCulling(false);
    }
    // The fall stands at y = 20, so a camera on the y axis at -6 looking along +y sees it at a
    // depth of 26. The expected distance parameters start from this.
    D3DXMatrixTranslation(&waterfall->m_mWorld, 0, 20, 0);
    Main().AddObject(waterfall);
    // The whole name must match: "Stonewall011" is no wall.
    for (const char* name : {"Stone_wall02", "Stonewall011", "Stonewall01"}) AddObject(Main(), name, {stone});
    AddObject(Main(), "WaterfallFoam01", {foam});
    AddObject(Main(), "WaterfallFoam02", {foam2});
    bump = Held(FilledTexture(1, 1, {0xFF8080FF}));
    cube = nullptr;
    ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    // Added by hand because Held takes flat textures. The reference is released in TearDown like
    // the others.
    held.push_back(cube);
  }

  static IDirect3DSurface9* Level(IDirect3DTexture9* texture) {
    IDirect3DSurface9* surface = nullptr;
    if (texture) texture->GetSurfaceLevel(0, &surface);
    // GetSurfaceLevel adds a reference, which is given back at once. The returned pointer owns
    // nothing and is valid as long as the texture lives. A null texture gives a null surface, so a
    // missing target shows up as a failed comparison.
    if (surface) surface->Release();  // the texture keeps it
    return surface;
  }
  static std::vector<IDirect3DTexture9*> Shown(Map& map) { return map.GetTextures(); }
  // The waterfall over the fixture's scene with its bump and cube textures.
  void InitWaterfall() { gardenFall->Init(main.get(), tuning.get(), cube, bump); }
  // The frame's update under a journal.
  std::vector<DrawRecord> Update() {
    // The journal is cleared before the update, so the records returned are those of this one
    // frame and a test can count them exactly. LookFrom has to be called before, since the update
    // takes the main scene's current camera.
    Journal journal(device);
    journal.Clear();
    device->BeginScene();
    gardenFall->Update(Main().GetCamera());
    device->EndScene();
    return journal.Draws();
  }
  // The object's first mesh drawn with its material.
  DrawRecord Draw(GeomObject* object) {
    Journal journal(device);
    journal.Clear();
    device->BeginScene();
    object->RenderMesh(device, 0);
    device->EndScene();
    EXPECT_EQ(journal.Draws().size(), 1u);
    // Without a draw an empty record is returned instead of reading past the end of the list.
    // ExpectC0 then stops at its size check.
    return journal.Draws().empty() ? DrawRecord() : journal.Draws()[0];
  }
  // Vertex constant c0 of the draw.
  static void ExpectC0(const DrawRecord& draw, const D3DXVECTOR4& expected, const char* what) {
    // One constant register is four floats, so c0 needs at least four values. The ASSERT leaves
    // this helper but not the calling test, which goes on with its next check.
    ASSERT_GE(draw.vertexConstantsF.size(), 4u) << what;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(draw.VertexConstant(0)[i], expected[i], 1e-4f) << what << " [" << i << "]";
  }

  Material *stone = nullptr, *fall = nullptr, *foam = nullptr, *foam2 = nullptr;
  GeomObject* waterfall = nullptr;
  IDirect3DTexture9* bump = nullptr;
  IDirect3DCubeTexture9* cube = nullptr;
};

TEST_F(WaterfallTest, SetUpSelectsTheWaterfallEffectsAndBindsTheTargetsAndTextures) {
  *tuning->GetValue("Waterfall.RefractDepthColor.g") = 0.5f;
  *tuning->GetValue("Waterfall.FoamSpeed") = -0.25f;
  // Both tuning values are written before Init, which has to carry them into the techniques it
  // binds. No change handler is called for them up to that point.
  InitWaterfall();

  EXPECT_EQ(gardenFall->GetWaterfall(), waterfall);
  ASSERT_EQ(gardenFall->GetMaterial(), fall);
  ASSERT_EQ(gardenFall->GetFoamMaterial(), foam);
  ASSERT_NE(gardenFall->GetDepthMaterial(), nullptr);
  EXPECT_FLOAT_EQ(gardenFall->GetRadius(), 5.5f);
  ASSERT_EQ(gardenFall->GetRefracted().size(), 2u);
  // The walls were added as Stone_wall02, Stonewall011, Stonewall01, and in plain ASCII order
  // Stone_wall02 would also come first. The expected order follows neither, so the waterfall looks
  // for the walls in an order of its own.
  EXPECT_EQ(gardenFall->GetRefracted()[0]->GetName(), "Stonewall01");
  EXPECT_EQ(gardenFall->GetRefracted()[1]->GetName(), "Stone_wall02");

  // The maps the waterfall's effect is chosen by, and what they show.
  EXPECT_FALSE(fall->IsMapPresent(MapDiffuse));
  EXPECT_FALSE(fall->IsMapPresent(MapDiffuseAlpha));
  // The material started with the diffuse map alone. The set-up replaces it by these four, the
  // same four that the "Waterfall" document lists, and the technique "Fall" can be selected only
  // after that.
  for (MapId id : {MapProjection, MapEnvironmentAlpha, MapEnvironment, MapBump}) EXPECT_TRUE(fall->IsMapPresent(id)) << id;
  ASSERT_NE(fall->GetTechnique(), nullptr);
  EXPECT_EQ(fall->GetTechnique()->GetName(), "Fall");
  EXPECT_EQ(gardenFall->GetDepthMaterial()->GetTechnique()->GetName(), "Depth");
  EXPECT_EQ(foam->GetTechnique()->GetName(), "Foam");
  EXPECT_EQ(foam2->GetTechnique()->GetName(), "Foam2");
  IDirect3DTexture9* refraction = gardenFall->GetRefraction().GetTexture();
  IDirect3DTexture9* depth = gardenFall->GetDepth().GetTexture();
  EXPECT_EQ(Shown(fall->GetProjectionMap()), std::vector<IDirect3DTexture9*>{refraction});
  EXPECT_EQ(Shown(fall->GetEnvironmentAlphaMap()), std::vector<IDirect3DTexture9*>{depth});
  EXPECT_EQ(Shown(fall->GetBumpMap()), std::vector<IDirect3DTexture9*>{bump});
  EXPECT_EQ(fall->GetEnvironmentMap().GetCubeTexture(), cube);
  EXPECT_EQ(Shown(foam->GetProjectionMap()), std::vector<IDirect3DTexture9*>{depth});

  // Both targets 1024 x 1024: the back buffer's format, and 16-bit float red.
  D3DSURFACE_DESC back{}, desc{};
  IDirect3DSurface9* backBuffer = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer);
  backBuffer->GetDesc(&back);
  // GetBackBuffer adds a reference, so the surface is released as soon as its description is read.
  // A reference kept here would make a later device reset fail.
  backBuffer->Release();
  refraction->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 1024u);
  EXPECT_EQ(desc.Height, 1024u);
  EXPECT_EQ(desc.Format, back.Format);
  depth->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 1024u);
  EXPECT_EQ(desc.Format, D3DFMT_R16F);

  // The tuned variables below "Waterfall.", the foam's in both foams.
  EXPECT_EQ(fall->GetTechnique()->GetVariable("DepthColor")->m_vValue.y, 0.5f);
  // Exact comparison works because -0.25, 0.5 and 0.75 have exact binary values, so nothing is
  // rounded on the way from the tuning to the variable.
  EXPECT_EQ(foam->GetTechnique()->GetVariable("Speed")->m_vValue.y, -0.25f);
  EXPECT_EQ(foam2->GetTechnique()->GetVariable("Speed")->m_vValue.y, -0.25f);
  *tuning->GetValue("Waterfall.RefractDepthColor.g") = 0.75f;
  // Writing through the pointer from GetValue notifies nobody. The handler call is what carries
  // the new 0.75 into the technique's variable.
  tuning->CallChangeHandlers("Waterfall.RefractDepthColor.g");
  EXPECT_EQ(fall->GetTechnique()->GetVariable("DepthColor")->m_vValue.y, 0.75f);
}

TEST_F(WaterfallTest, MissingObjectsAreLoggedAndTheRestIsSetUp) {
  const struct {
    const char* missing;
    const char* line;
  } cases[] = {{"Waterfall01", "FAILED to find Waterfall01 object.\n"},
               {"WaterfallFoam01", "FAILED to find waterfall foam object: WaterfallFoam01.\n"},
               {"WaterfallFoam02", "FAILED to find WaterfallFoam02 object.\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    // Each case needs a new garden, because the one before has lost an object and has been set up
    // already. The scene is then complete except for the one object removed below.
    NewGarden();
    BuildScene();
    GeomObject* object = Main().GetGeomObject(c.missing);
    Main().RemoveObject(object);
    delete object;
    LookFrom(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
    InitWaterfall();
    gardenFall->Update(Main().GetCamera());
    EXPECT_TRUE(Logged(c.line));
    // The fall is the condition for the rest: without it there is no material, no foam material
    // and no target. Without the first foam just the foam material is missing, and without the
    // second both materials and the targets are there. Update is called in every case, so it also
    // has to cope with a waterfall that was not set up.
    const bool noFall = std::string(c.missing) == "Waterfall01";
    EXPECT_EQ(gardenFall->GetMaterial() != nullptr, !noFall);
    EXPECT_EQ(gardenFall->GetFoamMaterial() != nullptr, !noFall && std::string(c.missing) != "WaterfallFoam01");
    EXPECT_EQ(gardenFall->GetRefraction().IsValid(), !noFall);
  }
}

TEST_F(WaterfallTest, EachFrameDrawsTheWallsIntoBothTargetsWithTheDistanceParameters) {
  const struct {
    const char* name;
    D3DXVECTOR3 eye, at;
    float fadeFactor;  // 0: the key is absent
    // With depth z along the view and radius r = 5.5 the vector is (z - r, 1 / (2r), fade factor,
    // 0). Ahead: 26 - 5.5 = 20.5. Beside: 0 - 5.5 = -5.5. Near: 6 - 5.5 = 0.5. The second value is
    // 1 / 11 throughout, and the third is 250 as long as the tuning has no key for it.
    D3DXVECTOR4 expected;
  } cases[] = {
      // The fall 26 ahead: z - r = 20.5.
      {"ahead", {0, -6, 0}, {0, 0, 0}, 0, {20.5f, 1 / 11.0f, 250, 0}},
      // At the fall's depth, beside it: x = -r.
      {"beside", {-30, 20, 0}, {-30, 21, 0}, 0, {-5.5f, 1 / 11.0f, 250, 0}},
      // 6 ahead, the fade factor from the tuning: x = 0.5 reaches the depth target's red.
      {"near", {0, 14, 0}, {0, 20, 0}, 100, {0.5f, 1 / 11.0f, 100, 0}},
  };
  InitWaterfall();
  // The surfaces are fetched once for the whole loop, since no reset happens here and the targets
  // stay the same from frame to frame.
  IDirect3DSurface9* refraction = Level(gardenFall->GetRefraction().GetTexture());
  IDirect3DSurface9* depth = Level(gardenFall->GetDepth().GetTexture());
  const bool drawn = platform_testing::DeviceDraws(device);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No change handler is called, so the update itself has to pick up the factor. The value stays
    // in the tuning afterwards, which is why the case that sets it stands last: a case after it
    // would no longer see the default of 250.
    if (c.fadeFactor != 0) *tuning->GetValue("Waterfall.ReflectDepthFadeFactor") = c.fadeFactor;
    LookFrom(c.eye, c.at);
    const std::vector<DrawRecord> draws = Update();

    // The two walls into the refraction target with their own material, then into the depth target
    // with the depth material.
    ASSERT_EQ(draws.size(), 4u);
    // Draws 0 and 1 are the walls for the refraction target, 2 and 3 the same walls for the depth
    // target. The constant is checked on the depth draws alone, as the stone effect does not use
    // the distance parameters.
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(draws[i].renderTargets[0], i < 2 ? refraction : depth);
      if (i >= 2) ExpectC0(draws[i], c.expected, "depth draw");
    }
    // The depth pass draws the walls with another material, so their own has to be put back
    // afterwards. Otherwise the next frame's refraction, and the scene itself, would show them
    // with the depth material.
    for (GeomObject* wall : gardenFall->GetRefracted()) EXPECT_EQ(wall->GetMesh(0)->GetMaterial(), stone);
    if (drawn) {
      // Pixel (768, 256) of the 1024 target is clip position (0.5, 0.5), inside the walls' unit
      // square: (0.5 + 1) / 2 * 1024 = 768 across and (1 - 0.5) / 2 * 1024 = 256 down. Pixel (256,
      // 768) is (-0.5, -0.5), outside the square.
      EXPECT_EQ(platform_testing::SurfacePixel(refraction, 768, 256) & 0xFFFFFF, 0x00FF00u);
      EXPECT_EQ(platform_testing::SurfacePixel(refraction, 256, 768) & 0xFFFFFF, 0u) << "cleared outside the walls";
      if (c.expected.x == 0.5f) {
        // Red 0.5 is 0.5 * 255 = 127.5, so 127 to 129 is accepted. The other two cases give 20.5
        // and -5.5, outside the 0 to 1 that a colour channel can show, and are checked by their
        // constants alone.
        EXPECT_NEAR(int(platform_testing::SurfacePixel(depth, 768, 256) >> 16 & 0xFF), 128, 1);
      }
    }

    // The waterfall's and the foam's draws read the same vector.
    ExpectC0(Draw(waterfall), c.expected, "waterfall");
    ExpectC0(Draw(Main().GetGeomObject("WaterfallFoam01")), c.expected, "foam");
  }
  SKIP_UNLESS_DRAWN(drawn);  // the targets' pixels went unchecked
}

TEST_F(WaterfallTest, ATechniqueWithoutTheDistanceParametersIsNamedInTheLog) {
  // The document is replaced before Init, so the foam takes a technique that lacks the variable
  // from the start. The fall and the depth material keep theirs, which is why their techniques
  // must not appear in the log.
  WriteEffect("WATERFALLFOAM.XML",
              Document("WaterfallFoam", {"Diffuse", "Projection"},
                       TechniqueText("FoamWithout", {ClipSpacePass("", "ps.1.1\nmov r0, c0\n")})));
  InitWaterfall();
  LookFrom(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
  gardenFall->Update(Main().GetCamera());
  EXPECT_TRUE(Logged("Error: Can't find variable \"DistanceParams\" in effect \"FoamWithout\"\n"));
  EXPECT_FALSE(Logged("in effect \"Fall\""));
  EXPECT_FALSE(Logged("in effect \"Depth\""));
  // The failed lookup must not add an entry, or the second frame would find a variable that no
  // shader reads and the error would be hidden.
  EXPECT_EQ(foam->GetTechnique()->GetVariables().count("DistanceParams"), 0u) << "nothing is made";
}

TEST_F(WaterfallTest, TheMapsFollowTheTargetsOnlyOnceTheDeviceWasReset) {
  InitWaterfall();
  LookFrom(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
  // The first frame rebinds nothing: the set-up's bindings stay untouched.
  fall->GetProjectionMap().IsChanged();
  // The results of these two calls are dropped. They use up the change that the set-up left
  // behind, so that a change seen after the update could come only from the update.
  foam->GetProjectionMap().IsChanged();
  Update();
  EXPECT_FALSE(fall->GetProjectionMap().IsChanged());
  EXPECT_FALSE(foam->GetProjectionMap().IsChanged());

  // The reset's notice shows the targets made again.
  ASSERT_TRUE(LoseAndReset());
  // The test passes the notice on by hand. It merely marks the targets as made again; the maps are
  // bound to them in the next Update, so both calls are needed in this order.
  gardenFall->OnDeviceReset();
  Update();
  // The textures are asked for again because the reset made new ones. Pointers taken before it
  // must not be used.
  IDirect3DTexture9* refraction = gardenFall->GetRefraction().GetTexture();
  IDirect3DTexture9* depth = gardenFall->GetDepth().GetTexture();
  ASSERT_NE(refraction, nullptr);
  EXPECT_EQ(Shown(fall->GetProjectionMap()), std::vector<IDirect3DTexture9*>{refraction});
  EXPECT_EQ(Shown(fall->GetEnvironmentAlphaMap()), std::vector<IDirect3DTexture9*>{depth});
  EXPECT_EQ(Shown(foam->GetProjectionMap()), std::vector<IDirect3DTexture9*>{depth});
  // The waterfall draws with the new targets.
  const DrawRecord draw = Draw(waterfall);
  EXPECT_EQ(draw.textures[0], refraction);
  EXPECT_EQ(draw.textures[1], depth);
}

TEST_F(WaterfallTest, AReloadedWaterfallEffectRewritesTheTuningOnTheNextFrame) {
  const struct {
    const char* effect;
    // The expected result is a case-sensitive match on the start of the name: "WaterfallX" begins
    // with "Waterfall" and counts, while "Waterfal" is too short and "waterfall" differs in its
    // first letter.
    bool reload;
  } cases[] = {{"Waterfall", true},  {"WaterfallDepth", true}, {"WaterfallFoam2", true},
               {"WaterfallX", true}, {"Water", false},         {"Waterfal", false}, {"waterfall", false}};
  InitWaterfall();
  LookFrom(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
  int calls = 0;
  // This handler belongs to a key that nothing changes. It is called only when the waterfall has
  // the handlers run for the whole tuning, so its count tells how often that happens.
  tuning->AddChangeHandler("Counted", [&calls](float) { ++calls; });
  *tuning->GetValue("Waterfall.RefractDepthColor.r") = 0.25f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    calls = 0;
    // A reloaded effect comes with fresh variables.
    fall->GetTechnique()->GetVariable("DepthColor")->m_vValue.x = 9;
    auto effect = std::make_shared<Effect>();
    effect->SetName(c.effect);
    gardenFall->OnEffectUpdated(effect.get());
    EXPECT_EQ(gardenFall->EffectsReloaded(), c.reload);
    EXPECT_EQ(calls, 0) << "the notice itself binds nothing";
    Update();
    EXPECT_EQ(calls, c.reload ? 1 : 0);
    EXPECT_EQ(fall->GetTechnique()->GetVariable("DepthColor")->m_vValue.x, c.reload ? 0.25f : 9.0f);
    // The first update clears the mark left by the notice, so a second frame must not run the
    // handlers again. Without that, each later frame would repeat the work.
    Update();
    EXPECT_EQ(calls, c.reload ? 1 : 0) << "once";
  }
}

}  // namespace garden_water_test

namespace garden_water_test {

// The built-in garden with the built-in tuning values, effect documents and list files.
class BuiltInGardenWaterTest : public GardenWaterTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, as it is what puts the fixture folder's storage in place
    // that is then taken out. With it still there, the folder's documents could be found instead
    // of the built-in ones.
    GardenWaterTest::SetUp();
    // The built-in documents, not the fixture folder's.
    GetMainStorage()->RemoveStorage(&disk);
    ASSERT_TRUE(tuning->LoadFromFile(CONTROL_FILE, 2));
    Main().Load("vellingarden.SSS", nullptr);
    Main().GetRoot()->UpdateHierarchy();
    skybox->Load("Skybox1024.sss", nullptr);
    gardenWater->LoadEnvironmentTexture();
    gardenWater->SetQuality(2);
  }
  void TearDown() override {
    // The garden is released while the storages are still as they were when it was loaded, and the
    // folder's storage goes back before the base fixture is torn down. The second ReleaseGarden in
    // the base TearDown finds empty pointers and does nothing.
    ReleaseGarden();
    GetMainStorage()->AddStorage(&disk, true);
    GardenWaterTest::TearDown();
  }
};

TEST_F(BuiltInGardenWaterTest, TheWaterTakesTheListedObjectsAndTheWaterfallItsFourEffects) {
  // Checks that the loaded scene has the water at all. Otherwise the null result after Init could
  // not be told from a scene without it.
  ASSERT_NE(Main().GetGeomObject("Water01"), nullptr);
  const int loaded = manager->GetLoadedTextureMemory();
  gardenWater->Init(main.get(), skybox.get(), tuning.get());
  // The waterfall comes second because it takes the bump texture that the water's Init has just
  // loaded; before that call there is none to pass.
  gardenFall->Init(main.get(), tuning.get(), gardenWater->GetEnvironmentTexture(), gardenWater->GetBumpTexture());

  EXPECT_EQ(Main().GetGeomObject("Water01"), nullptr);
  ASSERT_NE(gardenWater->GetBumpTexture(), nullptr);
  EXPECT_EQ(manager->GetLoadedTextureMemory() - loaded, int(GetTextureMemorySize(gardenWater->GetBumpTexture())));
  // The underwater list in file order: Landscape_bottom01, River_bank.*, Bridge01, Bridge02.
  std::vector<std::string> expected = {"Landscape_bottom01"};
  // The pattern's matches are taken from the scene's own object list, in its order, so the test
  // need not know how many banks the built-in scene has. Entries that are not geometry are left
  // out, as they have no mesh to draw under water.
  for (const auto& entry : Main().GetObjects())
    if (entry.first.compare(0, 10, "River_bank") == 0 && entry.second->IsGeometry()) expected.push_back(entry.first);
  expected.insert(expected.end(), {"Bridge01", "Bridge02"});
  std::vector<std::string> refracted;
  for (const WaterPassEntry& entry : gardenWater->Surface().GetRefractionEntries()) refracted.push_back(entry.m_pObject->GetName());
  EXPECT_EQ(refracted, expected);
  RenderQueue& queue = gardenWater->Surface().GetReflectionQueue();
  ASSERT_GT(queue.GetCount(), 1u);
  EXPECT_NE(dynamic_cast<FarObject*>(queue.GetPart(queue.GetCount() - 1)), nullptr);
  EXPECT_TRUE(gardenWater->Surface().m_SpecularOccluders.empty());

  // Each waterfall material draws with its own document, the depth material with the fourth.
  const struct {
    Material* material;
    const char* effect;
  } materials[] = {{gardenFall->GetMaterial(), "Waterfall"},
                   {gardenFall->GetDepthMaterial(), "WaterfallDepth"},
                   {gardenFall->GetFoamMaterial(), "WaterfallFoam"},
                   {Main().GetGeomObject("WaterfallFoam02")->GetMesh(0)->GetMaterial(), "WaterfallFoam2"}};
  for (const auto& m : materials) {
    SCOPED_TRACE(m.effect);
    ASSERT_NE(m.material, nullptr);
    ASSERT_NE(m.material->GetTechnique(), nullptr) << GetMainLog()->GetText();
    EXPECT_EQ(m.material->GetTechnique()->GetEffectName(), m.effect);
  }
  EXPECT_EQ(gardenFall->GetRefracted().size(), 2u);

  // A frame: every variable is found, and the tuning values are the effects' starting values.
  LookFrom(D3DXVECTOR3(0, 0, 200), D3DXVECTOR3(0, 1360, 180));
  device->BeginScene();
  gardenFall->Update(Main().GetCamera());
  device->EndScene();
  // One message for any variable would be enough to fail this, so the built-in documents have to
  // declare every variable that the update sets.
  EXPECT_FALSE(Logged("Can't find variable"));
  Technique* fall = gardenFall->GetMaterial()->GetTechnique();
  EXPECT_EQ(fall->GetVariable("ReflectParams")->m_vValue, D3DXVECTOR4(5, 0.1f, 0.6f, 0.1f));
  EXPECT_EQ(fall->GetVariable("BumpSpeed")->m_vValue.y, -0.35f);
  EXPECT_EQ(fall->GetVariable("DistanceParams")->m_vValue.z, 250.0f);
  EXPECT_EQ(gardenFall->GetFoamMaterial()->GetTechnique()->GetVariable("FoamSpeed")->m_vValue.y, -0.5f);
}

}  // namespace garden_water_test

namespace garden_water_test {

// Hears the effect manager's notices for the waterfall, as the garden does.
class WaterfallObserver : public EffectUpdateObserver {
 public:
  explicit WaterfallObserver(CGardenWaterfall* pWaterfall) : m_pWaterfall(pWaterfall) {}
  void OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) override { m_pWaterfall->OnEffectUpdated(pEffect.get()); }

 private:
  // Not owned. The waterfall belongs to the fixture and outlives the observer, which is a local of
  // the test.
  CGardenWaterfall* m_pWaterfall;
};

// A changed document on disk, as the effect manager finds it: the waterfall hears of it and writes
// the tuning into the new technique on the next frame.
TEST_F(WaterfallTest, AChangedFoamDocumentGetsTheTuningOnTheNextFrame) {
  // The observer has to exist before CheckForUpdates runs, since the waterfall hears of the change
  // only through it.
  WaterfallObserver observer(gardenFall.get());
  ASSERT_TRUE(SetCurrentDirectoryA(effectFolder.c_str()));  // where the manager looks for changed files
  *tuning->GetValue("Waterfall.FoamSpeed") = -0.75f;
  InitWaterfall();
  LookFrom(D3DXVECTOR3(0, 0, 0), D3DXVECTOR3(0, 1, 0));
  ASSERT_EQ(foam2->GetTechnique()->GetName(), "Foam2");

  // The new technique has another name and reads the speed into another register, so the test can
  // tell that the material has moved to the new document and is not still using the old technique.
  WriteEffect("WATERFALLFOAM2.XML",
              Document("WaterfallFoam2", {"Diffuse"},
                       TechniqueText("Foam2Again", {ClipSpacePass(Constant("VertexShaderConstant", 2, "Variable:Speed",
                                                                           " ParamY=\"FoamSpeed\""),
                                                                  "ps.1.1\nmov r0, c0\n")})));
  const std::string path = effectFolder + "/WATERFALLFOAM2.XML";
  // The rewritten file could carry the same time as the first one if both were written within the
  // clock's resolution. An hour added makes it newer beyond doubt, without a wait.
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
  EffectManager::GetInstance(GetMainStorage())->CheckForUpdates();
  EXPECT_TRUE(gardenFall->EffectsReloaded());
  ASSERT_EQ(foam2->GetTechnique()->GetName(), "Foam2Again");
  // The new technique starts with its own variables, so the speed is 0 until the next frame writes
  // the tuning. This shows that the notice sets a mark and leaves the writing to Update.
  EXPECT_EQ(foam2->GetTechnique()->GetVariable("Speed")->m_vValue.y, 0.0f) << "not yet";

  Update();
  EXPECT_EQ(foam2->GetTechnique()->GetVariable("Speed")->m_vValue.y, -0.75f);
  // The update that writes the tuning also takes back the mark, so the next frame has nothing more
  // to do.
  EXPECT_FALSE(gardenFall->EffectsReloaded());
}

}  // namespace garden_water_test
