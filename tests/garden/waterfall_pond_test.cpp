// The pond's shading engine: the effect variant its inputs choose, the values that reach the effect
// after each compile and every frame, the light checks, the device reset and the draw of the surface
// with the effect's passes.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "pond_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;
typedef CWaterfallPond P;  // the tests' tables name parameters
using WaterfallPondTest = PondFixture;

// The two log lines the light tests count: the first for a pond with no light list, the second for
// a list with no light in it. The wording has to follow the engine's own text.
const char kNoLightSystem[] = "Error: WaterfallPond need to set light system.\n";
const char kNoLightSources[] =
    "Error: WaterfallPond effect needs to setup light parameters but scene (LightSystem) hasn't light "
    "sources.\n";

// Goes through all 16 sets of inputs, bit k of `set` standing for names[k]. With set 5 (bits 0 and
// 2) the pond has a specular texture and refraction, so the effect must have Defined0 and Defined2
// and lack Defined1 and Defined3.
TEST_F(WaterfallPondTest, TheInputsChooseTheMacrosOfTheCompile) {
  // Each macro declares a parameter of its own, so the compiled effect shows what was defined.
  const char* const names[] = {"USE_SPECULAR_PLANAR_TEXTURE", "USE_SPECULAR_LIGHTSOURCE",
                               "USE_REFRACTION_TEXTURE", "USE_REFLECTION_DEPTH_TEXTURE"};
  // Declared outside the #ifdef blocks, so each variant has the semantic. A null handle in the
  // test's last check is therefore the pond's own choice and not a gap in the effect.
  std::string text = "texture Specular : TextureSpecular;\n";
  // For bit 1 this adds "#ifdef USE_SPECULAR_LIGHTSOURCE", "float m1 : Defined1;" and "#endif" on
  // lines of their own.
  for (int bit = 0; bit < 4; ++bit)
    text += std::string("#ifdef ") + names[bit] + "\nfloat m" + std::to_string(bit) + " : Defined" +
            std::to_string(bit) + ";\n#endif\n";
  WriteEffect("macros.fx", text + "technique main { pass p0 { } }\n");
  IDirect3DTexture9* specular = Texture(0xFFFFFFFF);
  for (int set = 0; set < 16; ++set) {
    SCOPED_TRACE("flags " + std::to_string(set));
    // A new pond for each set, so that no flag, texture or compiled effect carries over from the
    // set before.
    pond.reset(new CWaterfallPond());
    pond->SetWaterObject(water);
    pond->SetCamera(camera);
    pond->SetEffectFileName("macros.fx");
    pond->SetDepthTextureSize(16, 16);
    if (set & 1) pond->SetSpecularTexture(specular);
    // The flag comes with a light, because a pond without one logs an error and switches the flag
    // off again in its first frame.
    if (set & 2) {
      pond->SetLightList(OneLight());
      pond->EnableSpecularLightSource();
    }
    // Passed both ways, unlike the other inputs, so the result doesn't depend on what a new pond
    // starts with.
    pond->SetRefractionEnabled((set & 4) != 0);
    if (set & 8) pond->EnableReflectionDepth();
    // The compile happens inside the frame; the effect can be inspected only after it.
    Frame();
    ID3DXEffect* effect = pond->GetEffect();
    ASSERT_NE(effect, nullptr);
    for (int bit = 0; bit < 4; ++bit)
      EXPECT_EQ(effect->GetParameterBySemantic(nullptr, ("Defined" + std::to_string(bit)).c_str()) != nullptr,
                (set & (1 << bit)) != 0)
          << names[bit];
    // The specular texture is looked up only with its flag.
    EXPECT_EQ(pond->GetParameterHandle(P::kTextureSpecular) != nullptr, (set & 1) != 0);
  }
}

// A failed compile, from bad text or from a file this test doesn't write, must leave the pond
// without an effect, draw nothing and log one line. The compiler's wording is taken from the pond
// itself, so only the prefix with the file and the error code is fixed here.
TEST_F(WaterfallPondTest, ACompileFailureIsLoggedAndNoWaterIsDrawn) {
  // The declaration has no semicolon at its end, which is the syntax error the first case needs.
  WriteEffect("broken.fx", "float4 Colour : FogColor\ntechnique main { pass p0 { } }\n");
  struct Case {
    const char* file;
    const char* prefix;
  } const cases[] = {
      {"broken.fx", "FAILED to compile effect broken.fx (D3DXERR_INVALIDDATA): "},
      {"absent.fx", "FAILED to compile effect absent.fx (E_FAIL): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // The log is emptied for each case, so a count of 1 belongs to this pond alone.
    ResetMainLog();
    pond.reset(new CWaterfallPond());
    pond->SetWaterObject(water);
    pond->SetRefractionEnabled(false);
    pond->SetEffectFileName(c.file);
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(pond->GetEffect(), nullptr);
    EXPECT_FALSE(pond->GetCompileErrors().empty());
    // The compiler's text ends its own lines; the log stamps each of them.
    std::string errors = pond->GetCompileErrors();
    while (!errors.empty() && errors.back() == '\n') errors.pop_back();
    EXPECT_EQ(errors.find('\n'), std::string::npos) << "one error line";
    EXPECT_EQ(Occurrences(c.prefix + errors + "\n"), 1) << GetMainLog()->GetText();
    // No retry until the next preparation.
    EXPECT_TRUE(Frame().empty());
    EXPECT_EQ(Occurrences(c.prefix + errors + "\n"), 1);
  }
}

// The values are set once, before two rounds that each compile the effect. Nothing is set again
// after the device reset, so the second round passes only if the pond keeps its own copy of the
// values and binds them to the new effect.
TEST_F(WaterfallPondTest, EveryStoredValueReachesItsSemanticAfterEachCompileAndAfterADeviceReset) {
  WriteEffect("every.fx", EveryParameterEffect());
  pond->SetEffectFileName("every.fx");
  pond->SetRefractionEnabled(true);
  pond->EnableReflectionDepth();
  pond->SetDepthTextureSize(16, 16);
  pond->SetLightList(OneLight());
  pond->EnableSpecularLightSource();

  IDirect3DTexture9* diffuse = Texture(1);
  IDirect3DTexture9* bumps[3] = {Texture(2), Texture(3), Texture(4)};
  IDirect3DTexture9* specular = Texture(5);
  IDirect3DTexture9* reflection = Texture(6);
  IDirect3DTexture9* refraction = Texture(7);
  IDirect3DCubeTexture9* environment = Cube();
  pond->SetDiffuseTexture(diffuse);
  for (int k = 0; k < 3; ++k) pond->SetBumpTexture(k, bumps[k]);
  pond->SetSpecularTexture(specular);
  pond->SetReflectionTexture(reflection);
  pond->SetRefractionTexture(refraction);
  pond->SetEnvironmentTexture(environment);
  // The whole numbers from 2 to 18 are each given to a different scalar setter, so a value that
  // lands at the wrong semantic shows up as a mismatch.
  pond->SetBumpTile(2);
  pond->SetBumpCorrection(0.25f, 0.75f);
  pond->SetRefractExpansion(3);
  pond->SetRefractDisplacement(4);
  pond->SetRefractIntensity(5);
  pond->SetRefractDepth(6);
  pond->SetRefractFogColorVector(0.1f, 0.2f, 0.3f, 0.4f);
  pond->SetRefractShadeColor(0.5f, 0.6f, 0.7f);
  pond->SetRefractAttenuation(7);
  pond->SetReflectIntensityVertex(8);
  pond->SetReflectIntensity(9);
  pond->SetReflectShadeColor(0.2f, 0.3f, 0.4f);
  pond->SetProjectionScale(2, 2, 9, 9);
  pond->SetProjectionShift(0.25f, 0.5f);
  pond->SetFresnelPower(10);
  pond->SetBumpAttenuation(11, 12);
  pond->SetFogDensity(0.5f);
  pond->SetFogColor(0.3f, 0.4f, 0.5f);
  pond->SetSpecular(13, 14, 15);
  pond->SetReflectionContrast(16);
  pond->SetReflectionBrightness(17);
  pond->SetPlanarVsCubemapFactor(18);
  pond->SetBumpSpeed(0, 0.5f, 0.25f);
  pond->SetBumpSpeed(1, -0.25f, 0.125f);
  pond->SetBumpSpeed(2, 0.0625f, -0.5f);

  // What each scalar semantic must hold. They arrive as they were set, except kFogDensity2, which
  // has no setter call above: its 0.25 is derived from the fog density of 0.5.
  struct Scalar {
    P::Parameter parameter;
    float value;
  } const scalars[] = {
      {P::kBumpTexCoordTile, 2},        {P::kRefractExpansionVertex, 3}, {P::kRefractDisplVertex, 4},
      {P::kRefractIntensityPixel, 5},   {P::kRefractDepth, 6},           {P::kRefractAttenuation, 7},
      {P::kReflectIntensityVertex, 8},  {P::kReflectIntensityPixel, 9},  {P::kFresnelPow, 10},
      {P::kBumpAttenuationMin, 11},     {P::kBumpAttenuationMax, 12},    {P::kFogDensity, 0.5f},
      {P::kFogDensity2, 0.25f},         {P::kSpecularPower, 13},         {P::kSpecularLevel, 14},
      {P::kSpecularIntensityPixel, 15}, {P::kReflectionContrast, 16},    {P::kReflectionBrightness, 17},
      {P::kPlanarVsCubemapFactor, 18},
  };
  // Here several values change on the way. A colour given as three numbers gets 1 as its fourth,
  // the bump correction gets a third component worked out from its two, the projection scale (2,
  // 2, 9, 9) arrives as all ones and the shift's y changes sign. The light's two rows come from
  // OneLight().
  struct Vector4 {
    P::Parameter parameter;
    D3DXVECTOR4 value;
  } const vectors[] = {
      {P::kBumpCorrection, {0.25f, 0.75f, 0.5f, 0}},
      {P::kRefractFogColor, {0.1f, 0.2f, 0.3f, 0.4f}},
      {P::kRefractShadeColor, {0.5f, 0.6f, 0.7f, 1}},
      {P::kReflectShadeColor, {0.2f, 0.3f, 0.4f, 1}},
      {P::kProjectionScale, {1, 1, 1, 1}},
      {P::kProjectionShift, {0.25f, -0.5f, 0, 0}},
      {P::kFogColor, {0.3f, 0.4f, 0.5f, 1}},
      {P::kLightPosition, {4, 5, 6, 1}},
      {P::kLightColor, {0.25f, 0.5f, 0.75f, 1}},
  };
  // Textures are compared by pointer, and each slot has one of its own, so two swapped slots would
  // fail.
  struct Bound {
    P::Parameter parameter;
    IDirect3DBaseTexture9* texture;
  } const bound[] = {
      {P::kTextureDiffuse, diffuse},       {P::kTextureBump, bumps[0]},
      {P::kTextureBump1, bumps[1]},        {P::kTextureBump2, bumps[2]},
      {P::kTextureSpecular, specular},     {P::kTextureReflection, reflection},
      {P::kTextureRefraction, refraction}, {P::kTextureEnvironment, environment},
  };

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first compile" : "after a lost device and a reset");
    if (round == 1) {
      // The reset drops the effect, so the next frame has to compile it again.
      ASSERT_TRUE(LoseAndReset());
      EXPECT_EQ(pond->GetEffect(), nullptr);
    }
    // Read before the clock moves, because the next frame adds its scroll to these offsets.
    const D3DXVECTOR2 before[3] = {pond->GetBumpOffset(0), pond->GetBumpOffset(1), pond->GetBumpOffset(2)};
    // 100 ms, the same interval as the 0.1f in the scroll check below.
    NextFrame(100);
    ASSERT_EQ(Frame().size(), 1u);
    ASSERT_NE(pond->GetEffect(), nullptr);
    // The effect declares every parameter, so a null handle here means the pond failed to look it
    // up.
    for (int i = 0; i < P::kParameterCount; ++i)
      EXPECT_NE(pond->GetParameterHandle(static_cast<P::Parameter>(i)), nullptr)
          << P::GetSemantic(static_cast<P::Parameter>(i));

    // A scalar is read back as a four-component vector with zeros after the value.
    for (const Scalar& s : scalars)
      ExpectVector(Vector(s.parameter), {s.value, 0, 0, 0}, P::GetSemantic(s.parameter));
    for (const Vector4& v : vectors) ExpectVector(Vector(v.parameter), v.value, P::GetSemantic(v.parameter));
    for (const Bound& b : bound) EXPECT_EQ(TextureOf(b.parameter), b.texture) << P::GetSemantic(b.parameter);
    // The pond makes the two depth textures itself. The null checks matter, since two nulls would
    // pass the comparison that follows.
    EXPECT_NE(TextureOf(P::kTextureDepth), nullptr);
    EXPECT_EQ(TextureOf(P::kTextureDepth), pond->GetDepthTexture());
    EXPECT_NE(TextureOf(P::kTextureReflectionDepth), nullptr);
    EXPECT_EQ(TextureOf(P::kTextureReflectionDepth), pond->GetReflectionDepthTexture());

    // The frame's values: identity world, the camera's view and projection, its eye, the scroll.
    D3DXMATRIX identity, viewProjection;
    D3DXMatrixIdentity(&identity);
    // With an identity world, the world-view matrix is simply the view, and the full one is view
    // times projection in that order.
    D3DXMatrixMultiply(&viewProjection, &camera->GetView(), &camera->GetProjection());
    ExpectMatrix(Matrix(P::kMatrixWorld), identity, "MatrixWorld");
    ExpectMatrix(Matrix(P::kMatrixWorldView), camera->GetView(), "MatrixWorldView");
    ExpectMatrix(Matrix(P::kMatrixWorldViewProjection), viewProjection, "MatrixWorldViewProjection");
    ExpectVector(Vector(P::kEyePosition), {1, -20, 10, 0}, "EyePosition");
    // The speeds given to SetBumpSpeed above, in the same order. The loop below also relies on the
    // three displacement parameters following one another in the enum.
    const D3DXVECTOR2 speeds[3] = {{0.5f, 0.25f}, {-0.25f, 0.125f}, {0.0625f, -0.5f}};
    for (int k = 0; k < 3; ++k) {
      const D3DXVECTOR4 offset = Vector(static_cast<P::Parameter>(P::kBumpTexCoordDispl1 + k));
      for (int c = 0; c < 2; ++c) {
        float expected = before[k][c] + speeds[k][c] * 0.1f;
        // Keeps the fraction in [0, 1), for negative speeds too: from 0, a speed of -0.25 over 0.1
        // s gives -0.025, whose floor is -1, so 0.975 is expected.
        expected -= std::floor(expected);
        EXPECT_NEAR(offset[c], expected, 1e-6f) << "layer " << k << " component " << c;
      }
      EXPECT_EQ(offset.z, 0.0f);
      EXPECT_EQ(offset.w, 0.0f);
    }
  }
}

// The effect gets half the scale's x and y, with 1 in z and w, and the shift with its y negated.
// The conversion must be the same whether the compile binds the stored values or a setter writes
// to an effect that already exists, so both orders are tried.
TEST_F(WaterfallPondTest, ProjectionScaleIsHalvedAndShiftFlippedBeforeAndAfterTheCompile) {
  for (bool bAfterCompile : {false, true}) {
    SCOPED_TRACE(bAfterCompile ? "set on the compiled effect" : "bound by the compile");
    pond.reset(new CWaterfallPond());
    pond->SetWaterObject(water);
    pond->SetCamera(camera);
    pond->SetRefractionEnabled(false);
    if (bAfterCompile) Frame();
    pond->SetProjectionScale(2, 2, 9, 9);
    pond->SetProjectionShift(0.25f, 0.5f);
    if (!bAfterCompile) Frame();
    ExpectVector(Vector(P::kProjectionScale), {1, 1, 1, 1}, "ProjectionScale");
    ExpectVector(Vector(P::kProjectionShift), {0.25f, -0.5f, 0, 0}, "ProjectionShift");
    // The members keep the numbers as they were given. If they held the converted ones, the next
    // compile would convert them a second time.
    EXPECT_EQ(pond->m_vProjectionScale, D3DXVECTOR4(2, 2, 9, 9));
    EXPECT_EQ(pond->m_vProjectionShift, D3DXVECTOR4(0.25f, 0.5f, 0, 0));
  }
}

// Follows the pond through its fallback. The first frame is compiled for the light and draws two
// passes, then the light check logs, clears the flag and asks for a new preparation. The next
// frame compiles without the light and draws one pass.
TEST_F(WaterfallPondTest, WithoutLightsTheFirstFrameLogsOnceAndTheNextDrawsWithoutTheSpecularPass) {
  LightList empty;
  struct Case {
    const char* name;
    LightList* list;
    const char* message;
  } const cases[] = {{"no light list", nullptr, kNoLightSystem},
                     {"an empty light list", &empty, kNoLightSources}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetMainLog();
    pond.reset(new CWaterfallPond());
    pond->SetWaterObject(water);
    pond->SetCamera(camera);
    pond->SetRefractionEnabled(false);
    pond->SetEffectFileName("GardenWater.fx");
    pond->SetLightList(c.list);
    pond->EnableSpecularLightSource();

    EXPECT_EQ(Frame().size(), 2u);  // compiled with the light's pass
    EXPECT_EQ(CountLines(c.message), 1);
    EXPECT_FALSE(pond->IsSpecularLightSourceEnabled());
    EXPECT_TRUE(pond->NeedsPreparation());
    // Two frames, to show that the single-pass variant stays in use and that the message isn't
    // logged again.
    for (int frame = 0; frame < 2; ++frame) EXPECT_EQ(Frame().size(), 1u);
    // No light handle may be left over from the first compile.
    EXPECT_EQ(pond->GetParameterHandle(P::kLightPosition), nullptr);
    EXPECT_EQ(CountLines(c.message), 1);
  }
}

// The counterpart of the test without lights: with a light in the list, the second frame must
// still have both passes and nothing may be logged.
TEST_F(WaterfallPondTest, WithALightBothPassesDrawTheSurfaceInItsVertexFormat) {
  pond->SetEffectFileName("GardenWater.fx");
  pond->SetLightList(OneLight());
  pond->EnableSpecularLightSource();
  pond->SetReflectionTexture(Texture(0xFF808080));
  D3DXMATRIX identity;
  D3DXMatrixIdentity(&identity);
  for (int frame = 0; frame < 2; ++frame) {
    const std::vector<DrawRecord> draws = Frame();
    ASSERT_EQ(draws.size(), 2u);
    WaterSurfaceObject& surface = pond->GetSurface();
    for (const DrawRecord& d : draws) {
      // 0x112 is D3DFVF_XYZ, D3DFVF_NORMAL and D3DFVF_TEX1 together: position, normal and one set
      // of texture coordinates.
      EXPECT_EQ(d.fvf, 0x112u);
      EXPECT_EQ(d.streams[0].buffer, surface.GetVertexBuffer()->GetBuffer());
      EXPECT_EQ(d.indices, surface.GetIndexBuffer()->GetBuffer());
      // Eight triangles on nine vertices fit a grid of 2 x 2 quads: 3 x 3 vertices and two
      // triangles for each quad.
      EXPECT_EQ(d.primitiveCount, 8u);
      EXPECT_EQ(d.numVertices, 9u);
      EXPECT_EQ(D3DXMATRIX(d.Transform(D3DTS_WORLD)), identity);
    }
    // One and one is additive blending: the second pass adds its light to the colour the first
    // pass left.
    EXPECT_EQ(draws[1].renderStates[D3DRS_SRCBLEND], DWORD(D3DBLEND_ONE));
    EXPECT_EQ(draws[1].renderStates[D3DRS_DESTBLEND], DWORD(D3DBLEND_ONE));
  }
  EXPECT_EQ(CountLines(kNoLightSources) + CountLines(kNoLightSystem), 0);
  ExpectVector(Vector(P::kLightPosition), {4, 5, 6, 1}, "LightPosition");
}

// A vertex shader and a different vertex format are left on the device on purpose. The passes name
// no shader, so the draw must clear the old one and set the surface's own format instead of
// inheriting either.
TEST_F(WaterfallPondTest, PassesWithoutAShaderOfTheirOwnDrawWithNoVertexShader) {
  // Each pass sets its own texture factor, which serves as a mark to tell the two draws apart and
  // to show that the state of each pass reached the device.
  WriteEffect("plain.fx",
              "technique main { pass p0 { TextureFactor = 0x11; } pass p1 { TextureFactor = 0x22; } }\n");
  pond->SetEffectFileName("plain.fx");
  LPD3DXBUFFER code = nullptr;
  const char text[] = "vs.1.1\ndcl_position v0\nmov oPos, v0\n";
  ASSERT_EQ(D3DXAssembleShader(text, sizeof(text) - 1, nullptr, nullptr, 0, &code, nullptr), S_OK);
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_EQ(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader), S_OK);
  code->Release();
  device->SetVertexShader(shader);
  // Position only, unlike the surface's 0x112, so a draw that left the format alone would be
  // noticed.
  device->SetFVF(D3DFVF_XYZ);

  const std::vector<DrawRecord> draws = Frame();
  ASSERT_EQ(draws.size(), 2u);
  const DWORD factors[] = {0x11, 0x22};
  for (size_t pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(draws[pass].renderStates[D3DRS_TEXTUREFACTOR], factors[pass]);
    EXPECT_EQ(draws[pass].vertexShader, nullptr);
    EXPECT_EQ(draws[pass].fvf, 0x112u);
    EXPECT_EQ(draws[pass].primitiveCount, 8u);
  }
  // The device holds its own reference to the current shader, so it is unset before the test gives
  // up its own.
  device->SetVertexShader(nullptr);
  shader->Release();
}

// With the stencil test on, the pond sets a comparison of "not equal to 1" over all eight bits and
// keeps the stencil as it is: a pixel holding 1 is refused, one holding 0 gets water. With it off,
// the pond must leave these states alone.
TEST_F(WaterfallPondTest, TheStencilKeepsTheWaterOffMarkedPixelsOnlyWhenItIsOn) {
  for (bool bStencil : {false, true}) {
    SCOPED_TRACE(bStencil ? "stencil on" : "stencil off");
    manager->SetRenderState(D3DRS_STENCILENABLE, bStencil);
    // Each of these four values differs from the one the pond sets, so both a change and the lack
    // of one can be seen.
    manager->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    manager->SetRenderState(D3DRS_STENCILREF, 7);
    manager->SetRenderState(D3DRS_STENCILMASK, 0x0F);
    manager->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_INCR);
    const std::vector<DrawRecord> draws = Frame();
    ASSERT_EQ(draws.size(), 1u);
    const DrawRecord& d = draws[0];
    EXPECT_EQ(d.renderStates[D3DRS_STENCILFUNC], DWORD(bStencil ? D3DCMP_NOTEQUAL : D3DCMP_ALWAYS));
    EXPECT_EQ(d.renderStates[D3DRS_STENCILREF], bStencil ? 1u : 7u);
    EXPECT_EQ(d.renderStates[D3DRS_STENCILMASK], bStencil ? 0xFFu : 0x0Fu);
    EXPECT_EQ(d.renderStates[D3DRS_STENCILPASS], DWORD(bStencil ? D3DSTENCILOP_KEEP : D3DSTENCILOP_INCR));
    // The states stay set after the draw.
    EXPECT_EQ(DeviceRenderState(D3DRS_STENCILREF), bStencil ? 1u : 7u);
  }
}

// Guards the precision of the scroll. Ten days are 864,000 s, or 8640 tiles at a speed of 0.01. A
// float of that size moves in steps of about 0.001, so the 0.0002 tiles of a 20 ms frame would be
// lost if the offset weren't kept below 1.
TEST_F(WaterfallPondTest, TheBumpLayersStillScrollAfterTenDaysOfClock) {
  const D3DXVECTOR2 speeds[3] = {
      {0.01f, -0.0100000007f}, {-0.0049999999f, 0.0049999999f}, {0.001000002f, -0.008999953f}};
  for (int k = 0; k < 3; ++k) pond->SetBumpSpeed(k, speeds[k].x, speeds[k].y);
  Frame();
  // The ten days pass as one step between two frames, in milliseconds.
  NextFrame(10.0 * 24 * 3600 * 1000);
  Frame();
  D3DXVECTOR4 before[3];
  for (int k = 0; k < 3; ++k) {
    // Taken after the long step, as the starting point for the short one.
    before[k] = Vector(static_cast<P::Parameter>(P::kBumpTexCoordDispl1 + k));
    for (int c = 0; c < 2; ++c) {
      EXPECT_GE(before[k][c], 0.0f);
      EXPECT_LT(before[k][c], 1.0f);
    }
  }
  NextFrame(20);
  Frame();
  for (int k = 0; k < 3; ++k) {
    const D3DXVECTOR4 after = Vector(static_cast<P::Parameter>(P::kBumpTexCoordDispl1 + k));
    for (int c = 0; c < 2; ++c) {
      // An offset that goes from 0.9999 to 0.0001 gives -0.9998; taking away its nearest whole
      // number, -1, leaves the true step of 0.0002.
      float step = after[c] - before[k][c];
      step -= std::round(step);  // across the wrap
      EXPECT_NEAR(step, speeds[k][c] * 0.02f, 2e-6f) << "layer " << k << " component " << c;
    }
  }
}

// Tries the four combinations of froth texture and projecting camera. CreateFrothMaterial is
// called directly, so no frame or compile is involved.
TEST_F(WaterfallPondTest, TheFrothMaterialIsMadeOnlyWithBothItsInputs) {
  IDirect3DTexture9* froth = Texture(0xFFFFFFFF);
  struct Case {
    bool texture, projector;
  } const cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.texture ? "texture" : "no texture") + ", " +
                 (c.projector ? "projector" : "none"));
    pond.reset(new CWaterfallPond());
    if (c.texture) pond->SetFrothTexture(froth);
    if (c.projector) pond->SetFrothCamera(camera);
    pond->CreateFrothMaterial();
    // A reference to the pond's own pointer. A copy would keep the first material alive and make
    // the expiry check at the end fail.
    const std::shared_ptr<Material>& material = pond->GetFrothMaterial();
    ASSERT_EQ(material != nullptr, c.texture && c.projector);
    if (!material) continue;
    EXPECT_EQ(material->GetName(), "FrothProjectionMaterial");
    const D3DMATERIAL9& m = material->m_D3DMaterial;
    // The sum stands for four components of 1 each, that is, full white with full alpha.
    EXPECT_EQ(m.Diffuse.r + m.Diffuse.g + m.Diffuse.b + m.Diffuse.a, 4.0f);
    EXPECT_EQ(m.Ambient.r + m.Ambient.g + m.Ambient.b + m.Ambient.a, 4.0f);
    EXPECT_EQ(m.Specular.r + m.Specular.g + m.Specular.b + m.Specular.a, 0.0f);
    EXPECT_EQ(m.Emissive.r + m.Emissive.g + m.Emissive.b + m.Emissive.a, 0.0f);
    EXPECT_EQ(m.Power, 0.0f);
    EXPECT_TRUE(material->IsMapPresent(MapProjection));
    ASSERT_EQ(material->GetProjectionMap().GetTextures().size(), 1u);
    EXPECT_EQ(material->GetProjectionMap().GetTextures()[0], froth);
    EXPECT_TRUE(material->IsDirty());
    // A second preparation makes a new one.
    std::weak_ptr<Material> first = material;
    // The weak pointer expires only if the pond lets go of its first material and nothing else
    // still holds it.
    pond->CreateFrothMaterial();
    EXPECT_TRUE(first.expired());
  }
}

}  // namespace
