// The fixed-function documents draw: a lit quad with one-texel maps of known colours, drawn once
// per pass of the first technique, gives the colour that the document's stage operations and
// blending make of them.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "Material.h"
#include "effects_fixture.h"

namespace {

using platform_testing::Journal;

// Map colours (A8R8G8B8); the lit vertex colour is 0x80 grey with alpha 0xFF.
constexpr DWORD kDiffuse = 0xFF4080C0;
constexpr DWORD kAlpha = 0x80FFFFFF;
constexpr DWORD kLight = 0xFF404040;  // doubled by Modulate2x: halves what it lights
constexpr DWORD kEnvironment = 0xFF202020;
constexpr DWORD kEnvironmentAlpha = 0x40FFFFFF;
constexpr DWORD kProjection = 0xFFFF8080;
constexpr DWORD kSpecular = 0xFF101010;
constexpr DWORD kBump = 0xFF8080FF;  // a normal straight out of the surface

struct LitVertex {
  float x, y, z;
  float nx, ny, nz;
  float u, v;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

class FixedFunctionDrawingTest : public DrawingEffectsFixture {
 protected:
  void ReleaseSharedObjects() override {
    materials.clear();
    DrawingEffectsFixture::ReleaseSharedObjects();
  }

  IDirect3DTexture9* Texel(DWORD colour) { return HeldTexture(1, 1, {colour}); }

  // A material with the maps present, each holding its one-texel texture.
  MaterialEffect& NewMaterialEffect(const std::vector<MapId>& maps) {
    materials.emplace_back(new Material);
    materials.back()->SetName("Quad");
    MaterialEffect& effect = materials.back()->GetMaterialEffect();
    for (MapId id : maps) {
      effect.SetMapPresent(id, true);
      switch (id) {
        case MapDiffuse: effect.GetDiffuseMap().AddTexture(Texel(kDiffuse)); break;
        case MapAlpha: effect.GetAlphaMap().AddTexture(Texel(kAlpha)); break;
        case MapLight: effect.GetLightMap().AddTexture(Texel(kLight)); break;
        case MapEnvironment: effect.GetEnvironmentMap().AddTexture(Texel(kEnvironment)); break;
        case MapEnvironmentAlpha: effect.GetEnvironmentAlphaMap().AddTexture(Texel(kEnvironmentAlpha)); break;
        case MapProjection: effect.GetProjectionMap().AddTexture(Texel(kProjection)); break;
        case MapSpecular: effect.GetSpecularMap().AddTexture(Texel(kSpecular)); break;
        case MapBump: effect.GetBumpMap().AddTexture(Texel(kBump)); break;
        default: ADD_FAILURE() << "no texel for map " << id;
      }
    }
    return effect;
  }

  // The scene around the quad: identity transforms, a white light straight onto its face, a grey
  // material, no depth test and no culling; the target cleared to transparent black.
  void PrepareScene() {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) manager->SetTransform(t, &identity);
    manager->SetRenderState(D3DRS_LIGHTING, TRUE);
    manager->SetRenderState(D3DRS_AMBIENT, 0);
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    manager->SetRenderState(D3DRS_ALPHAREF, 0);
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.f, 1.f, 1.f, 1.f};
    light.Direction = {0.f, 0.f, 1.f};
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    D3DMATERIAL9 material{};
    material.Diffuse = {128 / 255.f, 128 / 255.f, 128 / 255.f, 1.f};
    device->SetMaterial(&material);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00000000, 1.f, 0);
  }

  void DrawQuad() {
    const LitVertex quad[4] = {{-1, 1, 0.5f, 0, 0, -1, 0, 0},
                               {1, 1, 0.5f, 0, 0, -1, 1, 0},
                               {-1, -1, 0.5f, 0, 0, -1, 0, 1},
                               {1, -1, 0.5f, 0, 0, -1, 1, 1}};
    device->SetFVF(kLitFvf);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(LitVertex)), S_OK);
    device->EndScene();
  }

  std::vector<std::unique_ptr<Material>> materials;
};

TEST_F(FixedFunctionDrawingTest, EachDocumentDrawsTheColourItsStagesMake) {
  struct Case {
    const char* effect;
    std::vector<MapId> maps;
    int passes;
    DWORD expected;  // RGB
  } cases[] = {
      {"BasicEmpty", {}, 1, 0x808080},
      {"BasicDiffuse", {MapDiffuse}, 1, 0x204060},                                        // D V
      {"BasicDiffuseAlpha", {MapDiffuse, MapAlpha}, 1, 0x102030},                         // D V over black by A
      {"BasicDiffuseLight", {MapDiffuse, MapLight}, 1, 0x102030},                         // D V 2L
      {"BasicDiffuseAlphaLight", {MapDiffuse, MapLight, MapAlpha}, 1, 0x081018},          // D V 2L by A
      {"BasicEnvironment", {MapEnvironment}, 1, 0x101010},                                // E V
      {"BasicDiffuseEnvironment", {MapDiffuse, MapEnvironment}, 1, 0x406080},             // D V + E
      {"BasicProjection", {MapProjection}, 1, 0x804040},                                  // P V
      {"BasicDiffuseProjection", {MapDiffuse, MapProjection}, 1, 0x202030},               // D V P
      {"BasicAlphaProjection", {MapAlpha, MapProjection}, 1, 0x402020},                   // P V by A
      {"BasicDiffuseLightProjection", {MapDiffuse, MapLight, MapProjection}, 1, 0x101018},  // D V 2L P
      {"BasicDiffuseBumpProjection", {MapDiffuse, MapBump, MapProjection}, 1, 0x202030},    // (N.up) D P V
      // D V, blended to E by the environment alpha (a quarter).
      {"BasicDiffuseEnvironmentAlpha", {MapDiffuse, MapEnvironment, MapEnvironmentAlpha}, 1, 0x203850},
      {"BasicDiffuseEnvironmentSpecular", {MapDiffuse, MapEnvironment, MapSpecular}, 2, 0x507090},  // + S
      {"BasicDiffuseLightEnvironment", {MapDiffuse, MapLight, MapEnvironment}, 2, 0x304050},        // D V 2L + E
      {"BasicDiffuseLightEnvironmentAlpha",
       {MapDiffuse, MapEnvironment, MapEnvironmentAlpha, MapLight},
       3,
       0x14202C},
      {"BasicDiffuseProjectionEnvironmentAlpha",
       {MapDiffuse, MapEnvironment, MapEnvironmentAlpha, MapProjection},
       3,
       0x20202C},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    MaterialEffect& effect = NewMaterialEffect(c.maps);
    effect.SelectEffect();
    ASSERT_TRUE(effect.IsEffectFound());
    EXPECT_EQ(effect.GetEffect().GetName(), c.effect);
    effect.SelectTechnique();
    ASSERT_TRUE(effect.IsTechniqueValid());
    ASSERT_EQ(effect.GetPassCount(), c.passes);

    PrepareScene();
    // The blending and alpha test the render queue's part sets: on for an alpha-mapped material.
    const bool transparent = effect.HasAlphaMap();
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, transparent);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, transparent);
    Journal journal(device);
    journal.Clear();
    for (int pass = 0; pass < c.passes; ++pass) {
      effect.ApplyPass(pass);
      DrawQuad();
    }
    ASSERT_EQ(journal.Draws().size(), static_cast<size_t>(c.passes));
    EXPECT_TRUE(NearRgb(Pixel32(target, 8, 8), c.expected, 3));
    // Every pass drew with the fixed-function pipeline.
    for (const platform_testing::DrawRecord& draw : journal.Draws()) {
      EXPECT_EQ(draw.pixelShader, nullptr);
      EXPECT_EQ(draw.vertexShader, nullptr);
    }
  }
}

TEST_F(FixedFunctionDrawingTest, MapVariablesAreInForceAtTheDraw) {
  // The environment map's coordinates come from its variables: camera-space normals through its
  // matrix for a flat map; the projection's from camera-space positions, written in the document.
  MaterialEffect& effect = NewMaterialEffect({MapDiffuse, MapEnvironment});
  effect.GetDiffuseMap().SetAddressModes(D3DTADDRESS_MIRROR, D3DTADDRESS_CLAMP);
  effect.SelectEffect();
  effect.SelectTechnique();
  MaterialEffect& projected = NewMaterialEffect({MapProjection});
  projected.SelectEffect();
  projected.SelectTechnique();
  PrepareScene();
  Journal journal(device);
  journal.Clear();
  effect.ApplyPass(0);
  DrawQuad();
  projected.ApplyPass(0);
  DrawQuad();
  ASSERT_EQ(journal.Draws().size(), 2u);
  const platform_testing::DrawRecord& mixed = journal.Draws()[0];
  EXPECT_EQ(mixed.textures[0], effect.GetDiffuseMap().GetTexture());
  EXPECT_EQ(mixed.textures[1], effect.GetEnvironmentMap().GetTexture());
  EXPECT_EQ(mixed.samplerStates[0][D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_MIRROR));
  EXPECT_EQ(mixed.samplerStates[0][D3DSAMP_ADDRESSV], static_cast<DWORD>(D3DTADDRESS_CLAMP));
  EXPECT_EQ(mixed.stageStates[1][D3DTSS_TEXCOORDINDEX], static_cast<DWORD>(D3DTSS_TCI_CAMERASPACENORMAL));
  EXPECT_EQ(mixed.stageStates[1][D3DTSS_TEXTURETRANSFORMFLAGS], static_cast<DWORD>(D3DTTFF_COUNT2));
  EXPECT_EQ(mixed.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_ADD));
  EXPECT_EQ(mixed.stageStates[2][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
  const platform_testing::DrawRecord& projection = journal.Draws()[1];
  EXPECT_EQ(projection.textures[0], projected.GetProjectionMap().GetTexture());
  EXPECT_EQ(projection.stageStates[0][D3DTSS_TEXCOORDINDEX], static_cast<DWORD>(D3DTSS_TCI_CAMERASPACEPOSITION));
  EXPECT_EQ(projection.stageStates[0][D3DTSS_TEXTURETRANSFORMFLAGS], static_cast<DWORD>(D3DTTFF_COUNT2));
  EXPECT_EQ(projection.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
}

}  // namespace
