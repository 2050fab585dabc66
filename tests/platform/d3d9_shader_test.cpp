// Shaders on the device's renderer: token streams from the layer's assembler run on small targets,
// the values they write checked against the platform's instruction definitions.
#include <d3dx9.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "shader_fixture.h"

namespace {

// Runs short shader programs on the device and compares what they draw with hand-worked values,
// with a CPU runner or with the fixed-function pipeline. The value tests follow one path: text is
// assembled to tokens, a shader is created from them, a draw covers a small target, and Result
// reads a pixel back as four floats for Matches. ShaderTest pairs the code under test with a
// trivial partner shader, while PixelShader1xTest can also draw through the fixed-function vertex
// side. Constants, textures and stage states must be set before the draw that uses them, and they
// stay set for later draws in the same test.
constexpr float kInf = std::numeric_limits<float>::infinity();

// Operands shared by the instruction tables.
const char* kConstants =
    "def c0, 0.5, -1.5, 2.0, 4.0\n"
    "def c1, 3.0, 0.25, -2.0, 1.0\n"
    "def c2, 0.0, 0.0, 0.0, 0.0\n"
    "def c3, -0.5, 0.75, 1.0, 16.0\n"
    "def c4, 0.5, 0.5, 0.0, 2.0\n"
    "def c5, 1.0, 0.0, 0.0, 0.0\n"
    "def c6, 0.0, 1.0, 0.0, 0.0\n"
    "def c7, 0.0, 0.0, 1.0, 0.0\n"
    "def c8, 1.0, 1.0, 1.0, 1.0\n";

::testing::AssertionResult Matches(const Vec4& actual, const Vec4& expected, float tolerance = 1e-4f) {
  // Stops at the first component that differs, but the message prints all four, since a wrong
  // swizzle or write mask is easier to recognise from the whole vector.
  for (int i = 0; i < 4; ++i) {
    const float a = actual[i], e = expected[i];
    // The tolerance is absolute up to magnitude 1 and relative above it: 1e-4 allows 0.0001 around
    // 0.5 but 0.0016 around 16. An expected infinity needs exact equality because inf - inf is
    // NaN. A NaN from the device fails against a finite expectation, since a comparison with NaN
    // is false.
    const bool same = std::isinf(e) ? a == e : std::fabs(a - e) <= tolerance * std::max(1.f, std::fabs(e));
    if (!same)
      return ::testing::AssertionFailure() << "component " << i << " is " << a << ", expected " << e << " (got "
                                           << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                                           << actual[3] << ")";
  }
  return ::testing::AssertionSuccess();
}

class ShaderTest : public ShaderDrawTest {
 protected:
  // A failed assembly is recorded without stopping the test, and the caller then receives an empty
  // vector. The failure message carries the source followed by the assembler's own text, when
  // there is any. The tokens are copied out so that both buffers can be released before returning.
  std::vector<DWORD> Assemble(const std::string& text) {
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    const HRESULT hr = D3DXAssembleShader(text.c_str(), static_cast<UINT>(text.size()), nullptr, nullptr, 0, &code, &errors);
    std::vector<DWORD> tokens;
    EXPECT_EQ(hr, S_OK) << text << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    if (code) {
      tokens.resize(code->GetBufferSize() / 4);
      std::memcpy(tokens.data(), code->GetBufferPointer(), tokens.size() * 4);
      code->Release();
    }
    if (errors) errors->Release();
    return tokens;
  }

  // Vs and Ps differ just in the device method they hand to Create as a member pointer, so the
  // creation path is shared by both shader kinds.
  IDirect3DVertexShader9* Vs(const std::string& text) {
    return Create(Assemble(text), text, &IDirect3DDevice9::CreateVertexShader);
  }
  IDirect3DPixelShader9* Ps(const std::string& text) {
    return Create(Assemble(text), text, &IDirect3DDevice9::CreatePixelShader);
  }

  // Runs vertex shader 3.0 code that leaves its result in r0, passed on through texcoord0.
  Vec4 RunVertex(const std::string& code) {
    // Clearing r0 from c2 before the tested code gives components it does not write a known 0.
    // That is why m4x3 with the mask .xyz can expect w = 0. The tested code must not define c0 to
    // c8 again or declare v0, o0 and o1, which are taken here.
    const std::string text = std::string("vs_3_0\n") + kConstants +
                             "dcl_position v0\ndcl_position o0\ndcl_texcoord0 o1\nmov r0, c2\n" + code +
                             "\nmov o0, v0\nmov o1, r0\n";
    // The result comes from constants, so it is equal at each vertex and interpolation across the
    // triangle leaves it unchanged when the pixel shader copies it out.
    Cover(Vs(text), PassThrough());
    return Result();
  }

  // Runs pixel shader 3.0 code that leaves its result in r0.
  Vec4 RunPixel(const std::string& code) {
    // The same clearing of r0 as in RunVertex. No varying lies between the result and the target
    // here, so a pixel case can expect an infinity where a vertex case has to clamp first.
    const std::string text = std::string("ps_3_0\n") + kConstants + "mov r0, c2\n" + code + "\nmov oC0, r0\n";
    Cover(Position(), Ps(text));
    return Result();
  }

  // Created on first use and kept, so a table of dozens of vertex cases assembles this partner
  // shader once per test instead of once per case.
  IDirect3DPixelShader9* PassThrough() {
    if (!m_passThrough) m_passThrough = Ps("ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0\n");
    return m_passThrough;
  }
  IDirect3DVertexShader9* Position() {
    if (!m_position) m_position = Vs("vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n");
    return m_position;
  }

  // Both start null in each test, because the test framework constructs a new fixture object per
  // test. A cached shader is therefore not carried over to another test.
  IDirect3DPixelShader9* m_passThrough = nullptr;
  IDirect3DVertexShader9* m_position = nullptr;
};

// One table row: code is a fragment, not a whole shader. The runner adds the version line, the
// constants and any output moves around it, and the fragment has to leave its result in r0.
struct ShaderCase {
  const char* code;
  Vec4 expected;
};

// ---- arithmetic ----

TEST_F(ShaderTest, VertexArithmeticInstructionsFollowTheirDefinitions) {
  // Expected values are worked from c0 to c8. For mad, x is 0.5 * 3 - 0.5 = 1; for dp3 the sum is
  // 1.5 - 0.375 - 4 = -2.875, and dp4 adds 4 * 1 to reach 1.125. The matrix cases use c5 to c7 as
  // identity rows and c8 as a row of ones, so w of m4x4 is 0.5 - 1.5 + 2 + 4 = 5, while m3x4
  // leaves out the last term and gives 1.
  const ShaderCase cases[] = {
      {"mov r0, c0", {0.5f, -1.5f, 2.f, 4.f}},
      {"add r0, c0, c1", {3.5f, -1.25f, 0.f, 5.f}},
      {"sub r0, c0, c1", {-2.5f, -1.75f, 4.f, 3.f}},
      {"mul r0, c0, c1", {1.5f, -0.375f, -4.f, 4.f}},
      {"mad r0, c0, c1, c3", {1.f, 0.375f, -3.f, 20.f}},
      {"dp3 r0, c0, c1", {-2.875f, -2.875f, -2.875f, -2.875f}},
      {"dp4 r0, c0, c1", {1.125f, 1.125f, 1.125f, 1.125f}},
      {"rcp r0, c0.w", {0.25f, 0.25f, 0.25f, 0.25f}},
      // Infinities cannot pass through a varying: clamped to c3.w = 16 first.
      {"rcp r0, c2.x\nmin r0, r0, c3.w", {16.f, 16.f, 16.f, 16.f}},
      {"rsq r0, c0.w", {0.5f, 0.5f, 0.5f, 0.5f}},
      {"rsq r0, c1.z", {0.70710678f, 0.70710678f, 0.70710678f, 0.70710678f}},  // of |x|
      {"rsq r0, c2.x\nmin r0, r0, c3.w", {16.f, 16.f, 16.f, 16.f}},
      {"exp r0, c1.z", {0.25f, 0.25f, 0.25f, 0.25f}},
      {"log r0, c0.w", {2.f, 2.f, 2.f, 2.f}},
      {"log r0, c1.z", {1.f, 1.f, 1.f, 1.f}},  // of |x|
      {"log r0, c2.x\nmax r0, r0, -c3.w", {-16.f, -16.f, -16.f, -16.f}},
      {"expp r0, c0.z", {4.f, 4.f, 4.f, 4.f}},
      {"logp r0, c0.w", {2.f, 2.f, 2.f, 2.f}},
      {"lit r0, c4", {1.f, 0.5f, 0.25f, 1.f}},
      {"lit r0, c3", {1.f, 0.f, 0.f, 1.f}},  // light from behind: no diffuse, no specular
      {"dst r0, c0, c1", {1.f, -0.375f, 2.f, 1.f}},
      {"min r0, c0, c1", {0.5f, -1.5f, -2.f, 1.f}},
      {"max r0, c0, c1", {3.f, 0.25f, 2.f, 4.f}},
      {"slt r0, c0, c1", {1.f, 1.f, 0.f, 0.f}},
      {"sge r0, c0, c1", {0.f, 0.f, 1.f, 1.f}},
      {"frc r0, c0", {0.5f, 0.5f, 0.f, 0.f}},
      {"m4x4 r0, c0, c5", {0.5f, -1.5f, 2.f, 5.f}},
      {"m4x3 r0.xyz, c0, c5", {0.5f, -1.5f, 2.f, 0.f}},
      {"m3x4 r0, c0, c5", {0.5f, -1.5f, 2.f, 1.f}},
      {"m3x3 r0.xyz, c0, c5", {0.5f, -1.5f, 2.f, 0.f}},
      {"m3x2 r0.xy, c0, c5", {0.5f, -1.5f, 0.f, 0.f}},
      {"abs r0, c0", {0.5f, 1.5f, 2.f, 4.f}},
      {"crs r0.xyz, c0, c1", {2.5f, 7.f, 4.625f, 0.f}},
      {"lrp r0, c4.x, c0, c1", {1.75f, -0.625f, 0.f, 2.5f}},
      {"nrm r0, c1", {0.830052f, 0.0691710f, -0.553368f, 0.276684f}},
      {"pow r0, c0.z, c1.x", {8.f, 8.f, 8.f, 8.f}},
      {"pow r0, c0.y, c0.z", {2.25f, 2.25f, 2.25f, 2.25f}},  // of |base|
      {"sincos r0.xy, c4.x", {0.8775826f, 0.4794255f, 0.f, 0.f}},
      {"sgn r0, c1", {1.f, 1.f, -1.f, 1.f}},
      {"mov r0, -c0_abs", {-0.5f, -1.5f, -2.f, -4.f}},
      {"mov r0.yw, c0.wzyx", {0.f, 2.f, 0.f, 0.5f}},
      {"mov_sat r0, c0", {0.5f, 0.f, 1.f, 1.f}},
      {"setp_gt p0, c0, c1\n(p0) mov r0, c3", {0.f, 0.f, 1.f, 16.f}},
      {"setp_gt p0, c0, c1\n(!p0.x) mov r0, c3", {-0.5f, 0.75f, 1.f, 16.f}},
  };
  // The fragment is appended to the failure message because the rows share one loop, and the line
  // reported would be the same for each of them.
  for (const ShaderCase& c : cases) EXPECT_TRUE(Matches(RunVertex(c.code), c.expected)) << c.code;
}

TEST_F(ShaderTest, PixelArithmeticInstructionsFollowTheirDefinitions) {
  // cmp picks per component on c0 >= 0: y is negative, so it takes 0.75 from c3 while the others
  // come from c1. dp2add sums two products and a scalar: 1.5 - 0.375 + 16 = 17.125. The
  // derivatives are 0 because a constant does not change between neighbouring pixels.
  const ShaderCase cases[] = {
      {"mad r0, c0, c1, c3", {1.f, 0.375f, -3.f, 20.f}},
      {"cmp r0, c0, c1, c3", {3.f, 0.75f, -2.f, 1.f}},
      {"dp2add r0, c0, c1, c3.w", {17.125f, 17.125f, 17.125f, 17.125f}},
      {"dsx r0, c0", {0.f, 0.f, 0.f, 0.f}},
      {"dsy r0, c0", {0.f, 0.f, 0.f, 0.f}},
      {"rcp r0, c2.x", {kInf, kInf, kInf, kInf}},
      {"exp r0, c0.z", {4.f, 4.f, 4.f, 4.f}},
      {"frc r0, c0", {0.5f, 0.5f, 0.f, 0.f}},
      {"nrm r0, c5", {1.f, 0.f, 0.f, 0.f}},
      {"mov r0, c0_abs", {0.5f, 1.5f, 2.f, 4.f}},
  };
  for (const ShaderCase& c : cases) EXPECT_TRUE(Matches(RunPixel(c.code), c.expected)) << c.code;
}

// ---- constants and registers ----

TEST_F(ShaderTest, ConstantsComeFromTheDeviceUnlessTheStreamDefinesThem) {
  // c0 is set to 9 on the device on purpose: if the device value won over the stream's def, x of
  // the sum would be 9.125 instead of 0.5 + 0.125 = 0.625.
  const float set0[4] = {9.f, 9.f, 9.f, 9.f}, set10[4] = {0.125f, 0.25f, 0.5f, 1.f};
  device->SetVertexShaderConstantF(0, set0, 1);
  device->SetVertexShaderConstantF(10, set10, 1);
  // c0 is defined by the stream; c10 is not.
  EXPECT_TRUE(Matches(RunVertex("add r0, c0, c10"), {0.625f, -1.25f, 2.5f, 5.f}));
  const int ints[4] = {3, 0, 0, 0};
  const BOOL yes = TRUE;
  // Integer, boolean and float constants live in separate register files, so i2, b1 and c20 are
  // set by three different calls. They remain set for both pixel runs below.
  device->SetPixelShaderConstantI(2, ints, 1);
  device->SetPixelShaderConstantB(1, &yes, 1);
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  device->SetPixelShaderConstantF(20, half, 1);
  // i2.x is the repeat count: three rounds of 0.5 give 1.5 in each component, and the true b1 adds
  // 1 to x for 2.5. In the second run the stream's own count of 2 gives 1.0, and its false b1
  // skips the addition.
  EXPECT_TRUE(Matches(RunPixel("rep i2\nadd r0, r0, c20\nendrep\nif b1\nadd r0.x, r0.x, c8.x\nendif"),
                      {2.5f, 1.5f, 1.5f, 1.5f}));
  // A defined integer and boolean win over the set ones.
  EXPECT_TRUE(Matches(RunPixel("defi i2, 2, 0, 0, 0\ndefb b1, false\nrep i2\nadd r0, r0, c20\nendrep\n"
                               "if b1\nadd r0.x, r0.x, c8.x\nendif"),
                      {1.f, 1.f, 1.f, 1.f}));
}

TEST_F(ShaderTest, RelativeAddressingReadsThroughA0AndTheLoopCounter) {
  // c1.w is 1, so the address is 1 + 5 and the read lands on c6. The neighbours c5 to c7 each have
  // their 1 in a different component, so an index that is off by one shows up as a shifted 1.
  EXPECT_TRUE(Matches(RunVertex("mova a0.x, c1.w\nmov r0, c[a0.x + 5]"), {0.f, 1.f, 0.f, 0.f}));
  // mova rounds to the nearest integer: 0.75 -> 1, c[1 + 5] = c6.
  EXPECT_TRUE(Matches(RunVertex("mova a0.y, c3.y\nmov r0, c[a0.y + 5]"), {0.f, 1.f, 0.f, 0.f}));
  // loop aL from 5 by 1, three times: c5 + c6 + c7.
  EXPECT_TRUE(Matches(RunVertex("defi i0, 3, 5, 1, 0\nloop aL, i0\nadd r0, r0, c[aL]\nendloop"), {1.f, 1.f, 1.f, 0.f}));
  // Version 1.1 streams address through a0.x, written by mov (rounding to nearest: 1.75 -> 2).
  const std::string vs11 = std::string("vs_1_1\n") + kConstants +
                           "dcl_position v0\ndef c9, 1.75, 0, 0, 0\nmov a0.x, c9.x\nmov oPos, v0\nmov oT0, c[a0.x + 5]\n";
  // This stream is built by hand since RunVertex writes version 3.0 outputs. Version 1.1 has oPos
  // and oT0 instead, and a ps_2_0 shader picks the value up from t0.
  Cover(Vs(vs11), Ps("ps_2_0\ndcl t0\nmov oC0, t0\n"));
  EXPECT_TRUE(Matches(Result(), {0.f, 0.f, 1.f, 0.f}));
}

// ---- flow control ----

TEST_F(ShaderTest, BranchesLoopsAndSubroutinesRunAsWritten) {
  // Unequal results tell the paths apart: the taken branch writes x and the other y. Here c0.x =
  // 0.5 and c1.y = 0.25, so if_gt takes the first branch and if_lt the second. The nested rep
  // gives 2 * 2 = 4 rounds even though both levels use i0.
  const ShaderCase cases[] = {
      {"if_gt c0.x, c1.y\nmov r0.x, c8.x\nelse\nmov r0.y, c8.x\nendif", {1.f, 0.f, 0.f, 0.f}},
      {"if_lt c0.x, c1.y\nmov r0.x, c8.x\nelse\nmov r0.y, c8.x\nendif", {0.f, 1.f, 0.f, 0.f}},
      // break_ge leaves the loop when the sum reaches 3.
      {"defi i0, 10, 0, 1, 0\nrep i0\nadd r0, r0, c8\nbreak_ge r0.x, c1.x\nendrep", {3.f, 3.f, 3.f, 3.f}},
      {"defi i0, 2, 0, 0, 0\nrep i0\nrep i0\nadd r0.x, r0.x, c8.x\nendrep\nendrep", {4.f, 0.f, 0.f, 0.f}},
      {"defb b3, true\ncall l1\ncallnz l2, b3\ncallnz l1, !b3\nret\nlabel l1\nadd r0.x, r0.x, c8.x\nret\n"
       "label l2\nadd r0.y, r0.y, c1.x\nret",
       {1.f, 3.f, 0.f, 0.f}},
  };
  for (const ShaderCase& c : cases) EXPECT_TRUE(Matches(RunVertex(c.code), c.expected)) << c.code;
  // The loop count of 5 is larger than needed, so a predicate break that did not work would show
  // as 5 rather than 3.
  EXPECT_TRUE(Matches(RunPixel("defi i0, 5, 0, 0, 0\nrep i0\nadd r0, r0, c8\nsetp_ge p0, r0, c1.x\nbreakp p0.x\nendrep"),
                      {3.f, 3.f, 3.f, 3.f}));
}

// ---- pixel shaders 1.x ----

// Pixel 1.x runs behind the fixed-function vertex side: four texture-coordinate sets, the same at
// every vertex, and textures on stages 0-3.
class PixelShader1xTest : public ShaderTest {
 protected:
  // The memory layout has to agree with kFvf: three position floats, then four sets of four floats
  // in order. The draw passes sizeof(Vertex) as its stride, so a new field needs a matching change
  // in the flags.
  struct Vertex {
    float x, y, z;
    Vec4 tc[4];
  };
  // A texture-coordinate set has two floats by default. Each set needs its own size flag for z and
  // w to reach the shader, where the projection, texkill and matrix cases read them.
  static constexpr DWORD kFvf = D3DFVF_XYZ | D3DFVF_TEX4 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1) |
                                D3DFVF_TEXCOORDSIZE4(2) | D3DFVF_TEXCOORDSIZE4(3);

  // The base SetUp comes first because the textures and states below need its device. Stage 0
  // supplies the source colour for the dependent reads, and stages 1 to 3 share one texture, so a
  // case can use any of them as its destination stage.
  void SetUp() override {
    ShaderTest::SetUp();
    // Stage 0: one texel a = 0xC0, r = 0x80, g = 0x40, b = 0xC0. Stages 1-3: four texels.
    Bind(0, Texture(1, 1, {kBump}));
    IDirect3DTexture9* quad = Texture(2, 2, {kTexels[0], kTexels[1], kTexels[2], kTexels[3]});
    for (DWORD stage = 1; stage < 4; ++stage) Bind(stage, quad);
    // Bump matrix of stage 1: identity; luminance 0.5 * b + 0.1.
    const std::pair<D3DTEXTURESTAGESTATETYPE, float> bump[] = {
        {D3DTSS_BUMPENVMAT00, 1.f}, {D3DTSS_BUMPENVMAT01, 0.f},    {D3DTSS_BUMPENVMAT10, 0.f},
        {D3DTSS_BUMPENVMAT11, 1.f}, {D3DTSS_BUMPENVLSCALE, 0.5f}, {D3DTSS_BUMPENVLOFFSET, 0.1f}};
    for (const auto& [state, value] : bump) {
      DWORD bits;
      // SetTextureStageState takes a DWORD, but the bump states are floats passed by bit pattern.
      // A plain conversion would turn 0.5 into 0.
      std::memcpy(&bits, &value, 4);
      device->SetTextureStageState(1, state, bits);
    }
  }
  // The stages are unbound before the base class tears down, because a texture bound to the device
  // is kept referenced by it.
  void TearDown() override {
    for (DWORD stage = 0; stage < 4; ++stage) device->SetTexture(stage, nullptr);
    ShaderTest::TearDown();
  }

  // Point filtering makes a read return one texel unchanged. With linear filtering the dependent
  // reads would blend neighbours, and the expected texel colours would not match.
  void Bind(DWORD stage, IDirect3DTexture9* t) {
    device->SetTexture(stage, t);
    device->SetSamplerState(stage, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(stage, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  }

  // Coordinates not given are zero. The same four sets go to all three vertices, so each pixel
  // sees the same inputs and it does not matter which one Result reads.
  Vec4 Run(const std::string& text, const std::array<Vec4, 4>& coords = {}) {
    // A single oversized triangle covers the whole viewport: its long edge lies on x + y = 2 and
    // just touches the corner (1, 1). The positions work as clip coordinates as long as the
    // transforms are at their identity default.
    Vertex v[3] = {{-1.f, -1.f, 0.5f, {}}, {3.f, -1.f, 0.5f, {}}, {-1.f, 3.f, 0.5f, {}}};
    for (Vertex& x : v)
      for (int i = 0; i < 4; ++i) x.tc[i] = coords[i];
    // Clearing to zero is what makes the texkill case readable: a discarded pixel leaves (0, 0, 0,
    // 0), while one that survives writes ones.
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device->SetFVF(kFvf);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(Ps(text));
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(Vertex)), S_OK);
    device->EndScene();
    return Result();
  }

  // Reorders a packed A8R8G8B8 value into the r, g, b, a order of a shader register and scales
  // each byte to 0..1, so 0x80 becomes about 0.502.
  static Vec4 Texel(DWORD c) {
    return {((c >> 16) & 0xFF) / 255.f, ((c >> 8) & 0xFF) / 255.f, (c & 0xFF) / 255.f, (c >> 24) / 255.f};
  }

  static constexpr DWORD kBump = 0xC08040C0;
  static constexpr DWORD kTexels[4] = {0xFF102030, 0xFF405060, 0xFF708090, 0xFFA0B0C0};
};

TEST_F(PixelShader1xTest, TextureInstructionsReadTheirTexels) {
  // The source colour is about r = 0.502, g = 0.251, b = 0.753. In the 2x2 texture a coordinate
  // from 0.5 upwards selects the second column or row, and the first digit of the t names is the
  // column.
  const float r = 0x80 / 255.f, g = 0x40 / 255.f, b = 0xC0 / 255.f;
  const Vec4 t10 = Texel(kTexels[1]), t01 = Texel(kTexels[2]), t11 = Texel(kTexels[3]);
  // texbeml scales the texel's colour by blue times the luminance scale plus the offset: 0.753 *
  // 0.5 + 0.1 = 0.476. Alpha is not scaled, hence the separate fourth component in its row.
  const float luminance = b * 0.5f + 0.1f;
  struct TexCase {
    const char* code;
    std::array<Vec4, 4> coords;
    Vec4 expected;
  };
  // The dependent reads are traced through the source colour. texbem adds r and g to (0.1, 0.1),
  // giving (0.602, 0.351), the second texel of the first row. texreg2ar reads at (0.753, 0.502),
  // just past the middle in v, and texreg2gb at (0.251, 0.753). The texcoord row shows the clamp
  // to 0..1: 1.5 becomes 1 and -0.5 becomes 0.
  const TexCase cases[] = {
      {"ps_1_1\ntex t1\nmov r0, t1", {{{}, {0.75f, 0.25f, 0, 1}}}, t10},
      {"ps_1_1\ntexcoord t1\nmov r0, t1", {{{}, {0.25f, 1.5f, -0.5f, 7.f}}}, {0.25f, 1.f, 0.f, 1.f}},
      {"ps_1_1\ntex t0\ntexbem t1, t0\nmov r0, t1", {{{}, {0.1f, 0.1f, 0, 1}}}, t10},  // (0.1 + r, 0.1 + g)
      {"ps_1_1\ntex t0\ntexbeml t1, t0\nmov r0, t1",
       {{{}, {0.1f, 0.1f, 0, 1}}},
       {t10[0] * luminance, t10[1] * luminance, t10[2] * luminance, t10[3]}},
      {"ps_1_1\ntex t0\ntexreg2ar t1, t0\nmov r0, t1", {}, t11},  // (a, r)
      {"ps_1_1\ntex t0\ntexreg2gb t1, t0\nmov r0, t1", {}, t01},  // (g, b)
      {"ps_1_1\ntex t0\ntexm3x2pad t1, t0\ntexm3x2tex t2, t0\nmov r0, t2",
       {{{}, {0.5f, 0, 0, 0}, {0, 0, 1, 0}}},
       t01},  // (0.5 r, b)
      {"ps_1_2\ntex t0\ntexdp3tex t1, t0\nmov r0, t1", {{{}, {0, 0, 1, 0}}}, t10},  // (b, 0)
      {"ps_1_2\ntex t0\ntexdp3 t1, t0\nmov r0, t1", {{{}, {1, 1, 1, 0}}}, {r + g + b, r + g + b, r + g + b, r + g + b}},
      {"ps_1_2\ntex t0\ntexm3x3pad t1, t0\ntexm3x3pad t2, t0\ntexm3x3 t3, t0\nmov r0, t3",
       {{{}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}},
       {r, g, b, 1.f}},
      {"ps_1_1\ndef c0, 1, 1, 1, 1\ntexkill t1\nmov r0, c0", {{{}, {0.5f, -0.1f, 0, 0}}}, {0, 0, 0, 0}},
      {"ps_1_1\ndef c0, 1, 1, 1, 1\ntexkill t1\nmov r0, c0", {{{}, {0.5f, 0.1f, 0, -1}}}, {1, 1, 1, 1}},  // w is not tested
      // Version 1.4: the stage from the destination, coordinates from any set or register.
      {"ps_1_4\ntexld r1, t2\nmov r0, r1", {{{}, {}, {0.75f, 0.75f, 0, 1}}}, t11},
      {"ps_1_4\ntexcrd r2.rgb, t3\ntexld r1, r2\nmov r0, r1", {{{}, {}, {}, {0.25f, 0.75f, 0, 1}}}, t01},
      {"ps_1_4\ntexld r1, t3_dz\nmov r0, r1", {{{}, {}, {}, {1.5f, 0.5f, 2.f, 1}}}, t10},  // (1.5, 0.5) / 2
      // A zero divisor gives x and y of 1.
      {"ps_1_4\ntexcrd r0.rgb, t3_dz", {{{}, {}, {}, {1.5f, 0.5f, 0.f, 1}}}, {1.f, 1.f, 0.f, 0.f}},
      {"ps_1_4\ntexcrd r0.rgb, t3_dw", {{{}, {}, {}, {1.5f, 0.5f, 0.25f, 0}}}, {1.f, 1.f, 0.25f, 0.f}},
      {"ps_1_4\ntexcrd r0.rgb, t1\nphase\ntexld r2, r0\nmov r0, r2", {{{}, {0.75f, 0.75f, 0, 1}}}, t11},
  };
  // The looser tolerance is about half of an 8-bit step (1/255 = 0.0039), so sampling error passes
  // but a colour one step away does not.
  for (const TexCase& c : cases) EXPECT_TRUE(Matches(Run(c.code, c.coords), c.expected, 2e-3f)) << c.code;
}

// Pixel 1.1-1.3 tex divides its coordinates by the last of D3DTTFF_COUNTn when the stage says
// D3DTTFF_PROJECTED; 1.4 and 2.0 project only when the shader asks.
TEST_F(PixelShader1xTest, TexOfVersions11To13ProjectsWhenTheStageSaysSo) {
  struct ProjectionCase {
    const char* ps;
    DWORD flags;
    Vec4 coords;  // written by the vertex shader to oT1
    DWORD texel;
  };
  const DWORD projected4 = D3DTTFF_COUNT4 | D3DTTFF_PROJECTED;
  // Each row tells projected from unprojected. With COUNT3 the divisor is z = 4, giving (0.25,
  // 0.75) and the third texel; dividing by w = 8 would give (0.125, 0.375) and the first. The last
  // two rows set the projection flags and still expect the undivided (1, 3), which wraps to the
  // first texel.
  const ProjectionCase cases[] = {
      {"ps_1_1\ntex t1\nmov r0, t1", projected4, {1, 3, 0, 4}, kTexels[2]},  // (0.25, 0.75)
      {"ps_1_3\ntex t1\nmov r0, t1", D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, {1, 3, 4, 8}, kTexels[2]},
      {"ps_1_1\ntex t1\nmov r0, t1", D3DTTFF_COUNT4, {1, 3, 0, 4}, kTexels[0]},  // (1, 3) wraps to (0, 0)
      {"ps_1_4\ntexld r1, t1\nmov r0, r1", projected4, {1, 3, 0, 4}, kTexels[0]},
      {"ps_2_0\ndcl t1\ndcl_2d s1\ntexld r0, t1, s1\nmov oC0, r0", projected4, {1, 3, 0, 4}, kTexels[0]},
  };
  for (const ProjectionCase& c : cases) {
    char vs[160];
    // The coordinates are written into the shader as a def, so the vertex shader emits them
    // directly and the fixed-function texture transform plays no part. What is left to test is the
    // pixel side's use of the flags.
    std::snprintf(vs, sizeof vs, "vs_1_1\ndcl_position v0\ndef c0, %g, %g, %g, %g\nmov oPos, v0\nmov oT1, c0\n",
                  c.coords[0], c.coords[1], c.coords[2], c.coords[3]);
    device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, c.flags);
    Cover(Vs(vs), Ps(c.ps));
    EXPECT_TRUE(Matches(Result(), Texel(c.texel), 2e-3f)) << c.ps << " with flags " << c.flags;
  }
  // Turned off again so that a draw added after the loop would not inherit projection on stage 1.
  device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
}

TEST_F(PixelShader1xTest, ModifiersCoIssueAndTheConstantRange) {
  // c3 deliberately goes outside -1..1 to show the clamp on 1.x constants. The other values are
  // chosen so that sums and products are exact in binary.
  const std::string defs = "def c0, 0.25, 0.5, 0.75, 1.0\ndef c1, 0.5, 0.25, -0.25, 0.5\ndef c2, 0, 0, 0, 0\n"
                           "def c3, 2, -3, 0.5, 1\n";
  // The result modifiers act on the finished sum: c0 + c1 is (0.75, 0.75, 0.5, 1.5), which _x2
  // doubles and _sat cuts to 1 in w. The source modifier _bx2 is 2 * (x - 0.5), so 0.25 becomes
  // -0.5. Values above 1 are expected back as they are, so the target has to hold floats.
  const ShaderCase cases[] = {
      {"add_x2 r0, c0, c1", {1.5f, 1.5f, 1.f, 3.f}},
      {"add_x4 r0, c0, c1", {3.f, 3.f, 2.f, 6.f}},
      {"add_d2 r0, c0, c1", {0.375f, 0.375f, 0.25f, 0.75f}},
      {"add_sat r0, c0, c1", {0.75f, 0.75f, 0.5f, 1.f}},
      {"mov r0, c0_bx2", {-0.5f, 0.f, 0.5f, 1.f}},
      {"mov r0, -c0_bx2", {0.5f, 0.f, -0.5f, -1.f}},
      {"mov r0, c0_bias", {-0.25f, 0.f, 0.25f, 0.5f}},
      {"mov r0, 1-c0", {0.75f, 0.5f, 0.25f, 0.f}},
      {"mov r0, -c1", {-0.5f, -0.25f, 0.25f, -0.5f}},
      {"mov r0, c3", {1.f, -1.f, 0.5f, 1.f}},  // constants hold -1 to 1
      {"dp3 r0, c0, c1", {0.0625f, 0.0625f, 0.0625f, 0.0625f}},
      {"lrp r0, c0, c1, c2", {0.125f, 0.125f, -0.1875f, 0.5f}},
      {"mov r0, c0\ncnd r0, r0.a, c1, c2", {0.5f, 0.25f, -0.25f, 0.5f}},
      {"mov r0, c1\ncnd r0, r0.a, c0, c2", {0.f, 0.f, 0.f, 0.f}},  // 0.5 is not above 0.5
      // The co-issued alpha reads r0 as it stood before the colour write.
      {"mov r0, c2\nmov r0.rgb, c0\n+mov r0.a, r0.b", {0.25f, 0.5f, 0.75f, 0.f}},
      {"mov r1, c0\nmul r0.rgb, r1, c1\n+add r1.a, r1.a, c1.a\nadd r0.a, r1.a, c2.a", {0.125f, 0.125f, -0.1875f, 1.5f}},
  };
  for (const ShaderCase& c : cases) EXPECT_TRUE(Matches(Run("ps_1_1\n" + defs + c.code), c.expected)) << c.code;
  EXPECT_TRUE(Matches(Run("ps_1_4\n" + defs + "mov r0, c0_x2"), {0.5f, 1.f, 1.5f, 2.f}));
  // bem takes the bump matrix of the stage numbered like its destination, here r1 and so the
  // identity from SetUp. It adds c1's red and green to c0's: 0.25 + 0.5 and 0.5 + 0.25, both 0.75.
  EXPECT_TRUE(Matches(Run("ps_1_4\n" + defs + "mov r0, c1\nbem r1.rg, c0, r0\nmov r0, r1"), {0.75f, 0.75f, 0.f, 0.f}));
}

// ---- the testing runner against the device ----

// The CPU runner that tests use computes what the device draws: each case runs on both, edge inputs
// included. Vertex results travel to a float target through a texture coordinate, pixel ones are
// written straight to it.
TEST_F(ShaderTest, TheTestingRunnerComputesWhatTheDeviceDraws) {
  // Kept apart from the shared constants because these sit on edges: zero, negative bases and
  // exponents, halves for the rounding cases, a value just under 2, and a power of 200 beyond what
  // lit accepts.
  const std::string defs =
      "def c0, 0, 1, -2, 0.5\n"
      "def c1, -4, 3, 1.5, -2.25\n"
      "def c2, -8, 16, -0.5, 2\n"
      "def c3, 1.99999988, 0.75, 0.25, -1\n"
      "def c4, 0.5, 2, 0, 200\n";
  struct RunCase {
    const char* version;
    const char* code;  // leaves its result in r0
  };
  // No expected values are listed, since each side is the other's reference. An error that both
  // shared would pass here, so the tables with fixed numbers above are still needed.
  const RunCase cases[] = {
      {"vs_1_1", "rcp r0, c0.z"},
      {"vs_1_1", "rcp r0, c0.y"},
      {"vs_1_1", "rsq r0, c1.x"},
      {"vs_1_1", "log r0, c0.x"},  // -FLT_MAX
      {"vs_1_1", "log r0, c2.x"},
      {"vs_1_1", "logp r0, c0.x"},
      {"vs_1_1", "logp r0, c1.y"},
      {"vs_1_1", "logp r0, c3.x"},  // just below 2: exponent 0
      {"vs_1_1", "logp r0, c2.z"},
      {"vs_1_1", "expp r0, c1.z"},
      {"vs_1_1", "expp r0, c1.w"},
      {"vs_1_1", "exp r0, c1.w"},
      {"vs_1_1", "lit r0, c4"},  // the power clamped to 127.9961
      {"vs_1_1", "mov r0, c0\nfrc r0.xy, c1.w"},
      {"vs_1_1", "sge r0, c0, c0.x"},
      {"vs_1_1", "mov r1, c2\ndst r0, c4, r1"},
      {"vs_1_1", "mov a0.x, c2.z\nmov r0, c[a0.x + 1]"},  // -0.5 rounds to 0
      {"vs_1_1", "mov a0.x, c1.z\nmov r0, c[a0.x + 0]"},  // 1.5 rounds to 2
      {"vs_2_0", "logp r0, c0.x"},
      {"vs_2_0", "expp r0, c1.z"},
      {"vs_2_0", "mova a0.x, c2.z\nmov r0, c[a0.x + 1]"},
      {"vs_2_0", "pow r0, c0.z, c2.y"},  // of |x|
      {"vs_2_0", "pow r0, c0.x, c0.x"},
      {"vs_2_0", "pow r0, c2.z, c0.z"},
      {"ps_2_0", "rcp r0, c0.x"},  // +inf
      {"ps_2_0", "rsq r0, c0.x"},
      {"ps_2_0", "log r0, c0.x"},
      {"ps_2_0", "pow r0, c0.x, c1.x"},
      {"ps_2_0", "cmp r0, c2, c0, c1"},
      {"ps_2_0", "lrp r0, c3.y, c1, c2"},
      {"ps_2_0", "frc r0, c1"},
      {"ps_3_0", "mov r0, -c1_abs"},
      {"ps_1_1", "mov r0, c1"},  // constants held to [-1, 1]
      {"ps_1_1", "add_x4 r0, c0, c3"},
      {"ps_1_1", "mul_sat r0, c1, c2"},
      {"ps_1_1", "mov r0, c3\ncnd r0, r0.a, c0, c1"},
      {"ps_1_4", "texcrd r0.rgb, t0_dz"},  // 0 / 0 gives 1
  };
  // The same rule as Matches, except that an infinity on either side demands equality. The scaled
  // tolerance matters for results such as |-2| to the power 16 = 65536, where it allows about 6.5.
  auto same = [](float device, float runner) {
    if (std::isinf(device) || std::isinf(runner)) return device == runner;
    return std::fabs(device - runner) <= 1e-4f * std::max(1.f, std::fabs(runner));
  };
  for (const RunCase& c : cases) {
    const std::string version = c.version;
    const bool vertex = version[0] == 'v';
    // One text serves both sides, so the device and the runner cannot drift apart through
    // different wrapping code.
    std::string text = version + "\n" + (vertex ? "dcl_position v0\n" : "") + defs + c.code + "\n";
    if (vertex) text += "mov oPos, v0\nmov oT0, r0\n";
    else if (version >= "ps_2_0") text += "mov oC0, r0\n";
    const platform_testing::ShaderRunResult run = platform_testing::RunShaderText(text, {});
    // A fatal check, because without a runner result there is nothing to compare. It ends the
    // test, so the rows after a failing one are not run.
    ASSERT_TRUE(run.ok) << text << run.error;
    const platform_testing::ShaderVector expected = run.Output(vertex ? "oT0" : "oC0");
    if (vertex) Cover(Vs(text), Ps("ps_2_0\ndcl t0\nmov oC0, t0\n"));
    else Cover(nullptr, Ps(text));
    const Vec4 drawn = Result();
    for (int i = 0; i < 4; ++i)
      EXPECT_TRUE(same(drawn[i], expected[i])) << text << "lane " << i << ": the device drew " << drawn[i]
                                               << ", the runner gives " << expected[i];
  }
}

// ---- inputs, outputs and samplers ----

TEST_F(ShaderTest, SamplersReadTheBoundTexturesThroughVersion2Coordinates) {
  UseTarget(4, 4, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* t = Texture(2, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF});
  device->SetTexture(1, t);
  device->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // Texture coordinates from the vertex declaration's set 3 through oT2 and t2; the pixel shader
  // halves green through a constant.
  struct V {
    float x, y, z, u, v;
  };
  const V quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  // The offset 12 is the size of the three position floats before u. The shader finds the data by
  // usage and index, texcoord 3, so its input register v7 need not match any position in this
  // list.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 3},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), S_OK);
  // Handed to the fixture's list of resources, so it must not be released in this test as well.
  resources.push_back(decl);
  IDirect3DVertexShader9* vs = Vs("vs_2_0\ndcl_position v0\ndcl_texcoord3 v7\nmov oPos, v0\nmov oT2, v7\n");
  IDirect3DPixelShader9* ps = Ps("ps_2_0\ndcl t2.xy\ndcl_2d s1\ndef c0, 1, 0.5, 1, 1\ntexld r0, t2, s1\n"
                                 "mul r0, r0, c0\nmov oC0, r0\n");
  device->SetVertexDeclaration(decl);
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), S_OK);
  device->EndScene();
  // The four corner pixels are read because they lie well inside the four texels, clear of the
  // borders at u or v = 0.5. Halved green is 127.5, which may round either way, hence 128 with a
  // tolerance of 1.
  EXPECT_EQ(Pixel32(target, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel32(target, 3, 0) & 0xFFFF00FF, 0xFF000000u);
  EXPECT_NEAR(static_cast<int>((Pixel32(target, 3, 0) >> 8) & 0xFF), 128, 1);
  EXPECT_EQ(Pixel32(target, 0, 3), 0xFF0000FFu);
  EXPECT_NEAR(static_cast<int>((Pixel32(target, 3, 3) >> 8) & 0xFF), 128, 1);
  device->SetTexture(1, nullptr);
}

// A lit, textured, transformed mesh: version 1.1 assembly shaders and HLSL shaders doing what the
// fixed-function pipeline does draw the same picture.
TEST_F(ShaderTest, AVersion11PairAndAnHlslPairMatchTheFixedFunctionPicture) {
  UseTarget(32, 32, D3DFMT_A8R8G8B8);
  struct V {
    float x, y, z, nx, ny, nz, u, v;
  };
  std::vector<V> mesh;
  const int n = 8;
  auto vertex = [&](int i, int j) {
    const float x = -1.f + 2.f * i / n, y = -1.f + 2.f * j / n;
    const float z = 0.25f * std::sin(3.f * x) * std::cos(2.f * y);
    D3DXVECTOR3 normal(-0.75f * std::cos(3.f * x) * std::cos(2.f * y), 0.5f * std::sin(3.f * x) * std::sin(2.f * y), -1.f);
    D3DXVec3Normalize(&normal, &normal);
    return V{x, y, z, normal.x, normal.y, normal.z, static_cast<float>(i) / n, static_cast<float>(j) / n};
  };
  // Each grid cell becomes two triangles, 8 * 8 * 6 = 384 vertices in all. The corner offsets
  // reach i + 1 and j + 1, so the last cells end exactly at x = 1 and y = 1.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (auto [a, b] : {std::pair{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}}) mesh.push_back(vertex(i + a, j + b));
  std::vector<DWORD> texels;
  // Red rises with x and green with y in steps of 60 from 40 to 220, so swapped or flipped
  // coordinates change the picture. No channel is zero, which the count of covered pixels at the
  // end relies on.
  for (DWORD y = 0; y < 4; ++y)
    for (DWORD x = 0; x < 4; ++x) texels.push_back(0xFF000000 | (x * 60 + 40) << 16 | (y * 60 + 40) << 8 | 200);
  IDirect3DTexture9* t = Texture(4, 4, texels);
  device->SetTexture(0, t);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);

  D3DXMATRIX world, view, proj, wvp;
  // The world matrix is a pure rotation, so the normals keep unit length and the shaders can use
  // the dot product without normalizing again. Adding scale here would need that step in both
  // vertex shaders.
  D3DXMatrixRotationYawPitchRoll(&world, 0.3f, -0.4f, 0.1f);
  D3DXMatrixTranslation(&view, 0.f, 0.f, 3.f);
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 3, 1.f, 1.f, 10.f);
  wvp = world * view * proj;
  D3DXVECTOR3 toLight(-0.3f, 0.5f, -1.f);
  D3DXVec3Normalize(&toLight, &toLight);
  const D3DCOLORVALUE diffuse = {0.8f, 0.6f, 0.4f, 1.f};
  const float ambient = 0x30 / 255.f;

  // Fixed function.
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &proj);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.f, 1.f, 1.f, 1.f};
  // A light's Direction is the way the light travels, whereas the shaders take the vector towards
  // the light, hence the negation.
  light.Direction = {-toLight.x, -toLight.y, -toLight.z};
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  D3DMATERIAL9 material{};
  // Together with the white light this gives at most 0.8 + 0.188 = 0.988 in the strongest channel,
  // so the sum stays below 1 and clamping cannot hide or cause a difference between the paths.
  material.Diffuse = diffuse;
  material.Ambient = {1.f, 1.f, 1.f, 1.f};
  device->SetMaterial(&material);
  device->SetRenderState(D3DRS_AMBIENT, 0xFF303030);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
  // Draws with whatever pipeline is current and returns the 32x32 picture row by row. The vertex
  // format set above stays in force for all three calls, so they read identical vertex data.
  auto draw = [&] {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, static_cast<UINT>(mesh.size() / 3), mesh.data(), sizeof(V)), S_OK);
    device->EndScene();
    std::vector<DWORD> picture;
    for (UINT y = 0; y < 32; ++y)
      for (UINT x = 0; x < 32; ++x) picture.push_back(Pixel32(target, x, y));
    return picture;
  };
  const std::vector<DWORD> fixed = draw();

  // The same through shaders: constants hold the transposed matrices and the light.
  IDirect3DVertexShader9* vs = Vs(
      "vs_1_1\ndcl_position v0\ndcl_normal v3\ndcl_texcoord0 v7\n"
      "m4x4 oPos, v0, c0\nm3x3 r0.xyz, v3, c4\ndp3 r1.x, r0, c7\nmax r1.x, r1.x, c8.x\n"
      "mad oD0, c9, r1.x, c10\nmov oT0, v7\n");
  IDirect3DPixelShader9* ps = Ps("ps_1_1\ntex t0\nmul r0, t0, v0\n");
  D3DXMATRIX columns;
  // D3DX matrices multiply row vectors, while m4x4 takes a dot product with one register per
  // output component. Each register must therefore hold a column, which the transpose provides.
  // The normals need three such columns, c4 to c6.
  D3DXMatrixTranspose(&columns, &wvp);
  device->SetVertexShaderConstantF(0, columns, 4);
  D3DXMatrixTranspose(&columns, &world);
  device->SetVertexShaderConstantF(4, columns, 3);
  // Four registers from c7: the light vector, a zero for max to hold back-facing light at 0, the
  // diffuse colour and the ambient colour. Diffuse alpha is 0 and ambient alpha 1, so oD0 comes
  // out opaque however strong the light is.
  const float lightAndColours[4][4] = {{toLight.x, toLight.y, toLight.z, 0.f},
                                       {0.f, 0.f, 0.f, 0.f},
                                       {diffuse.r, diffuse.g, diffuse.b, 0.f},
                                       {ambient, ambient, ambient, 1.f}};
  device->SetVertexShaderConstantF(7, lightAndColours[0], 4);
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  const std::vector<DWORD> shaded = draw();

  // And through HLSL reading the same registers.
  const char* hlslVertex = R"(
float4x4 WorldViewProj : register(c0);
float3x3 World : register(c4);
float3 ToLight : register(c7);
float4 Diffuse : register(c9);
float4 Ambient : register(c10);
struct VOut { float4 pos : POSITION; float4 color : COLOR0; float2 uv : TEXCOORD0; };
VOut main(float4 p : POSITION, float3 n : NORMAL, float2 uv : TEXCOORD0) {
  VOut o;
  o.pos = mul(p, WorldViewProj);
  o.color = Diffuse * max(dot(mul(n, World), ToLight), 0) + Ambient;
  o.uv = uv;
  return o;
}
)";
  const char* hlslPixel = R"(
sampler2D Base : register(s0);
float4 main(float2 uv : TEXCOORD0, float4 color : COLOR0) : COLOR { return tex2D(Base, uv) * color; }
)";
  // The constants are not uploaded again. HLSL packs matrices by column unless told otherwise, so
  // the transposed data already in c0 to c6 is what mul with the vector on the left expects.
  device->SetVertexShader(Create(CompileHlsl(hlslVertex, "main", "vs_2_0").tokens, hlslVertex,
                                 &IDirect3DDevice9::CreateVertexShader));
  device->SetPixelShader(Create(CompileHlsl(hlslPixel, "main", "ps_2_0").tokens, hlslPixel,
                                &IDirect3DDevice9::CreatePixelShader));
  const std::vector<DWORD> hlsl = draw();

  int lit = 0;
  for (size_t i = 0; i < fixed.size(); ++i) {
    // Compares blue, green and red and leaves alpha out. A difference of 3 in 255 is allowed,
    // since the paths round lighting and interpolation at different points.
    for (int shift = 0; shift < 24; shift += 8) {
      EXPECT_NEAR(static_cast<int>((shaded[i] >> shift) & 0xFF), static_cast<int>((fixed[i] >> shift) & 0xFF), 3)
          << "pixel " << i % 32 << "," << i / 32;
      EXPECT_NEAR(static_cast<int>((hlsl[i] >> shift) & 0xFF), static_cast<int>((fixed[i] >> shift) & 0xFF), 3)
          << "HLSL pixel " << i % 32 << "," << i / 32;
    }
    // Counts pixels that differ from the black background. Ambient light keeps covered pixels
    // above black, so this measures coverage and guards against three empty pictures agreeing with
    // each other.
    lit += (fixed[i] & 0xFFFFFF) != 0;
  }
  EXPECT_GT(lit, 200);  // the mesh covers a good part of the target
  device->SetTexture(0, nullptr);
}

// The effect stand-in's passes bind their assembly shaders, and the draw runs them.
TEST_F(ShaderTest, AnEffectPassWithAssemblyShadersDrawsItsPixels) {
  const char* text = R"(
float4 Tint = {1, 0.5, 0.25, 1};
technique T {
  pass P {
    VertexShader = asm {
      vs_1_1
      dcl_position v0
      def c0, 0.5, 1, 1, 1
      mov oPos, v0
      mov oD0, c0
    };
    PixelShader = asm {
      ps_1_1
      mul r0, v0, c0
    };
    PixelShaderConstantF[0] = <Tint>;
  }
}
)";
  ID3DXEffect* effect = nullptr;
  LPD3DXBUFFER errors = nullptr;
  // Creation must succeed for the rest to make sense, so the check is fatal. The effect belongs to
  // this test and is released at its end.
  ASSERT_EQ(D3DXCreateEffect(device, text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, nullptr, &effect,
                             &errors),
            S_OK);
  if (errors) errors->Release();
  UseTarget(4, 4, D3DFMT_A8R8G8B8);
  CoverWithEffectPass(effect);
  const DWORD pixel = Pixel32(target, 2, 2);
  // The vertex colour (0.5, 1, 1) times Tint (1, 0.5, 0.25) gives (0.5, 0.5, 0.25), that is 128,
  // 128 and 64. The vertex shader's own def of c0 does not disturb this, because vertex and pixel
  // constants are separate registers.
  EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>((pixel >> 8) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>(pixel & 0xFF), 64, 1);
  effect->Release();
}

TEST_F(ShaderTest, ShadersDrawAgainAfterTheDeviceIsLostAndReset) {
  // Both shaders are created before the loss and used again after the reset without being rebuilt,
  // which is the point of the test.
  IDirect3DVertexShader9* vs = Position();
  IDirect3DPixelShader9* ps = Ps("ps_2_0\ndef c0, 0.25, 0.5, 0.75, 1\nmov oC0, c0\n");
  // Reset fails while a render target from the default pool is still alive, so the target goes
  // first. It is also taken out of the resource list, which would otherwise keep a dangling
  // pointer.
  target->Release();
  resources.erase(std::find(resources.begin(), resources.end(), target));
  target = nullptr;
  platform_testing::LoseDevice(device);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  platform_testing::MakeDeviceRestorable(device);
  ASSERT_EQ(device->Reset(&params), S_OK);
  // A reset puts render states back to their defaults, which cull one winding and may enable the
  // depth test. Both are set again before the new target is drawn to.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  UseTarget(2, 2, D3DFMT_A32B32G32R32F);
  Cover(vs, ps);
  EXPECT_TRUE(Matches(Result(1, 1), {0.25f, 0.5f, 0.75f, 1.f}));
}

TEST_F(ShaderTest, UserClipPlanesAreInClipSpaceWithAVertexShader) {
  UseTarget(4, 4, D3DFMT_A32B32G32R32F);
  // The plane is dotted with the position the vertex shader outputs, so a pixel survives when x >=
  // 0. Columns 0 and 3 of the 4-pixel row lie clearly on either side of the cut.
  const float plane[4] = {1.f, 0.f, 0.f, 0.f};  // keeps x >= 0: the right half
  device->SetClipPlane(0, plane);
  device->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  Cover(Position(), Ps("ps_3_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n"));
  EXPECT_TRUE(Matches(Result(0, 1), {0.f, 0.f, 0.f, 0.f}));
  EXPECT_TRUE(Matches(Result(3, 1), {1.f, 1.f, 1.f, 1.f}));
  device->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

TEST_F(ShaderTest, AStreamTheDeviceCannotRunIsRefused) {
  // An unknown opcode, a destination that cannot be written, and a stream cut short.
  const DWORD unknown[] = {0xFFFE0200, 0x0300007E, 0x800F0000, 0x80E40000, 0x0000FFFF};
  const DWORD badDest[] = {0xFFFF0200, 0x02000001, 0xA00F0800, 0x80E40000, 0x0000FFFF};
  const DWORD shortStream[] = {0xFFFE0200, 0x03000002, 0x800F0000, 0x0000FFFF};
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  // These arrays go straight to the device, bypassing the assembler. Refusal is expected at
  // creation, not at draw time, and the output pointer has to stay null so that a caller cannot
  // pick up a half-made shader.
  EXPECT_EQ(device->CreateVertexShader(unknown, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(vs, nullptr);
  EXPECT_EQ(device->CreatePixelShader(badDest, &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexShader(shortStream, &vs), D3DERR_INVALIDCALL);
}

}  // namespace
