// The leaf vertex shaders the scene program carries, drawn by the device for one vertex: the sway,
// its weight by the texture's v, the sine series at its ends, the colour, the projected coordinates
// and the fog, read back from a one-pixel floating-point target.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "leaf_shader_input.h"
#include "support/renderer.h"

namespace {

using platform_testing::ShaderRunInput;
using platform_testing::ShaderVector;

const char* const kLit[] = {"LEAVESFOGEXP.VSH", "LEAVESFOGEXP2.VSH", "LEAVESFOGLINEAR.VSH"};
const char* const kUnlit[] = {"LEAVESNOLIGHTINGFOGEXP.VSH", "LEAVESNOLIGHTINGFOGEXP2.VSH",
                              "LEAVESNOLIGHTINGFOGLINEAR.VSH"};
const char* const kShadow[] = {"LEAVESPROJSHADOWSFOGEXP.VSH", "LEAVESPROJSHADOWSFOGEXP2.VSH",
                               "LEAVESPROJSHADOWSFOGLINEAR.VSH"};

std::vector<std::string> AllTexts() {
  std::vector<std::string> all;
  for (const char* const* group : {kLit, kUnlit, kShadow})
    for (int i = 0; i < 3; ++i) all.push_back(group[i]);
  return all;
}

// What the pixel shader writes of the vertex: a texture coordinate set, the colour, or white (for
// the fog, and for where the vertex lands).
const char* const kTexCoord[4] = {"ps_2_0\ndcl t0\nmov oC0, t0\n", "ps_2_0\ndcl t1\nmov oC0, t1\n",
                                  "ps_2_0\ndcl t2\nmov oC0, t2\n", "ps_2_0\ndcl t3\nmov oC0, t3\n"};
const char* const kColour = "ps_2_0\ndcl v0\nmov oC0, v0\n";
const char* const kWhite = "ps_2_0\ndef c0, 1, 1, 1, 1\nmov oC0, c0\n";

// The target is 2 x 2 pixels; a point in its middle covers pixel (1, 1) alone.
// The shader's world x view x projection (c4-c7, rows) replaced by one that puts every vertex in the
// middle of the target.
void Centred(ShaderRunInput* in) {
  in->constants[4] = {0, 0, 0, 0};
  in->constants[5] = {0, 0, 0, 0};
  in->constants[6] = {0, 0, 0, 0.5f};
  in->constants[7] = {0, 0, 0, 1};
}

// Replaced by one that puts the vertex on pixel (1, 1) only when lane `axis` of the swayed position
// is within 1 / 2000 of `expected`: x on the target is 1000 (position - expected) pixels off.
void LandsAt(ShaderRunInput* in, int axis, float expected) {
  ShaderVector row{0, 0, 0, -2000 * expected};
  row[axis] = 2000;
  in->constants[4] = row;
  in->constants[5] = {0, 0, 0, 0};
  in->constants[6] = {0, 0, 0, 0.5f};
  in->constants[7] = {0, 0, 0, 1};
}

::testing::AssertionResult Near(const ShaderVector& actual, const ShaderVector& expected, float tolerance = 5e-4f) {
  for (int i = 0; i < 4; ++i)
    if (!(std::abs(actual[i] - expected[i]) <= tolerance))
      return ::testing::AssertionFailure() << "lane " << i << ": drew (" << actual[0] << ", " << actual[1] << ", "
                                           << actual[2] << ", " << actual[3] << "), expected (" << expected[0]
                                           << ", " << expected[1] << ", " << expected[2] << ", " << expected[3]
                                           << ")";
  return ::testing::AssertionSuccess();
}

class LeafShaders : public ::testing::Test {
 protected:
  void SetUp() override {
    platform_testing::UseFreshRoot();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    D3DPRESENT_PARAMETERS pp = platform_testing::WindowedParameters(8, 8);
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              S_OK);
    SKIP_UNLESS_DEVICE_DRAWS(device);
    ASSERT_EQ(device->CreateRenderTarget(2, 2, D3DFMT_A32B32G32R32F, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              S_OK);
    device->SetRenderTarget(0, target);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                          {0, 32, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 1},
                                          D3DDECL_END()};
    ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), S_OK);
    device->SetVertexDeclaration(declaration);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    // Fog towards black by the vertex's factor.
    device->SetRenderState(D3DRS_FOGCOLOR, 0);
    device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  }
  void TearDown() override {
    if (device) {
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
      device->SetVertexDeclaration(nullptr);
    }
    for (IUnknown* r : shaders) r->Release();
    if (declaration) declaration->Release();
    if (target) target->Release();
    if (device) {
      EXPECT_EQ(device->Release(), 0u);
    }
    if (d3d) d3d->Release();
    platform_testing::ResetAll();
  }

  IDirect3DVertexShader9* Vertex(const std::string& name) {
    auto kept = vertexShaders.find(name);
    if (kept != vertexShaders.end()) return kept->second;
    LPD3DXBUFFER code = nullptr, errors = nullptr;
    EXPECT_EQ(D3DXAssembleShaderFromResourceA(GetModuleHandleA(nullptr), name.c_str(), nullptr, nullptr, 0, &code,
                                              &errors),
              S_OK)
        << name << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
    IDirect3DVertexShader9* vs = nullptr;
    if (code) {
      EXPECT_EQ(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vs), S_OK);
      code->Release();
    }
    if (errors) errors->Release();
    if (vs) shaders.push_back(vs);
    return vertexShaders[name] = vs;
  }
  IDirect3DPixelShader9* Pixel(const char* text) {
    auto kept = pixelShaders.find(text);
    if (kept != pixelShaders.end()) return kept->second;
    LPD3DXBUFFER code = nullptr;
    EXPECT_EQ(D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr), S_OK);
    IDirect3DPixelShader9* ps = nullptr;
    if (code) {
      EXPECT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &ps), S_OK);
      code->Release();
    }
    if (ps) shaders.push_back(ps);
    return pixelShaders[text] = ps;
  }

  // Pixel (1, 1) of the target after the vertex of `in` is drawn as a point by shader `name`
  // (constants and inputs from `in`) and pixel shader `ps`; zero where the point missed it.
  ShaderVector Draw(const std::string& name, const ShaderRunInput& in, const char* ps, bool fog = false) {
    for (const auto& [reg, value] : in.constants) device->SetVertexShaderConstantF(reg, value.data(), 1);
    std::array<float, 12> vertex{};
    for (int i = 0; i < 3; ++i) {
      auto it = in.inputs.find(i == 0 ? 0u : i == 1 ? 7u : 8u);
      if (it != in.inputs.end()) std::copy(it->second.begin(), it->second.end(), vertex.begin() + 4 * i);
    }
    device->SetVertexShader(Vertex(name));
    device->SetPixelShader(Pixel(ps));
    device->SetRenderState(D3DRS_FOGENABLE, fog);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, vertex.data(), sizeof vertex), S_OK);
    device->EndScene();
    ShaderVector v{};
    D3DLOCKED_RECT lr{};
    if (target->LockRect(&lr, nullptr, D3DLOCK_READONLY) == S_OK) {
      std::memcpy(v.data(), static_cast<const BYTE*>(lr.pBits) + lr.Pitch + sizeof v, sizeof v);
      target->UnlockRect();
    }
    return v;
  }

  // True when the swayed position of the vertex has each of `expected`'s x, y, z.
  ::testing::AssertionResult Lands(const std::string& name, ShaderRunInput in, const ShaderVector& expected) {
    for (int axis = 0; axis < 3; ++axis) {
      LandsAt(&in, axis, expected[axis]);
      if (Draw(name, in, kWhite)[3] != 1.f)
        return ::testing::AssertionFailure() << name << ": lane " << axis << " is not " << expected[axis];
    }
    return ::testing::AssertionSuccess();
  }

  IDirect3D9* d3d = nullptr;
  IDirect3DDevice9* device = nullptr;
  IDirect3DSurface9* target = nullptr;
  IDirect3DVertexDeclaration9* declaration = nullptr;
  std::vector<IUnknown*> shaders;
  std::map<std::string, IDirect3DVertexShader9*> vertexShaders;
  std::map<std::string, IDirect3DPixelShader9*> pixelShaders;
};

TEST_F(LeafShaders, SwayIsWeightedBySquareOfOneMinusV) {
  const ShaderVector p{1.5f, -2.0f, 3.0f, 1.0f};
  for (const std::string& text : AllTexts()) {
    ShaderRunInput in = LeafVertexInput(p, 0.0f);
    in.constants[1] = {0.7f, 0, 0, 0};  // some time into the waves
    // Where the full sway puts the vertex, from the testing runner (which computes what the device
    // draws); the device then puts it a quarter of the way at v = 0.5 and leaves it at v = 1.
    const platform_testing::ShaderRunResult run = platform_testing::RunShaderResource(text, in);
    ASSERT_TRUE(run.ok) << text << ": " << run.error;
    const ShaderVector full = run.Output("oPos");
    ShaderVector quarter = p;
    for (int i = 0; i < 3; ++i) {
      EXPECT_GT(std::abs(full[i] - p[i]), 0.01f) << text << " lane " << i;
      quarter[i] += (full[i] - p[i]) / 4;
    }
    EXPECT_TRUE(Lands(text, in, full));
    in.inputs[7][1] = 0.5f;
    EXPECT_TRUE(Lands(text, in, quarter));
    in.inputs[7][1] = 1.0f;
    EXPECT_TRUE(Lands(text, in, p));
  }
  // The pixels tell a near miss from a hit: 0.001 off in x is off the target.
  EXPECT_FALSE(Lands(kLit[0], LeafVertexInput(p, 1.0f), {1.501f, -2.0f, 3.0f, 1.0f}));
}

TEST_F(LeafShaders, SineSeriesAtThePhaseEndsAndMiddle) {
  ShaderRunInput in = LeafVertexInput({1, 0, 0, 1}, 0.0f);
  in.constants[14] = {0.0f, 0.99999f, 0.5f, 0.0f};  // the phases, with x = 1 and no time
  in.constants[15] = {0, 0, 0, 0};
  // Angles -pi, 1.14 pi and 0.07 pi; at 1.14 pi the series gives -0.16499, "about -0.161" only loosely.
  for (const std::string& text : AllTexts()) EXPECT_TRUE(Lands(text, in, {1.0f - 0.1635f, -0.16499f, 0.2182f, 1.0f}));
}

TEST_F(LeafShaders, LitColourScalesRedAndBlueByXAndGreenByZ) {
  ShaderRunInput in = LeafVertexInput({1, 0, 0, 1}, 0.0f);
  Centred(&in);
  in.constants[14] = {0.5f, 0, 0, 0};  // wave 0 at sine 0.2182
  in.constants[15] = {0, 0, 0, 0};
  in.constants[18] = {1, 0, 0, 0};
  in.constants[19] = {0.5f, 0.9f, 0.25f, 7.0f};
  in.constants[26] = {0.25f, 0.5f, 1.0f, 0.3f};
  const float w = 0.2182f;
  for (const char* text : kLit) {
    // Alpha is not written: the colour's alpha stays 1.
    EXPECT_TRUE(Near(Draw(text, in, kColour), {(0.9f - 0.5f * w) * 0.25f, (0.9f - 0.25f * w) * 0.5f,
                                               (0.9f - 0.5f * w) * 1.0f, 1.f}))
        << text;
    EXPECT_TRUE(Near(Draw(text, in, kTexCoord[0]), in.inputs[7])) << text;
    EXPECT_TRUE(Near(Draw(text, in, kTexCoord[1]), in.inputs[8])) << text;
  }
  // The shipped values of "Tree" leave the custom ambient practically as it is.
  in.constants[19] = {0, 1, 0.0000000447f, 0};
  const ShaderVector d = Draw(kLit[0], in, kColour);
  EXPECT_TRUE(Near({d[0], d[1], d[2], 0.3f}, in.constants[26], 1e-6f));
  for (const char* text : kUnlit) {
    EXPECT_TRUE(Near(Draw(text, in, kColour), in.constants[26], 1e-6f)) << text;
    EXPECT_TRUE(Near(Draw(text, in, kTexCoord[0]), in.inputs[7])) << text;
    EXPECT_TRUE(Near(Draw(text, in, kTexCoord[1]), in.inputs[8])) << text;
  }
}

TEST_F(LeafShaders, ProjectedShadowTextsGiveProjectedCoordinatesAndNoColour) {
  ShaderRunInput in = LeafVertexInput({1, 2, 4, 1}, 1.0f);  // v = 1: not displaced
  // r = q x P with P scaling x and y by 2 and putting z into w; c26..c29 hold P transposed.
  in.constants[26] = {2, 0, 0, 0};
  in.constants[27] = {0, 2, 0, 0};
  in.constants[28] = {0, 0, 1, 0};
  in.constants[29] = {0, 0, 1, 0};
  in.constants[22] = {0, 1, 0, 3};  // world x view moves y by 3: q = (1, 5, 4, 1)
  for (const char* text : kShadow) {
    EXPECT_TRUE(Lands(text, in, {1, 2, 4, 1}));
    ShaderRunInput centred = in;
    Centred(&centred);
    const ShaderVector t1 = Draw(text, centred, kTexCoord[1]);
    EXPECT_NEAR(t1[0], 2.0f / 4.0f, 1e-5f) << text;
    EXPECT_NEAR(t1[1], 10.0f / 4.0f, 1e-5f) << text;
    EXPECT_TRUE(Near(Draw(text, centred, kTexCoord[0]), in.inputs[8])) << text;
    EXPECT_TRUE(Near(Draw(text, centred, kTexCoord[2]), in.inputs[8])) << text;
    EXPECT_TRUE(Near(Draw(text, centred, kTexCoord[3]), in.inputs[7])) << text;
    // No colour written: the vertex colour the pixels see is the unwritten white.
    EXPECT_TRUE(Near(Draw(text, centred, kColour), {1, 1, 1, 1})) << text;
  }
}

struct FogCase {
  int mode;     // index into the groups: 0 exponential, 1 squared exponential, 2 linear
  float depth;  // camera distance of the vertex
  float fog;    // as the pixels show it: held to 0..1
};

TEST_F(LeafShaders, FogFactorOfEachModeByCameraDistance) {
  // density 0.1, linear from 10 to 50
  const FogCase cases[] = {
      {0, 0, 1.0f},  {0, 10, 0.5f},     {0, 30, 0.125f},
      {1, 0, 1.0f},  {1, 10, 0.5f},     {1, 20, 1.0f / 16},
      {2, 0, 1.0f},  {2, 30, 0.5f},     {2, 50, 0.0f},
  };
  for (const FogCase& c : cases) {
    for (const char* const* group : {kLit, kUnlit, kShadow}) {
      // The distance counts in all three axes; the sway does not move the fog.
      ShaderRunInput in = LeafVertexInput({c.depth * 0.6f, 0, c.depth * 0.8f, 1}, 0.0f);
      Centred(&in);
      in.constants[1] = {0.4f, 0, 0, 0};
      const ShaderVector fogged = Draw(group[c.mode], in, kWhite, true);
      EXPECT_NEAR(fogged[0], c.fog, 1e-5f) << group[c.mode] << " at " << c.depth;
      EXPECT_EQ(fogged[3], 1.f) << "fog leaves alpha";
    }
  }
}

}  // namespace
