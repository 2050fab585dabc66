// Materials: defaults and archive records, the maps an archive gives, the colour mix from metadata,
// meta-effect evaluation with its compiled-effect cache, the states each pass sets, copies, reloaded
// effects and the compiled meta-effect dump.
#include <cstring>
#include <filesystem>

#include "DXUtil.h"
#include "Engine/Effect.h"
#include "TuningControl.h"
#include "material_fixture.h"

namespace {

using platform_testing::Journal;

// One empty pass: it sets no state of its own, so whatever a draw shows beyond the device's state
// comes from the material.
const std::string kPlainPass = MaterialFixture::TechniqueText("T", {""});

// A meta-effect for Diffuse and Light whose pass shows the colour-mix values and the light map's
// texture-coordinate index in render states.
std::string ColorMixDocument() {
  // Lua prints each number into an attribute value, so a different value of any of the three
  // variables gives a different document text. Type and index share one number: type 5 with index
  // 1 gives 5 * 16 + 1 = 81, and type 3 with index 1 gives 49.
  return "<Effect><Name>MatDiffMixDiffuseLight</Name><Condition><Texture>Diffuse</Texture><Texture>Light</Texture>"
         "</Condition><Technique><Name>Mix</Name><Pass>"
         "<RenderState State=\"TEXTUREFACTOR\" Value=\"<lua>print(Variable.MatDiffMixType * 16 + "
         "Variable.MatDiffMixIndex)</lua>\"/>"
         "<RenderState State=\"FOGCOLOR\" Value=\"<lua>print(Variable.LightTexCoordIndex)</lua>\"/>"
         "</Pass></Technique></Effect>";
}

class MaterialTest : public MaterialFixture {};

// Three sources of the same states are drawn with one plain effect: a material made without a
// record, a record with colour and power, and a record with two-sidedness and an alpha reference.
// The effect asks for no maps and its name fits the default pattern "Basic.*", so all three
// materials find it.
TEST_F(MaterialTest, DefaultAndArchiveMaterialsCullAndTestAlpha) {
  WriteEffect("PLAIN.XML", Document("BasicPlain", {}, kPlainPass));
  Material* plain = NewMaterial("Plain");
  EXPECT_TRUE(plain->IsDirty());
  EXPECT_TRUE(plain->IsTwoSided());
  EXPECT_EQ(plain->GetAlphaRef(), 0u);

  ScenePack::Scene archive;
  ScenePack::Material* oneSided = Record(&archive, "OneSided", {});
  scenepack::SetColor(oneSided->mutable_diffuse(), 0.5f, 0.25f, 1.f, 1.f);
  oneSided->set_power(8.f);
  ScenePack::Material* tested = Record(&archive, "Tested", {});
  tested->set_twosided(true);
  tested->set_alpharef(0x30);

  // Defaults differ by source. A material made without a record is two-sided with a diffuse red of
  // 1, while a record that says nothing about them gives a culled material and a red of 0.
  struct Case {
    Material* material;
    DWORD cull, alphaRef;
    float diffuseR, power;
  } cases[] = {
      {plain, D3DCULL_NONE, 0, 1.f, 0.f},
      {Keep(new Material(*oneSided, images, scene.get())), D3DCULL_CCW, 0, 0.5f, 8.f},
      {Keep(new Material(*tested, images, scene.get())), D3DCULL_NONE, 0x30, 0.f, 0.f},
  };
  Journal journal(device);
  for (const Case& c : cases) {
    // A stale reference is put on the device before each case, so an expected 0 proves that the
    // pass writes the value even when it is zero.
    manager->SetRenderState(D3DRS_ALPHAREF, 0x99);
    // Asking for the pass count runs the pending choice of effect and technique, which is what
    // clears the dirty flag checked next. The journal is cleared only after that, leaving one draw
    // to inspect.
    ASSERT_EQ(c.material->GetPassCount(), 1) << c.material->GetName();
    EXPECT_FALSE(c.material->IsDirty());
    journal.Clear();
    EXPECT_EQ(DrawPass(c.material, 0), S_OK);
    ASSERT_EQ(journal.Draws().size(), 1u);
    const platform_testing::DrawRecord& draw = journal.Draws()[0];
    EXPECT_EQ(draw.renderStates[D3DRS_CULLMODE], c.cull) << c.material->GetName();
    EXPECT_EQ(draw.renderStates[D3DRS_ALPHAREF], c.alphaRef) << c.material->GetName();
    EXPECT_FLOAT_EQ(draw.material.Diffuse.r, c.diffuseR) << c.material->GetName();
    EXPECT_FLOAT_EQ(draw.material.Power, c.power) << c.material->GetName();
  }
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

// Builds a material from each list of maps and checks which slots end up present. No effect is
// needed, because the slots are filled by the constructor.
TEST_F(MaterialTest, ArchiveMapsFillTheirSlots) {
  AddPicture("d.bmp", 0xFF808080);
  AddPicture("a.bmp", 0xFFFFFFFF);
  AddPicture("l.bmp", 0xFF404040);
  const struct Case {
    std::vector<MapEntry> maps;
    std::vector<MapId> present;
  } cases[] = {
      // Alpha after a Diffuse addressed with bit 1 joins it in the combined slot.
      {{{"Diffuse", "d.bmp", 2}, {"Alpha", "a.bmp", 0}}, {MapDiffuseAlpha}},
      // The other order, or a Diffuse without the bit, keeps both slots.
      {{{"Alpha", "a.bmp", 0}, {"Diffuse", "d.bmp", 2}}, {MapDiffuse, MapAlpha}},
      {{{"Diffuse", "d.bmp", 0}, {"Alpha", "a.bmp", 0}}, {MapDiffuse, MapAlpha}},
      {{{"Diffuse", "d.bmp", 0}, {"Light", "l.bmp", 0}, {"EnvAlpha", "a.bmp", 0}},
       {MapDiffuse, MapLight, MapEnvironmentAlpha}},
      {{{"DiffuseAlpha", "d.bmp", 0}}, {MapDiffuseAlpha}},
      // A texture the archive lacks leaves its slot absent.
      {{{"Diffuse", "missing.bmp", 0}}, {}},
  };
  for (const Case& c : cases) {
    ScenePack::Scene archive;
    Material* material = Keep(new Material(*Record(&archive, "Rock", c.maps), images, scene.get()));
    uint32_t mask = 0;
    // The expected mask has one bit for each slot, at the position of its MapId. Comparing whole
    // masks catches a slot filled by mistake as well as one left out.
    for (MapId id : c.present) mask |= 1u << id;
    EXPECT_EQ(material->GetMapMask(), mask) << c.maps.front().type << " first, " << c.maps.size() << " maps";
    // Either the separate alpha slot or the combined one counts as an alpha map. The environment
    // alpha does not: the fourth case has it and must still report false.
    EXPECT_EQ(material->HasAlphaMap(), (mask & ((1u << MapAlpha) | (1u << MapDiffuseAlpha))) != 0);
  }
  // The first material kept belongs to the first case. Its Diffuse and Alpha entries must end as a
  // single texture in the combined slot, not as a list of two.
  EXPECT_EQ(materials[0]->GetDiffuseAlphaMap().GetTextures().size(), 1u);
}

// Two ways for a map to be left out: a kind that is switched off is dropped without a log line,
// while a type name the material does not know is reported as an error.
TEST_F(MaterialTest, FilteredAndUnknownMapKinds) {
  WriteEffect("DIFFUSE.XML", Document("BasicDiffuse", {"Diffuse"}, kPlainPass));
  AddPicture("d.bmp", 0xFF808080);
  AddPicture("b.bmp", 0xFF8080FF);
  ScenePack::Scene archive;
  ScenePack::Material* record = Record(&archive, "Rock", {{"Diffuse", "d.bmp", 0}, {"Bump", "b.bmp", 0}});

  // The filter is static and shared by all materials, and it is consulted while the maps are
  // loaded, so it has to be set before the material is constructed. The fixture resets it around
  // each test.
  Material::DisableBumpMaps();
  EXPECT_FALSE(Material::IsMapTypeEnabled(MapBump));
  EXPECT_TRUE(Material::IsMapTypeEnabled(MapLight));
  Material* filtered = Keep(new Material(*record, images, scene.get()));
  EXPECT_FALSE(filtered->IsMapPresent(MapBump));
  EXPECT_TRUE(filtered->GetBumpMap().GetTextures().empty());
  // With Bump dropped the material asks for an effect for Diffuse alone, so the only document
  // written here fits and nothing is logged.
  ASSERT_NE(filtered->GetTechnique(), nullptr);
  EXPECT_EQ(filtered->GetMaterialEffect().GetEffect().GetName(), "BasicDiffuse");
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});

  Material::SetMapKindEnabled(MapBump, true);
  // The picture named here exists among the images, so the empty mask can only come from the type
  // name.
  for (const char* type : {"Projection", "Specular", "Gloss"}) {
    ResetMainLog();
    ScenePack::Scene other;
    Material* material = Keep(new Material(*Record(&other, "Rock", {{type, "d.bmp", 0}}), images, scene.get()));
    EXPECT_EQ(material->GetMapMask(), 0u);
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"ERROR: material Rock, unknown map id " + std::string(type) + "\n"});
  }
}

// Runs the colour mix on many metadata strings and checks the pattern and the two overrides it
// leaves. The rows fix the mode numbers (MULTIPLY 1, OVERLAY 2, ADD 3, SCREEN 5) and the index
// conversion: true becomes 1, -1.9 is cut to -1, 1e30 is held at 2147483647, and a missing index
// is 0. An unknown mode falls back to 1 but still switches the pattern; a value of the wrong type
// does not.
TEST_F(MaterialTest, MetadataChoosesTheColourMix) {
  const struct Case {
    const char* metadata;
    const char* pattern;  // after the colour mix
    int32_t type, index;  // -1: no override
    const char* message;  // a line of the log, or null for none
  } cases[] = {
      {R"({"diffuseMixMode": "SCREEN", "diffuseMixIndex": 2})", "MatDiffMix.*", 5, 2, nullptr},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": true})", "MatDiffMix.*", 3, 1, nullptr},
      {R"({"diffuseMixMode": "OVERLAY", "diffuseMixIndex": -1.9})", "MatDiffMix.*", 2, -1, nullptr},
      {R"({"diffuseMixMode": "MULTIPLY", "diffuseMixIndex": 1e30})", "MatDiffMix.*", 1, 2147483647, nullptr},
      {R"({"diffuseMixMode": "SOFT"})", "MatDiffMix.*", 1, 0, "Error: Unknown color mix mode: SOFT in material Moss.\n"},
      {R"({"shininess": 3})", "Basic.*", -1, -1, nullptr},
      {R"([1, 2])", "Basic.*", -1, -1, nullptr},
      // Values of the wrong type: logged, the defaults, the pattern left alone.
      {R"({"diffuseMixMode": 3})", "Basic.*", 1, 0,
       "Error: material Moss, bad color mix metadata: [json.exception.type_error.302] type must be string, but is "
       "number\n"},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": "2"})", "Basic.*", 1, 0,
       "Error: material Moss, bad color mix metadata: [json.exception.type_error.302] type must be number, but is "
       "string\n"},
      {R"({"diffuseMixMode": "ADD", "diffuseMixIndex": null})", "Basic.*", 1, 0,
       "Error: material Moss, bad color mix metadata: [json.exception.type_error.302] type must be number, but is "
       "null\n"},
  };
  for (const Case& c : cases) {
    ResetMainLog();
    ScenePack::Scene archive;
    ScenePack::Material* record = Record(&archive, "Moss", {});
    record->set_metadata(c.metadata);
    Material* material = Keep(new Material(*record, images, scene.get()));
    // The step is called directly, as no effect document is written in this test. The pattern and
    // the overrides can be read without any effect being chosen.
    material->SetupColorMix();
    EXPECT_EQ(material->GetEffectNamePattern(), c.pattern) << c.metadata;
    const Material::OverrideMap& overrides = material->GetVariableOverrides();
    // Only the type marks a row without overrides. An index of -1 is also a real result, as in the
    // OVERLAY row.
    if (c.type < 0) {
      EXPECT_TRUE(overrides.empty()) << c.metadata;
    } else {
      ASSERT_EQ(overrides.count("MatDiffMixType"), 1u) << c.metadata;
      EXPECT_EQ(overrides.at("MatDiffMixType").m_nValue, c.type) << c.metadata;
      EXPECT_EQ(overrides.at("MatDiffMixIndex").m_nValue, c.index) << c.metadata;
      EXPECT_TRUE(overrides.at("MatDiffMixType").m_bMeta) << c.metadata;
    }
    if (c.message) {
      EXPECT_TRUE(Logged(c.message)) << c.metadata;
    }
  }

  // Metadata that is not JSON: logged, no properties, the material is built with its maps.
  ResetMainLog();
  AddPicture("d.bmp", 0xFF808080);
  ScenePack::Scene archive;
  ScenePack::Material* record = Record(&archive, "Moss", {{"Diffuse", "d.bmp", 0}});
  // The text stops after the colon, so parsing fails in the constructor, before any colour mix is
  // asked for.
  record->set_metadata("{\"diffuseMixMode\": ");
  Material* broken = Keep(new Material(*record, images, scene.get()));
  EXPECT_TRUE(broken->GetProperties().is_null());
  EXPECT_TRUE(broken->IsMapPresent(MapDiffuse));
  ASSERT_EQ(LogMessages().size(), 1u);
  // rfind from position 0 tests for a prefix. The rest of the line is the JSON library's own
  // wording and is left open.
  EXPECT_EQ(LogMessages()[0].rfind("ERROR: material Moss, metadata is not JSON: [json.exception.parse_error.", 0), 0u);
}

// The compiled-effect cache is keyed by the values the Lua code sees, not by the material. Two
// materials with equal values share one entry, and a changed value adds another.
TEST_F(MaterialTest, EqualMetaValuesShareOneCompile) {
  WriteEffect("MIX.XML", ColorMixDocument());
  AddPicture("d.bmp", 0xFF808080);
  AddPicture("l.bmp", 0xFF404040);
  EffectManager* effects = EffectManager::GetInstance(GetMainStorage());
  // The archive dies when the lambda returns, while the material is evaluated and drawn later, so
  // construction must take over everything needed from the record.
  const auto make = [&](const char* mode) {
    ScenePack::Scene archive;
    ScenePack::Material* record = Record(&archive, "Moss", {{"Diffuse", "d.bmp", 0}, {"Light", "l.bmp", 0}});
    record->set_metadata(std::string("{\"diffuseMixMode\": \"") + mode + "\", \"diffuseMixIndex\": 1}");
    return Keep(new Material(*record, images, scene.get()));
  };
  Material* first = make("SCREEN");
  Material* second = make("SCREEN");
  Material* other = make("ADD");
  Journal journal(device);
  // The second material repeats the first one's values and leaves the count at 1; the third
  // differs only in its mode and raises it to 2. The factors are 81, 81 and 49.
  const struct {
    Material* material;
    size_t compiled;
    DWORD factor;
  } steps[] = {{first, 1, 5 * 16 + 1}, {second, 1, 5 * 16 + 1}, {other, 2, 3 * 16 + 1}};
  for (const auto& step : steps) {
    ASSERT_EQ(step.material->GetPassCount(), 1);
    EXPECT_EQ(effects->GetCompiledEffectCount(), step.compiled);
    EXPECT_EQ(step.material->GetMaterialEffect().GetEffect().GetName(), "MatDiffMixDiffuseLight");
    journal.Clear();
    EXPECT_EQ(DrawPass(step.material, 0), S_OK);
    ASSERT_EQ(journal.Draws().size(), 1u);
    EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_TEXTUREFACTOR], step.factor);
    EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_FOGCOLOR], 0u);
  }
  const LuaVariableMap& meta = first->GetMetaVariables();
  EXPECT_EQ(meta.count("MatDiffMixType"), 1u);
  // The light map's coordinate index is tracked beside the mix values because the document's Lua
  // reads it. That is what lets the later change be noticed.
  ASSERT_EQ(meta.count("LightTexCoordIndex"), 1u);
  // The first choice runs with the pattern the colour mix then replaces.
  EXPECT_EQ(LogMessages(),
            std::vector<std::string>(3, "Moss: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse Light\n"));

  // A texture-coordinate index that changes while drawing makes the material evaluate again.
  ScenePack::TextureMap light;
  light.set_typename_("Light");
  light.set_texcoordchannel(1);
  light.add_texture("l.bmp");
  // The map is reloaded in place, moving its coordinate channel from 0 to 1 without telling the
  // material.
  first->GetLightMap().Load(light, images, scene.get(), "");
  // This draw notices the change: it still succeeds but leaves the material dirty. The next draw
  // evaluates again, adding a third compile (type 5, index 1, light index 1) and showing 1 in
  // FOGCOLOR.
  EXPECT_EQ(DrawPass(first, 0), S_OK);
  EXPECT_TRUE(first->IsDirty());
  journal.Clear();
  EXPECT_EQ(DrawPass(first, 0), S_OK);
  EXPECT_EQ(effects->GetCompiledEffectCount(), 3u);
  EXPECT_EQ(journal.Draws().back().renderStates[D3DRS_FOGCOLOR], 1u);
}

TEST_F(MaterialTest, WithoutATechniqueNothingIsSet) {
  Material* material = NewMaterial("Ghost", {MapDiffuse, MapBump});
  Journal journal(device);
  journal.Clear();
  // Apply is called directly because DrawPass makes device calls of its own, which would fill the
  // journal that must stay empty. Apply also makes the choice of effect itself, as no pass count
  // was asked for before.
  EXPECT_EQ(material->Apply(device, 0), E_FAIL);
  EXPECT_EQ(material->GetPassCount(), 0);
  EXPECT_EQ(material->GetTechnique(), nullptr);
  EXPECT_EQ(material->GetAmbientTechnique(), nullptr);
  EXPECT_FALSE(material->NeedsTangents());
  EXPECT_TRUE(journal.Calls().empty());
  EXPECT_TRUE(Logged("Ghost: FAILED to find suitable effect \"Basic.*\" with maps: Diffuse Bump\n"));
}

TEST_F(MaterialTest, CopiesOwnTheirMapsAndChooseAgain) {
  WriteEffect("MIX.XML", ColorMixDocument());
  AddPicture("d.bmp", 0xFF808080);
  AddPicture("l.bmp", 0xFF404040);
  ScenePack::Scene archive;
  ScenePack::Material* record = Record(&archive, "Moss", {{"Diffuse", "d.bmp", 0}, {"Light", "l.bmp", 0}});
  record->set_metadata(R"({"diffuseMixMode": "COLOR"})");
  // The source is held here and not by the fixture, so that it can be destroyed in the middle of
  // the test.
  std::unique_ptr<Material> source(new Material(*record, images, scene.get()));
  ASSERT_EQ(source->GetPassCount(), 1);
  source->SetAlphaRef(0x21);

  Material* copy = Keep(new Material(*source, "Moss_clone01"));
  EXPECT_EQ(copy->GetName(), "Moss_clone01");
  EXPECT_TRUE(copy->IsDirty());
  EXPECT_EQ(copy->GetMapMask(), source->GetMapMask());
  // Each copy has its own map objects, and both the lookup by id and the effect's map list must
  // lead to them. A pointer left on the source's maps would dangle after the reset below. The
  // textures inside are the same ones.
  EXPECT_NE(&copy->GetDiffuseMap(), &source->GetDiffuseMap());
  EXPECT_EQ(copy->GetMap(MapDiffuse), &copy->GetDiffuseMap());
  EXPECT_EQ(copy->GetMaterialEffect().GetMapList()[MapLight].m_pMap, &copy->GetLightMap());
  EXPECT_EQ(copy->GetDiffuseMap().GetTextures(), source->GetDiffuseMap().GetTextures());
  EXPECT_EQ(copy->GetProperties(), source->GetProperties());
  // The meta variables hold pointers to integer values, some of them inside the overrides. A plain
  // copy of that table would still point into the source, so no address may match.
  for (const auto& entry : copy->GetMetaVariables()) {
    for (const auto& item : source->GetVariableOverrides())
      EXPECT_NE(entry.second, &item.second.m_nValue) << entry.first;
  }

  // The copy draws on its own once the source is gone.
  source.reset();
  ResetMainLog();
  Journal journal(device);
  ASSERT_EQ(copy->GetPassCount(), 1);
  EXPECT_EQ(DrawPass(copy, 0), S_OK);
  // COLOR is mode 4 and the metadata gives no index, so the factor is 4 * 16 + 0 = 64.
  EXPECT_EQ(journal.Draws().back().renderStates[D3DRS_TEXTUREFACTOR], 4u * 16);
  EXPECT_EQ(journal.Draws().back().renderStates[D3DRS_ALPHAREF], 0x21u);
  // A material fresh from a record logs a failed "Basic.*" choice first. The copy starts with the
  // pattern the colour mix had already set, so its choice logs nothing.
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

TEST_F(MaterialTest, OverridesReachTheTechniqueAndTuning) {
  WriteEffect("SHINE.XML", Document("BasicShine", {},
                                    TechniqueText("T", {RenderState("TEXTUREFACTOR", "Variable:Shine") +
                                                    VertexConstant(4, "Tint") + PositionShader()})));
  Material* material = NewMaterial("Leaf");
  // Overrides set before the first update are dropped with a plain effect.
  material->SetVariableOverride("Shine", 0x11);
  ASSERT_EQ(material->GetPassCount(), 1);
  EXPECT_TRUE(material->GetVariableOverrides().empty());
  // Set after the update, this override stays and reaches the next draw without another choice of
  // effect.
  material->SetVariableOverride("Shine", 0x44);
  Journal journal(device);
  EXPECT_EQ(DrawPass(material, 0), S_OK);
  EXPECT_EQ(journal.Draws().back().renderStates[D3DRS_TEXTUREFACTOR], 0x44u);

  // A tuned component through the material's current technique.
  SetMaterialVariableComponent(material, "Tint", 2, 0.75f);
  EXPECT_TRUE(material->GetTechnique()->IsVariableAccessed("Tint"));
  EXPECT_FLOAT_EQ(material->GetTechnique()->GetVariable("Tint")->m_vValue.z, 0.75f);
  // A null material is accepted and changes nothing. The different value 0.5 would show in the
  // draw below if it reached the technique.
  SetMaterialVariableComponent(nullptr, "Tint", 2, 0.5f);
  EXPECT_EQ(DrawPass(material, 0), S_OK);
  EXPECT_FLOAT_EQ(journal.Draws().back().VertexConstant(4)[2], 0.75f);
}

// The maps are given out of order and must be listed alphabetically, under the archive's type
// names: the environment alpha appears as EnvAlpha.
TEST_F(MaterialTest, DumpNamesThePresentMapsInNameOrder) {
  Material* material = NewMaterial("Rock", {MapLight, MapDiffuse, MapEnvironmentAlpha, MapAlpha, MapDiffuseAlpha});
  ResetMainLog();
  material->Dump();
  EXPECT_EQ(LogMessages(),
            (std::vector<std::string>{"Material: Rock\n", "Maps: Alpha, Diffuse, DiffuseAlpha, EnvAlpha, Light\n"}));
}

TEST_F(MaterialTest, CompiledMetaEffectDumpStaysInItsFolder) {
  // The dump folder is created under the current directory, so the test moves to a directory of
  // its own to see exactly what is written.
  const std::string cwd = m_strRoot + "/work";
  std::filesystem::create_directory(cwd);
  ASSERT_TRUE(SetCurrentDirectoryA(cwd.c_str()));
  std::string text = ColorMixDocument();
  // 22 is the length of the replaced name. The effect's name now holds a path that leads out of
  // the dump folder.
  text.replace(text.find("MatDiffMixDiffuseLight"), 22, "../x");
  WriteEffect("MIX.XML", text);
  Material::SetDumpCompiledMetaEffects(true);
  Material* material = NewMaterial("Moss", {MapDiffuse, MapLight});
  // The pattern is a regular expression, so the dots are escaped to match the literal name. The
  // effect has to be chosen and compiled for a dump to be written.
  material->SetEffectNamePattern("\\.\\./x");
  ASSERT_EQ(material->GetPassCount(), 1);
  const std::string folder = cwd + "/CompiledMetaEffects";
  ASSERT_TRUE(std::filesystem::is_directory(folder));
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
  // Both dots and the slash each become an underscore, so "../x" turns into "___x". The two checks
  // that follow look where the unchanged name would have landed.
  EXPECT_EQ(files, std::vector<std::string>{"___x.xml"});
  EXPECT_FALSE(std::filesystem::exists(cwd + "/x.xml"));
  EXPECT_FALSE(std::filesystem::exists(cwd + "/CompiledMetaEffects/../x.xml"));
}

TEST_F(MaterialTest, BlankMaterialHasNoColour) {
  std::unique_ptr<Material> blank = CreateBlankMaterial();
  const D3DMATERIAL9 zero{};
  // The structure consists of floats only, without padding, so comparing bytes covers every colour
  // and the power at once. A material from the default constructor would fail here, as its diffuse
  // red is 1.
  EXPECT_EQ(std::memcmp(&blank->m_D3DMaterial, &zero, sizeof(zero)), 0);
  EXPECT_TRUE(blank->IsDirty());
  EXPECT_TRUE(blank->IsTwoSided());
}

}  // namespace
