// The leaves manager: making leaves of scene objects, the shader cache by fog mode and lighting, the
// loading failures, the leaves list and the tuning binding.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "TuningControl.h"
#include "leaves_fixture.h"

namespace {

using platform_testing::DrawRecord;

// Adds one helper to the shared leaves fixture. The device, the state manager, the scene and the
// log helpers used below all come from the base.
class LeavesManagerTest : public LeavesFixture {
 protected:
  // The list goes through the same writer as the shader texts, so a test that calls this has to
  // load the list under the name "list.txt".
  void WriteListFile(const std::string& text) { WriteEffect("list.txt", text); }
};

TEST_F(LeavesManagerTest, AddingTakesTheObjectOutOfTheSceneOnce) {
  GeomObject* pObject = AddLeafObject("Bush01");
  // The object has to be in the scene before AddLeaves is called, because it is looked up there by
  // name.
  LeavesManager leaves(scene.get());
  Leaves* pLeaves = leaves.AddLeaves("Bush01");
  ASSERT_NE(pLeaves, nullptr);
  EXPECT_EQ(pLeaves->GetObject(), pObject);
  EXPECT_EQ(pLeaves->GetName(), "Bush01");
  // The scene's lookup no longer knows the name, yet the leaves still hold the object, so pObject
  // stays usable through them.
  EXPECT_EQ(scene->GetGeomObject("Bush01"), nullptr);
  EXPECT_EQ(leaves.FindLeaves("Bush01"), pLeaves);

  // The second call finds no object: the first took it out of the scene.
  EXPECT_EQ(leaves.AddLeaves("Bush01"), nullptr);
  EXPECT_TRUE(Logged("Error while adding leaves. No object with name \"Bush01\"\n"));
  // The refused second call must leave the list as it was. Index 1 is then one past the end, and
  // GetLeaves answers null for it.
  EXPECT_EQ(leaves.GetLeavesCount(), 1u);
  EXPECT_EQ(leaves.GetLeaves(0), pLeaves);
  EXPECT_EQ(leaves.GetLeaves(1), nullptr);
  // "Obj" is in the scene but was never made into leaves. FindLeaves searches the manager's leaves
  // and not the scene.
  EXPECT_EQ(leaves.FindLeaves("Obj"), nullptr);
}

TEST_F(LeavesManagerTest, ObjectWithoutMeshesStaysInTheSceneWithTwoMessages) {
  LeavesManager leaves(scene.get());
  EXPECT_EQ(leaves.AddLeaves("Obj"), nullptr);  // the fixture's object has no meshes
  // The inner failure is reported before the outer one. The whole log is compared, so an
  // additional line or a changed order fails as well.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "Error while initializing leaves. Leaves object contain 0 meshes. \n",
                               "Error while adding leaves. Failed to init leaves based on object \"Obj\"\n"}));
  // A refused object must not be lost to the scene: it is still found by name after the failure.
  EXPECT_EQ(scene->GetGeomObject("Obj"), owner);
  EXPECT_EQ(leaves.GetLeavesCount(), 0u);
}

TEST_F(LeavesManagerTest, FogBeforeAnyLeavesOnlyStoresTheParameters) {
  LeavesManager leaves(scene.get());
  // With no leaves object to serve, no shader is needed, so SetFog keeps the parameters and
  // creates nothing on the device.
  leaves.SetFog(Fog(2));
  EXPECT_EQ(leaves.GetFog().m_nMode, 2);
  EXPECT_EQ(leaves.GetFog().m_fLinearEnd, 50.f);
  EXPECT_EQ(LiveCount("VertexShader"), 0);
  // A leaves object added now gets the linear-fog entry, which nothing has loaded yet.
  AddLeafObject("Bush01");
  Leaves* pLeaves = leaves.AddLeaves("Bush01");
  ASSERT_NE(pLeaves, nullptr);
  // The mode is the same as before, but the call must not be skipped as unchanged: it is what
  // loads the shaders for leaves added since the last SetFog.
  leaves.SetFog(Fog(2));
  EXPECT_EQ(LiveCount("VertexShader"), 2);  // the mode's normal and projected-shadow shaders
}

// Pairs a fog mode with the tail of the shader names expected for it. Mode 1, for example, expects
// LeavesFogExp, LeavesNoLightingFogExp and LeavesProjShadowsFogExp.
struct ModeCase {
  int mode;
  const char* fog;
};

TEST_F(LeavesManagerTest, FogModeSelectsTheTextsAndLitAndUnlitLeavesGetTheirOwn) {
  AddLeafObject("Lit");
  AddLeafObject("Unlit");
  LeavesManager leaves(scene.get());
  Leaves* pLit = leaves.AddLeaves("Lit");
  Leaves* pUnlit = leaves.AddLeaves("Unlit");
  ASSERT_TRUE(pLit && pUnlit);
  pUnlit->SetLighting(false);
  // Modes 3 and 7 have no texts of their own and fall back to the linear ones. They come after
  // mode 0, so they must find its shaders already loaded.
  const ModeCase cases[] = {{0, "FogLinear"}, {1, "FogExp"}, {2, "FogExp2"}, {3, "FogLinear"}, {7, "FogLinear"}};
  for (const ModeCase& c : cases) {
    leaves.SetFog(Fog(c.mode));
    platform_testing::Journal journal(device);
    journal.Clear();
    device->BeginScene();
    // The two are rendered directly and in a fixed order, so draws[0] belongs to the lit leaves. A
    // frame drawn by the manager would be ordered by sort distance instead.
    pLit->Render();
    pUnlit->Render();
    device->EndScene();
    const std::vector<DrawRecord> draws = journal.Draws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(ShaderKind(draws[0].vertexShader), std::string("Leaves") + c.fog) << c.mode;
    EXPECT_EQ(ShaderKind(draws[1].vertexShader), std::string("LeavesNoLighting") + c.fog) << c.mode;
    // Projected shadows replace the lit text with a third one. The flag is cleared again after the
    // draw, or the next round's first draw would show the shadow shader too.
    pLit->SetProjectedShadows(true);
    journal.Clear();
    device->BeginScene();
    pLit->Render();
    device->EndScene();
    pLit->SetProjectedShadows(false);
    ASSERT_EQ(journal.Draws().size(), 1u);
    EXPECT_EQ(ShaderKind(journal.Draws()[0].vertexShader), std::string("LeavesProjShadows") + c.fog) << c.mode;
  }
  // Three modes, lit and unlit, and three projected-shadow texts: each loaded once.
  EXPECT_EQ(LiveCount("VertexShader"), 9);
  // Each shader brings a vertex declaration of its own, so the two counts go together: five
  // rounds, but 3 modes x 3 variants = 9.
  EXPECT_EQ(LiveCount("VertexDeclaration"), 9);
  // The fallback for modes 3 and 7 is silent.
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

TEST_F(LeavesManagerTest, LeavesDrawnWithTheirMaterialTakeTheFogAsTheirObjectsStates) {
  // Two meshes here and one in "Shader" make the three draws expected per frame.
  AddLeafObject("Effect", 2);
  AddLeafObject("Shader", 1, D3DXVECTOR3(2, 10, 0));
  LeavesManager leaves(scene.get());
  Leaves* pEffect = leaves.AddLeaves("Effect");
  Leaves* pShader = leaves.AddLeaves("Shader");
  ASSERT_TRUE(pEffect && pShader);
  pEffect->SetUseMaterialEffect(true);
  // These base values differ from the fog set below, in colour for both cases, so each draw shows
  // whether the fog override was in force or the base state came through.
  manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
  manager->SetRenderState(D3DRS_FOGCOLOR, 0xFF000000);
  struct Case {
    int mode;
    DWORD enabled;
  };
  // Mode 2 switches the fog state on and mode 0 switches it off, while colour and density are
  // passed on in both. Running the enabled case first shows that its TRUE does not linger into the
  // second.
  for (const Case& c : {Case{2, TRUE}, Case{0, FALSE}}) {
    FogParameters fog = Fog(c.mode);
    fog.m_dwColor = 0xFF102030;
    fog.m_fDensity = 0.25f;
    leaves.SetFog(fog);
    const std::vector<DrawRecord> draws = DrawFrame(leaves);
    ASSERT_EQ(draws.size(), 3u);
    for (const DrawRecord& d : draws) {
      // The effect's own fog follows the states; the leaf shaders compute theirs from c20.
      const bool bEffect = d.vertexShader == nullptr;
      EXPECT_EQ(d.renderStates[D3DRS_FOGENABLE], bEffect ? c.enabled : FALSE) << c.mode;
      EXPECT_EQ(d.renderStates[D3DRS_FOGCOLOR], bEffect ? 0xFF102030u : 0xFF000000u) << c.mode;
      if (bEffect) {
        EXPECT_EQ(d.renderStates[D3DRS_FOGDENSITY], FloatDword(0.25f)) << c.mode;
      }
    }
    // Makes sure the effect branch above really ran: both meshes of "Effect" draw without a vertex
    // shader.
    EXPECT_EQ(std::count_if(draws.begin(), draws.end(), [](const DrawRecord& d) { return !d.vertexShader; }), 2);
  }
  // The overrides hold for the draw only.
  DWORD colour = 0;
  // Reads the device itself, after the frame, to see that the base colour is back there.
  device->GetRenderState(D3DRS_FOGCOLOR, &colour);
  EXPECT_EQ(colour, 0xFF000000u);
}

TEST_F(LeavesManagerTest, FailedLoadsAreLoggedAndTriedAgain) {
  AddLeafObject("Bush01");
  LeavesManager leaves(scene.get());
  Leaves* pLeaves = leaves.AddLeaves("Bush01");
  // A single creation is made to fail. The leaves' normal shader is the one hit and the
  // projected-shadow shader still loads, which shows that the normal one is created first.
  platform_testing::FailNext("IDirect3DDevice9::CreateVertexShader", 1, E_OUTOFMEMORY);
  leaves.SetFog(Fog(1));
  EXPECT_TRUE(Logged("Error while initializing leafs. Failed to create vertex shader.\n"));
  // After a failed load the leaves draw with no shader at all.
  EXPECT_EQ(ShaderKind(DrawFrame(leaves).at(0).vertexShader), "none");
  // The declaration made for the failed shader went with it.
  EXPECT_EQ(LiveCount("VertexDeclaration"), 1);  // the projected-shadow shader's
  // The same mode again: a failure is not remembered as a result, so the missing shader is created
  // now that the armed failure is used up.
  leaves.SetFog(Fog(1));
  EXPECT_EQ(ShaderKind(DrawFrame(leaves).at(0).vertexShader), "LeavesFogExp");

  platform_testing::FailNext("IDirect3DDevice9::CreateVertexDeclaration", 1, E_OUTOFMEMORY);
  // A mode not yet loaded is needed here. Mode 1 is complete by now and would create nothing that
  // could fail.
  leaves.SetFog(Fog(2));
  EXPECT_TRUE(Logged("Error while initializing leafs. Failed to create vertex declaration.\n"));
  EXPECT_EQ(ShaderKind(DrawFrame(leaves).at(0).vertexShader), "none");
  platform_testing::FailNext("IDirect3DDevice9::CreateVertexShader", 1, E_OUTOFMEMORY);
  // Unlit leaves with linear fog need a text that has not been loaded so far, so the armed failure
  // meets its creation.
  pLeaves->SetLighting(false);
  leaves.SetFog(Fog(0));
  EXPECT_TRUE(Logged("Error while initializing leafs. Failed to create vertex shader.\n"));

  // A damaged text in front of the built-in one fails to assemble, every time it is asked for.
  WriteEffect("LeavesNoLightingFogExp.vsh", "vs.1.1\nmov oPos, q0\n");
  // Drops the messages of the failures above. The projected-shadow shader of mode 1 was loaded
  // earlier, so each of the two calls has just the damaged text to report.
  ResetMainLog();
  leaves.SetFog(Fog(1));
  leaves.SetFog(Fog(1));
  const std::vector<std::string> log = LogMessages();
  ASSERT_EQ(log.size(), 2u);
  // rfind with position 0 tests for a prefix. The assembler's own words follow it and are not
  // pinned down; the start and the closing full stop are.
  EXPECT_EQ(log[0].rfind("Error while initializing leafs. Failed to assemble shader from file "
                         "'LeavesNoLightingFogExp.vsh': ",
                         0),
            0u)
      << log[0];
  EXPECT_EQ(log[0].substr(log[0].size() - 2), ".\n");
  EXPECT_EQ(log[1], log[0]);
  EXPECT_EQ(ShaderKind(DrawFrame(leaves).at(0).vertexShader), "none");
}

TEST_F(LeavesManagerTest, MissingTextsAreLoggedWithTheirOwnWords) {
  // Both pointers start as null and must still be null after the two failed loads, since a caller
  // would otherwise release something it never received.
  IDirect3DVertexShader9* pShader = nullptr;
  IDirect3DVertexDeclaration9* pDeclaration = nullptr;
  EXPECT_FALSE(LoadLeavesVertexShader(&pShader, &pDeclaration, "LeavesFogNone.vsh"));
  // The message for a missing projected-shadow text is fixed: it names LeavesProjShadows.vsh
  // whatever file was asked for. The message for the normal text names no file.
  EXPECT_FALSE(LoadLeavesProjShadowsVertexShader(&pShader, &pDeclaration, "LeavesProjShadowsFogNone.vsh"));
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{
                               "Error while initializing leafs. No file with shader.\n",
                               "Error while initializing leafs. No file with shader LeavesProjShadows.vsh.\n"}));
  EXPECT_EQ(pShader, nullptr);
  EXPECT_EQ(pDeclaration, nullptr);
  ASSERT_TRUE(LoadLeavesVertexShader(&pShader, &pDeclaration, "LeavesFogLinear.vsh"));
  EXPECT_EQ(ShaderKind(pShader), "LeavesFogLinear");
  // A successful load hands the caller one reference to the shader and one to the declaration, and
  // both have to be released.
  pShader->Release();
  pDeclaration->Release();
}

TEST_F(LeavesManagerTest, DeviceWithoutVertexShadersLoadsNothingSilently) {
  // The profile is chosen first and the device made again so that it reports these caps. The leaf
  // object and the manager follow, so that they are built on the new device.
  platform_testing::SetCapsProfile(platform_testing::CapsProfile::NoShaders);
  RecreateDevice();
  AddLeafObject("Bush01");
  LeavesManager leaves(scene.get());
  // Missing shader support does not prevent leaves from being made; it is no error and leaves no
  // message.
  ASSERT_NE(leaves.AddLeaves("Bush01"), nullptr);
  leaves.SetFog(Fog(0));
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
  EXPECT_EQ(LiveCount("VertexShader"), 0);
  const std::vector<DrawRecord> draws = DrawFrame(leaves);
  ASSERT_EQ(draws.size(), 1u);
  // The leaves are still drawn, through the fixed pipeline and in the mesh's own vertex format.
  EXPECT_EQ(draws[0].vertexShader, nullptr);
  EXPECT_EQ(draws[0].fvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2));
}

TEST_F(LeavesManagerTest, ListFileGathersSectionsOfMatchingGeometryObjects) {
  // "Rock" is matched by no line of the list and must stay in the scene.
  for (const char* name : {"Acer01", "Acer02", "Bamboo", "Fern", "Rock"}) AddLeafObject(name);
  // A line is either a section header or a regular expression for object names. The dot in
  // "Acer0." stands for one character, so that line gathers both Acer01 and Acer02.
  WriteListFile(
      "Fern\n"           // before any section: the section without a name
      "[Empty]\n"        // followed by another section line: dropped
      "[]\n"             // ignored
      "[Tree]\n"
      "Acer0.\n"
      "\n"
      "Cam\n"            // a camera is no geometry object
      "Bam(boo\n"        // not a pattern: logged and skipped
      "Acer01\n"         // matched twice: the second AddLeaves finds it gone
      "[Shrub] \n"       // the name keeps the bracket before the blank
      "Bamboo\n");
  LeavesManager leaves(scene.get());
  leaves.LoadList("list.txt");
  const std::vector<LeavesManager::Section>& sections = leaves.GetSections();
  // The unnamed section, Tree and Shrub remain, in file order. "Empty" had gathered nothing when
  // the next header came.
  ASSERT_EQ(sections.size(), 3u);
  EXPECT_EQ(sections[0].m_strName, "");
  EXPECT_EQ(sections[0].m_Objects.size(), 1u);
  EXPECT_EQ(sections[1].m_strName, "Tree");
  // Acer01 is entered twice, although its second AddLeaves fails. Tree thus has three entries for
  // two leaves objects, and a walk over a section can meet the same name again.
  ASSERT_EQ(sections[1].m_Objects.size(), 3u);
  EXPECT_EQ(sections[1].m_Objects[0]->GetName(), "Acer01");
  EXPECT_EQ(sections[1].m_Objects[1]->GetName(), "Acer02");
  EXPECT_EQ(sections[1].m_Objects[2]->GetName(), "Acer01");
  // From "[Shrub] " the first and the last character are gone. The last is the blank, so the
  // closing bracket stays in the name.
  EXPECT_EQ(sections[2].m_strName, "Shrub]");
  // Fern, Acer01, Acer02 and Bamboo. Bamboo stands after the bad pattern and the repeated name, so
  // neither error ends the reading.
  EXPECT_EQ(leaves.GetLeavesCount(), 4u);
  EXPECT_NE(leaves.FindLeaves("Fern"), nullptr);
  EXPECT_NE(leaves.FindLeaves("Bamboo"), nullptr);
  EXPECT_NE(scene->GetGeomObject("Rock"), nullptr);
  EXPECT_TRUE(Logged("Error while reading leaves list. Bad pattern \"Bam(boo\"\n"));
  EXPECT_TRUE(Logged("Error while adding leaves. No object with name \"Acer01\"\n"));
}

TEST_F(LeavesManagerTest, ShippedListNamesItsObjectsUnderTree) {
  for (const char* name : {"Arbutus_unedo_leaves01", "Bush01", "Vellin_leaves_a", "Vellin_leaves_b", "Pine"})
    AddLeafObject(name);
  LeavesManager leaves(scene.get());
  // The test writes no list here; this is the list that ships with the resources.
  leaves.LoadList("Leaves.txt");
  ASSERT_EQ(leaves.GetSections().size(), 1u);
  EXPECT_EQ(leaves.GetSections()[0].m_strName, "Tree");
  EXPECT_EQ(leaves.GetLeavesCount(), 4u);
  EXPECT_EQ(leaves.FindLeaves("Pine"), nullptr);
}

TEST_F(LeavesManagerTest, TuningBindingCreatesDefaultsAndFollowsChanges) {
  for (const char* name : {"Acer01", "Bamboo"}) AddLeafObject(name);
  WriteListFile("[Tree]\nAcer01\nBamboo\n");
  // Declared before the manager so that it is destroyed after it: the manager removes its change
  // handlers from the tuning when it goes.
  TuningControl tuning;
  // A key the tuning file has keeps its value.
  tuning.ParseLine("Leaves.Tree.WaveSpeed.Y 0.7", 0);
  // This constructor reads the list and binds the keys in one step. Wave and wind keys exist per
  // section, as in Leaves.Tree.WaveSpeed.X, and ambient keys per object, as in
  // Ambient.Leaves.Acer01.B.
  LeavesManager leaves(scene.get(), &tuning, "Leaves", "list.txt");
  ASSERT_EQ(leaves.GetLeavesCount(), 2u);
  leaves.SetFog(Fog(0));

  struct KeyCase {
    const char* key;
    float value;
  };
  // All of these are defaults made by the binding except WaveSpeed.Y, whose 0.7 was parsed
  // beforehand and must survive.
  const KeyCase defaults[] = {
      {"Leaves.Tree.WaveFrequency", 0.02f},        {"Leaves.Tree.Wind.ChangeFrequency", 1.f},
      {"Leaves.Tree.Wind.MaxScale", 0.5f},         {"Leaves.Tree.Wind.MinScale", 0.1f},
      {"Leaves.Tree.WaveDistort.Z", 1.f},          {"Leaves.Tree.WaveDirX.W", 0.008f},
      {"Leaves.Tree.WaveDirY.W", -0.002f},         {"Leaves.Tree.WaveSpeed.X", 0.3f},
      {"Leaves.Tree.WaveSpeed.Y", 0.7f},           {"Leaves.Tree.LightingWaveScale.W", 0.1f},
      {"Leaves.Tree.LightingScaleBias.Y", 0.9f},   {"Ambient.Leaves.Acer01.B", 1.f},
  };
  for (const KeyCase& c : defaults) {
    ASSERT_TRUE(tuning.Exists(c.key)) << c.key;
    EXPECT_EQ(*tuning.GetValue(c.key), c.value) << c.key;
  }

  // The value is written in place through the pointer, and the handlers are then called by hand to
  // pass it on. The first key concerns the whole section, the second a single object.
  for (const KeyCase& c : {KeyCase{"Leaves.Tree.WaveFrequency", 2.f}, KeyCase{"Ambient.Leaves.Bamboo.B", 0.25f}}) {
    *tuning.GetValue(c.key) = c.value;
    tuning.CallChangeHandlers(c.key);
  }
  const std::vector<DrawRecord> draws = DrawFrame(leaves);
  ASSERT_EQ(draws.size(), 2u);
  for (const DrawRecord& d : draws) {
    // The changed frequency reaches both leaves of the section. The registers after it hold keys
    // that no handler was called for, so the values present at binding must be in force too.
    EXPECT_EQ(d.VertexConstant(25)[0], 2.f);
    EXPECT_EQ(d.VertexConstant(14)[3], 0.008f);
    EXPECT_EQ(d.VertexConstant(15)[0], 0.004f);
    EXPECT_EQ(d.VertexConstant(16)[1], 0.7f);
    EXPECT_EQ(d.VertexConstant(18)[0], 0.1f);
    EXPECT_EQ(d.VertexConstant(19)[2], 0.4f);
  }
  // Blue fills the fourth lane of the ambient; only Bamboo's changed.
  bool bSawBamboo = false;
  // Bamboo is recognised by its blue value and not by its place in the draws, so the test does not
  // depend on their order.
  for (const DrawRecord& d : draws) {
    const float* c26 = d.VertexConstant(26);
    if (c26[2] == 0.25f) {
      bSawBamboo = true;
      EXPECT_EQ(c26[3], 0.25f);
      EXPECT_EQ(c26[0], 1.f);
    } else {
      EXPECT_EQ(c26[2], 1.f);
      EXPECT_EQ(c26[3], 1.f);
    }
  }
  EXPECT_TRUE(bSawBamboo);
}

// The manager takes the leaves' handlers with it; the objects the leaves drew stay in the hierarchy
// and go with the scene, once.
TEST_F(LeavesManagerTest, TheManagerTakesItsHandlersAndTheSceneItsObjects) {
  // Declared ahead of everything that uses it, because the counted object writes to it on
  // destruction.
  int deleted = 0;
  GeomObject* acer = AddLeafObject("Acer01", 1, D3DXVECTOR3(0, 10, 0), new CountedGeomObject("Acer01", &deleted));
  AddLeafObject("Bamboo");
  WriteListFile("[Tree]\nAcer01\nBamboo\n");
  TuningControl tuning;
  // A plain number, two vector components and an ambient channel, so that each kind of binding is
  // seen to be removed.
  const char* const keys[] = {"Leaves.Tree.WaveFrequency", "Leaves.Tree.WaveDistort.X", "Leaves.Tree.WaveSpeed.Y",
                              "Ambient.Leaves.Acer01.R"};
  {
    LeavesManager leaves(scene.get(), &tuning, "Leaves", "list.txt");
    ASSERT_EQ(leaves.GetLeavesCount(), 2u);
    for (const char* key : keys) EXPECT_GT(tuning.GetChangeHandlerCount(key), 0u) << key;
    // The object is gone from the scene's lookup but not from its hierarchy: Prepare still carries
    // a new local matrix into the world matrix.
    D3DXMatrixTranslation(&acer->m_mLocal, 5, 10, 0);
    scene->Prepare();
    EXPECT_FLOAT_EQ(acer->m_mWorld._41, 5.0f);
  }
  for (const char* key : keys) EXPECT_EQ(tuning.GetChangeHandlerCount(key), 0u) << key;
  // Calls whatever is still registered. A handler left behind would now work on leaves that no
  // longer exist.
  tuning.CallAllChangeHandlers();
  // The manager's end deletes no object. The scene owns it and deletes it exactly once.
  EXPECT_EQ(deleted, 0);
  scene.reset();
  EXPECT_EQ(deleted, 1);
}

}  // namespace
