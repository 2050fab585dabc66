// Per-light passes: the ambient passes, one run of the technique's passes for each enabled device
// light with that light's constants, depth written by the first pass only and the multipass depth
// bias after it, and the ambient effect chosen for the present maps.
#include <chrono>
#include <cstring>
#include <filesystem>

#include "TuningControl.h"
#include "material_fixture.h"

namespace {

using platform_testing::Journal;

// Each light pass shows its technique pass in FOGCOLOR (1, 2), the light's position and diffuse
// product in vertex constants 0 and 1; the ambient pass shows 9 and the ambient colour it was given.
std::string OmniDocument(const std::string& name, const std::vector<std::string>& maps) {
  std::vector<std::string> passes;
  for (int i = 1; i <= 2; ++i)
    passes.push_back(MaterialFixture::RenderState("FOGCOLOR", std::to_string(i)) +
                     MaterialFixture::VertexConstant(0, "LightPosition") +
                     MaterialFixture::VertexConstant(1, "LightMaterialDiffuse") + MaterialFixture::PositionShader());
  return MaterialFixture::Document(name, maps, MaterialFixture::TechniqueText("OmniPass", passes));
}

std::string AmbientDocument(const std::string& name, const std::vector<std::string>& maps) {
  return MaterialFixture::Document(
      name, maps,
      MaterialFixture::TechniqueText("A", {MaterialFixture::RenderState("FOGCOLOR", "9") +
                                           MaterialFixture::RenderState("TEXTUREFACTOR", "Variable:TextureFactor") +
                                           "<Stage><Texture Value=\"Variable:Diffuse\"/></Stage>"}));
}

DWORD Bits(float value) {
  DWORD bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

class MaterialPerLightTest : public MaterialFixture {
 protected:
  // An enabled point light in the slot at (x, 0, 0) with the diffuse colour.
  void SetLight(DWORD slot, float x, D3DCOLORVALUE diffuse) {
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_POINT;
    light.Position = {x, 0.f, 0.f};
    light.Diffuse = diffuse;
    light.Range = 100.f;
    light.Attenuation0 = 1.f;
    light.Attenuation1 = 0.5f;
    ASSERT_EQ(manager->SetLight(slot, &light), S_OK);
    ASSERT_EQ(manager->LightEnable(slot, TRUE), S_OK);
  }

  Material* OmniMaterial(const std::string& name = "Rock") {
    Material* material = NewMaterial(name, {MapDiffuse});
    material->SetAmbientEffectNamePattern("Ambient.*");
    IDirect3DTexture9* texture = Hold(MakeTexture(4, 4, D3DFMT_A8R8G8B8, 1, [](UINT, UINT, UINT) { return 0xFF112233; }));
    material->GetDiffuseMap().AddTexture(texture);
    diffuseTexture = texture;
    return material;
  }

  IDirect3DTexture9* diffuseTexture = nullptr;
};

TEST_F(MaterialPerLightTest, AmbientPassThenTwoPassesForEachLight) {
  WriteEffect("OMNI.XML", OmniDocument("BasicDiffuseOmni", {"Diffuse"}));
  WriteEffect("AMBIENT.XML", AmbientDocument("AmbientDiffuse", {"Diffuse"}));
  SetLight(0, 10.f, {1.f, 0.f, 0.f, 1.f});
  SetLight(1, 20.f, {0.f, 1.f, 0.f, 1.f});
  SetLight(2, 30.f, {0.f, 0.f, 1.f, 1.f});
  manager->SetRenderState(D3DRS_AMBIENT, 0x00203040);
  // The tuning value reaches the passes after the first.
  TuningControl tuning;
  tuning.AddChangeHandler("MultipassDepthBias", SetMultipassDepthBias);
  tuning.OnValueChanged("MultipassDepthBias", -0.00002f);

  Material* material = OmniMaterial();
  ASSERT_EQ(material->GetPassCount(), 7);
  EXPECT_TRUE(material->IsPerLightMode());
  ASSERT_NE(material->GetAmbientTechnique(), nullptr);
  EXPECT_EQ(material->GetAmbientTechnique()->GetPassCount(), 1);
  EXPECT_EQ(material->GetMaterialEffect().GetAmbientEffect()->GetName(), "AmbientDiffuse");
  Journal journal(device);
  DrawAllPasses(material);
  ASSERT_EQ(journal.Draws().size(), 7u);

  const struct {
    DWORD fog;
    float lightX;  // 0: the ambient pass
    int colour;    // the lit channel of the light's diffuse product
  } expected[] = {{9, 0, -1}, {1, 10, 0}, {2, 10, 0}, {1, 20, 1}, {2, 20, 1}, {1, 30, 2}, {2, 30, 2}};
  for (int i = 0; i < 7; ++i) {
    const platform_testing::DrawRecord& draw = journal.Draws()[i];
    EXPECT_EQ(draw.renderStates[D3DRS_FOGCOLOR], expected[i].fog) << "pass " << i;
    EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], static_cast<DWORD>(i == 0 ? TRUE : FALSE)) << "pass " << i;
    EXPECT_EQ(draw.renderStates[D3DRS_DEPTHBIAS], i == 0 ? 0u : Bits(-0.00002f)) << "pass " << i;
    if (i == 0) {
      EXPECT_EQ(draw.renderStates[D3DRS_TEXTUREFACTOR], 0x00203040u);
      EXPECT_EQ(draw.renderStates[D3DRS_LIGHTING], static_cast<DWORD>(FALSE));
      EXPECT_EQ(draw.stageStates[0][D3DTSS_COLORARG2], static_cast<DWORD>(D3DTA_TFACTOR));
      EXPECT_EQ(draw.textures[0], diffuseTexture);
      continue;
    }
    EXPECT_FLOAT_EQ(draw.VertexConstant(0)[0], expected[i].lightX) << "pass " << i;
    EXPECT_FLOAT_EQ(draw.VertexConstant(0)[3], 0.f) << "pass " << i;
    for (int c = 0; c < 3; ++c)
      EXPECT_FLOAT_EQ(draw.VertexConstant(1)[c], c == expected[i].colour ? 1.f : 0.f) << "pass " << i << " [" << c << "]";
  }
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

TEST_F(MaterialPerLightTest, DisabledSlotsAreSkipped) {
  WriteEffect("OMNI.XML", OmniDocument("BasicDiffuseOmni", {"Diffuse"}));
  WriteEffect("AMBIENT.XML", AmbientDocument("AmbientDiffuse", {"Diffuse"}));
  SetLight(0, 10.f, {1.f, 1.f, 1.f, 1.f});
  SetLight(2, 30.f, {1.f, 1.f, 1.f, 1.f});
  Material* material = OmniMaterial();
  ASSERT_EQ(material->GetPassCount(), 5);
  Journal journal(device);
  DrawAllPasses(material);
  ASSERT_EQ(journal.Draws().size(), 5u);
  const float lightX[] = {10, 10, 30, 30};
  for (int i = 1; i < 5; ++i) EXPECT_FLOAT_EQ(journal.Draws()[i].VertexConstant(0)[0], lightX[i - 1]) << "pass " << i;

  // A light switched off after the count: its passes report it and still draw the technique pass.
  ASSERT_EQ(manager->LightEnable(2, FALSE), S_OK);
  ResetMainLog();
  journal.Clear();
  EXPECT_EQ(DrawPass(material, 3), S_OK);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{
                               "FAILED to setup advanced lighting technique: can't find any light source for material "
                               "Rock.\n"});
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_FOGCOLOR], 1u);
  EXPECT_FLOAT_EQ(journal.Draws()[0].VertexConstant(0)[0], 30.f);  // the light constants were left alone
  // Without any light only the ambient pass is left.
  ASSERT_EQ(manager->LightEnable(0, FALSE), S_OK);
  EXPECT_EQ(material->GetPassCount(), 1);
}

TEST_F(MaterialPerLightTest, AmbientEffectIsAskedForThePresentMaps) {
  const struct {
    std::initializer_list<MapId> present;
    const char* names;
  } cases[] = {
      {{MapDiffuse, MapBump}, " Diffuse"},
      {{MapDiffuse, MapDiffuseAlpha, MapLight}, " Diffuse Light"},
      {{MapBump, MapEnvironmentAlpha}, ""},
      {{MapDiffuse, MapEnvironment, MapBump, MapEnvironmentAlpha}, " Diffuse Environment Bump EnvironmentAlpha"},
  };
  for (const auto& c : cases) {
    Material* material = NewMaterial("Rock", c.present);
    ResetMainLog();
    material->GetMaterialEffect().SelectAmbientEffect();
    EXPECT_EQ(LogMessages(), std::vector<std::string>{"Rock: FAILED to find suitable ambient effect \"Basic.*\" "
                                                      "with maps:" + std::string(c.names) + "\n"});
  }
}

TEST_F(MaterialPerLightTest, ModeFollowsTheTechniqueChoice) {
  WriteEffect("OMNI.XML", OmniDocument("BasicDiffuseOmni", {"Diffuse"}));
  // An ambient effect without techniques counts as none: the light passes alone are drawn.
  WriteEffect("AMBIENT.XML", MaterialFixture::Document("AmbientDiffuse", {"Diffuse"}, ""));
  WriteEffect("PLAIN.XML",
              MaterialFixture::Document("PlainDiffuse", {"Diffuse"}, MaterialFixture::TechniqueText("T", {""})));
  SetLight(0, 10.f, {1.f, 1.f, 1.f, 1.f});
  Material* material = OmniMaterial();
  ASSERT_EQ(material->GetPassCount(), 2);
  EXPECT_TRUE(Logged("Rock: FAILED to find suitable ambient effect \"Ambient.*\" with maps: Diffuse\n"));
  MaterialEffect& effect = material->GetMaterialEffect();
  EXPECT_EQ(effect.GetAmbientEffect(), nullptr);
  EXPECT_EQ(effect.GetAmbientTechnique().GetPassCount(), 0);
  EXPECT_TRUE(effect.IsPerLightMode());

  effect.SelectEffect();
  EXPECT_FALSE(effect.IsPerLightMode());
  EXPECT_EQ(effect.GetEffect().GetName(), "BasicDiffuseOmni");
  effect.SelectTechnique();
  EXPECT_TRUE(effect.IsPerLightMode());
  Journal journal(device);
  DrawAllPasses(material);
  ASSERT_EQ(journal.Draws().size(), 2u);
  EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_ZWRITEENABLE], static_cast<DWORD>(TRUE));
  EXPECT_EQ(journal.Draws()[1].renderStates[D3DRS_DEPTHBIAS], Bits(0.001f));

  // A plain technique leaves per-light mode.
  material->SetEffectNamePattern("Plain.*");
  EXPECT_EQ(material->GetPassCount(), 1);
  EXPECT_FALSE(material->IsPerLightMode());
}

// A reload of the ambient effect's file replaces the effect the material found: the material
// knows it by name, chooses again and finds the new one.
TEST_F(MaterialPerLightTest, ReloadedAmbientEffectIsChosenAgain) {
  ASSERT_TRUE(SetCurrentDirectoryA(effectFolder.c_str()));  // where the manager looks for changed files
  WriteEffect("OMNI.XML", OmniDocument("BasicDiffuseOmni", {"Diffuse"}));
  WriteEffect("AMBIENT.XML", AmbientDocument("AmbientDiffuse", {"Diffuse"}));
  SetLight(0, 10.f, {1.f, 1.f, 1.f, 1.f});
  Material* material = OmniMaterial();
  ASSERT_EQ(material->GetPassCount(), 3);
  EXPECT_FALSE(material->IsDirty());

  std::string twoPasses = MaterialFixture::Document(
      "AmbientDiffuse", {"Diffuse"},
      MaterialFixture::TechniqueText("A", {MaterialFixture::RenderState("FOGCOLOR", "7"),
                                           MaterialFixture::RenderState("FOGCOLOR", "8")}));
  WriteEffect("AMBIENT.XML", twoPasses);
  const std::string path = effectFolder + "/AMBIENT.XML";
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) + std::chrono::hours(1));
  EffectManager::GetInstance(GetMainStorage())->CheckForUpdates();
  EXPECT_TRUE(material->IsDirty());
  ASSERT_EQ(material->GetPassCount(), 4);
  Journal journal(device);
  journal.Clear();
  DrawAllPasses(material);
  ASSERT_EQ(journal.Draws().size(), 4u);
  const DWORD fog[] = {7, 8, 1, 2};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(journal.Draws()[i].renderStates[D3DRS_FOGCOLOR], fog[i]) << "pass " << i;
}

// An archive material whose meta-effect makes two passes from Lua: the maps come from the archive's
// images, and each pass's draw shows the texture and the bump map's coordinate index.
TEST_F(MaterialPerLightTest, ArchiveMaterialDrawsTheMetaEffectPasses) {
  WriteEffect("BUMP.XML",
              "<Effect><Name>BasicDiffuseBump</Name><Condition><Texture>Diffuse</Texture><Texture>Bump</Texture>"
              "</Condition><Technique><Name>T</Name>"
              "<lua>for i = 1, 2 do print('<Pass><Stage><Texture Value=\"Variable:Diffuse\"/></Stage>"
              "<RenderState State=\"FOGCOLOR\" Value=\"' .. (i * 16 + Variable.BumpTexCoordIndex) .. '\"/></Pass>') "
              "end</lua></Technique></Effect>");
  AddPicture("d.bmp", 0xFF808080);
  AddPicture("b.bmp", 0xFF8080FF);
  ScenePack::Scene archive;
  ScenePack::Material* record = Record(&archive, "Stone", {{"Diffuse", "d.bmp", 0}, {"Bump", "b.bmp", 0}});
  record->mutable_texturemap(1)->set_texcoordchannel(1);
  Material* material = Keep(new Material(*record, images, scene.get()));
  ASSERT_EQ(material->GetPassCount(), 2);
  EXPECT_EQ(EffectManager::GetInstance(GetMainStorage())->GetCompiledEffectCount(), 1u);
  Journal journal(device);
  DrawAllPasses(material);
  ASSERT_EQ(journal.Draws().size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(journal.Draws()[i].renderStates[D3DRS_FOGCOLOR], static_cast<DWORD>((i + 1) * 16 + 1));
    EXPECT_EQ(journal.Draws()[i].textures[0], material->GetDiffuseMap().GetTexture());
    EXPECT_EQ(journal.Draws()[i].renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_CCW));
  }
  EXPECT_NE(material->GetDiffuseMap().GetTexture(), nullptr);
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

}  // namespace
