// Shaders on the device's renderer: token streams from the layer's assembler run on small targets,
// the values they write checked against the platform's instruction definitions.
#include <d3dx9.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "d3d9_fixture.h"

namespace {

using Vec4 = std::array<float, 4>;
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

struct XyzVertex {
  float x, y, z;
};

::testing::AssertionResult Matches(const Vec4& actual, const Vec4& expected, float tolerance = 1e-4f) {
  for (int i = 0; i < 4; ++i) {
    const float a = actual[i], e = expected[i];
    const bool same = std::isinf(e) ? a == e : std::fabs(a - e) <= tolerance * std::max(1.f, std::fabs(e));
    if (!same)
      return ::testing::AssertionFailure() << "component " << i << " is " << a << ", expected " << e << " (got "
                                           << actual[0] << ", " << actual[1] << ", " << actual[2] << ", "
                                           << actual[3] << ")";
  }
  return ::testing::AssertionSuccess();
}

class ShaderTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_EQ(Create(Windowed(64, 64)), S_OK);
    ASSERT_TRUE(platform_testing::DeviceDraws(device)) << "no OpenGL renderer on this machine";
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    UseTarget(1, 1, D3DFMT_A32B32G32R32F);
  }
  void TearDown() override {
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    for (IUnknown* r : resources) r->Release();
    D3D9Test::TearDown();
  }

  void UseTarget(UINT w, UINT h, D3DFORMAT format) {
    target = LockableTarget(w, h, format);
    resources.push_back(target);
    ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);
  }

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

  template <class Shader>
  Shader* Make(const std::string& text, HRESULT (STDMETHODCALLTYPE IDirect3DDevice9::*create)(const DWORD*, Shader**)) {
    std::vector<DWORD> tokens = Assemble(text);
    Shader* s = nullptr;
    if (tokens.empty()) return nullptr;
    EXPECT_EQ((device->*create)(tokens.data(), &s), S_OK) << text;
    if (s) resources.push_back(s);
    return s;
  }
  IDirect3DVertexShader9* Vs(const std::string& text) { return Make(text, &IDirect3DDevice9::CreateVertexShader); }
  IDirect3DPixelShader9* Ps(const std::string& text) { return Make(text, &IDirect3DDevice9::CreatePixelShader); }

  // One triangle over the whole target, positions straight through to clip space.
  void Cover(IDirect3DVertexShader9* vs, IDirect3DPixelShader9* ps) {
    const XyzVertex v[3] = {{-1.f, -1.f, 0.5f}, {3.f, -1.f, 0.5f}, {-1.f, 3.f, 0.5f}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device->SetFVF(D3DFVF_XYZ);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(XyzVertex)), S_OK);
    device->EndScene();
  }

  Vec4 Result(UINT x = 0, UINT y = 0) {
    Vec4 v{};
    D3DLOCKED_RECT lr{};
    if (target->LockRect(&lr, nullptr, D3DLOCK_READONLY) != S_OK) return {-99, -99, -99, -99};
    std::memcpy(v.data(), static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 16, 16);
    target->UnlockRect();
    return v;
  }

  // Runs vertex shader 3.0 code that leaves its result in r0, passed on through texcoord0.
  Vec4 RunVertex(const std::string& code) {
    const std::string text = std::string("vs_3_0\n") + kConstants +
                             "dcl_position v0\ndcl_position o0\ndcl_texcoord0 o1\nmov r0, c2\n" + code +
                             "\nmov o0, v0\nmov o1, r0\n";
    Cover(Vs(text), PassThrough());
    return Result();
  }

  // Runs pixel shader 3.0 code that leaves its result in r0.
  Vec4 RunPixel(const std::string& code) {
    const std::string text = std::string("ps_3_0\n") + kConstants + "mov r0, c2\n" + code + "\nmov oC0, r0\n";
    Cover(Position(), Ps(text));
    return Result();
  }

  IDirect3DPixelShader9* PassThrough() {
    if (!m_passThrough) m_passThrough = Ps("ps_3_0\ndcl_texcoord0 v0\nmov oC0, v0\n");
    return m_passThrough;
  }
  IDirect3DVertexShader9* Position() {
    if (!m_position) m_position = Vs("vs_3_0\ndcl_position v0\ndcl_position o0\nmov o0, v0\n");
    return m_position;
  }

  IDirect3DSurface9* target = nullptr;
  std::vector<IUnknown*> resources;
  IDirect3DPixelShader9* m_passThrough = nullptr;
  IDirect3DVertexShader9* m_position = nullptr;
};

struct Case {
  const char* code;
  Vec4 expected;
};

// ---- arithmetic ----

TEST_F(ShaderTest, VertexArithmeticInstructionsFollowTheirDefinitions) {
  const Case cases[] = {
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
  for (const Case& c : cases) EXPECT_TRUE(Matches(RunVertex(c.code), c.expected)) << c.code;
}

TEST_F(ShaderTest, PixelArithmeticInstructionsFollowTheirDefinitions) {
  const Case cases[] = {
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
  for (const Case& c : cases) EXPECT_TRUE(Matches(RunPixel(c.code), c.expected)) << c.code;
}

// ---- constants and registers ----

TEST_F(ShaderTest, ConstantsComeFromTheDeviceUnlessTheStreamDefinesThem) {
  const float set0[4] = {9.f, 9.f, 9.f, 9.f}, set10[4] = {0.125f, 0.25f, 0.5f, 1.f};
  device->SetVertexShaderConstantF(0, set0, 1);
  device->SetVertexShaderConstantF(10, set10, 1);
  // c0 is defined by the stream; c10 is not.
  EXPECT_TRUE(Matches(RunVertex("add r0, c0, c10"), {0.625f, -1.25f, 2.5f, 5.f}));
  const int ints[4] = {3, 0, 0, 0};
  const BOOL yes = TRUE;
  device->SetPixelShaderConstantI(2, ints, 1);
  device->SetPixelShaderConstantB(1, &yes, 1);
  const float half[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  device->SetPixelShaderConstantF(20, half, 1);
  EXPECT_TRUE(Matches(RunPixel("rep i2\nadd r0, r0, c20\nendrep\nif b1\nadd r0.x, r0.x, c8.x\nendif"),
                      {2.5f, 1.5f, 1.5f, 1.5f}));
  // A defined integer and boolean win over the set ones.
  EXPECT_TRUE(Matches(RunPixel("defi i2, 2, 0, 0, 0\ndefb b1, false\nrep i2\nadd r0, r0, c20\nendrep\n"
                               "if b1\nadd r0.x, r0.x, c8.x\nendif"),
                      {1.f, 1.f, 1.f, 1.f}));
}

TEST_F(ShaderTest, RelativeAddressingReadsThroughA0AndTheLoopCounter) {
  EXPECT_TRUE(Matches(RunVertex("mova a0.x, c1.w\nmov r0, c[a0.x + 5]"), {0.f, 1.f, 0.f, 0.f}));
  // mova rounds to the nearest integer: 0.75 -> 1, c[1 + 5] = c6.
  EXPECT_TRUE(Matches(RunVertex("mova a0.y, c3.y\nmov r0, c[a0.y + 5]"), {0.f, 1.f, 0.f, 0.f}));
  // loop aL from 5 by 1, three times: c5 + c6 + c7.
  EXPECT_TRUE(Matches(RunVertex("defi i0, 3, 5, 1, 0\nloop aL, i0\nadd r0, r0, c[aL]\nendloop"), {1.f, 1.f, 1.f, 0.f}));
  // Version 1.1 streams address through a0.x, written by mov (rounding to nearest: 1.75 -> 2).
  const std::string vs11 = std::string("vs_1_1\n") + kConstants +
                           "dcl_position v0\ndef c9, 1.75, 0, 0, 0\nmov a0.x, c9.x\nmov oPos, v0\nmov oT0, c[a0.x + 5]\n";
  Cover(Vs(vs11), Ps("ps_2_0\ndcl t0\nmov oC0, t0\n"));
  EXPECT_TRUE(Matches(Result(), {0.f, 0.f, 1.f, 0.f}));
}

// ---- flow control ----

TEST_F(ShaderTest, BranchesLoopsAndSubroutinesRunAsWritten) {
  const Case cases[] = {
      {"if_gt c0.x, c1.y\nmov r0.x, c8.x\nelse\nmov r0.y, c8.x\nendif", {1.f, 0.f, 0.f, 0.f}},
      {"if_lt c0.x, c1.y\nmov r0.x, c8.x\nelse\nmov r0.y, c8.x\nendif", {0.f, 1.f, 0.f, 0.f}},
      // break_ge leaves the loop when the sum reaches 3.
      {"defi i0, 10, 0, 1, 0\nrep i0\nadd r0, r0, c8\nbreak_ge r0.x, c1.x\nendrep", {3.f, 3.f, 3.f, 3.f}},
      {"defi i0, 2, 0, 0, 0\nrep i0\nrep i0\nadd r0.x, r0.x, c8.x\nendrep\nendrep", {4.f, 0.f, 0.f, 0.f}},
      {"defb b3, true\ncall l1\ncallnz l2, b3\ncallnz l1, !b3\nret\nlabel l1\nadd r0.x, r0.x, c8.x\nret\n"
       "label l2\nadd r0.y, r0.y, c1.x\nret",
       {1.f, 3.f, 0.f, 0.f}},
  };
  for (const Case& c : cases) EXPECT_TRUE(Matches(RunVertex(c.code), c.expected)) << c.code;
  EXPECT_TRUE(Matches(RunPixel("defi i0, 5, 0, 0, 0\nrep i0\nadd r0, r0, c8\nsetp_ge p0, r0, c1.x\nbreakp p0.x\nendrep"),
                      {3.f, 3.f, 3.f, 3.f}));
}

// ---- inputs, outputs and samplers ----

TEST_F(ShaderTest, SamplersReadTheBoundTexturesThroughVersion2Coordinates) {
  UseTarget(4, 4, D3DFMT_A8R8G8B8);
  IDirect3DTexture9* t = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
  resources.push_back(t);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), S_OK);
  const DWORD texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  for (int y = 0; y < 2; ++y) std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, &texels[y * 2], 8);
  t->UnlockRect(0);
  device->SetTexture(1, t);
  device->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  // Texture coordinates from the vertex declaration's set 3 through oT2 and t2; the pixel shader
  // halves green through a constant.
  struct V {
    float x, y, z, u, v;
  };
  const V quad[4] = {{-1, 1, 0.5f, 0, 0}, {1, 1, 0.5f, 1, 0}, {-1, -1, 0.5f, 0, 1}, {1, -1, 0.5f, 1, 1}};
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 3},
                                        D3DDECL_END()};
  IDirect3DVertexDeclaration9* decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &decl), S_OK);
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
  EXPECT_EQ(Pixel32(target, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(Pixel32(target, 3, 0) & 0xFFFF00FF, 0xFF000000u);
  EXPECT_NEAR(static_cast<int>((Pixel32(target, 3, 0) >> 8) & 0xFF), 128, 1);
  EXPECT_EQ(Pixel32(target, 0, 3), 0xFF0000FFu);
  EXPECT_NEAR(static_cast<int>((Pixel32(target, 3, 3) >> 8) & 0xFF), 128, 1);
  device->SetTexture(1, nullptr);
}

TEST_F(ShaderTest, AStreamTheDeviceCannotRunIsRefused) {
  // An unknown opcode, a destination that cannot be written, and a stream cut short.
  const DWORD unknown[] = {0xFFFE0200, 0x0300007E, 0x800F0000, 0x80E40000, 0x0000FFFF};
  const DWORD badDest[] = {0xFFFF0200, 0x02000001, 0xA00F0800, 0x80E40000, 0x0000FFFF};
  const DWORD shortStream[] = {0xFFFE0200, 0x03000002, 0x800F0000, 0x0000FFFF};
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  EXPECT_EQ(device->CreateVertexShader(unknown, &vs), D3DERR_INVALIDCALL);
  EXPECT_EQ(vs, nullptr);
  EXPECT_EQ(device->CreatePixelShader(badDest, &ps), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->CreateVertexShader(shortStream, &vs), D3DERR_INVALIDCALL);
}

}  // namespace
