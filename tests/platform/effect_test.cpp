/*
 * Compiles small effect texts with D3DXCreateEffect, runs their passes and checks what reached the
 * device. Most tests go through Make, which creates the device if there is none and leaves the
 * effect in the fixture, then through DrawPass, which draws once inside a pass and once after End.
 * A Journal created before the draws holds a record per draw, so record 0 shows the state in force
 * in the pass and record 1 what End left behind. Texts that must not compile go to a separate
 * parameterised fixture, which checks the place and wording of the error message. The last test
 * loads effects from a file and from a module's resources.
 */
#include <d3dx9.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "d3d9_fixture.h"
#include "support/renderer.h"

namespace {

// The shared source behind most of the tests, whose expectations are tied to its details: the
// order High then Low, the initial values, the two annotations on Tint and the count of
// parameters. High needs ps_3_0 while Low gets by with ps_2_0 and a ps_1_1 assembly block, which
// is what lets a weaker card reject one and take the other.
const char* kEffect = R"(
float4x4 WorldViewProj : WORLDVIEWPROJECTION;
float4 Tint : TINT <string UIName = "Tint"; float UIMin = 0;> = {1, 0.5, 0.25, 1};
float Alpha = 0.5;
texture Diffuse : DIFFUSE;
sampler DiffuseSampler = sampler_state { Texture = <Diffuse>; MinFilter = Linear; AddressU = Clamp; };
float Weights[3] = {1, 2, 3};
bool BlendOn = true;

struct VS_OUT { float4 pos : POSITION; float2 uv : TEXCOORD0; };
VS_OUT vs_main(float4 pos : POSITION, float2 uv : TEXCOORD0) {
  VS_OUT o;
  o.pos = mul(pos, WorldViewProj);
  o.uv = uv;
  return o;
}
float4 ps_high(float2 uv : TEXCOORD0) : COLOR { return tex2D(DiffuseSampler, uv) * Tint * Weights[2]; }
float4 ps_low(float2 uv : TEXCOORD0) : COLOR { return tex2D(DiffuseSampler, uv) * Tint; }

technique High <string Quality = "high";> {
  pass p0 {
    VertexShader = compile vs_2_0 vs_main();
    PixelShader = compile ps_3_0 ps_high();
    ZEnable = true;
    AlphaBlendEnable = <BlendOn>;
  }
}
technique Low {
  pass p0 {
    VertexShader = compile vs_2_0 vs_main();
    PixelShader = compile ps_2_0 ps_low();
    AlphaBlendEnable = <BlendOn>;
    SrcBlend = SrcAlpha;
    DestBlend = InvSrcAlpha;
    CullMode = None;
  }
  pass p1 {
    VertexShader = NULL;
    PixelShader = asm {
      ps_1_1
      tex t0
      mul r0, t0, c0
    };
    PixelShaderConstantF[0] = <Tint>;
    ColorOp[0] = Modulate;
    ColorArg1[0] = Texture;
    Sampler[0] = <DiffuseSampler>;
    ColorWriteEnable = Red | Green | Blue;
    AlphaBlendEnable = false;
  }
}
)";

// Holds one effect and one texture for the running test. Both start null and are released in
// TearDown, so a test that fills them need not release them itself.
class EffectTest : public D3D9Test {
 protected:
  // The effect and texture were made on the base fixture's device, so they are let go before the
  // base tears down. The null checks cover tests that set no texture and those that stopped before
  // Make succeeded.
  void TearDown() override {
    if (effect) effect->Release();
    if (texture) texture->Release();
    D3D9Test::TearDown();
  }

  // Compiles text into the effect member, creating the device on first use. A second call in the
  // same test keeps the device but overwrites the pointer, so the caller must first release the
  // old effect and set the member to null.
  void Make(const char* text = kEffect, const D3DXMACRO* defines = nullptr) {
    if (!device) {
      ASSERT_EQ(Create(), S_OK);
    }
    LPD3DXBUFFER errors = nullptr;
    HRESULT hr = D3DXCreateEffect(device, text, static_cast<UINT>(std::strlen(text)), defines, nullptr, 0, nullptr,
                                  &effect, &errors);
    // The compiler's text lives in the buffer, so it is copied before the buffer is released. The
    // result is asserted after that, which keeps the buffer from leaking when compilation fails.
    std::string message = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "";
    if (errors) errors->Release();
    ASSERT_EQ(hr, S_OK) << message;
  }

  // One draw through pass `pass` of the technique, then one after End.
  void DrawPass(const char* technique, UINT pass, DWORD flags) {
    ASSERT_EQ(effect->SetTechnique(effect->GetTechniqueByName(technique)), S_OK);
    UINT passes = 0;
    // The vertex format is set by hand because the effects here don't set one. It must match the
    // position-only vertices that Draw sends.
    device->SetFVF(D3DFVF_XYZ);
    device->BeginScene();
    ASSERT_EQ(effect->Begin(&passes, flags), S_OK);
    ASSERT_EQ(effect->BeginPass(pass), S_OK);
    Draw();
    EXPECT_EQ(effect->EndPass(), S_OK);
    EXPECT_EQ(effect->End(), S_OK);
    // This draw is the probe for End: with flags 0 it should see the state from before Begin, and
    // with D3DXFX_DONOTSAVESTATE the state of the pass.
    Draw();
    device->EndScene();
  }
  void Draw() {
    const float tri[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The stride of 12 is three 4-byte floats, x, y and z, and nine floats make the three vertices
    // of one triangle.
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, 12);
  }

  LPD3DXEFFECT effect = nullptr;
  IDirect3DTexture9* texture = nullptr;
};

TEST_F(EffectTest, TechniqueNeedingPixelShaderThreeIsSkippedOnAWeakerCard) {
  D3DCAPS9 weak = platform_testing::CapsForProfile(platform_testing::CapsProfile::ShaderModel3);
  // Lowering just the pixel shader version leaves High's ps_3_0 shader as the obstacle. The caps
  // go in before Make, since Make is what creates the device.
  weak.PixelShaderVersion = D3DPS_VERSION(2, 0);
  platform_testing::SetDeviceCaps(weak);
  Make();
  D3DXHANDLE found = nullptr;
  // A null start handle begins the search at the first technique. High is declared first but asks
  // for ps_3_0 on a 2.0 card, so the search moves on to Low.
  ASSERT_EQ(effect->FindNextValidTechnique(nullptr, &found), S_OK);
  ASSERT_NE(found, nullptr);
  D3DXTECHNIQUE_DESC desc{};
  effect->GetTechniqueDesc(found, &desc);
  EXPECT_STREQ(desc.Name, "Low");
  EXPECT_EQ(desc.Passes, 2u);
  // A plain name can be passed where D3DX takes a handle, and several tests below rely on this.
  EXPECT_EQ(effect->ValidateTechnique("High"), D3DERR_INVALIDCALL);
  // The handle serves as both the starting point and the result. Low is the last technique, so the
  // search succeeds but yields null, and that null is the end marker.
  EXPECT_EQ(effect->FindNextValidTechnique(found, &found), S_OK);
  EXPECT_EQ(found, nullptr);
}

TEST_F(EffectTest, CapableCardTakesTheFirstTechnique) {
  Make();
  D3DXHANDLE found = nullptr;
  ASSERT_EQ(effect->FindNextValidTechnique(nullptr, &found), S_OK);
  // Comparing handles directly works because both calls must give the same handle for the same
  // technique of one effect.
  EXPECT_EQ(found, effect->GetTechniqueByName("High"));
  EXPECT_EQ(effect->ValidateTechnique(found), S_OK);
}

TEST_F(EffectTest, BeginPassSetsThePassStatesAndEndRestoresThem) {
  Make();
  platform_testing::Journal journal(device);
  DrawPass("Low", 0, 0);
  ASSERT_EQ(journal.Draws().size(), 2u);
  const platform_testing::DrawRecord& inPass = journal.Draws()[0];
  const platform_testing::DrawRecord& after = journal.Draws()[1];
  // The pass writes this state as <BlendOn>, so TRUE here comes from the parameter's initial value
  // and not from a literal in the pass.
  EXPECT_EQ(inPass.renderStates[D3DRS_ALPHABLENDENABLE], TRUE);
  EXPECT_EQ(inPass.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(inPass.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(inPass.renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_NE(inPass.vertexShader, nullptr);
  EXPECT_NE(inPass.pixelShader, nullptr);
  // Pass p0 names no sampler state. The filter and address mode come from the sampler_state block
  // of DiffuseSampler, applied because ps_low samples through it.
  EXPECT_EQ(inPass.samplerStates[0][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_LINEAR));
  EXPECT_EQ(inPass.samplerStates[0][D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_CLAMP));
  // The device's defaults come back.
  EXPECT_EQ(after.renderStates[D3DRS_ALPHABLENDENABLE], FALSE);
  EXPECT_EQ(after.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_EQ(after.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_ZERO));
  EXPECT_EQ(after.renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_CCW));
  // No shader was set before Begin, so restoring means going back to null, the fixed-function
  // pipeline.
  EXPECT_EQ(after.vertexShader, nullptr);
  EXPECT_EQ(after.pixelShader, nullptr);
  EXPECT_EQ(after.samplerStates[0][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_POINT));
}

// End puts each texture-stage state back on the stage it was taken from, so that a fixed-function
// draw after the effect textures as it did before it.
TEST_F(EffectTest, EndRestoresEachStageStateOnItsOwnStage) {
  // The pass touches a different mix of states on stages 0, 1 and 2, so a value restored on the
  // wrong stage shows up in the table below.
  Make(R"(
technique Stages {
  pass p0 {
    ColorOp[0] = SelectArg1;
    ColorArg1[0] = Diffuse;
    ColorOp[1] = Modulate;
    ColorArg1[1] = Texture;
    AlphaOp[2] = SelectArg2;
  }
}
)");
  // The device's values before Begin, unlike the pass's and unlike those of stage 0.
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  device->SetTextureStageState(2, D3DTSS_ALPHAOP, D3DTOP_ADD);
  {
    platform_testing::Journal journal(device);
    DrawPass("Stages", 0, 0);
    ASSERT_EQ(journal.Draws().size(), 2u);
    // Each row gives a state's value in the pass and after End. For stage 1's COLORARG1 the device
    // held TFACTOR, the pass sets TEXTURE, and TFACTOR must return. Stage 0's ALPHAOP is not set
    // by the pass and so reads SELECTARG1 both times; it would change to ADD if stage 2's saved
    // value were put back on stage 0.
    const struct {
      DWORD stage;
      D3DTEXTURESTAGESTATETYPE state;
      DWORD inPass, after;
    } rows[] = {
        {0, D3DTSS_COLOROP, D3DTOP_SELECTARG1, D3DTOP_MODULATE},
        {0, D3DTSS_COLORARG1, D3DTA_DIFFUSE, D3DTA_TEXTURE},
        {0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1, D3DTOP_SELECTARG1},
        {1, D3DTSS_COLOROP, D3DTOP_MODULATE, D3DTOP_DISABLE},
        {1, D3DTSS_COLORARG1, D3DTA_TEXTURE, D3DTA_TFACTOR},
        {2, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2, D3DTOP_ADD},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(testing::Message() << "stage " << row.stage << ", state " << row.state);
      EXPECT_EQ(journal.Draws()[0].stageStates[row.stage][row.state], row.inPass);
      EXPECT_EQ(journal.Draws()[1].stageStates[row.stage][row.state], row.after);
    }
  }

  // A red texture on stage 0, modulated by white vertices: red.
  SKIP_UNLESS_DEVICE_DRAWS(device);
  IDirect3DSurface9* target = LockableTarget(8, 8);
  IDirect3DTexture9* red = FilledTexture(1, 1, {0xFFFF0000});
  ASSERT_TRUE(target && red);
  IDirect3DSurface9* back = nullptr;
  // GetRenderTarget adds a reference to the surface it returns, which is why back is released once
  // it has been set again below.
  device->GetRenderTarget(0, &back);
  device->SetRenderTarget(0, target);
  device->SetTexture(0, red);
  // Depth testing and culling are turned off so that neither old depth values nor the winding of
  // the strip can hide the quad.
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  // The member order follows the fixed layout of the vertex format set below: position with rhw,
  // then diffuse, then one texture coordinate pair, 28 bytes in all. Positions with rhw are
  // already in pixels, so 0 to 8 covers the whole target.
  const struct {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v;
  } quad[4] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0, 0},
               {8, 0, 0.5f, 1, 0xFFFFFFFF, 1, 0},
               {0, 8, 0.5f, 1, 0xFFFFFFFF, 0, 1},
               {8, 8, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), S_OK);
  device->EndScene();
  // Red times white stays red. Had stage 0 kept the pass's SelectArg1 of Diffuse the pixel would
  // be white, and had nothing been drawn it would be the black of the clear.
  EXPECT_EQ(Pixel32(target, 4, 4), 0xFFFF0000u);
  device->SetTexture(0, nullptr);
  device->SetRenderTarget(0, back);
  if (back) back->Release();
  red->Release();
  target->Release();
}

// With D3DXFX_DONOTSAVESTATE, Begin saves nothing and End has nothing to put back, so the draw
// after End still sees the cull mode and pixel shader of the pass.
TEST_F(EffectTest, DoNotSaveStateLeavesThePassStatesInForce) {
  Make();
  platform_testing::Journal journal(device);
  DrawPass("Low", 0, D3DXFX_DONOTSAVESTATE);
  ASSERT_EQ(journal.Draws().size(), 2u);
  EXPECT_EQ(journal.Draws()[1].renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_NE(journal.Draws()[1].pixelShader, nullptr);
}

TEST_F(EffectTest, ParametersFoundByNameAndSemanticReachTheShaderConstants) {
  Make();
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
  D3DXMATRIX m;
  // Every cell gets its own number, row times 4 plus column, so a transposed upload can't pass:
  // column 0 is 0, 4, 8, 12 while row 0 is 0, 1, 2, 3.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) m.m[r][c] = static_cast<float>(r * 4 + c);
  // The effect declares this semantic in capitals, so the lookup must ignore case.
  D3DXHANDLE wvp = effect->GetParameterBySemantic(nullptr, "WorldViewProjection");
  ASSERT_NE(wvp, nullptr);
  ASSERT_EQ(effect->SetMatrix(wvp, &m), S_OK);
  D3DXVECTOR4 tint(0.1f, 0.2f, 0.3f, 0.4f);
  ASSERT_EQ(effect->SetVector("Tint", &tint), S_OK);
  ASSERT_EQ(effect->SetTexture(effect->GetParameterBySemantic(nullptr, "DIFFUSE"), texture), S_OK);

  platform_testing::Journal journal(device);
  effect->SetTechnique("Low");
  device->SetFVF(D3DFVF_XYZ);
  device->BeginScene();
  UINT passes = 0;
  ASSERT_EQ(effect->Begin(&passes, 0), S_OK);
  ASSERT_EQ(effect->BeginPass(0), S_OK);
  Draw();
  D3DXVECTOR4 later(1, 2, 3, 4);
  effect->SetVector("Tint", &later);
  // A parameter changed between BeginPass and EndPass reaches the device on CommitChanges. Without
  // this call the second draw would still use the first tint.
  ASSERT_EQ(effect->CommitChanges(), S_OK);
  Draw();
  effect->EndPass();
  effect->End();
  device->EndScene();

  ASSERT_EQ(journal.Draws().size(), 2u);
  const platform_testing::DrawRecord& d = journal.Draws()[0];
  // A column-major matrix: register i holds column i.
  EXPECT_EQ(std::vector<float>(d.VertexConstant(0), d.VertexConstant(0) + 4), (std::vector<float>{0, 4, 8, 12}));
  EXPECT_EQ(std::vector<float>(d.VertexConstant(3), d.VertexConstant(3) + 4), (std::vector<float>{3, 7, 11, 15}));
  // Tint is the one constant ps_low uses, so it lands in register 0.
  EXPECT_EQ(std::vector<float>(d.PixelConstant(0), d.PixelConstant(0) + 4),
            (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(d.textures[0], texture);
  const platform_testing::DrawRecord& committed = journal.Draws()[1];
  EXPECT_EQ(std::vector<float>(committed.PixelConstant(0), committed.PixelConstant(0) + 4),
            (std::vector<float>{1, 2, 3, 4}));
}

TEST_F(EffectTest, FixedFunctionPassWithAssembledShaderAppliesStagesSamplersAndConstants) {
  Make();
  platform_testing::Journal journal(device);
  DrawPass("Low", 1, 0);
  ASSERT_EQ(journal.Draws().size(), 2u);
  const platform_testing::DrawRecord& d = journal.Draws()[0];
  EXPECT_EQ(d.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(d.stageStates[0][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_TEXTURE));
  // Red, green and blue are the bits 1, 2 and 4, which add up to 7. The record after End has 0xF,
  // with alpha's bit 8 back as well.
  EXPECT_EQ(d.renderStates[D3DRS_COLORWRITEENABLE], 7u);
  EXPECT_EQ(journal.Draws()[1].renderStates[D3DRS_COLORWRITEENABLE], 0xFu);
  EXPECT_EQ(d.samplerStates[0][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_LINEAR));
  EXPECT_EQ(d.vertexShader, nullptr);
  // No test code sets Tint here, so these are its initial values, carried to register 0 by the
  // pass's PixelShaderConstantF assignment.
  EXPECT_EQ(std::vector<float>(d.PixelConstant(0), d.PixelConstant(0) + 4),
            (std::vector<float>{1, 0.5f, 0.25f, 1}));
  D3DXPASS_DESC pass{};
  ASSERT_EQ(effect->GetPassDesc(effect->GetPass("Low", 1), &pass), S_OK);
  EXPECT_STREQ(pass.Name, "p1");
  ASSERT_NE(pass.pPixelShaderFunction, nullptr);
  // The first token of pixel shader bytecode has 0xFFFF in its high word and the version in its
  // low word, so 0x0101 confirms that the asm block was assembled as ps_1_1.
  EXPECT_EQ(pass.pPixelShaderFunction[0], 0xFFFF0101u);
  EXPECT_EQ(journal.Draws()[1].samplerStates[0][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_POINT));
}

TEST_F(EffectTest, DescriptionsAnnotationsElementsAndInitialValues) {
  Make();
  D3DXPARAMETER_DESC d{};
  D3DXHANDLE tint = effect->GetParameterByName(nullptr, "Tint");
  ASSERT_EQ(effect->GetParameterDesc(tint, &d), S_OK);
  EXPECT_STREQ(d.Name, "Tint");
  EXPECT_STREQ(d.Semantic, "TINT");
  EXPECT_EQ(d.Class, D3DXPC_VECTOR);
  EXPECT_EQ(d.Columns, 4u);
  EXPECT_EQ(d.Annotations, 2u);
  LPCSTR ui = nullptr;
  ASSERT_EQ(effect->GetString(effect->GetAnnotationByName(tint, "UIName"), &ui), S_OK);
  EXPECT_STREQ(ui, "Tint");
  ASSERT_EQ(effect->GetString(effect->GetAnnotation(effect->GetTechniqueByName("High"), 0), &ui), S_OK);
  EXPECT_STREQ(ui, "high");
  float f = 0;
  // Elements count from zero, so index 2 of {1, 2, 3} is 3. Index 3 is past the end and gives a
  // null handle, as checked below.
  effect->GetFloat(effect->GetParameterElement("Weights", 2), &f);
  EXPECT_EQ(f, 3.0f);
  effect->GetFloat("Alpha", &f);
  EXPECT_EQ(f, 0.5f);
  BOOL b = FALSE;
  effect->GetBool("BlendOn", &b);
  EXPECT_EQ(b, TRUE);
  D3DXVECTOR4 v;
  effect->GetVector(tint, &v);
  EXPECT_EQ(v.z, 0.25f);
  EXPECT_EQ(effect->GetParameterElement("Weights", 3), nullptr);
  EXPECT_EQ(effect->GetParameterBySemantic(nullptr, "NOSUCHSEMANTIC"), nullptr);
  D3DXEFFECT_DESC e{};
  effect->GetDesc(&e);
  // The seven are WorldViewProj, Tint, Alpha, Diffuse, DiffuseSampler, Weights and BlendOn. The
  // sampler counts as a parameter, the array counts once, and annotations are left out.
  EXPECT_EQ(e.Parameters, 7u);
  EXPECT_EQ(e.Techniques, 2u);
}

TEST_F(EffectTest, MacrosChooseTheDeclaredParametersAndPasses) {
  // The macro guards a parameter, a function and a pass together, so defining it must change both
  // the semantic lookup and the pass count.
  const char* text = R"(
float4 Base : BASE;
#ifdef USE_SPECULAR_LIGHTSOURCE
float4 LightColor : LightColor;
#endif
float4 ps(float2 uv : TEXCOORD0) : COLOR { return Base; }
#ifdef USE_SPECULAR_LIGHTSOURCE
float4 spec(float2 uv : TEXCOORD0) : COLOR { return LightColor; }
#endif
technique main {
  pass p0 { PixelShader = compile ps_2_0 ps(); AlphaBlendEnable = false; }
#ifdef USE_SPECULAR_LIGHTSOURCE
  pass p1 { PixelShader = compile ps_2_0 spec(); AlphaBlendEnable = true; SrcBlend = One; DestBlend = One; }
#endif
}
)";
  Make(text);
  UINT passes = 0;
  // No technique has been chosen, so Begin uses the effect's first one. It reports the pass count
  // by itself, without a pass being begun.
  EXPECT_EQ(effect->Begin(&passes, 0), S_OK);
  effect->End();
  EXPECT_EQ(passes, 1u);
  EXPECT_EQ(effect->GetParameterBySemantic(nullptr, "LightColor"), nullptr);
  effect->Release();
  // Make overwrites this pointer. Clearing it first means that TearDown won't release the old
  // effect a second time if the next compile fails.
  effect = nullptr;
  // The macro list has no length argument; the pair of nulls ends it.
  D3DXMACRO defines[] = {{"USE_SPECULAR_LIGHTSOURCE", "1"}, {nullptr, nullptr}};
  Make(text, defines);
  EXPECT_EQ(effect->Begin(&passes, 0), S_OK);
  effect->End();
  EXPECT_EQ(passes, 2u);
  EXPECT_NE(effect->GetParameterBySemantic(nullptr, "LightColor"), nullptr);
}

TEST_F(EffectTest, CompileArgumentsAndVertexTextureSamplersReachTheDevice) {
  const char* text = R"(
float4 Scale;
float Unused;
texture Height;
sampler HeightSampler = sampler_state { Texture = <Height>; MagFilter = Linear; };
float4 vs(float4 p : POSITION, uniform float4 offset) : POSITION {
  return p * Scale + offset + tex2Dlod(HeightSampler, p);
}
technique t { pass p0 { VertexShader = compile vs_3_0 vs(float4(1, 2, 3, 4)); } }
)";
  Make(text);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
  effect->SetTexture("Height", texture);
  D3DXVECTOR4 scale(5, 6, 7, 8);
  effect->SetVector("Scale", &scale);
  EXPECT_TRUE(effect->IsParameterUsed("Scale", "t"));
  EXPECT_FALSE(effect->IsParameterUsed("Unused", "t"));
  platform_testing::Journal journal(device);
  // State saving is off so that the vertex sampler's filter and texture are still on the device
  // after End, where the calls below read them.
  DrawPass("t", 0, D3DXFX_DONOTSAVESTATE);
  ASSERT_EQ(journal.Draws().size(), 2u);
  const platform_testing::DrawRecord& d = journal.Draws()[0];
  // Scale in c0, the uniform argument "$offset" in c1.
  EXPECT_EQ(std::vector<float>(d.VertexConstant(0), d.VertexConstant(0) + 8),
            (std::vector<float>{5, 6, 7, 8, 1, 2, 3, 4}));
  // The sampler goes to the first vertex texture sampler, not to pixel sampler 0.
  EXPECT_EQ(d.samplerStates[0][D3DSAMP_MAGFILTER], static_cast<DWORD>(D3DTEXF_POINT));
  DWORD filter = 0;
  device->GetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_MAGFILTER, &filter);
  EXPECT_EQ(filter, static_cast<DWORD>(D3DTEXF_LINEAR));
  IDirect3DBaseTexture9* bound = nullptr;
  device->GetTexture(D3DVERTEXTEXTURESAMPLER0, &bound);
  EXPECT_EQ(bound, texture);
  // GetTexture adds a reference to the texture it returns, and this gives it back.
  if (bound) bound->Release();
  // End restored nothing, so the texture and shader are unbound by hand.
  device->SetTexture(D3DVERTEXTEXTURESAMPLER0, nullptr);
  device->SetVertexShader(nullptr);
}

struct BadEffect {
  // Kept as std::string and passed on with its size, because one case has a zero byte in the
  // middle.
  std::string text;
  // The message must begin with this position, while the words below may stand anywhere in it.
  const char* place;
  const char* words;
};

class BadEffects : public D3D9Test, public ::testing::WithParamInterface<BadEffect> {};

TEST_P(BadEffects, FailWithThePlatformErrorForm) {
  ASSERT_EQ(Create(), S_OK);
  LPD3DXEFFECT fx = nullptr;
  LPD3DXBUFFER errors = nullptr;
  const std::string& text = GetParam().text;
  EXPECT_EQ(D3DXCreateEffect(device, text.data(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, nullptr, &fx,
                             &errors),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(fx, nullptr);
  ASSERT_NE(errors, nullptr);
  std::string message = static_cast<const char*>(errors->GetBufferPointer());
  errors->Release();
  EXPECT_TRUE(std::regex_search(message, std::regex(R"(^memory\(\d+,\d+\): error X\d{4}: )"))) << message;
  // Searching backwards from position 0 can match at the very start alone, which makes this a
  // prefix test.
  EXPECT_EQ(message.rfind(GetParam().place, 0), 0u) << message;
  EXPECT_NE(message.find(GetParam().words), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadEffects,
    ::testing::Values(
        BadEffect{"technique t { pass p { ZEnalbe = true; } }", "memory(1,24)", "unrecognized state 'ZEnalbe'"},
        BadEffect{"technique t { pass p { CullMode = Sideways; } }", "memory(1,35)", "invalid value 'Sideways'"},
        BadEffect{"technique t { pass p { ZEnable = true; }\n", "memory(1,41)", "unexpected end of file"},
        BadEffect{"technique t {\n pass p {\n  PixelShader = asm {\n   ps_2_0\n   mov oC0, r99\n  };\n }\n}\n",
                  "memory(5,13)", "out of range"},
        BadEffect{"technique t { pass p { VertexShader = compile vs_2_0 missing(); } }", "memory(1,47)",
                  "entrypoint not found"},
        BadEffect{"technique t { pass p { Texture[0] = <NoSuchTexture>; } }", "memory(1,37)", "undeclared"},
        BadEffect{std::string("float4 x = \x01\x02\xff;\0garbage", 23), "memory(1,12)", "invalid character"}));

TEST_F(EffectTest, FilesAndResourcesAreRead) {
  ASSERT_EQ(Create(), S_OK);
  std::string root = platform_testing::UseFreshRoot();
  std::string path = root + "/test.fx";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(kEffect, f);
    // The file is closed here so that its buffered text is on disk before the effect is loaded
    // from it.
    std::fclose(f);
  }
  ASSERT_EQ(D3DXCreateEffectFromFileA(device, path.c_str(), nullptr, nullptr, 0, nullptr, &effect, nullptr), S_OK);
  LPD3DXBUFFER errors = nullptr;
  LPD3DXEFFECT other = nullptr;
  std::string missing = root + "/missing.fx";
  EXPECT_EQ(D3DXCreateEffectFromFileA(device, missing.c_str(), nullptr, nullptr, 0, nullptr, &other, &errors),
            D3DXERR_INVALIDDATA);
  EXPECT_EQ(other, nullptr);
  if (errors) errors->Release();
  // The failed load above left other null, so it can be reused here without a release.
  ASSERT_EQ(D3DXCreateEffectFromResourceA(device, GetModuleHandleA(nullptr), "Fixed.fx", nullptr, nullptr, 0, nullptr,
                                          &other, nullptr),
            S_OK);
  D3DXEFFECT_DESC desc{};
  other->GetDesc(&desc);
  EXPECT_EQ(desc.Techniques, 1u);
  other->Release();
  EXPECT_EQ(D3DXCreateEffectFromResourceA(device, nullptr, "NoSuchEffect.fx", nullptr, nullptr, 0, nullptr, &other,
                                          nullptr),
            D3DXERR_INVALIDDATA);
}

}  // namespace
