// The water's pass lists: the entries that carry simplified copies of an object's materials, the
// matching of object-list lines against the scene, and the lists the water fills from them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Camera.h"
#include "NameList.h"
#include "ObjectListMatch.h"
#include "ShallowWater.h"
#include "Scene/mesh_fixture.h"
#include "WaterPassEntry.h"

namespace {

class WaterPassListsTest : public MeshFixture {
 protected:
  // A geometry object of the scene with one mesh per material (a null material leaves the mesh's).
  GeomObject* AddObject(const std::string& name, const std::vector<Material*>& meshMaterials = {nullptr}) {
    GeomObject* object = new GeomObject(name);
    scene->AddObject(object);
    for (unsigned i = 0; i < meshMaterials.size(); ++i) {
      Mesh* mesh = new Mesh(Grid(1, 1), scene.get(), object, i, false);
      object->AddMesh(mesh);
      if (meshMaterials[i]) mesh->SetMaterial(meshMaterials[i]);
    }
    return object;
  }
  // The names matched by each line, in order.
  std::vector<std::string> Matches(const std::vector<std::string>& lines) {
    std::vector<std::string> names;
    for (const std::string& line : lines)
      ForEachGeomObjectMatching(*scene, line, [&](GeomObject* o) { names.push_back(o->GetName()); });
    return names;
  }
  // Releases the clones of an entry (the water does that for its own).
  void Adopt(const WaterPassEntry& entry) {
    for (Material* clone : entry.m_CloneMaterials)
      if (clone) Keep(clone);
  }
};

// Which maps ask for a clone, and what the clone keeps.
TEST_F(WaterPassListsTest, OnlyPassHeavyMapsMakeAClone) {
  struct Case {
    MapId map;
    bool clone;
  };
  const Case cases[] = {{MapDiffuse, false},    {MapDiffuse2, false},          {MapDiffuse3, false},
                        {MapAlpha, false},      {MapLight, false},             {MapDiffuseAlpha, false},
                        {MapBump, true},        {MapEnvironment, true},        {MapEnvironmentAlpha, true},
                        {MapProjection, true},  {MapSpecular, true}};
  IDirect3DTexture9* texture = FilledTexture(1, 1, {0xFF112233});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.map);
    Material* material = NewMaterial("Stone" + std::to_string(c.map), {MapDiffuse, MapLight, c.map});
    material->GetDiffuseMap().AddTexture(texture);
    material->SetEffectNamePattern("Garden.*");
    GeomObject* object = AddObject("Object" + std::to_string(c.map), {material});
    WaterPassEntry entry(object);
    Adopt(entry);
    EXPECT_EQ(entry.m_pObject, object);
    EXPECT_EQ(entry.HasClones(), c.clone);
    // The object keeps its material whatever the entry made.
    EXPECT_EQ(object->GetMesh(0)->GetMaterial(), material);
    if (!c.clone) {
      EXPECT_TRUE(entry.m_CloneMaterials.empty());
      EXPECT_TRUE(entry.m_SavedMaterials.empty());
      continue;
    }
    ASSERT_EQ(entry.m_CloneMaterials.size(), 1u);
    ASSERT_EQ(entry.m_SavedMaterials.size(), 1u);
    Material* clone = entry.m_CloneMaterials[0];
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, material);
    EXPECT_EQ(entry.m_SavedMaterials[0], material);
    EXPECT_EQ(clone->GetName(), material->GetName() + "_clone");
    EXPECT_EQ(clone->GetEffectNamePattern(), "Basic.*");
    EXPECT_TRUE(clone->IsDirty());
    for (MapId dropped : {MapBump, MapEnvironment, MapEnvironmentAlpha, MapProjection, MapSpecular})
      EXPECT_FALSE(clone->IsMapPresent(dropped)) << dropped;
    EXPECT_TRUE(clone->IsMapPresent(MapDiffuse));
    EXPECT_TRUE(clone->IsMapPresent(MapLight));
    EXPECT_EQ(clone->GetDiffuseMap().GetTextures(), std::vector<IDirect3DTexture9*>{texture});
    // The original is untouched.
    EXPECT_TRUE(material->IsMapPresent(c.map));
    EXPECT_EQ(material->GetEffectNamePattern(), "Garden.*");
  }
  texture->Release();
}

// At its next update a clone chooses the plain effect for the maps it kept.
TEST_F(WaterPassListsTest, CloneDrawsWithTheBasicEffectOfItsRemainingMaps) {
  WriteEffect("BASICDIFFUSE.XML",
              Document("Basic.Diffuse", {"Diffuse"}, TechniqueText("t", {RenderState("TextureFactor", "0x22")})));
  WriteEffect("GARDENBUMP.XML", Document("Garden.DiffuseBump", {"Diffuse", "Bump"},
                                         TechniqueText("t", {RenderState("TextureFactor", "0x33")})));
  Material* material = NewMaterial("Wall", {MapDiffuse, MapBump});
  material->SetEffectNamePattern("Garden.*");
  WaterPassEntry entry(AddObject("Wall01", {material}));
  Adopt(entry);
  ASSERT_TRUE(entry.HasClones());

  platform_testing::Journal journal(device);
  DrawAllPasses(material);
  DrawAllPasses(entry.m_CloneMaterials[0]);
  ASSERT_EQ(journal.Draws().size(), 2u);
  EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_TEXTUREFACTOR], 0x33u);
  EXPECT_EQ(journal.Draws()[1].renderStates[D3DRS_TEXTUREFACTOR], 0x22u);
}

TEST_F(WaterPassListsTest, SlotsFollowTheMeshesThatNeedAClone) {
  Material* plain = NewMaterial("Plain", {MapDiffuse});
  Material* bumpy = NewMaterial("Bumpy", {MapDiffuse, MapBump});

  // Three meshes, only the second cloned: three slots, the others null.
  WaterPassEntry three(AddObject("Three", {plain, bumpy, plain}));
  Adopt(three);
  ASSERT_EQ(three.m_CloneMaterials.size(), 3u);
  ASSERT_EQ(three.m_SavedMaterials.size(), 3u);
  EXPECT_EQ(three.m_CloneMaterials[0], nullptr);
  EXPECT_EQ(three.m_CloneMaterials[2], nullptr);
  EXPECT_EQ(three.m_SavedMaterials[0], nullptr);
  EXPECT_EQ(three.m_SavedMaterials[2], nullptr);
  ASSERT_NE(three.m_CloneMaterials[1], nullptr);
  EXPECT_EQ(three.m_CloneMaterials[1]->GetName(), "Bumpy_clone");
  EXPECT_EQ(three.m_SavedMaterials[1], bumpy);

  // Two meshes sharing a material: a clone each.
  WaterPassEntry shared(AddObject("Shared", {bumpy, bumpy}));
  Adopt(shared);
  ASSERT_EQ(shared.m_CloneMaterials.size(), 2u);
  EXPECT_NE(shared.m_CloneMaterials[0], nullptr);
  EXPECT_NE(shared.m_CloneMaterials[1], nullptr);
  EXPECT_NE(shared.m_CloneMaterials[0], shared.m_CloneMaterials[1]);
  EXPECT_EQ(shared.m_SavedMaterials, (std::vector<Material*>{bumpy, bumpy}));

  // Without meshes or materials there is nothing to clone.
  WaterPassEntry empty(AddObject("Empty", {}));
  EXPECT_FALSE(empty.HasClones());
}

// Lines match whole names, case-sensitive, in the scene's name order; other objects are skipped.
TEST_F(WaterPassListsTest, ListLinesMatchWholeNamesOfGeometry) {
  for (const char* name : {"River_bank02", "River_bank01", "River_bank03", "Bridge01", "Bridge02", "bridge03"})
    AddObject(name);
  scene->AddObject(new Camera("River_bankCamera"));
  EXPECT_EQ(Matches({"River_bank.*"}), (std::vector<std::string>{"River_bank01", "River_bank02", "River_bank03"}));
  EXPECT_TRUE(Matches({"Bridge0", "River", ""}).empty());
  EXPECT_EQ(Matches({"Bridge0[12]", "Bridge01"}), (std::vector<std::string>{"Bridge01", "Bridge02", "Bridge01"}));
}

// A line that is not a regular expression is logged with its text and skipped; the next still works.
TEST_F(WaterPassListsTest, InvalidListLineIsLoggedAndSkipped) {
  AddObject("Bridge01");
  AddObject("Bri(dge");
  std::vector<std::string> names;
  EXPECT_FALSE(ForEachGeomObjectMatching(*scene, "Bri(dge", [&](GeomObject* o) { names.push_back(o->GetName()); }));
  EXPECT_TRUE(names.empty());
  EXPECT_EQ(CountLogged("Error: object list line \"Bri(dge\" is not a valid regular expression"), 1);
  EXPECT_EQ(Matches({"[", "Bridge01"}), std::vector<std::string>{"Bridge01"});
  EXPECT_EQ(CountLogged("Error: object list line \"[\" is not a valid regular expression"), 1);
}

// Lines that would backtrack for minutes end as a skipped line with a log line: one the matcher
// does not take as a pattern, one that runs out of its step limit on the first long name.
TEST_F(WaterPassListsTest, BacktrackingListLineIsLoggedAndSkipped) {
  AddObject("Bridge01");
  for (int i = 0; i < 8; ++i) AddObject("z" + std::string(40 + i, 'a'));
  const struct {
    std::string line;
    const char* why;
  } cases[] = {
      {"a" + std::string(16, '*'), "is not a valid regular expression"},
      {"(.*.*)*z", "takes too long to match"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> names;
    EXPECT_FALSE(
        ForEachGeomObjectMatching(*scene, c.line, [&](GeomObject* o) { names.push_back(o->GetName()); }));
    EXPECT_TRUE(names.empty()) << c.line;
    EXPECT_EQ(CountLogged("Error: object list line \"" + c.line + "\" " + c.why), 1) << c.line;
  }
  EXPECT_EQ(Matches({"Bridge0.*"}), std::vector<std::string>{"Bridge01"});
}

// The built-in lists: the refraction list in its order, and 49 plain names for the reflection.
TEST_F(WaterPassListsTest, BuiltInListsNameTheGardensObjects) {
  const std::vector<std::string> under = LoadStringsFile("UnderwaterObjects.txt");
  EXPECT_EQ(under, (std::vector<std::string>{"Landscape_bottom01", "River_bank.*", "Bridge01", "Bridge02"}));

  const std::vector<std::string> above = LoadStringsFile("AbovewaterObjects.txt");
  ASSERT_EQ(above.size(), 49u);
  EXPECT_EQ(above.front(), "Cylinder01_reflect");
  EXPECT_EQ(above.back(), "Vellin_leaves09");
  for (const std::string& name : above) {
    AddObject(name);
    AddObject(name + "_copy");  // a longer name is not matched by a plain line
  }
  AddObject("Landscape_bottom01");
  // Each line adds exactly its own object.
  EXPECT_EQ(Matches(above), above);
  EXPECT_EQ(Matches(under),
            (std::vector<std::string>{"Landscape_bottom01", "River_bank01", "River_bank01_copy", "River_bank02",
                                      "River_bank02_copy", "River_bank03", "River_bank03_copy", "Bridge01",
                                      "Bridge02"}));
}

// The water's lists, filled by the operations the garden and the fish use.
class WaterListsTest : public WaterPassListsTest {
 protected:
  void SetUp() override {
    WaterPassListsTest::SetUp();
    plain = NewMaterial("Plain", {MapDiffuse});
    bumpy = NewMaterial("Bumpy", {MapDiffuse, MapBump});
    water.reset(new ShallowWater());
  }
  void TearDown() override {
    water.reset();
    WaterPassListsTest::TearDown();
  }
  static std::vector<GeomObject*> Objects(const std::vector<WaterPassEntry>& entries) {
    std::vector<GeomObject*> objects;
    for (const WaterPassEntry& e : entries) objects.push_back(e.m_pObject);
    return objects;
  }
  // The queue's parts as (object, part index) pairs would need the parts' owners; the count and
  // the parts of one object are enough here.
  unsigned QueuedPartsOf(GeomObject* object) {
    unsigned n = 0;
    RenderQueue& queue = water->m_ReflectionQueue;
    for (unsigned i = 0; i < queue.GetCount(); ++i)
      for (unsigned p = 0; p < object->GetPartCount(); ++p)
        if (queue.GetPart(i) == object->GetPart(p)) ++n;
    return n;
  }

  Material* plain = nullptr;
  Material* bumpy = nullptr;
  std::unique_ptr<ShallowWater> water;
};

// Every underwater object gets an entry (with or without clones) and goes to the pond's depth list;
// removing one erases its first entry and its first place in the depth list.
TEST_F(WaterListsTest, UnderwaterObjectsReachRefractionAndPondDepth) {
  GeomObject* stone = AddObject("Stone", {plain});
  GeomObject* weed = AddObject("Weed", {plain, bumpy});
  GeomObject* fish = AddObject("Fish", {bumpy});
  for (GeomObject* o : {stone, weed, fish, weed}) water->AddUnderwaterObject(o);
  EXPECT_EQ(Objects(water->m_RefractionEntries), (std::vector<GeomObject*>{stone, weed, fish, weed}));
  EXPECT_FALSE(water->m_RefractionEntries[0].HasClones());
  EXPECT_EQ(water->m_RefractionEntries[1].m_CloneMaterials.size(), 2u);
  EXPECT_EQ(water->m_Pond.GetDepthObjects(), (std::vector<GeomObject*>{stone, weed, fish, weed}));
  EXPECT_EQ(water->m_ReflectionQueue.GetCount(), 0u);

  water->RemoveUnderwaterObject(weed);
  EXPECT_EQ(Objects(water->m_RefractionEntries), (std::vector<GeomObject*>{stone, fish, weed}));
  EXPECT_EQ(water->m_Pond.GetDepthObjects(), (std::vector<GeomObject*>{stone, fish, weed}));
}

// Above-water objects: every part in the reflection queue, an entry only with clones, the pond's
// reflection-depth list only when the water asks for it.
TEST_F(WaterListsTest, AbovewaterObjectsReachQueueEntriesAndDepthOnlyWhenAsked) {
  for (bool bDepth : {false, true}) {
    SCOPED_TRACE(bDepth);
    water.reset(new ShallowWater());
    water->m_bAddReflectedToPondDepth = bDepth;
    GeomObject* wall = AddObject("Wall" + std::to_string(bDepth), {plain, plain});
    GeomObject* shrine = AddObject("Shrine" + std::to_string(bDepth), {bumpy, plain, bumpy});
    water->AddAbovewaterObject(wall);
    water->AddAbovewaterObject(shrine);
    EXPECT_EQ(water->m_ReflectionQueue.GetCount(), 5u);
    EXPECT_EQ(QueuedPartsOf(shrine), 3u);
    EXPECT_EQ(Objects(water->m_ReflectionEntries), std::vector<GeomObject*>{shrine});
    EXPECT_TRUE(water->m_RefractionEntries.empty());
    EXPECT_EQ(water->m_Pond.GetReflectionDepthObjects(),
              bDepth ? (std::vector<GeomObject*>{wall, shrine}) : std::vector<GeomObject*>{});

    // Removing takes the parts out of the queue; the entry stays.
    water->RemoveAbovewaterObject(shrine);
    EXPECT_EQ(water->m_ReflectionQueue.GetCount(), 2u);
    EXPECT_EQ(QueuedPartsOf(shrine), 0u);
    EXPECT_EQ(water->m_ReflectionEntries.size(), 1u);
  }
}

// The pattern operations: whole-name matches in name order; the reflection one never reaches the
// pond's reflection-depth list; a bad pattern is logged and adds nothing.
TEST_F(WaterListsTest, PatternOperationsAddEveryWholeNameMatch) {
  for (const char* name : {"River_bank03", "River_bank01", "River_bank02", "Bridge01"}) AddObject(name, {bumpy});
  water->m_bAddReflectedToPondDepth = true;
  water->AddUnderwaterObjects(scene.get(), "River_bank.*");
  water->AddUnderwaterObjects(scene.get(), "Bridge0");
  water->AddAbovewaterObjects(scene.get(), "Bridge01");
  water->AddAbovewaterObjects(scene.get(), "Bri(dge");
  std::vector<std::string> names;
  for (GeomObject* o : Objects(water->m_RefractionEntries)) names.push_back(o->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"River_bank01", "River_bank02", "River_bank03"}));
  EXPECT_EQ(water->m_Pond.GetDepthObjects().size(), 3u);
  EXPECT_EQ(water->m_ReflectionQueue.GetCount(), 1u);
  EXPECT_EQ(water->m_ReflectionEntries.size(), 1u);
  EXPECT_TRUE(water->m_Pond.GetReflectionDepthObjects().empty());
  EXPECT_EQ(CountLogged("Error: object list line \"Bri(dge\" is not a valid regular expression"), 1);
}

TEST_F(WaterListsTest, ReflectionCallbacksAndQueueObjectsAreKeptInOrder) {
  std::vector<int> calls;
  water->AddReflectionCallback([&] { calls.push_back(1); }, false);
  water->AddReflectionCallback([&] { calls.push_back(2); }, true);
  water->AddReflectionCallback([&] { calls.push_back(3); }, false);
  ASSERT_EQ(water->m_PreReflectionCallbacks.size(), 2u);
  ASSERT_EQ(water->m_PostReflectionCallbacks.size(), 1u);
  for (auto& f : water->m_PreReflectionCallbacks) f();
  for (auto& f : water->m_PostReflectionCallbacks) f();
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 2}));

  GeomObject* lantern = AddObject("Lantern", {bumpy, bumpy});
  water->AddToReflectionQueue(lantern);
  EXPECT_EQ(QueuedPartsOf(lantern), 2u);
  EXPECT_TRUE(water->m_ReflectionEntries.empty());  // the queue alone
}

// The garden's filling from the built-in lists in a shader mode: the refraction list in its order,
// the reflection queue with the sky box last (a far object that switches the clip planes off), and
// the missing occluder list logged; in the simple mode only the occluder list is read.
TEST_F(WaterListsTest, GardenFillsTheListsFromTheBuiltInFiles) {
  WriteEffect("BASICDIFFUSE.XML",
              Document("Basic.Diffuse", {"Diffuse"}, TechniqueText("t", {RenderState("TextureFactor", "0x22")})));
  for (const std::string& name : LoadStringsFile("AbovewaterObjects.txt")) AddObject(name, {plain});
  AddObject("Landscape_bottom01", {bumpy});
  Scene sky(device);
  GeomObject* skyBox = new GeomObject("Skybox01");
  sky.AddObject(skyBox);
  Mesh* skyMesh = new Mesh(Grid(1, 1), &sky, skyBox, 0, false);
  skyBox->AddMesh(skyMesh);
  skyMesh->SetMaterial(plain);
  skyMesh->SetFrustumCulling(false);  // the test sets no camera

  water->m_nMode = ShallowWater::kModeHighQuality;
  water->m_bAddReflectedToPondDepth = true;
  water->LoadPassLists(scene.get(), &sky);
  std::vector<std::string> names;
  for (GeomObject* o : Objects(water->m_RefractionEntries)) names.push_back(o->GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"Landscape_bottom01", "River_bank01", "River_bank02", "River_bank03",
                                             "Bridge01", "Bridge02"}));
  EXPECT_EQ(water->m_Pond.GetReflectionDepthObjects().size(), 49u);
  ASSERT_EQ(water->m_ReflectionQueue.GetCount(), 50u);
  EXPECT_TRUE(water->m_ReflectionEntries.empty());  // the plain materials need no clone
  EXPECT_TRUE(water->m_SpecularOccluders.empty());
  EXPECT_TRUE(Logged("Error: Failed to open strings file name \"SpecularOccluders.txt\".\n"));

  RenderQueueObjectPart* last = water->m_ReflectionQueue.GetPart(49);
  ASSERT_NE(dynamic_cast<FarObject*>(last), nullptr);
  last->UpdateSortKey();
  EXPECT_EQ(last->m_nPriority, int(FarObject::kBasePriority));
  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
  platform_testing::Journal journal(device);
  device->BeginScene();
  last->Render();
  device->EndScene();
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_CLIPPLANEENABLE], 0u);

  ShallowWater simple;
  simple.m_nMode = ShallowWater::kModeSimple;
  simple.LoadPassLists(scene.get(), &sky);
  EXPECT_TRUE(simple.m_RefractionEntries.empty());
  EXPECT_EQ(simple.m_ReflectionQueue.GetCount(), 0u);
}

}  // namespace
