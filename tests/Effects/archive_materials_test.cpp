// Materials as the garden's archives make them find a built-in document and draw its passes.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <string>
#include <vector>

#include "Graphics/material_fixture.h"
#include "effects_fixture.h"

namespace {

using platform_testing::Journal;

class ArchiveMaterialsTest : public MaterialFixture {
 protected:
  // Every pass as a mesh draws it: the fixed-function vertex pipeline first, then the pass.
  void DrawLikeAMesh(Material* material) {
    const int count = material->GetPassCount();
    for (int pass = 0; pass < count; ++pass) {
      device->SetVertexShader(nullptr);
      EXPECT_EQ(DrawPass(material, pass), S_OK) << "pass " << pass;
    }
  }
};

TEST_F(ArchiveMaterialsTest, TheGardensMapKindsFindAnEffectAndDrawIt) {
  AddPicture("d.bmp", 0xFF808080);
  AddPicture("a.bmp", 0x80FFFFFF);
  AddPicture("l.bmp", 0xFF404040);
  AddPicture("b.bmp", 0xFF8080FF);
  Material::DisableBumpMaps();  // as the garden does
  const struct Case {
    std::vector<MapEntry> maps;
    const char* effect;
    DWORD blend;           // blending in force before the draw; the alpha test the other way
    DWORD stage1, stage2;  // colour operations of stages 1 and 2
    bool light;            // stage 1 holds the light map
  } cases[] = {
      {{{"Diffuse", "d.bmp", 0}}, "BasicDiffuse", FALSE, D3DTOP_DISABLE, D3DTOP_DISABLE, false},
      {{{"DiffuseAlpha", "d.bmp", 0}}, "BasicDiffuse", FALSE, D3DTOP_DISABLE, D3DTOP_DISABLE, false},
      {{{"Diffuse", "d.bmp", 2}, {"Alpha", "a.bmp", 0}}, "BasicDiffuse", FALSE, D3DTOP_DISABLE, D3DTOP_DISABLE,
       false},  // joined into the diffuse-with-alpha slot
      {{{"Diffuse", "d.bmp", 0}, {"Alpha", "a.bmp", 0}}, "BasicDiffuseAlpha", TRUE, D3DTOP_SELECTARG1,
       D3DTOP_DISABLE, false},
      {{{"Diffuse", "d.bmp", 0}, {"Light", "l.bmp", 0}}, "BasicDiffuseLight", FALSE, D3DTOP_MODULATE2X,
       D3DTOP_DISABLE, true},
      {{{"DiffuseAlpha", "d.bmp", 0}, {"Light", "l.bmp", 0}}, "BasicDiffuseLight", FALSE, D3DTOP_MODULATE2X,
       D3DTOP_DISABLE, true},
      {{{"Diffuse", "d.bmp", 0}, {"Alpha", "a.bmp", 0}, {"Light", "l.bmp", 0}}, "BasicDiffuseAlphaLight", TRUE,
       D3DTOP_MODULATE2X, D3DTOP_SELECTARG1, true},
      {{{"Diffuse", "d.bmp", 0}, {"Bump", "b.bmp", 0}}, "BasicDiffuse", FALSE, D3DTOP_DISABLE, D3DTOP_DISABLE, false},
      {{{"Diffuse", "d.bmp", 0}, {"Bump", "b.bmp", 0}, {"Light", "l.bmp", 0}}, "BasicDiffuseLight", FALSE,
       D3DTOP_MODULATE2X, D3DTOP_DISABLE, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect + (", first map " + std::string(c.maps.front().type)) + ", " +
                 std::to_string(c.maps.size()) + " maps");
    ScenePack::Scene archive;
    Material* material = Keep(new Material(*Record(&archive, "Stone", c.maps), images, scene.get()));
    material->Update();
    ASSERT_NE(material->GetTechnique(), nullptr);
    EXPECT_EQ(material->GetMaterialEffect().GetEffect().GetName(), c.effect);
    ASSERT_EQ(material->GetPassCount(), 1);

    // The document leaves blending and the alpha test to the part and the object: what was in
    // force stays.
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, c.blend);
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, !c.blend);
    Journal journal(device);
    journal.Clear();
    DrawLikeAMesh(material);
    ASSERT_EQ(journal.Draws().size(), 1u);
    const platform_testing::DrawRecord& draw = journal.Draws()[0];
    MaterialEffect& effect = material->GetMaterialEffect();
    IDirect3DBaseTexture9* diffuse = effect.IsMapPresent(MapDiffuseAlpha) ? effect.GetDiffuseAlphaMap().GetTexture()
                                                                          : effect.GetDiffuseMap().GetTexture();
    ASSERT_NE(diffuse, nullptr);
    EXPECT_EQ(draw.textures[0], diffuse);
    EXPECT_EQ(draw.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
    EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], c.blend);
    EXPECT_EQ(draw.renderStates[D3DRS_ALPHATESTENABLE], c.blend ? DWORD(FALSE) : DWORD(TRUE));
    EXPECT_EQ(draw.stageStates[1][D3DTSS_COLOROP], c.stage1);
    // A disabled stage ends the chain: what the stages after it hold is not in force.
    if (c.stage1 != D3DTOP_DISABLE) {
      EXPECT_EQ(draw.stageStates[2][D3DTSS_COLOROP], c.stage2);
    }
    if (c.light) {
      EXPECT_EQ(draw.textures[1], effect.GetLightMap().GetTexture());
    }
    EXPECT_EQ(draw.pixelShader, nullptr);
  }
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

}  // namespace

namespace {

TEST_F(ArchiveMaterialsTest, MetaDocumentsCompileOncePerValuesAndDrawWithTheirShaders) {
  AddPicture("d.bmp", 0xFF808080);
  AddPicture("l.bmp", 0xFF404040);
  AddPicture("b.bmp", 0xFF8080FF);
  EnableWhitePointLight(manager);
  EffectManager* effects = EffectManager::GetInstance(GetMainStorage());

  // Bump maps light per light: the ambient pass of the plain document, then the shader pass.
  const struct {
    std::vector<MapEntry> maps;
    const char* effect;
    const char* ambient;
  } bumped[] = {{{{"Diffuse", "d.bmp", 0}, {"Bump", "b.bmp", 0}}, "BasicDiffuseBumpOmni", "BasicDiffuse"},
                {{{"Diffuse", "d.bmp", 0}, {"Bump", "b.bmp", 0}, {"Light", "l.bmp", 0}},
                 "BasicDiffuseBumpLightmapOmni",
                 "BasicDiffuseLight"}};
  for (const auto& c : bumped) {
    SCOPED_TRACE(c.effect);
    ScenePack::Scene archive;
    Material* material = Keep(new Material(*Record(&archive, "Bark", c.maps), images, scene.get()));
    ASSERT_EQ(material->GetPassCount(), 2);
    EXPECT_EQ(material->GetMaterialEffect().GetEffect().GetName(), c.effect);
    EXPECT_TRUE(material->IsPerLightMode());
    EXPECT_TRUE(material->GetMaterialEffect().NeedsTangents());
    Journal journal(device);
    journal.Clear();
    DrawLikeAMesh(material);
    ASSERT_EQ(journal.Draws().size(), 2u);
    const platform_testing::DrawRecord& ambient = journal.Draws()[0];
    const platform_testing::DrawRecord& lit = journal.Draws()[1];
    EXPECT_EQ(ambient.vertexShader, nullptr);
    EXPECT_EQ(ambient.stageStates[0][D3DTSS_COLORARG2], static_cast<DWORD>(D3DTA_TFACTOR));
    EXPECT_NE(lit.vertexShader, nullptr);
    EXPECT_NE(lit.pixelShader, nullptr);
    EXPECT_EQ(lit.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(lit.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(lit.renderStates[D3DRS_ZWRITEENABLE], static_cast<DWORD>(FALSE));
    // The light pass's constants: the light's position in c8 and the packing constant in c9.
    EXPECT_FLOAT_EQ(lit.VertexConstant(8)[0], 10.f);
    EXPECT_FLOAT_EQ(lit.VertexConstant(9)[0], 0.5f);
    EXPECT_FLOAT_EQ(lit.VertexConstant(9)[3], 1.f);
  }
  const size_t bumpCompiles = effects->GetCompiledEffectCount();
  EXPECT_EQ(bumpCompiles, 2u);
  // A second bump material with the same values takes the compiled copy.
  ScenePack::Scene again;
  Material* twin = Keep(new Material(*Record(&again, "Bark", bumped[0].maps), images, scene.get()));
  ASSERT_EQ(twin->GetPassCount(), 2);
  EXPECT_EQ(effects->GetCompiledEffectCount(), bumpCompiles);

  // Colour-mix metadata: one compile for each distinct set of meta values.
  const auto mixed = [&](const char* mode) {
    ScenePack::Scene archive;
    ScenePack::Material* record = Record(&archive, "Moss", {{"Diffuse", "d.bmp", 0}, {"Light", "l.bmp", 0}});
    record->set_metadata(std::string("{\"diffuseMixMode\": \"") + mode + "\", \"diffuseMixIndex\": 0}");
    ScenePack::Color* diffuse = record->mutable_diffuse();
    diffuse->set_r(0.25f);
    diffuse->set_g(0.5f);
    diffuse->set_b(0.75f);
    diffuse->set_a(1.f);
    return Keep(new Material(*record, images, scene.get()));
  };
  const struct {
    const char* mode;
    size_t compiles;
  } steps[] = {{"SCREEN", 1}, {"SCREEN", 1}, {"ADD", 2}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.mode);
    Material* material = mixed(step.mode);
    ASSERT_EQ(material->GetPassCount(), 1);
    EXPECT_EQ(material->GetMaterialEffect().GetEffect().GetName(), "MatDiffMix_DiffuseLight");
    EXPECT_EQ(effects->GetCompiledEffectCount(), bumpCompiles + step.compiles);
    Journal journal(device);
    journal.Clear();
    DrawLikeAMesh(material);
    ASSERT_EQ(journal.Draws().size(), 1u);
    EXPECT_NE(journal.Draws()[0].pixelShader, nullptr);
    // The material's colour that the blend mixes in, in pixel constant 0.
    const float* colour = journal.Draws()[0].PixelConstant(0);
    EXPECT_FLOAT_EQ(colour[0], 0.25f);
    EXPECT_FLOAT_EQ(colour[1], 0.5f);
    EXPECT_FLOAT_EQ(colour[2], 0.75f);
    EXPECT_EQ(journal.Draws()[0].vertexShader, nullptr);  // the fixed-function vertex pipeline feeds it
  }
  EXPECT_EQ(LogMessages(), std::vector<std::string>{});
}

}  // namespace
