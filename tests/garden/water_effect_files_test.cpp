// The water's two effect files in each of their sixteen macro variants: what they declare, the
// passes of technique "main" with their states and shader profiles.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <set>
#include <string>
#include <vector>

#include "DXUtil.h"
#include "Graphics/graphics_fixture.h"
#include "Storage.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

// The order is tied to MacroBit: bit i of a variant's number switches on kMacros[i], so both lists
// must change together.
const char* const kMacros[] = {"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE",
                               "USE_REFRACTION_TEXTURE", "USE_REFLECTION_DEPTH_TEXTURE"};
// Values are single bits, so a variant is their sum: 5 is kSpecularTexture with kRefraction, and 0
// to 15 cover every combination.
enum MacroBit { kSpecularTexture = 1, kLightSource = 2, kRefraction = 4, kReflectionDepth = 8 };

// What each file declares: a semantic, whether only the garden's file has it, and the macro it needs
// (0: always).
struct Declared {
  const char* semantic;
  bool gardenOnly;
  // A MacroBit value, tested against the variant's number with a bitwise and.
  int macro;
};
// The test compares whole sets, so a semantic added to or dropped from an effect file needs its
// row changed here too. Both conditions of a row must hold: TextureReflectionDepth is expected
// only in the garden's file and only with kReflectionDepth. RefractShadeColor is expected in every
// variant, unlike the refraction rows around it.
const Declared kDeclared[] = {
    {"TextureDiffuse", false, 0},
    {"TextureBump", false, 0},
    {"TextureEnvironment", false, 0},
    {"TextureReflection", false, 0},
    {"TextureDepth", false, kRefraction},
    {"TextureRefraction", false, kRefraction},
    {"TextureSpecular", false, kSpecularTexture},
    {"TextureReflectionDepth", true, kReflectionDepth},
    {"MatrixWorldViewProjection", false, 0},
    {"MatrixWorld", false, 0},
    {"MatrixWorldView", true, 0},
    {"EyePosition", false, 0},
    {"BumpTexCoordDispl1", false, 0},
    {"BumpTexCoordDispl2", false, 0},
    {"BumpTexCoordDispl3", false, 0},
    {"BumpTexCoordTile", false, 0},
    {"ReflectIntensityPixel", false, 0},
    {"ReflectShadeColor", false, 0},
    {"FresnelPow", false, 0},
    {"ProjectionScale", false, 0},
    {"ProjectionShift", false, 0},
    {"FogColor", false, 0},
    {"FogDensity2", false, 0},
    {"ReflectionContrast", true, 0},
    {"ReflectionBrightness", true, 0},
    {"PlanarVsCubemapFactor", true, 0},
    {"RefractIntensityPixel", false, kRefraction},
    {"RefractAttenuation", false, kRefraction},
    {"RefractFogColor", false, kRefraction},
    {"RefractShadeColor", false, 0},
    {"LightPosition", false, kLightSource},
    {"LightColor", false, kLightSource},
    {"SpecularPower", false, kLightSource},
    {"SpecularLevel", false, kLightSource},
};

struct EffectFile {
  const char* name;
  bool garden;
};
const EffectFile kFiles[] = {{"water.fx", false}, {"GardenWater.fx", true}};

// Names a variant in failure messages: 5 gives "USE_SPECULAR_PLANAR_TEXTURE
// USE_REFRACTION_TEXTURE", 0 gives "no macro".
std::string MacroText(int set) {
  std::string text;
  for (int bit = 0; bit < 4; ++bit)
    if (set & (1 << bit)) text += std::string(text.empty() ? "" : " ") + kMacros[bit];
  return text.empty() ? "no macro" : text;
}

class WaterEffectFilesTest : public GraphicsFixture {
 protected:
  // Builds one variant from the stored source text. The caller owns the returned effect and must
  // release it. The checks in here do not stop the test, so a failed compilation can return null
  // and callers assert on the result first.
  ID3DXEffect* Compile(const char* file, int set) {
    std::vector<BYTE> text;
    EXPECT_TRUE(ReadStorageFile(file, &text)) << file;
    std::vector<D3DXMACRO> macros;
    for (int bit = 0; bit < 4; ++bit)
      if (set & (1 << bit)) macros.push_back({kMacros[bit], ""});
    // D3DX takes no count for the macros; the pair of null pointers ends the list, even when no
    // macro was chosen.
    macros.push_back({nullptr, nullptr});
    ID3DXEffect* effect = nullptr;
    LPD3DXBUFFER errors = nullptr;
    const HRESULT hr = D3DXCreateEffect(device, text.data(), static_cast<UINT>(text.size()), macros.data(),
                                        nullptr, 0, nullptr, &effect, &errors);
    EXPECT_EQ(hr, S_OK) << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (errors) errors->Release();
    return effect;
  }

  // Walks the top-level parameters and skips those without a semantic. Being a set, the result
  // ignores declaration order and would not show a semantic declared twice.
  static std::set<std::string> Semantics(ID3DXEffect* effect) {
    std::set<std::string> out;
    D3DXEFFECT_DESC desc{};
    effect->GetDesc(&desc);
    for (UINT i = 0; i < desc.Parameters; ++i) {
      D3DXPARAMETER_DESC p{};
      effect->GetParameterDesc(effect->GetParameter(nullptr, i), &p);
      if (p.Semantic && *p.Semantic) out.insert(p.Semantic);
    }
    return out;
  }

  // The shader tokens of a pass, vertex then pixel, up to the end token.
  static std::vector<DWORD> PassTokens(ID3DXEffect* effect, UINT pass) {
    D3DXPASS_DESC desc{};
    effect->GetPassDesc(effect->GetPass(effect->GetTechniqueByName("main"), pass), &desc);
    std::vector<DWORD> tokens;
    for (const DWORD* f : {desc.pVertexShaderFunction, desc.pPixelShaderFunction}) {
      // A pass without one of the two shaders adds nothing for it.
      if (!f) continue;
      const DWORD* end = f;
      while (*end != 0x0000FFFF) ++end;
      // The end token is copied too, which keeps the vertex part and the pixel part apart in the
      // joined list.
      tokens.insert(tokens.end(), f, end + 1);
    }
    return tokens;
  }

  // The states in force at a draw made inside each pass, after the device had the opposite ones.
  std::vector<DrawRecord> DrawPasses(ID3DXEffect* effect) {
    // A pass that leaves one of these alone would show the value set here, so an expected value
    // that differs must come from the effect. Fog is the exception for water.fx: TRUE is expected
    // there, which shows only that the pass did not switch it off.
    device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    device->SetRenderState(D3DRS_FOGENABLE, TRUE);
    device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    Journal journal(device);
    journal.Clear();
    // Each vertex is eight floats: position, normal and one texture coordinate pair, the layout
    // the FVF below names.
    const float vertices[3][8] = {
        {0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0, 1}};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    UINT passes = 0;
    effect->SetTechnique(effect->GetTechniqueByName("main"));
    // Begin fills in the number of passes. With flags 0, D3DX saves the device state here and
    // restores it in End, so the draws must be made in between.
    effect->Begin(&passes, 0);
    device->BeginScene();
    for (UINT i = 0; i < passes; ++i) {
      effect->BeginPass(i);
      device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof(vertices[0]));
      effect->EndPass();
    }
    device->EndScene();
    effect->End();
    // One draw was made per pass, so the index of a record is the index of its pass.
    return journal.Draws();
  }
};

TEST_F(WaterEffectFilesTest, EachVariantDeclaresItsSemanticsAndPassesWithTheirStatesAndProfiles) {
  for (const EffectFile& file : kFiles) {
    for (int set = 0; set < 16; ++set) {
      SCOPED_TRACE(std::string(file.name) + ", " + MacroText(set));
      ID3DXEffect* effect = Compile(file.name, set);
      ASSERT_NE(effect, nullptr);

      std::set<std::string> expected;
      // For water.fx, variant 8 expects the same set as variant 0, since the only row that needs
      // kReflectionDepth is the garden's.
      for (const Declared& d : kDeclared)
        if ((!d.gardenOnly || file.garden) && (d.macro == 0 || (set & d.macro))) expected.insert(d.semantic);
      EXPECT_EQ(Semantics(effect), expected);

      D3DXHANDLE technique = effect->GetTechniqueByName("main");
      ASSERT_NE(technique, nullptr);
      D3DXTECHNIQUE_DESC techniqueDesc{};
      effect->GetTechniqueDesc(technique, &techniqueDesc);
      // Only the light source macro adds a pass: variant 2 has two, variant 1 has one.
      const bool specularPass = (set & kLightSource) != 0;
      ASSERT_EQ(techniqueDesc.Passes, specularPass ? 2u : 1u);
      for (UINT pass = 0; pass < techniqueDesc.Passes; ++pass) {
        D3DXPASS_DESC desc{};
        effect->GetPassDesc(effect->GetPass(technique, pass), &desc);
        EXPECT_STREQ(desc.Name, pass == 0 ? "p0" : "p1");
        ASSERT_NE(desc.pVertexShaderFunction, nullptr);
        ASSERT_NE(desc.pPixelShaderFunction, nullptr);
        // The first token of a compiled shader is its version, which tells the profile it was
        // compiled for.
        EXPECT_EQ(desc.pVertexShaderFunction[0], D3DVS_VERSION(1, 1)) << "pass " << pass;
        EXPECT_EQ(desc.pPixelShaderFunction[0], D3DPS_VERSION(2, 0)) << "pass " << pass;
      }

      const std::vector<DrawRecord> draws = DrawPasses(effect);
      // Must stop the test on a mismatch, as the loop below takes each record for the pass of the
      // same index.
      ASSERT_EQ(draws.size(), techniqueDesc.Passes);
      for (size_t pass = 0; pass < draws.size(); ++pass) {
        SCOPED_TRACE(pass);
        const DrawRecord& d = draws[pass];
        EXPECT_EQ(d.renderStates[D3DRS_ALPHATESTENABLE], DWORD(FALSE));
        EXPECT_EQ(d.renderStates[D3DRS_FOGENABLE], DWORD(file.garden ? FALSE : TRUE));
        EXPECT_NE(d.vertexShader, nullptr);
        EXPECT_NE(d.pixelShader, nullptr);
        if (pass == 0) {
          EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(FALSE));
        } else {
          // ONE and ONE add the second pass to what the first, drawn without blending, has put
          // down.
          EXPECT_EQ(d.renderStates[D3DRS_ALPHABLENDENABLE], DWORD(TRUE));
          EXPECT_EQ(d.renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_ONE));
          EXPECT_EQ(d.renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_ONE));
        }
      }
      // Release returns the references left, so 0 shows that nothing else still holds the effect.
      // The records' shader pointers are checked before this.
      EXPECT_EQ(effect->Release(), 0u);
    }
  }
}

TEST_F(WaterEffectFilesTest, TheReflectionDepthMacroChangesNothingInThePondsDefaultFile) {
  // Stops at 7 to leave the kReflectionDepth bit clear, so each variant is paired with itself plus
  // 8, such as 5 with 13.
  for (int set = 0; set < 8; ++set) {
    SCOPED_TRACE(MacroText(set));
    ID3DXEffect* without = Compile("water.fx", set);
    ID3DXEffect* with = Compile("water.fx", set | kReflectionDepth);
    ASSERT_NE(without, nullptr);
    ASSERT_NE(with, nullptr);
    EXPECT_EQ(Semantics(with), Semantics(without));
    D3DXTECHNIQUE_DESC a{}, b{};
    without->GetTechniqueDesc(without->GetTechniqueByName("main"), &a);
    with->GetTechniqueDesc(with->GetTechniqueByName("main"), &b);
    // Equal pass counts are needed before the passes are compared one by one.
    ASSERT_EQ(a.Passes, b.Passes);
    for (UINT pass = 0; pass < a.Passes; ++pass) EXPECT_EQ(PassTokens(with, pass), PassTokens(without, pass));
    without->Release();
    with->Release();
  }
  // The garden's file does read it.
  ID3DXEffect* without = Compile("GardenWater.fx", 0);
  ID3DXEffect* with = Compile("GardenWater.fx", kReflectionDepth);
  // Shows that the macro can change the compiled code at all, so the equality above is not just a
  // macro that never reaches the compiler. Variant 8 has no light source bit, so pass 0 is its
  // only pass.
  EXPECT_NE(PassTokens(with, 0), PassTokens(without, 0));
  without->Release();
  with->Release();
}

}  // namespace
