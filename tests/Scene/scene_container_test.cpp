// The scene container: occluder objects, lights and materials with their tuning, what the scene keeps
// aside, typed iteration, and the order of one frame as the device journal shows it.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Camera.h"
#include "EffectManager.h"
#include "Light.h"
#include "NoiseModifiers.h"
#include "OccluderList.h"
#include "TexMap.h"
#include "TuningControl.h"
#include "Octree.h"
#include "mesh_fixture.h"
#include "scene_frame.h"

namespace {

using platform_testing::Journal;
using platform_testing::JournalCall;

// Counts its deletions, to see what the scene frees and when.
struct CountedObject : Object {
  CountedObject(const std::string& name, int* pDeleted) : Object(name), pDeleted(pDeleted) {}
  ~CountedObject() override { ++*pDeleted; }
  int* pDeleted;
};
struct CountedMaterial : Material {
  explicit CountedMaterial(int* pDeleted) : pDeleted(pDeleted) {}
  ~CountedMaterial() override { ++*pDeleted; }
  int* pDeleted;
};

class SceneContainerTest : public MeshFixture {
 protected:
  void TearDown() override {
    SetCurrentCamera(nullptr);
    MaxNoiseModifier::SetCamera(nullptr);
    Mesh::ReleaseQueryTables();
    MeshFixture::TearDown();
  }

  // A registered geometry object with one triangle mesh drawn without a material, at x.
  GeomObject* Place(const std::string& name, float x) {
    GeomObject* pObject = Unregistered(name, x);
    scene->AddObject(pObject);
    return pObject;
  }
  GeomObject* Unregistered(const std::string& name, float x) {
    ScenePack::GeomObject message;
    message.mutable_object()->set_name(name);
    *message.add_meshframe()->add_mesh() = Grid(1, 1);
    GeomObject* pObject = new GeomObject(message, scene.get());
    for (Mesh* pMesh : pObject->GetMeshes()) {
      pMesh->SetMaterial(nullptr);
      pMesh->SetFrustumCulling(false);
    }
    D3DXMatrixTranslation(&pObject->m_mLocal, x, 0, 0);
    return pObject;
  }
  Light* AddLight(const std::string& name) {
    ScenePack::Scene archive;
    ScenePack::Light* message = scenepack::AddLight(&archive, name, ScenePack::Light::POINT, scenepack::Identity());
    message->set_range(40.0f);
    message->set_attenconst(1.0f);
    message->set_attenlinear(0.5f);
    message->set_attenquad(0.25f);
    scenepack::SetColor(message->mutable_diffuse(), 0.2f, 0.4f, 0.6f, 1.0f);
    Light* pLight = new Light(*message);
    scene->AddObject(pLight);
    return pLight;
  }
  static std::vector<int> DeviceIndices(const std::vector<Light*>& lights) {
    std::vector<int> indices;
    for (Light* pLight : lights) indices.push_back(pLight->GetDeviceIndex());
    return indices;
  }
  // Position of the first call of that name in the journal, or the call count when absent.
  static size_t FirstCall(const Journal& journal, const std::string& name, uint64_t firstArg = ~0ull) {
    const std::vector<JournalCall>& calls = journal.Calls();
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].name == name && (firstArg == ~0ull || (!calls[i].args.empty() && calls[i].args[0] == firstArg)))
        return i;
    return calls.size();
  }
  static size_t LastCall(const Journal& journal, const std::string& name, uint64_t firstArg) {
    const std::vector<JournalCall>& calls = journal.Calls();
    size_t last = calls.size();
    for (size_t i = 0; i < calls.size(); ++i)
      if (calls[i].name == name && !calls[i].args.empty() && calls[i].args[0] == firstArg) last = i;
    return last;
  }
  // One frame of the scene as the device journal saw it.
  Journal RenderFrame() { return RenderSceneFrame(device, scene.get()); }
  // The four process-wide camera pointers.
  static std::vector<Camera*> FrameCameras() {
    return {GetCurrentCamera(), MaxNoiseModifier::GetCamera(), EnvironmentMap::GetCamera(),
            ProjectionMap::GetViewerCamera()};
  }
  static void SetFrameCameras(Camera* pCamera) {
    SetCurrentCamera(pCamera);
    MaxNoiseModifier::SetCamera(pCamera);
    EnvironmentMap::SetCamera(pCamera);
    ProjectionMap::SetViewerCamera(pCamera);
  }
};

TEST_F(SceneContainerTest, OccluderObjectsAreListedAndHiddenOthersAreDrawn) {
  const struct {
    const char* name;
    bool meshes;
    bool occluder;
  } cases[] = {
      {"WallOccluder01", true, true},   // anywhere in the name
      {"Occluder", true, true},
      {"Walloccluder02", true, false},  // the word compares with case
      {"Occluder03", false, false},     // no mesh: a plain node
  };
  for (const auto& c : cases) {
    GeomObject* pObject = c.meshes ? Place(c.name, 0) : new GeomObject(c.name);
    if (!c.meshes) scene->AddObject(pObject);
    EXPECT_EQ(pObject->IsVisible(), !c.occluder) << c.name;
    EXPECT_EQ(pObject->IsOcclusionTested(), !c.occluder) << c.name;
    for (Mesh* pMesh : pObject->GetMeshes()) EXPECT_EQ(pMesh->GetOccluders(), scene->GetOccluders()) << c.name;
  }
  std::vector<std::string> sources;
  for (const OccluderVolume& source : scene->GetOccluders()->GetSources()) sources.push_back(source.pObject->GetName());
  EXPECT_EQ(sources, (std::vector<std::string>{"WallOccluder01", "Occluder"}));
  EXPECT_TRUE(scene->GetOccluders()->IsEnabled());
  scene->DisableOccluders();
  EXPECT_FALSE(scene->GetOccluders()->IsEnabled());
  scene->EnableOccluders();
  EXPECT_TRUE(scene->GetOccluders()->IsEnabled());

  // The queued parts: the fixture's "Obj" has no mesh, so only the three objects with meshes.
  EXPECT_EQ(scene->GetRenderQueue().GetCount(), 3u);
}

TEST_F(SceneContainerTest, LightsAreNumberedInOrderAndFollowTheSceneIntoAnotherList) {
  Light* a = AddLight("A");
  Light* b = AddLight("B");
  Light* c = AddLight("C");
  EXPECT_TRUE(b->IsEnabled());  // adding enables
  EXPECT_EQ(DeviceIndices({a, b, c}), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(scene->GetLight("B"), b);

  b->Disable();
  LightList other;
  scene->UseLightList(&other);
  EXPECT_EQ(scene->GetLightList(), &other);
  EXPECT_EQ(other.GetLightCount(), 3u);
  EXPECT_EQ(other.GetLight(1), b);
  EXPECT_EQ(DeviceIndices({a, b, c}), (std::vector<int>{0, -1, 1}));

  scene->DisableAllLights();
  EXPECT_EQ(DeviceIndices({a, b, c}), (std::vector<int>{-1, -1, -1}));
  scene->EnableAllLights();
  EXPECT_EQ(DeviceIndices({a, b, c}), (std::vector<int>{0, 1, 2}));
  // A light added later goes into the list in use.
  Light* d = AddLight("D");
  EXPECT_EQ(other.GetLight(3), d);
  EXPECT_EQ(d->GetDeviceIndex(), 3);
  // The scene does not delete a list it was given, but takes its lights out of it.
  scene.reset();
  EXPECT_EQ(other.GetLightCount(), 0u);
  other.Apply();
}

TEST_F(SceneContainerTest, TypedIteratorsVisitMatchingObjectsOfTheirTypeInNameOrder) {
  for (const char* name : {"Camera10", "Camera02", "Top"}) scene->AddObject(new Camera(name));
  Place("Tree2", 0);
  Place("Tree10", 0);
  scene->AddObject(new Object("Tree3"));
  AddLight("TreeLight");

  std::vector<std::string> cameras;
  for (Scene::CameraIterator it(scene->GetObjects(".*")); !it.AtEnd(); ++it) cameras.push_back((*it)->GetName());
  EXPECT_EQ(cameras, (std::vector<std::string>{"Camera02", "Camera10", "Top"}));

  const Scene::ObjectRange trees = scene->GetObjects("Tree.*");
  std::vector<std::string> geometry;
  for (Scene::GeomObjectIterator it(trees); it != Scene::GeomObjectIterator(); ++it) geometry.push_back((*it)->GetName());
  EXPECT_EQ(geometry, (std::vector<std::string>{"Tree10", "Tree2"}));
  EXPECT_TRUE(Scene::CameraIterator(trees).AtEnd());
  EXPECT_TRUE(Scene::GeomObjectIterator(scene->GetObjects("Tree")).AtEnd());  // whole names only
  EXPECT_TRUE(
      Scene::GeomObjectIterator(scene->GetObjects("Tree(")).AtEnd());  // a bad pattern matches nothing
}

TEST_F(SceneContainerTest, MaterialsByIndexAndPatternInNameOrder) {
  Material* b = new Material;
  Material* a = new Material;
  Material* bump = new Material;
  scene->SetMaterial("Bark", b);
  scene->SetMaterial("Ash", a);
  scene->SetMaterial("Bump_Rock_1", bump);
  ASSERT_EQ(scene->GetMaterialCount(), 3u);
  EXPECT_EQ(scene->GetMaterialByIndex(0), a);
  EXPECT_EQ(scene->GetMaterialByIndex(2), bump);
  EXPECT_EQ(scene->GetMaterialByIndex(3), nullptr);
  EXPECT_EQ(scene->GetMaterialByIndex(~0u), nullptr);

  static std::vector<Material*> visited;
  visited.clear();
  scene->ForEachMaterialMatching("B.*", [](Material* m) { visited.push_back(m); });
  EXPECT_EQ(visited, (std::vector<Material*>{b, bump}));
  int calls = 0;
  scene->ForEachMaterialMatching(
      "A.*", [](Material*, void* data) { ++*static_cast<int*>(data); }, &calls);
  EXPECT_EQ(calls, 1);
  EXPECT_THROW(scene->ForEachMaterialMatching("Ash", static_cast<void (*)(Material*)>(nullptr)),
               std::bad_function_call);
  EXPECT_NO_THROW(scene->ForEachMaterialMatching("None", static_cast<void (*)(Material*)>(nullptr)));
}

TEST_F(SceneContainerTest, WhatTheSceneMadeGoesWithItAndNotBefore) {
  int materialsDeleted = 0, objectsDeleted = 0;
  Material* first = new CountedMaterial(&materialsDeleted);
  Material* second = new CountedMaterial(&materialsDeleted);
  Material* shared = new CountedMaterial(&materialsDeleted);
  Material* orphan = new CountedMaterial(&materialsDeleted);
  scene->SetMaterial("Leaf", first);
  scene->SetMaterial("Leaf", second);  // a later archive replaces the material under its name
  scene->SetMaterial("Leaf", second);  // the same one again changes nothing
  scene->SetMaterial("Twig", shared);
  scene->SetMaterial("Twig2", shared);
  scene->AdoptMaterial(orphan);  // a mesh's default material
  EXPECT_EQ(scene->GetMaterial("Leaf"), second);

  // An archive's object whose name was taken stays linked to its parent and children.
  CountedObject* registered = new CountedObject("Branch", &objectsDeleted);
  scene->AddObject(registered);
  CountedObject* refused = new CountedObject("Branch", &objectsDeleted);
  CountedObject* child = new CountedObject("Twig", &objectsDeleted);
  registered->AddChild(refused);
  refused->AddChild(child);
  scene->AddObject(refused);
  scene->AddObject(child);
  scene->AdoptObject(refused);
  EXPECT_EQ(scene->GetObject("Branch", 3), registered);

  scene->Prepare();  // the hierarchy still reaches the refused object
  EXPECT_EQ(materialsDeleted, 0);
  EXPECT_EQ(objectsDeleted, 0);
  scene.reset();
  EXPECT_EQ(materialsDeleted, 4);
  EXPECT_EQ(objectsDeleted, 3);
}

TEST_F(SceneContainerTest, LightTuningAppliesStoredKeysAndCreatesMissingOnesWithDefaults) {
  Light* lamp = AddLight("Lamp 1.a");
  Light* sun = AddLight("Sun");
  TuningControl tuning;
  *tuning.GetValue("Scene.Lamp_1_a.Enable") = 0.0f;
  *tuning.GetValue("Scene.Lamp_1_a.Range") = 15.0f;
  *tuning.GetValue("Scene.Lamp_1_a.ShaderAttenuationSmooth") = 0.75f;
  *tuning.GetValue("Scene.Lamp_1_a.Color.g") = 1.0f;
  scene->BindTuning(&tuning, "Scene.");

  EXPECT_FALSE(lamp->IsEnabled());
  EXPECT_FLOAT_EQ(lamp->GetShaderRange(), 15.0f);
  EXPECT_FLOAT_EQ(lamp->GetD3DLight().Range, 40.0f);  // the device range stays
  EXPECT_FLOAT_EQ(lamp->GetShaderAttenuationSmooth(), 0.75f);
  EXPECT_FLOAT_EQ(lamp->GetD3DLight().Diffuse.g, 1.0f);
  EXPECT_FLOAT_EQ(lamp->GetD3DLight().Specular.g, 1.0f);
  EXPECT_FLOAT_EQ(lamp->GetD3DLight().Diffuse.r, 0.2f);

  // Without keys: created with the light's own values, the light stays as it was.
  EXPECT_TRUE(sun->IsEnabled());
  const struct {
    const char* key;
    float value;
  } defaults[] = {{"Scene.Sun.Enable", 1.0f},          {"Scene.Sun.Range", 40.0f},
                  {"Scene.Sun.AttenuationConst", 1.0f}, {"Scene.Sun.AttenuationLinear", 0.5f},
                  {"Scene.Sun.AttenuationQuadratic", 0.25f}, {"Scene.Sun.Color.r", 0.2f},
                  {"Scene.Sun.Color.g", 0.4f},          {"Scene.Sun.Color.b", 0.6f}};
  for (const auto& d : defaults) {
    ASSERT_TRUE(tuning.Exists(d.key)) << d.key;
    TuningControl::CLeaf* leaf = tuning.GetLeaf(d.key, false);
    EXPECT_FLOAT_EQ(leaf->m_Values[0].m_fCurrent, d.value) << d.key;
    EXPECT_FALSE(leaf->IsDisabled()) << d.key;
    EXPECT_TRUE(leaf->m_Values[0].m_bUsed) << d.key;
  }
  EXPECT_FLOAT_EQ(sun->GetD3DLight().Specular.b, 0.6f);  // the colour handler set both

  // Later changes reach the light.
  for (const char* key : {"Scene.Sun.AttenuationLinear", "Scene.Lamp_1_a.Enable"}) {
    *tuning.GetValue(key) = 2.0f;
    tuning.CallChangeHandlers(key);
  }
  EXPECT_FLOAT_EQ(sun->GetD3DLight().Attenuation1, 2.0f);
  EXPECT_TRUE(lamp->IsEnabled());
}

TEST_F(SceneContainerTest, EffectReloadsRerunTheTuningOnlyOnceBound) {
  Scene fresh(device);  // registered with the fixture's effect manager
  ScenePack::Scene archive;
  Light* lamp = new Light(*scenepack::AddLight(&archive, "Lamp", ScenePack::Light::POINT, scenepack::Identity()));
  fresh.AddObject(lamp);
  EffectManager* manager = EffectManager::GetInstance(GetMainStorage());
  const size_t observers = manager->GetObserverCount();

  lamp->SetShaderRange(7.0f);
  manager->NotifyObservers(nullptr);  // not bound: nothing happens
  EXPECT_FLOAT_EQ(lamp->GetShaderRange(), 7.0f);

  TuningControl tuning;
  *tuning.GetValue("Scene.Lamp.Range") = 30.0f;
  fresh.BindTuning(&tuning, "Scene.");
  fresh.BindTuning(&tuning, "Scene.");
  EXPECT_EQ(manager->GetObserverCount(), observers);  // still registered once
  EXPECT_FLOAT_EQ(lamp->GetShaderRange(), 30.0f);
  lamp->SetShaderRange(7.0f);
  manager->NotifyObservers(nullptr);
  EXPECT_FLOAT_EQ(lamp->GetShaderRange(), 30.0f);
}

TEST_F(SceneContainerTest, MaterialTuningReachesEachTechniqueAndBumpGroupsShareOneValue) {
  ASSERT_TRUE(SetCurrentDirectoryA(effectFolder.c_str()));  // where the manager looks for changed files
  const auto shine = [](const std::string& name, int reg) {
    return Document(name, {},
                    TechniqueText("T", {"<VertexShaderConstant Register=\"" + std::to_string(reg) +
                                        "\" Type=\"Float4\" Value=\"Variable:Tint\" Params=\"Shine\" "
                                        "ParamY=\"Height\"/>" + PositionShader()}));
  };
  WriteEffect("SHINE.XML", shine("BasicShine", 4));
  // Keys: the plain one by its own name; "Bump_<group>_<rest>" and "bump_..." by their group; a name
  // that only starts like one keeps its own key.
  const struct {
    const char* name;
    const char* key;
  } names[] = {{"Plain Rock.1", "Scene.Materials.Plain_Rock_1."},
               {"Bump_Stone_1", "BumpMaterials.Stone."},
               {"bump_Stone_wet.2", "BumpMaterials.Stone."},
               {"Bump_Wood_1", "BumpMaterials.Wood."},
               {"Bumpy_Log_1", "Scene.Materials.Bumpy_Log_1."}};
  std::vector<Material*> tuned;
  for (const auto& n : names) {
    Material* material = new Material;
    material->SetName(n.name);
    scene->SetMaterial(n.name, material);
    tuned.push_back(material);
  }
  Material* bare = new Material;  // no effect for its maps: nothing to bind
  bare->SetName("Bare");
  bare->SetMapPresent(MapDiffuse, true);
  scene->SetMaterial("Bare", bare);

  TuningControl tuning;
  *tuning.GetValue("Scene.Materials.Plain_Rock_1.Shine") = 0.5f;
  *tuning.GetValue("Scene.Materials.Plain_Rock_1.Height") = 2.0f;
  *tuning.GetValue("Scene.Materials.Bump_Stone_1.Shine") = 0.9f;  // a group's member key loses to the group's
  *tuning.GetValue("BumpMaterials.Stone.Shine") = 0.25f;
  *tuning.GetValue("BumpMaterials.Stone.Height") = 3.0f;
  *tuning.GetValue("BumpMaterials.Wood.Height") = 4.0f;
  *tuning.GetValue("Scene.Materials.Bumpy_Log_1.Shine") = 0.75f;
  scene->BindTuning(&tuning, "Scene.");

  // The tuned variable as the constant in force at a draw of the material's pass.
  const auto drawn = [&](Material* material, int reg = 4) {
    Journal journal(device);
    journal.Clear();
    EXPECT_EQ(DrawPass(material, 0), S_OK) << material->GetName();
    const float* tint = journal.Draws().back().VertexConstant(reg);
    return std::make_pair(tint[0], tint[1]);
  };
  const std::pair<float, float> bound[] = {{0.5f, 2.0f}, {0.25f, 3.0f}, {0.25f, 3.0f}, {0.0f, 4.0f}, {0.75f, 0.0f}};
  for (size_t i = 0; i < tuned.size(); ++i) {
    SCOPED_TRACE(names[i].name);
    EXPECT_EQ(drawn(tuned[i]), bound[i]);
    for (const char* variable : {"Shine", "Height"}) {
      const std::string key = names[i].key + std::string(variable);
      ASSERT_TRUE(tuning.Exists(key)) << key;
      EXPECT_FALSE(tuning.GetLeaf(key, false)->IsDisabled()) << key;
      // A group member's own key is hidden: the group's value drives it.
      const std::string own = "Scene.Materials." + Scene::MakeTuningKey(names[i].name) + "." + variable;
      EXPECT_EQ(tuning.GetLeaf(own, false)->IsDisabled(), key != own) << own;
    }
  }
  EXPECT_FALSE(tuning.Exists("Scene.Materials.Bare.Shine"));

  // One change of a group's value reaches every member and no other material.
  *tuning.GetValue("BumpMaterials.Stone.Shine") = 0.125f;
  tuning.CallChangeHandlers("BumpMaterials.Stone.Shine");
  EXPECT_EQ(drawn(tuned[1]).first, 0.125f);
  EXPECT_EQ(drawn(tuned[2]).first, 0.125f);
  EXPECT_EQ(drawn(tuned[3]).first, 0.0f);
  EXPECT_EQ(drawn(tuned[0]).first, 0.5f);

  // The effect read again: its new technique (another register) gets the stored values.
  const std::string path = effectFolder + "/SHINE.XML";
  const auto readAgain = [&](int reg) {
    WriteEffect("SHINE.XML", shine("BasicShine", reg));
    std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
    EffectManager::GetInstance(GetMainStorage())->CheckForUpdates();
  };
  readAgain(6);
  EXPECT_EQ(drawn(tuned[0], 6), std::make_pair(0.5f, 2.0f));
  EXPECT_EQ(drawn(tuned[1], 6), std::make_pair(0.125f, 3.0f));
  EXPECT_EQ(drawn(tuned[2], 6), std::make_pair(0.125f, 3.0f));

  // Each reload binds the materials again: one handler per material, key and component stays, however
  // often ("Shine" tunes x, z and w, "Height" y).
  const struct {
    const char* key;
    size_t handlers;
  } registered[] = {{"Scene.Materials.Plain_Rock_1.Shine", 3}, {"Scene.Materials.Plain_Rock_1.Height", 1},
                    {"BumpMaterials.Stone.Shine", 6},          {"BumpMaterials.Wood.Height", 1},
                    {"Scene.Materials.Bump_Stone_1.Shine", 0}, {"Scene.Materials.Bumpy_Log_1.Height", 1}};
  for (int reg : {8, 6, 8}) {
    readAgain(reg);
    for (const auto& r : registered) EXPECT_EQ(tuning.GetChangeHandlerCount(r.key), r.handlers) << r.key;
  }
  EXPECT_EQ(drawn(tuned[0], 8), std::make_pair(0.5f, 2.0f));
  EXPECT_EQ(drawn(tuned[2], 8), std::make_pair(0.125f, 3.0f));
  *tuning.GetValue("BumpMaterials.Wood.Height") = 5.0f;
  tuning.CallChangeHandlers("BumpMaterials.Wood.Height");
  EXPECT_EQ(drawn(tuned[3], 8), std::make_pair(0.0f, 5.0f));
}

TEST_F(SceneContainerTest, MakeTuningKeyReplacesSpacesAndFullStops) {
  EXPECT_EQ(Scene::MakeTuningKey("Lamp 1.a"), "Lamp_1_a");
  EXPECT_EQ(Scene::MakeTuningKey("Plain_Name-2"), "Plain_Name-2");
  EXPECT_EQ(Scene::MakeTuningKey(""), "");
}

TEST_F(SceneContainerTest, RenderSetsCamerasThenHierarchyCameraLightsAndDraws) {
  GeomObject* near = Place("Near", 1);
  Place("Far", 2);
  Light* lamp = AddLight("Lamp");
  Camera* eye = new Camera("Eye");
  scene->AddObject(eye);
  D3DXMatrixTranslation(&eye->m_mLocal, 0, 0, 10);
  scene->SetCamera(eye);

  const Journal journal = RenderFrame();

  EXPECT_EQ(FrameCameras(), std::vector<Camera*>(4, eye));
  EXPECT_FLOAT_EQ(near->m_mWorld._41, 1.0f);  // the hierarchy ran
  EXPECT_EQ(Camera::GetActiveCamera(), eye);
  const size_t view = LastCall(journal, "SetTransform", D3DTS_VIEW);
  const size_t projection = LastCall(journal, "SetTransform", D3DTS_PROJECTION);
  const size_t light = FirstCall(journal, "SetLight");
  const size_t draw = FirstCall(journal, "DrawIndexedPrimitive");
  ASSERT_LT(draw, journal.Calls().size());
  EXPECT_LT(view, light);
  EXPECT_LT(projection, light);
  EXPECT_LT(light, draw);
  ASSERT_EQ(journal.Draws().size(), 2u);
  ASSERT_FLOAT_EQ(eye->GetView()._43, 10.0f);
  for (const auto& record : journal.Draws()) {
    EXPECT_FLOAT_EQ(record.Transform(D3DTS_VIEW)._43, 10.0f);
    EXPECT_TRUE(record.lightEnabled[0]);
    EXPECT_FLOAT_EQ(record.lights[0].Position.x, lamp->m_mWorld._41);
  }
}

TEST_F(SceneContainerTest, RenderWithoutCameraKeepsTheCameraPointersAndStillDraws) {
  Camera other("Other");
  SetFrameCameras(&other);
  GeomObject* pObject = Place("Rock", 3);
  AddLight("Lamp");

  const Journal journal = RenderFrame();
  EXPECT_EQ(FrameCameras(), std::vector<Camera*>(4, &other));
  EXPECT_FLOAT_EQ(pObject->m_mWorld._41, 3.0f);
  EXPECT_EQ(journal.CallsNamed("SetLight").size(), 1u);
  EXPECT_EQ(journal.Draws().size(), 1u);
}

TEST_F(SceneContainerTest, PrepareUpdatesAppliesAndDrawsNothing) {
  Camera other("Other");
  SetFrameCameras(&other);
  GeomObject* pObject = Place("Rock", 3);
  AddLight("Lamp");

  Journal journal(device);
  journal.Clear();
  scene->Prepare();  // no camera: the pointers are cleared
  EXPECT_EQ(FrameCameras(), std::vector<Camera*>(4, nullptr));
  EXPECT_FLOAT_EQ(pObject->m_mWorld._41, 3.0f);
  EXPECT_EQ(journal.CallsNamed("SetLight").size(), 1u);

  Camera* eye = new Camera("Eye");
  scene->AddObject(eye);
  scene->SetCamera(eye);
  journal.Clear();
  scene->Prepare();
  EXPECT_EQ(FrameCameras(), std::vector<Camera*>(4, eye));
  EXPECT_EQ(Camera::GetActiveCamera(), eye);
  EXPECT_LT(LastCall(journal, "SetTransform", D3DTS_VIEW), journal.Calls().size());
  EXPECT_TRUE(journal.Draws().empty());
}

TEST_F(SceneContainerTest, OctreeStepHidesStaticObjectsOutOfViewUntilSwitchedOffOrRemoved) {
  Place("Near", 1);
  GeomObject* away = Place("Away", 500);
  // Off the middle in both X and Y, so neither box straddles a split of the quadtree's root.
  D3DXMatrixTranslation(&away->m_mLocal, 500, 500, 0);
  Camera* eye = new Camera("Eye");
  scene->AddObject(eye);
  eye->SetNearPlane(1.0f);
  eye->SetFarPlane(1000.0f);
  D3DXMatrixTranslation(&eye->m_mLocal, 0, 0, 10);
  scene->SetCamera(eye);
  EXPECT_EQ(RenderFrame().Draws().size(), 2u);  // no tree yet: the meshes' own culling is off

  scene->Prepare();  // world matrices for the boxes the tree is built from
  scene->BuildOctree(2, 2);
  ASSERT_EQ(scene->GetOctree()->GetEntries().size(), 2u);
  EXPECT_EQ(RenderFrame().Draws().size(), 1u);
  EXPECT_TRUE(away->IsOctreeCulled());
  EXPECT_EQ(scene->GetCulledStaticObjectCount(), 1);

  scene->SetOctreeCulling(false);
  EXPECT_EQ(scene->GetCulledStaticObjectCount(), 0);
  EXPECT_EQ(RenderFrame().Draws().size(), 2u);
  scene->SetOctreeCulling(true);
  scene->CullStaticObjects();
  EXPECT_EQ(scene->GetCulledStaticObjectCount(), 1);

  // A removed object belongs to the caller, who may free it: the tree lets go of it.
  scene->RemoveObject(away);
  scene->GetRoot()->RemoveChild(away);
  delete away;
  EXPECT_EQ(RenderFrame().Draws().size(), 1u);
  scene->DumpStaticObjects();
  EXPECT_EQ(CountLogged("= Scene static objects (1)\n"), 1);
  EXPECT_EQ(CountLogged("(   1) Static object: \"Near\"\n"), 1);
  scene->AddExcludedStaticObject("Away");
  EXPECT_EQ(CountLogged("Error at function COctreeManager::AddExcludedStaticObject no object with name Away\n"), 1);
}

// A camera that goes clears every process-wide pointer that names it: a later scene without a camera
// turns its billboards by none.
TEST_F(SceneContainerTest, AGoneCameraLeavesNoFramePointerBehind) {
  {
    Scene first(device);
    Camera* eye = new Camera("Eye");
    first.AddObject(eye);
    first.SetCamera(eye);
    ProjectionMap::SetProjectorCamera(eye);
    RenderSceneFrame(device, &first);
    ASSERT_EQ(FrameCameras(), std::vector<Camera*>(4, eye));
  }
  EXPECT_EQ(FrameCameras(), std::vector<Camera*>(4, nullptr));
  EXPECT_EQ(ProjectionMap::GetProjectorCamera(), nullptr);
  EXPECT_EQ(Camera::GetActiveCamera(), nullptr);

  GeomObject* sprite = Place("bb_Sprite", 2);
  EXPECT_EQ(RenderFrame().Draws().size(), 1u);
  EXPECT_FLOAT_EQ(sprite->m_mWorld._41, 2.0f);
}

// Removing hands the object over: the caller may free it (geometry, light or the current camera)
// before the next frame, and the scene's objects below it stay in the scene.
TEST_F(SceneContainerTest, ARemovedObjectCanBeFreedBeforeTheNextFrame) {
  GeomObject* rock = Place("Rock", 3);
  GeomObject* pebble = Place("Pebble", 1);
  rock->AddChild(pebble);
  Light* lamp = AddLight("Lamp");
  Camera* eye = new Camera("Eye");
  scene->AddObject(eye);
  scene->SetCamera(eye);
  EXPECT_EQ(RenderFrame().Draws().size(), 2u);
  EXPECT_FLOAT_EQ(pebble->m_mWorld._41, 4.0f);

  for (Object* gone : std::vector<Object*>{rock, lamp, eye}) {
    scene->RemoveObject(gone);
    delete gone;
  }
  const Journal journal = RenderFrame();
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(pebble->GetParent(), scene->GetRoot());
  EXPECT_FLOAT_EQ(pebble->m_mWorld._41, 1.0f);
  EXPECT_FALSE(journal.Draws()[0].lightEnabled[0]);
  EXPECT_EQ(scene->GetCamera(), nullptr);
  EXPECT_TRUE(scene->GetLights().empty());
}

// The handlers a scene binds go with their light, their material or the scene; binding again replaces
// them; a tree that goes first is no longer reached.
TEST_F(SceneContainerTest, TuningHandlersGoWithTheirLightsMaterialsAndScene) {
  ASSERT_TRUE(SetCurrentDirectoryA(effectFolder.c_str()));
  WriteEffect("SHINE.XML", Document("BasicShine", {}, TechniqueText("T", {"<VertexShaderConstant Register=\"4\" "
                                                                          "Type=\"Float4\" Value=\"Variable:Tint\" "
                                                                          "Params=\"Shine\"/>" + PositionShader()})));
  TuningControl tuning;
  auto pScene = std::make_unique<Scene>(device);
  ScenePack::Scene archive;
  Light* lamp = new Light(*scenepack::AddLight(&archive, "Lamp", ScenePack::Light::POINT, scenepack::Identity()));
  Light* sun = new Light(*scenepack::AddLight(&archive, "Sun", ScenePack::Light::POINT, scenepack::Identity()));
  pScene->AddObject(lamp);
  pScene->AddObject(sun);
  Material* rock = new Material;
  rock->SetName("Rock");
  pScene->SetMaterial("Rock", rock);
  pScene->BindTuning(&tuning, "Scene.");
  pScene->BindTuning(&tuning, "Scene.");
  const char* const sunKeys[] = {"Scene.Sun.Range", "Scene.Sun.AttenuationConst", "Scene.Sun.Color.g",
                                 "Scene.Sun.Enable", "Scene.Sun.ShaderAttenuationSmooth"};
  for (const char* key : sunKeys) EXPECT_EQ(tuning.GetChangeHandlerCount(key), 1u) << key;
  EXPECT_EQ(tuning.GetChangeHandlerCount("Scene.Materials.Rock.Shine"), 4u);  // one for each component

  pScene->RemoveObject(lamp);
  delete lamp;
  EXPECT_EQ(tuning.GetChangeHandlerCount("Scene.Lamp.Range"), 0u);
  *tuning.GetValue("Scene.Lamp.Range") = 5.0f;
  tuning.CallChangeHandlers("Scene.Lamp.Range");

  pScene.reset();
  for (const char* key : sunKeys) EXPECT_EQ(tuning.GetChangeHandlerCount(key), 0u) << key;
  EXPECT_EQ(tuning.GetChangeHandlerCount("Scene.Materials.Rock.Shine"), 0u);
  tuning.CallAllChangeHandlers();

  // The tree goes before the scene: an effect reload no longer reaches it.
  Scene other(device);
  other.AddObject(new Light(*scenepack::AddLight(&archive, "Moon", ScenePack::Light::POINT, scenepack::Identity())));
  auto pTree = std::make_unique<TuningControl>();
  other.BindTuning(pTree.get(), "Scene.");
  pTree.reset();
  EXPECT_EQ(other.GetTuning(), nullptr);
  EffectManager::GetInstance(GetMainStorage())->NotifyObservers(nullptr);
}

}  // namespace
