// The script's scene and object bindings over a small loaded archive: what scripts move, link,
// clone and read back, the logged refusals, and bindings that outlive, lose or are lost by their
// globals.
#include "SceneBindings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "GeomObject.h"
#include "Log.h"
#include "LuaBinding.h"
#include "Material.h"
#include "Mesh.h"
#include "Scene/archive_fixture.h"
#include "ScenePackBuilder.h"
#include "Unit.h"

namespace {

size_t g_SceneBindingLogMark = 0;

// Starts a fresh stretch of the log for the checks below.
void MarkSceneBindingLog() { g_SceneBindingLogMark = GetMainLog()->GetText().size(); }
std::string SceneBindingLogSinceMark() { return GetMainLog()->GetText().substr(g_SceneBindingLogMark); }

size_t SceneBindingLogCount(const std::string& text) {
  const std::string log = SceneBindingLogSinceMark();
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
  return n;
}

bool MatricesNear(const D3DXMATRIX& a, const D3DXMATRIX& b, float tolerance) {
  for (int i = 0; i < 16; ++i)
    if (std::fabs(a.m[i / 4][i % 4] - b.m[i / 4][i % 4]) > tolerance) return false;
  return true;
}

// The archive: Bob_Dummy01 holding Bob and Bob_Bip01, a free Box and Box2 and a light Lamp.
class SceneBindingsTest : public ArchiveFixture {
 protected:
  void SetUp() override {
    ArchiveFixture::SetUp();
    ScenePack::Scene archive;
    scenepack::AddMaterial(&archive, "M");
    scenepack::AddMaterial(&archive, "N");
    const struct {
      const char* name;
      const char* parent;
      D3DXMATRIX local;
    } objects[] = {{"Bob_Dummy01", "", scenepack::Translation(10, 0, 0)},
                   {"Bob", "Bob_Dummy01", scenepack::Identity()},
                   {"Bob_Bip01", "Bob_Dummy01", scenepack::Translation(0, 0, 1)},
                   {"Box", "", scenepack::Translation(1, 2, 3)},
                   {"Box2", "", scenepack::Translation(-4, 0, 0)}};
    for (const auto& o : objects) {
      ScenePack::GeomObject* pObject = scenepack::AddTriangleObject(&archive, o.name, "M");
      pObject->mutable_object()->clear_matrixframe();
      scenepack::SetObject(pObject->mutable_object(), o.name, o.parent, {{0, o.local}});
    }
    // Box2's mesh has a second frame to play.
    ScenePack::MeshFrame* pFrame = archive.mutable_geomobject(4)->add_meshframe();
    *pFrame->add_mesh() = archive.geomobject(4).meshframe(0).mesh(0);
    pFrame->set_time(100);
    scenepack::AddLight(&archive, "Lamp", ScenePack::Light::POINT, scenepack::Identity());
    Save("bindings.sss", archive);
    scene->Load("bindings.sss", nullptr);
    scene->GetRoot()->UpdateHierarchy();

    L = InitLuaState();
    ASSERT_NE(L, nullptr);
    RegisterLuaClass<lua_Scene>(L);
    RegisterLuaClass<lua_Object>(L);
    RegisterLuaClass<lua_GeomObject>(L);
    lua_getglobal(L, "lua_Scene");
    ASSERT_TRUE(CallLuaProtected(L, 0, 1));
    binding = CheckLuaInstance<lua_Scene>(L, -1);
    binding->SetScene(scene.get());
    lua_setglobal(L, "MainScene");
  }
  void TearDown() override {
    if (L) CloseLuaState(L);
    ArchiveFixture::TearDown();
  }

  bool Run(const std::string& code) { return RunLuaText(L, code.c_str(), "test"); }
  double Number(const std::string& expression) {
    EXPECT_TRUE(Run("result = " + expression));
    lua_getglobal(L, "result");
    const double value = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return value;
  }
  std::string Text(const std::string& expression) {
    EXPECT_TRUE(Run("result = tostring((" + expression + "))"));
    lua_getglobal(L, "result");
    const std::string value = lua_tostring(L, -1);
    lua_pop(L, 1);
    return value;
  }
  Object* Find(const char* name) { return scene->GetObject(name, Object::kObject); }

  lua_State* L = nullptr;
  lua_Scene* binding = nullptr;
};

TEST_F(SceneBindingsTest, ObjectMethodsMoveTurnAndReadBack) {
  ASSERT_TRUE(Run("box = MainScene:GetObject('Box')"));
  Object* pBox = Find("Box");
  // SetPosition drops the turn and updates the world matrix at once.
  ASSERT_TRUE(Run("box:RotateZ(30) box:SetPosition(5, 6, 7) p = box:GetPosition()"));
  EXPECT_EQ(Text("p[1] .. ',' .. p[2] .. ',' .. p[3]"), "5,6,7");
  D3DXMATRIX expected;
  D3DXMatrixTranslation(&expected, 5, 6, 7);
  EXPECT_TRUE(MatricesNear(pBox->m_mLocal, expected, 0.0f));
  EXPECT_TRUE(MatricesNear(pBox->m_mWorld, expected, 0.0f));
  EXPECT_EQ(Text("getmetatable(p)"), "nil");

  // A turn there and back restores the matrix.
  ASSERT_TRUE(Run("box:RotateX(90) box:RotateX(-90)"));
  EXPECT_TRUE(MatricesNear(pBox->m_mLocal, expected, 1e-5f));
  // The degree factor is 0.017453294, one step above pi/180 in single precision: 90 degrees are
  // 1.5707964897 radians, whose cosine is -1.6292e-7 (the factor 0.017453292 would give -4.37e-8).
  ASSERT_TRUE(Run("box:SetPosition(0, 0, 0) box:RotateZ(90)"));
  EXPECT_NEAR(pBox->m_mLocal._11, -1.6292068e-7f, 1e-8f);
  EXPECT_NEAR(pBox->m_mLocal._12, 1.0f, 1e-7f);
  // RotateZ turns about the object's own axis; RotateParentZ turns its place about the parent's.
  ASSERT_TRUE(Run("box:SetPosition(1, 0, 0) box:RotateParentZ(90)"));
  EXPECT_NEAR(pBox->m_mLocal._41, 0.0f, 1e-6f);
  EXPECT_NEAR(pBox->m_mLocal._42, 1.0f, 1e-6f);
  ASSERT_TRUE(Run("box:SetPosition(0, 0, 0) box:SetScale(2)"));
  EXPECT_FLOAT_EQ(pBox->m_mLocal._11, 2.0f);

  // The angles read back through the global "Vector" when it exists.
  ASSERT_TRUE(Run("box:SetPosition(0, 0, 0) MainScene:GetObject('Box2')"));
  scene->GetRoot()->UpdateHierarchy();
  ASSERT_TRUE(Run("Vector = {} a = Box2:GetEulerAngles()"));
  EXPECT_EQ(Number("a[1]"), 0.0);
  EXPECT_EQ(Text("1 / a[2]"), "-inf");
  EXPECT_EQ(Text("getmetatable(a) == Vector"), "true");
  EXPECT_EQ(Text("Box2:GetParentName() .. '|' .. Box2:GetName()"), "SceneRoot|Box2");
  // Without a current camera the distance is 0.
  EXPECT_EQ(Number("Box2:GetDistanceToCamera()"), 0.0);

  MarkSceneBindingLog();
  ASSERT_TRUE(Run("MainScene:GetObject('Bob_Dummy01'):PrintHierarchyToLog()"));
  for (const char* line : {"Hierarchy.\n", "\"Bob_Dummy01\"\n", "-\"Bob\"\n", "-\"Bob_Bip01\"\n"})
    EXPECT_EQ(SceneBindingLogCount(line), 1u) << line;
}

TEST_F(SceneBindingsTest, BadArgumentsLogAndChangeNothing) {
  ASSERT_TRUE(Run("box = MainScene:GetObject('Box') geom = MainScene:GetGeomObject('Box2')"));
  const D3DXMATRIX before = Find("Box")->m_mLocal;
  const struct {
    const char* call;
    const char* log;
  } cases[] = {
      {"box:SetPosition(1, 'x')", "Object Error: bad parameters at function Object::SetPosition\n"},
      {"box:RotateX('a')", "Object Error: bad parameter (1) at function lua_Object::RotateX expected number\n"},
      {"box:SetScale()", "Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n"},
      {"box:SetAnimationSpeed('walk', 'fast')",
       "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n"},
      {"box:SetStartAnimationFromParent(true, 1)",
       "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n"},
      {"geom:SetMaterial('M', 1)", "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n"},
      {"geom:SetMaterial('Nothing', 0)", "Error at function lua_GeomObject::SetMaterial, no material with name Nothing.\n"},
      {"geom:SetMaterial(3, 'x')",
       "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n"},
      {"box:Link(5)", "lua_Object::Link wrong argument passed\n"},
  };
  for (const auto& c : cases) {
    MarkSceneBindingLog();
    EXPECT_TRUE(Run(c.call)) << c.call;
    EXPECT_EQ(SceneBindingLogCount(c.log), 1u) << c.call;
  }
  EXPECT_TRUE(MatricesNear(Find("Box")->m_mLocal, before, 0.0f));
  EXPECT_EQ(Text("geom:GetMaterialName(4)"), "");
  EXPECT_EQ(Text("geom:GetMaterialName(0)"), "M");
  // Only lua_Object instances link.
  MarkSceneBindingLog();
  EXPECT_FALSE(Run("box:Link(geom)"));
  EXPECT_NE(SceneBindingLogSinceMark().find("lua_Object expected"), std::string::npos);
}

TEST_F(SceneBindingsTest, GeomMethodsSetMaterialsCopyMatricesAndAddMeshAnimations) {
  ASSERT_TRUE(Run("box = MainScene:GetObject('Box') bip = MainScene:GetObject('Bob_Bip01') "
                  "geom = MainScene:GetGeomObject('Box2')"));
  // Bob_Bip01 sits at (0, 0, 1) under Bob_Dummy01 at (10, 0, 0).
  const struct {
    const char* call;
    float x;
  } copies[] = {{"box:SetMatrixFromObject(bip)", 0}, {"box:SetMatrixFromObjectAbs(bip)", 10}};
  for (const auto& c : copies) {
    ASSERT_TRUE(Run(c.call)) << c.call;
    D3DXMATRIX expected;
    D3DXMatrixTranslation(&expected, c.x, 0, 1);
    EXPECT_TRUE(MatricesNear(Find("Box")->m_mLocal, expected, 0.0f)) << c.call;
  }

  MarkSceneBindingLog();
  ASSERT_TRUE(Run("geom:SetMaterial('N', 0)"));
  GeomObject* pGeom = scene->GetGeomObject("Box2");
  ASSERT_NE(pGeom->GetMesh(0)->GetMaterial(), nullptr);
  EXPECT_EQ(pGeom->GetMesh(0)->GetMaterial()->GetName(), "N");
  EXPECT_EQ(Text("geom:GetMaterialName(0)"), "N");

  ASSERT_TRUE(Run("geom:AddMeshAnimation('swim', 0, 1) geom:StartAnimation('swim', -1, true, false)"));
  EXPECT_EQ(Text("geom:IsAnimationStarted('swim')"), "true");
  EXPECT_EQ(SceneBindingLogSinceMark(), "");
}

// Units have their own Lua class; a bare "Unit" userdata stands for one here.
TEST_F(SceneBindingsTest, DistanceToAUnitIsMeasuredInSpaceAndBadUnitsGiveZero) {
  luaL_newmetatable(L, CUnit::kLuaClassName);
  lua_pop(L, 1);
  CUnit unit;
  unit.ForceSetPosition(D3DXVECTOR3(4, 6, 15));
  LuaBindingDetail::PushInstance(L, CUnit::kLuaClassName)->object = &unit;
  lua_setglobal(L, "unit");
  LuaBindingDetail::PushInstance(L, CUnit::kLuaClassName);  // a unit deleted by its manager
  lua_setglobal(L, "gone");
  ASSERT_TRUE(Run("box = MainScene:GetObject('Box') geom = MainScene:GetGeomObject('Box2')"));
  EXPECT_NEAR(Number("box:GetDistanceToUnit(unit)"), 13.0, 1e-3);  // (3, 4, 12) away
  EXPECT_NEAR(Number("geom:GetDistanceToUnit(unit)"), std::sqrt(325.0), 1e-3);
  unit.ForceSetPosition(D3DXVECTOR3(1, 2, 3));
  EXPECT_NEAR(Number("box:GetDistanceToUnit(unit)"), 0.0, 1e-3);

  for (const char* call : {"box:GetDistanceToUnit()", "box:GetDistanceToUnit(5)", "box:GetDistanceToUnit(gone)"}) {
    MarkSceneBindingLog();
    EXPECT_EQ(Number(call), 0.0) << call;
    EXPECT_EQ(SceneBindingLogCount("Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n"),
              1u)
        << call;
    EXPECT_EQ(SceneBindingLogCount("\tObject name: \"Box\"\n"), 1u) << call;
    EXPECT_EQ(SceneBindingLogCount("\n"), 2u) << call;
  }
  // A userdata of another class ends the call with the argument error.
  MarkSceneBindingLog();
  EXPECT_FALSE(Run("box:GetDistanceToUnit(geom)"));
  EXPECT_NE(SceneBindingLogSinceMark().find("Unit expected"), std::string::npos);
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST_F(SceneBindingsTest, LinkKeepsWorldPlacementAndRefusesLoopsAndSingularParents) {
  ASSERT_TRUE(Run("box = MainScene:GetObject('Box') other = MainScene:GetObject('Box2') other:RotateZ(40)"));
  scene->GetRoot()->UpdateHierarchy();
  Object* pBox = Find("Box");
  const D3DXMATRIX world = pBox->m_mWorld;
  ASSERT_TRUE(Run("other:Link(box)"));
  EXPECT_EQ(pBox->GetParent(), Find("Box2"));
  scene->GetRoot()->UpdateHierarchy();
  EXPECT_TRUE(MatricesNear(pBox->m_mWorld, world, 1e-5f));
  ASSERT_TRUE(Run("other:Unlink(box)"));
  EXPECT_EQ(pBox->GetParent(), scene->GetRoot());
  scene->GetRoot()->UpdateHierarchy();
  EXPECT_TRUE(MatricesNear(pBox->m_mWorld, world, 1e-5f));

  // A loop or a parent without an inverse is refused and the hierarchy stays as it was.
  ASSERT_TRUE(Run("other:Link(box)"));
  MarkSceneBindingLog();
  ASSERT_TRUE(Run("box:Link(other) box:Link(box)"));
  EXPECT_EQ(SceneBindingLogCount("under itself or its descendant"), 2u);
  EXPECT_EQ(pBox->GetParent(), Find("Box2"));
  ASSERT_TRUE(Run("flat = MainScene:GetObject('Bob') flat:SetScale(0)"));
  scene->GetRoot()->UpdateHierarchy();
  ASSERT_TRUE(Run("flat:Link(box)"));
  EXPECT_EQ(SceneBindingLogCount("cannot be inverted"), 1u);
  EXPECT_EQ(pBox->GetParent(), Find("Box2"));
  scene->GetRoot()->UpdateHierarchy();  // ends: no loop
}

TEST_F(SceneBindingsTest, SceneHandsOutOneBindingPerNameAndKind) {
  EXPECT_EQ(Text("MainScene:GetObject('Box') == MainScene:GetObject('Box')"), "true");
  EXPECT_EQ(Text("rawequal(MainScene:GetObject('Box'), Box)"), "true");
  // A geometry binding after an object binding: a warning, a second binding under the same global.
  MarkSceneBindingLog();
  ASSERT_TRUE(Run("g = MainScene:GetGeomObject('Box')"));
  EXPECT_EQ(SceneBindingLogCount("Warning. There is object and GeomObject in scene with name \"Box\"\n"), 1u);
  EXPECT_EQ(binding->GetBindings().size(), 2u);
  EXPECT_EQ(Text("rawequal(g, Box) and rawequal(MainScene:GetObject('Box'), g)"), "true");
  EXPECT_EQ(Text("g:IsVisible()"), "true");
  ASSERT_TRUE(Run("g:SetVisible(false)"));
  EXPECT_FALSE(Find("Box")->IsVisible());

  MarkSceneBindingLog();
  EXPECT_EQ(Text("MainScene:GetGeomObject('Lamp')"), "nil");
  EXPECT_EQ(SceneBindingLogCount("Error in function Scene:GetGeomObject() no object with name \"Lamp\"\n"), 1u);
  EXPECT_EQ(Text("MainScene:GetObject('Nobody')"), "nil");
  EXPECT_EQ(Text("MainScene:HasObject('Lamp')"), "true");
  MarkSceneBindingLog();
  EXPECT_EQ(Text("MainScene:HasObject('Nobody')"), "false");
  EXPECT_EQ(SceneBindingLogSinceMark(), "");
}

TEST_F(SceneBindingsTest, NameListsMatchWholeNamesInOrder) {
  const struct {
    const char* call;
    const char* names;
  } cases[] = {
      {"MainScene:FillTableWithObjectNames(t, 'Bo.*')", "Bob,Bob_Bip01,Bob_Dummy01,Box,Box2"},
      {"MainScene:FillTableWithObjectNames(t, 'Box')", "Box"},
      {"MainScene:FillTableWithObjectNames(t, '.*')", "Bob,Bob_Bip01,Bob_Dummy01,Box,Box2,Lamp"},
      {"MainScene:FillTableWithGeomObjectNames(t, 'L.*|Box')", "Box"},
      {"MainScene:FillTableWithObjectNames(t, '(')", ""},  // does not compile: logged, matches nothing
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Run(std::string("t = {} n = ") + c.call));
    EXPECT_EQ(Text("table.concat(t, ',') .. '|' .. n"), std::string(c.names) + "|" +
                                                           std::to_string(std::count(c.names, c.names + std::strlen(c.names), ',') +
                                                                          (c.names[0] ? 1 : 0)))
        << c.call;
  }
  MarkSceneBindingLog();
  ASSERT_TRUE(Run("n1 = MainScene:FillTableWithObjectNames({}, 'B.*', 1) n2 = MainScene:FillTableWithObjectNames(5, 'B.*')"));
  EXPECT_EQ(SceneBindingLogCount("Error at function CUnit::FillTableWithObjects invalid parameter count.\n"), 2u);
  EXPECT_EQ(Text("n1 == nil and n2 == nil"), "true");
}

TEST_F(SceneBindingsTest, UnitClonesTakeThePostfixBeforeTheirEnding) {
  EXPECT_EQ(Text("MainScene:CloneUnitObject('Bob', '_2')"), "Bob_2");
  scene->GetRoot()->UpdateHierarchy();
  Object* pDummy = Find("Bob_2_Dummy01");
  ASSERT_NE(pDummy, nullptr);
  ASSERT_NE(Find("Bob_2"), nullptr);
  ASSERT_NE(Find("Bob_2_Bip01"), nullptr);
  EXPECT_EQ(pDummy->GetParent(), Find("Bob_Dummy01")->GetParent());
  EXPECT_EQ(Find("Bob_2")->GetParent(), pDummy);
  EXPECT_EQ(Find("Bob_2_Bip01")->GetParent(), pDummy);
  EXPECT_FLOAT_EQ(Find("Bob_2")->m_mWorld._41, 10.0f);

  // A second clone under a taken postfix: the copies stay linked and the scene frees them.
  // (The sanitizer build shows that none is lost.)
  Object* pHolder = Find("Bob_Dummy01")->GetParent();
  const unsigned before = pHolder->GetChildCount();
  EXPECT_EQ(Text("MainScene:CloneUnitObject('Bob', '_2', false)"), "Bob_2");
  EXPECT_EQ(pHolder->GetChildCount(), before + 1);
  EXPECT_EQ(Find("Bob_2_Dummy01"), pDummy);
  // A missing object stops after its log line.
  MarkSceneBindingLog();
  EXPECT_EQ(Text("MainScene:CloneUnitObject('Nobody', '_3')"), "nil");
  EXPECT_EQ(SceneBindingLogCount("Error at function Scene::CloneUnitObject. Failed to find unit object Nobody in scene.\n"),
            1u);
}

TEST_F(SceneBindingsTest, ObjectClonesJoinTheSceneOrAreAdoptedUnderTakenNames) {
  ASSERT_TRUE(Run("MainScene:GetObject('Box'):Clone('_c') MainScene:GetGeomObject('Bob_Dummy01'):Clone('_g', 'Box')"));
  ASSERT_NE(Find("Box_c"), nullptr);
  EXPECT_EQ(Find("Box_c")->GetParent(), Find("Box")->GetParent());
  ASSERT_NE(Find("Bob_Dummy01_g"), nullptr);
  EXPECT_EQ(Find("Bob_Dummy01_g")->GetParent(), Find("Box"));
  EXPECT_EQ(Find("Bob_g")->GetParent(), Find("Bob_Dummy01_g"));
  // Again under the same names: refused by the scene, kept linked and freed with it (the
  // sanitizer build shows none is lost).
  Object* pHolder = Find("Box")->GetParent();
  const unsigned rootChildren = pHolder->GetChildCount(), boxChildren = Find("Box")->GetChildCount();
  ASSERT_TRUE(Run("Box:Clone('_c') MainScene:GetGeomObject('Bob_Dummy01'):Clone('_g', 'Box')"));
  EXPECT_EQ(pHolder->GetChildCount(), rootChildren + 1);
  EXPECT_EQ(Find("Box")->GetChildCount(), boxChildren + 1);
  scene->GetRoot()->UpdateHierarchy();
}

TEST_F(SceneBindingsTest, BindingsSurviveOverwrittenGlobalsDeletionAndCollection) {
  // Bindings whose globals are overwritten are collected and leave the list; the second kind of
  // binding under one name replaces the first global.
  ASSERT_TRUE(Run("MainScene:GetObject('Box') MainScene:GetObject('Box2') MainScene:GetGeomObject('Box')"
                  " Box2 = nil Box = 5 collectgarbage() collectgarbage()"));
  EXPECT_EQ(binding->GetBindings().size(), 0u);
  // A binding kept under another name outlives its deletion as an empty userdata.
  ASSERT_TRUE(Run("keep = MainScene:GetObject('Bob') again = MainScene:GetGeomObject('Bob') Bob = nil"));
  EXPECT_EQ(binding->GetBindings().size(), 2u);
  binding->DeleteLuaObjects(L);
  EXPECT_EQ(binding->GetBindings().size(), 0u);
  EXPECT_EQ(lua_gettop(L), 0);
  MarkSceneBindingLog();
  EXPECT_FALSE(Run("keep:GetName()"));
  EXPECT_EQ(Text("getmetatable(keep)"), "nil");
  ASSERT_TRUE(Run("keep = nil again = nil collectgarbage() b = MainScene:GetObject('Bob')"));
  EXPECT_EQ(Text("b:GetName()"), "Bob");
  // The scene binding collected before its bindings leaves them unlisted.
  ASSERT_TRUE(Run("MainScene = nil collectgarbage()"));
  EXPECT_EQ(Text("b:GetName()"), "Bob");

  // An unattached binding made through the class table logs and gives nothing.
  MarkSceneBindingLog();
  EXPECT_EQ(Text("lua_Object():GetName()"), "nil");
  EXPECT_EQ(SceneBindingLogCount("Error at function lua_Object::GetName: no object is attached.\n"), 1u);
}

// Scripts clone only while the scene holds fewer than the bound of objects; each refused clone is
// logged and adds nothing.
TEST_F(SceneBindingsTest, ClonesStopWhenTheSceneIsFull) {
  for (size_t n = 0; scene->GetObjects().size() < kMaxScriptSceneObjects; ++n)
    scene->AddObject(new Object("Filler" + std::to_string(n)));
  const struct {
    const char* call;
    const char* function;
    const char* clone;
  } cases[] = {
      {"MainScene:GetObject('Box'):Clone('_c')", "lua_Object::Clone", "Box_c"},
      {"MainScene:GetGeomObject('Bob_Dummy01'):Clone('_g', 'Box')", "lua_GeomObject::Clone", "Bob_Dummy01_g"},
      {"MainScene:CloneUnitObject('Bob', '_u')", "Scene::CloneUnitObject", "Bob_u"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Run(c.call)) << c.call;
    EXPECT_EQ(Find(c.clone), nullptr) << c.call;
    EXPECT_NE(GetMainLog()->GetText().find(std::string("Error at function ") + c.function +
                                           " the scene holds 16384 objects already, nothing is cloned.\n"),
              std::string::npos)
        << c.call;
  }
  EXPECT_EQ(scene->GetObjects().size(), kMaxScriptSceneObjects);
}

// A few objects with megabyte name suffixes fill the scene as surely as many objects do: the
// bound counts the bytes of the names too, adopted copies under taken names included.
TEST_F(SceneBindingsTest, ClonesStopWhenTheirNamesPassTheByteBound) {
  const struct {
    const char* call;  // with the suffix in s
    const char* function;
  } cases[] = {
      {"MainScene:GetObject('Box'):Clone(s)", "lua_Object::Clone"},
      {"MainScene:GetGeomObject('Bob_Dummy01'):Clone(s, 'Box')", "lua_GeomObject::Clone"},
      {"MainScene:CloneUnitObject('Bob', s)", "Scene::CloneUnitObject"},
  };
  for (const auto& c : cases) {
    MarkSceneBindingLog();
    // Every other suffix is taken already: those copies are adopted, not registered.
    ASSERT_TRUE(
        Run(std::string("local long = string.rep('x', 2^20) for i = 1, 16 do local s = long .. (i % 2) ") +
            c.call + " end"))
        << c.call;
    EXPECT_LE(scene->GetHeldNameBytes(), kMaxScriptSceneNameBytes) << c.call;
    EXPECT_NE(SceneBindingLogSinceMark().find(std::string("Error at function ") + c.function +
                                              " the scene's object names hold "),
              std::string::npos)
        << c.call;
  }
  EXPECT_LT(scene->GetHeldObjectCount(), 40u);
  // Short names still fit.
  ASSERT_TRUE(Run("MainScene:GetObject('Box2'):Clone('_short')"));
  EXPECT_NE(Find("Box2_short"), nullptr);
}

// An object of another scene is never linked under (or unlinked into) this one's: when that scene
// went, the hierarchy would hold a freed object.
TEST_F(SceneBindingsTest, LinkRefusesAnObjectOfAnotherScene) {
  Scene* pOther = new Scene(device);
  Object* pStranger = new Object("Stranger");
  pOther->AddObject(pStranger);
  pOther->GetRoot()->AddChild(pStranger);
  lua_getglobal(L, "lua_Scene");
  ASSERT_TRUE(CallLuaProtected(L, 0, 1));
  CheckLuaInstance<lua_Scene>(L, -1)->SetScene(pOther);
  lua_setglobal(L, "OtherScene");
  ASSERT_TRUE(Run("MainScene:GetObject('Box'):Link(OtherScene:GetObject('Stranger'))\n"
                  "MainScene:GetObject('Box'):Unlink(OtherScene:GetObject('Stranger'))"));
  EXPECT_EQ(pStranger->GetParent(), pOther->GetRoot());
  EXPECT_EQ(Find("Box")->GetChildCount(), 0u);
  const std::string log = GetMainLog()->GetText();
  EXPECT_NE(log.find("lua_Object::Link \"Stranger\" belongs to another scene\n"), std::string::npos) << log;
  EXPECT_NE(log.find("lua_Object::Unlink \"Stranger\" belongs to another scene\n"), std::string::npos) << log;
  // The bindings go before the scene they name.
  CloseLuaState(L);
  L = nullptr;
  delete pOther;
}

}  // namespace
