// The device's renderer: what the fixed-function pipeline draws into small targets, checked
// against the platform's documented formulas.
#include <d3dx9.h>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "d3d9/formats.h"
#include "d3d9_fixture.h"
#include "support/environment.h"
#include "support/renderer.h"
#include <testing/journal_switch.h>

namespace {

struct ScreenVertex {
  float x, y, z, rhw;
  D3DCOLOR diffuse;
  float u, v;
};
constexpr DWORD kScreenFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

struct LitVertex {
  float x, y, z;
  float nx, ny, nz;
};
constexpr DWORD kLitFvf = D3DFVF_XYZ | D3DFVF_NORMAL;

int Channel(DWORD c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Colours equal within `tolerance` levels per channel.
::testing::AssertionResult Near(DWORD actual, DWORD expected, int tolerance = 2) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(Channel(actual, shift) - Channel(expected, shift)) > tolerance)
      return ::testing::AssertionFailure() << std::hex << "0x" << actual << " is not near 0x" << expected;
  return ::testing::AssertionSuccess();
}

// A screen-space rectangle as two triangles, texture coordinates 0..1 across it.
void ScreenQuad(IDirect3DDevice9* device, float x0, float y0, float x1, float y1, D3DCOLOR colour = 0xFFFFFFFF,
                float z = 0.5f) {
  const ScreenVertex v[4] = {{x0, y0, z, 1, colour, 0, 0},
                             {x1, y0, z, 1, colour, 1, 0},
                             {x0, y1, z, 1, colour, 0, 1},
                             {x1, y1, z, 1, colour, 1, 1}};
  device->SetFVF(kScreenFvf);
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(ScreenVertex)), S_OK);
  device->EndScene();
}

class RenderTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_EQ(Create(Windowed(64, 64)), S_OK);
    SKIP_UNLESS_DEVICE_DRAWS(device);
    target = LockableTarget(64, 64);
    ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    device->SetRenderState(D3DRS_ZENABLE, FALSE);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  }
  void TearDown() override {
    if (target) target->Release();
    for (IUnknown* r : resources) r->Release();
    D3D9Test::TearDown();
  }

  void Quad(float x0, float y0, float x1, float y1, D3DCOLOR colour = 0xFFFFFFFF, float z = 0.5f) {
    ScreenQuad(device, x0, y0, x1, y1, colour, z);
  }

  // A managed texture filled from rows of A8R8G8B8 texels.
  IDirect3DTexture9* Texture(UINT w, UINT h, const std::vector<DWORD>& texels, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DTexture9* t = FilledTexture(w, h, texels, format);
    resources.push_back(t);
    return t;
  }

  DWORD At(UINT x, UINT y) { return Pixel32(target, x, y); }

  // A D24S8 depth surface of the target's size, bound with the depth test on.
  IDirect3DSurface9* UseDepth() {
    IDirect3DSurface9* depth = nullptr;
    EXPECT_EQ(device->CreateDepthStencilSurface(64, 64, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
              S_OK);
    resources.push_back(depth);
    device->SetDepthStencilSurface(depth);
    device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    return depth;
  }

  IDirect3DSurface9* target = nullptr;
  std::vector<IUnknown*> resources;
};

// ---- the platform's conventions ----

TEST_F(RenderTest, ScreenSpaceTrianglesFollowTheTopLeftFillRuleAtIntegerPixelCentres) {
  Quad(8.f, 8.f, 24.f, 24.f, 0xFFFF0000);
  // Pixel centres sit on integers: pixels 8..23 are inside, the right and bottom edges are not.
  for (UINT i : {8u, 16u, 23u}) {
    EXPECT_EQ(At(i, 8) & 0xFFFFFF, 0xFF0000u) << i;
    EXPECT_EQ(At(8, i) & 0xFFFFFF, 0xFF0000u) << i;
  }
  EXPECT_EQ(At(7, 12) & 0xFFFFFF, 0u);
  EXPECT_EQ(At(12, 7) & 0xFFFFFF, 0u);
  EXPECT_EQ(At(24, 12) & 0xFFFFFF, 0u);
  EXPECT_EQ(At(12, 24) & 0xFFFFFF, 0u);
  // Row 0 of the target is the top of the screen.
  Quad(0.f, 0.f, 64.f, 1.f, 0xFF00FF00);
  EXPECT_EQ(At(40, 0) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(At(40, 1) & 0xFFFFFF, 0u);
}

TEST_F(RenderTest, AQuadOffsetByHalfAPixelMapsTexelsToPixelsExactly) {
  std::vector<DWORD> texels(16);
  for (DWORD i = 0; i < 16; ++i) texels[i] = 0xFF000000 | (i * 16) << 16 | (255 - i * 16) << 8 | (i * 7);
  device->SetTexture(0, Texture(4, 4, texels));
  for (DWORD filter : {D3DTEXF_POINT, D3DTEXF_LINEAR}) {
    device->SetSamplerState(0, D3DSAMP_MINFILTER, filter);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, filter);
    Quad(-0.5f, -0.5f, 3.5f, 3.5f);
    for (UINT y = 0; y < 4; ++y)
      for (UINT x = 0; x < 4; ++x) EXPECT_TRUE(Near(At(x, y), texels[y * 4 + x], 1)) << x << "," << y << " " << filter;
  }
  device->SetTexture(0, nullptr);
}

TEST_F(RenderTest, TransformsAreRowVectorsLeftHandedWithDepthFromZeroToOne) {
  IDirect3DSurface9* depth = UseDepth();
  device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  // Near plane 1, far plane 3: a point at z = 2 lands at depth (1 - 1/2) * 3 / 2 = 0.75.
  D3DXMATRIX world, view, proj;
  D3DXMatrixTranslation(&world, 0.f, 0.f, 2.f);  // translation in the fourth row
  D3DXMatrixIdentity(&view);
  D3DXMatrixPerspectiveFovLH(&proj, D3DX_PI / 2, 1.f, 1.f, 3.f);
  device->SetTransform(D3DTS_WORLD, &world);
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &proj);
  struct V {
    float x, y, z;
    D3DCOLOR c;
  } tri[3] = {{-1.f, -1.f, 0.f, 0xFF0000FF}, {0.f, 1.f, 0.f, 0xFF0000FF}, {1.f, -1.f, 0.f, 0xFF0000FF}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
  device->EndScene();
  // At distance 2 with a 90 degree field of view the triangle spans half the target, +y upwards.
  EXPECT_EQ(At(32, 40) & 0xFFFFFF, 0x0000FFu);
  EXPECT_EQ(At(32, 14) & 0xFFFFFF, 0u);  // the apex is at y = 1 -> row 16
  EXPECT_EQ(At(10, 40) & 0xFFFFFF, 0u);
  EXPECT_NEAR(Channel(platform_testing::SurfacePixel(depth, 32, 40), 16), 0.75 * 255, 2);
  // The viewport's depth range squeezes the same depth into MinZ..MaxZ.
  D3DVIEWPORT9 vp = {0, 0, 64, 64, 0.5f, 1.f};
  device->SetViewport(&vp);
  device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
  device->EndScene();
  EXPECT_NEAR(Channel(platform_testing::SurfacePixel(depth, 32, 40), 16), 0.875 * 255, 2);
  device->SetDepthStencilSurface(nullptr);
}

TEST_F(RenderTest, CullingRemovesCounterClockwiseFacesByDefault) {
  const ScreenVertex clockwise[3] = {{10, 10, 0.5f, 1, 0xFFFF0000, 0, 0},
                                     {30, 10, 0.5f, 1, 0xFFFF0000, 0, 0},
                                     {10, 30, 0.5f, 1, 0xFFFF0000, 0, 0}};
  const ScreenVertex counter[3] = {{40, 10, 0.5f, 1, 0xFF00FF00, 0, 0},
                                   {40, 30, 0.5f, 1, 0xFF00FF00, 0, 0},
                                   {60, 10, 0.5f, 1, 0xFF00FF00, 0, 0}};
  struct Row {
    DWORD cull;
    bool clockwiseDrawn, counterDrawn;
  } rows[] = {{D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
  device->SetFVF(kScreenFvf);
  for (const Row& r : rows) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    device->SetRenderState(D3DRS_CULLMODE, r.cull);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, clockwise, sizeof(ScreenVertex));
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, counter, sizeof(ScreenVertex));
    device->EndScene();
    EXPECT_EQ((At(14, 14) & 0xFFFFFF) == 0xFF0000u, r.clockwiseDrawn) << r.cull;
    EXPECT_EQ((At(44, 14) & 0xFFFFFF) == 0x00FF00u, r.counterDrawn) << r.cull;
  }
}

// ---- texture stages ----

TEST_F(RenderTest, EachTextureStageOperationCombinesItsArguments) {
  // Texel 0x80 40 C0 A0 (alpha 0x80), diffuse 0x40 80 20 60 (alpha 0x40), factor 0xFF 20 40 80.
  device->SetTexture(0, Texture(1, 1, {0x8040C0A0}));
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF204080);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  struct Row {
    DWORD op, arg1, arg2, arg0;
    DWORD expected;  // RGB
  } rows[] = {
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x40C0A0},
      {D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x802060},
      {D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x20183C},       // t * d
      {D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x403078},     // 2 t d
      {D3DTOP_ADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0xC0E0FF},            // t + d, saturated
      {D3DTOP_ADDSIGNED, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x406080},      // t + d - 0.5
      {D3DTOP_SUBTRACT, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x00A040},       // t - d, floored at 0
      {D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_DIFFUSE, 0, 0x204080},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, 0, 0xBF3F5F},
      {D3DTOP_SELECTARG1, D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE, D3DTA_DIFFUSE, 0, 0x808080},
      {D3DTOP_BLENDTEXTUREALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x607080},
      {D3DTOP_BLENDDIFFUSEALPHA, D3DTA_TEXTURE, D3DTA_DIFFUSE, 0, 0x704870},
      {D3DTOP_MULTIPLYADD, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x4058BC},  // a0 + a1 a2
      {D3DTOP_LERP, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTA_TFACTOR, 0x784880},          // a0 a1 + (1 - a0) a2
      {D3DTOP_DOTPRODUCT3, D3DTA_TEXTURE, D3DTA_TFACTOR, 0, 0x1F1F1F},
  };
  for (const Row& r : rows) {
    device->SetTextureStageState(0, D3DTSS_COLOROP, r.op);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, r.arg1);
    device->SetTextureStageState(0, D3DTSS_COLORARG2, r.arg2);
    device->SetTextureStageState(0, D3DTSS_COLORARG0, r.arg0);
    Quad(0, 0, 8, 8, 0x40802060);
    EXPECT_TRUE(Near(At(4, 4) & 0xFFFFFF, r.expected, 3)) << "op " << r.op;
  }
  // A second stage works on the first one's result; alpha comes from the alpha operation.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_CURRENT);
  device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  device->SetTextureStageState(1, D3DTSS_ALPHAARG1, D3DTA_CURRENT);
  device->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_TEXTURE);  // stage 1 has none: diffuse alpha
  Quad(0, 0, 8, 8, 0x40802060);
  EXPECT_TRUE(Near(At(4, 4), 0x104058BC, 3));
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetTexture(0, nullptr);
}

// A stage without a texture reads white with the diffuse alpha where it names the texture: an
// untextured quad keeps its colour and blends by its vertex alpha under the default stage states.
TEST_F(RenderTest, AStageWithoutATextureReadsTheDiffuseAlphaAsItsTexture) {
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  Quad(0, 0, 8, 8, 0x80FFFFFF);
  EXPECT_TRUE(Near(At(4, 4) & 0xFFFFFF, 0x808080, 2));
  Quad(0, 0, 8, 8, 0xFF80FF40);
  EXPECT_TRUE(Near(At(4, 4) & 0xFFFFFF, 0x80FF40, 2));
}

// ---- output merging ----

TEST_F(RenderTest, BlendingAlphaTestAndWriteMaskMergeWithTheTarget) {
  struct Row {
    DWORD src, dst, op, alphaFunc, writeMask;
    DWORD expected;
  } rows[] = {
      {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DCMP_ALWAYS, 0xF, 0xA06060},
      {D3DBLEND_BOTHSRCALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DCMP_ALWAYS, 0xF, 0xA06060},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DCMP_ALWAYS, 0xF, 0xFF8080},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, D3DCMP_ALWAYS, 0xF, 0x008080},
      {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, D3DCMP_ALWAYS, 0xF, 0x800000},
      {D3DBLEND_BLENDFACTOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DCMP_ALWAYS, 0xF, 0x800000},
      {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_MAX, D3DCMP_ALWAYS, 0xF, 0xFF8080},
      {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DCMP_GREATER, 0xF, 0x808080},   // 0x40 > 0x40 fails
      {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DCMP_GREATEREQUAL, 0xF, 0xFF0000},
      {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DCMP_ALWAYS, D3DCOLORWRITEENABLE_RED, 0xFF8080},
  };
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAREF, 0x40);
  device->SetRenderState(D3DRS_BLENDFACTOR, 0x80808080);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  for (const Row& r : rows) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.f, 0);
    device->SetRenderState(D3DRS_SRCBLEND, r.src);
    device->SetRenderState(D3DRS_DESTBLEND, r.dst);
    device->SetRenderState(D3DRS_BLENDOP, r.op);
    device->SetRenderState(D3DRS_ALPHAFUNC, r.alphaFunc);
    device->SetRenderState(D3DRS_COLORWRITEENABLE, r.writeMask);
    Quad(0, 0, 8, 8, 0x40FF0000);
    EXPECT_TRUE(Near(At(4, 4) & 0xFFFFFF, r.expected, 2)) << r.src << "/" << r.dst << " op " << r.op;
  }
}

TEST_F(RenderTest, DepthAndTwoSidedStencilDecideWhatIsDrawn) {
  IDirect3DSurface9* depth = UseDepth();
  struct Row {
    DWORD func, write;
    float z;
    bool drawn;
  } rows[] = {{D3DCMP_LESSEQUAL, TRUE, 0.25f, true}, {D3DCMP_LESSEQUAL, TRUE, 0.75f, false},
              {D3DCMP_GREATER, TRUE, 0.75f, true},   {D3DCMP_ALWAYS, FALSE, 0.9f, true}};
  for (const Row& r : rows) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 0.5f, 0);
    device->SetRenderState(D3DRS_ZFUNC, r.func);
    device->SetRenderState(D3DRS_ZWRITEENABLE, r.write);
    Quad(0, 0, 8, 8, 0xFFFF0000, r.z);
    EXPECT_EQ((At(4, 4) & 0xFFFFFF) == 0xFF0000u, r.drawn) << r.func << " " << r.z;
    const int stored = Channel(platform_testing::SurfacePixel(depth, 4, 4), 16);
    EXPECT_NEAR(stored, (r.drawn && r.write ? r.z : 0.5f) * 255, 1) << r.func;
  }
  // Two-sided stencil: clockwise faces keep, counter-clockwise ones increment; then only pixels
  // with stencil 1 take the next draw.
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1.f, 0);
  device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, TRUE);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  device->SetRenderState(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_CCW_STENCILPASS, D3DSTENCILOP_INCR);
  const ScreenVertex clockwise[3] = {{0, 0, 0.5f, 1, 0xFF00FF00, 0, 0}, {32, 0, 0.5f, 1, 0xFF00FF00, 0, 0},
                                     {0, 32, 0.5f, 1, 0xFF00FF00, 0, 0}};
  const ScreenVertex counter[3] = {{32, 32, 0.5f, 1, 0xFF00FF00, 0, 0}, {32, 64, 0.5f, 1, 0xFF00FF00, 0, 0},
                                   {64, 32, 0.5f, 1, 0xFF00FF00, 0, 0}};
  device->SetFVF(kScreenFvf);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, clockwise, sizeof(ScreenVertex));
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, counter, sizeof(ScreenVertex));
  device->EndScene();
  EXPECT_EQ(Channel(platform_testing::SurfacePixel(depth, 4, 4), 8), 0);
  EXPECT_EQ(Channel(platform_testing::SurfacePixel(depth, 36, 36), 8), 1);
  device->SetRenderState(D3DRS_TWOSIDEDSTENCILMODE, FALSE);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device->SetRenderState(D3DRS_STENCILREF, 1);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  Quad(0, 0, 64, 64, 0xFFFFFFFF);
  EXPECT_EQ(At(36, 36) & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(At(4, 4) & 0xFFFFFF, 0u);
  device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device->SetDepthStencilSurface(nullptr);
}

// ---- lighting and fog ----

// A quad of the given normal in front of an identity camera (clip space = world), at depth 0.5.
void DrawLitQuad(IDirect3DDevice9* device, float nz = -1.f) {
  const LitVertex v[4] = {{-0.5f, 0.5f, 0.5f, 0, 0, nz},
                          {0.5f, 0.5f, 0.5f, 0, 0, nz},
                          {-0.5f, -0.5f, 0.5f, 0, 0, nz},
                          {0.5f, -0.5f, 0.5f, 0, 0, nz}};
  device->SetFVF(kLitFvf);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(LitVertex));
  device->EndScene();
}

TEST_F(RenderTest, DirectionalAndPointLightsFollowTheLightingEquation) {
  D3DMATERIAL9 material{};
  material.Diffuse = {1.f, 1.f, 1.f, 1.f};
  material.Ambient = {1.f, 1.f, 1.f, 1.f};
  device->SetMaterial(&material);
  device->SetRenderState(D3DRS_LIGHTING, TRUE);
  device->SetRenderState(D3DRS_AMBIENT, 0x00202020);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {1.f, 0.5f, 0.25f, 1.f};
  light.Direction = {0.f, 0.f, 1.f};
  device->SetLight(0, &light);
  device->LightEnable(0, TRUE);
  DrawLitQuad(device);
  // ambient + diffuse * N.L: 0x20 + (255, 128, 64)
  EXPECT_TRUE(Near(At(32, 32) & 0xFFFFFF, 0xFFA060, 2));
  DrawLitQuad(device, 1.f);  // facing away: ambient only
  EXPECT_TRUE(Near(At(32, 32) & 0xFFFFFF, 0x202020, 2));

  // A point light one unit behind the camera with linear attenuation: each corner at distance d
  // gets N.L / d = 1.5 / d^2.
  device->SetRenderState(D3DRS_AMBIENT, 0);
  light = D3DLIGHT9{};
  light.Type = D3DLIGHT_POINT;
  light.Diffuse = {1.f, 1.f, 1.f, 1.f};
  light.Position = {0.f, 0.f, -1.f};
  light.Range = 100.f;
  light.Attenuation1 = 1.f;
  device->SetLight(0, &light);
  DrawLitQuad(device);
  const double expected = 1.5 / (0.25 + 0.25 + 2.25) * 255;
  EXPECT_NEAR(Channel(At(32, 32), 8), expected, 2);
  device->LightEnable(0, FALSE);
}

TEST_F(RenderTest, VertexAndTableFogMixTheFogColourByDepth) {
  struct Row {
    DWORD vertexMode, tableMode;
    float density;
    double factor;  // share of the object's colour at eye depth 0.5
  } rows[] = {{D3DFOG_LINEAR, D3DFOG_NONE, 0.f, 0.5},
              {D3DFOG_NONE, D3DFOG_LINEAR, 0.f, 0.5},
              {D3DFOG_NONE, D3DFOG_EXP, 2.f, std::exp(-1.0)},
              {D3DFOG_EXP2, D3DFOG_NONE, 2.f, std::exp(-1.0)}};
  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FF);
  device->SetRenderState(D3DRS_FOGSTART, FloatDword(0.f));
  device->SetRenderState(D3DRS_FOGEND, FloatDword(1.f));
  for (const Row& r : rows) {
    device->SetRenderState(D3DRS_FOGVERTEXMODE, r.vertexMode);
    device->SetRenderState(D3DRS_FOGTABLEMODE, r.tableMode);
    device->SetRenderState(D3DRS_FOGDENSITY, FloatDword(r.density));
    DrawLitQuad(device);  // white: lighting is off
    EXPECT_NEAR(Channel(At(32, 32), 16), r.factor * 255, 2) << r.vertexMode << "/" << r.tableMode;
    EXPECT_EQ(Channel(At(32, 32), 0), 255);
  }
  device->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

// ---- textures and targets ----

TEST_F(RenderTest, BlockSignedAndCubeTexturesAreSampled) {
  // One DXT1 block: colour 0 pure red (565), colour 1 pure blue, every index 0 except the last
  // row, which takes colour 1.
  IDirect3DTexture9* dxt = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &dxt, nullptr), S_OK);
  resources.push_back(dxt);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(dxt->LockRect(0, &lr, nullptr, 0), S_OK);
  const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x55};
  std::memcpy(lr.pBits, block, 8);
  dxt->UnlockRect(0);
  device->SetTexture(0, dxt);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Quad(-0.5f, -0.5f, 3.5f, 3.5f);
  EXPECT_EQ(At(1, 1) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(At(1, 3) & 0xFFFFFF, 0x0000FFu);

  // V8U8 keeps its sign: u = +0.5 reads as red about half, v = -0.5 clamps to 0, blue reads one.
  IDirect3DTexture9* bump = nullptr;
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_V8U8, D3DPOOL_MANAGED, &bump, nullptr), S_OK);
  resources.push_back(bump);
  ASSERT_EQ(bump->LockRect(0, &lr, nullptr, 0), S_OK);
  static_cast<int8_t*>(lr.pBits)[0] = 64;
  static_cast<int8_t*>(lr.pBits)[1] = -64;
  bump->UnlockRect(0);
  device->SetTexture(0, bump);
  Quad(0, 0, 4, 4);
  EXPECT_NEAR(Channel(At(1, 1), 16), 64.0 / 127 * 255, 2);
  EXPECT_EQ(Channel(At(1, 1), 8), 0);
  EXPECT_EQ(Channel(At(1, 1), 0), 255);

  // A cube map read through the camera-space reflection vector: a face looking at the camera
  // reflects the view straight back, onto the -z face.
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
  resources.push_back(cube);
  const DWORD faces[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  for (int f = 0; f < 6; ++f) {
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(f), 0, &lr, nullptr, 0), S_OK);
    std::memcpy(lr.pBits, &faces[f], 4);
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(f), 0);
  }
  device->SetTexture(0, cube);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR);
  DrawLitQuad(device);
  EXPECT_EQ(At(32, 32) & 0xFFFFFF, faces[D3DCUBEMAP_FACE_NEGATIVE_Z] & 0xFFFFFF);
  device->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
  device->SetTexture(0, nullptr);
}

// A volume texture of `format` whose level `level` is filled slice by slice with `slices` (bytes of
// one slice each, rows at the format's pitch).
IDirect3DVolumeTexture9* FilledVolume(IDirect3DDevice9* device, UINT w, UINT h, UINT levels, D3DFORMAT format,
                                      const std::vector<std::vector<uint8_t>>& slices, UINT level = 0) {
  IDirect3DVolumeTexture9* t = nullptr;
  EXPECT_EQ(device->CreateVolumeTexture(w, h, static_cast<UINT>(slices.size()) << level, levels, 0, format,
                                        D3DPOOL_MANAGED, &t, nullptr),
            S_OK);
  if (!t) return nullptr;
  D3DLOCKED_BOX box{};
  EXPECT_EQ(t->LockBox(level, &box, nullptr, 0), S_OK);
  for (size_t z = 0; z < slices.size(); ++z)
    std::memcpy(static_cast<BYTE*>(box.pBits) + z * box.SlicePitch, slices[z].data(), slices[z].size());
  t->UnlockBox(level);
  return t;
}

std::vector<uint8_t> Bytes(const std::vector<DWORD>& texels) {
  std::vector<uint8_t> b(texels.size() * 4);
  std::memcpy(b.data(), texels.data(), b.size());
  return b;
}

TEST_F(RenderTest, VolumeTexturesAreSampledBySliceLevelAndFilter) {
  struct V {
    float x, y, z, rhw;
    D3DCOLOR diffuse;
    float u, v, w;
  };
  // A 2x2 quad whose pixel centres hit the texel centres of the first two axes, at depth `w`.
  auto draw = [&](float w) {
    const V quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0, w},
                       {1.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0, w},
                       {-0.5f, 1.5f, 0.5f, 1, 0xFFFFFFFF, 0, 1, w},
                       {1.5f, 1.5f, 0.5f, 1, 0xFFFFFFFF, 1, 1, w}};
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(V)), S_OK);
    device->EndScene();
  };
  const std::vector<DWORD> front = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  const std::vector<DWORD> back = {0xFF000000, 0xFF808080, 0xFFFFFF00, 0xFF00FFFF};
  IDirect3DVolumeTexture9* t = FilledVolume(device, 2, 2, 2, D3DFMT_A8R8G8B8, {Bytes(front), Bytes(back)});
  ASSERT_NE(t, nullptr);
  resources.push_back(t);
  D3DLOCKED_BOX box{};
  ASSERT_EQ(t->LockBox(1, &box, nullptr, 0), S_OK);  // the 1x1x1 level
  const DWORD smallest = 0xFF336699;
  std::memcpy(box.pBits, &smallest, 4);
  t->UnlockBox(1);
  device->SetTexture(0, t);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  auto expectSlice = [&](const std::vector<DWORD>& texels, const char* what) {
    for (UINT i = 0; i < 4; ++i) EXPECT_TRUE(Near(At(i % 2, i / 2), texels[i], 1)) << what << " texel " << i;
  };
  draw(0.25f);
  expectSlice(front, "w 0.25");
  draw(0.75f);
  expectSlice(back, "w 0.75");
  // Between the slices the linear filter weighs both equally.
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  draw(0.5f);
  expectSlice({0xFF800000, 0xFF40C040, 0xFF808080, 0xFF80FFFF}, "w 0.5 linear");
  // The mip filter with the most detailed level at 1 reads the second level.
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 1);
  draw(0.25f);
  expectSlice(std::vector<DWORD>(4, smallest), "level 1");
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);

  // A pixel shader reads the same volume through tex3D's instruction.
  LPD3DXBUFFER code = nullptr;
  const char* text = "ps_2_0\ndcl t0.xyz\ndcl_volume s0\ntexld r0, t0, s0\nmov oC0, r0\n";
  ASSERT_EQ(D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr), S_OK);
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &ps), S_OK);
  code->Release();
  resources.push_back(ps);
  device->SetPixelShader(ps);
  draw(0.75f);
  expectSlice(back, "pixel shader");
  device->SetPixelShader(nullptr);

  // Formats GL holds converted (L8) or decoded (DXT1 blocks, which GL has no 3D form of): slice 0
  // and slice 1 of one colour each, read at slice 1.
  struct Row {
    const char* name;
    D3DFORMAT format;
    std::vector<uint8_t> slice0, slice1;
    DWORD expected;
  } rows[] = {
      {"L8", D3DFMT_L8, std::vector<uint8_t>(16, 0x40), std::vector<uint8_t>(16, 0xC0), 0xFFC0C0C0},
      {"DXT1", D3DFMT_DXT1, {0xE0, 0x07, 0xE0, 0x07, 0, 0, 0, 0}, {0x00, 0xF8, 0x00, 0xF8, 0, 0, 0, 0}, 0xFFFF0000},
  };
  for (const Row& r : rows) {
    IDirect3DVolumeTexture9* v = FilledVolume(device, 4, 4, 1, r.format, {r.slice0, r.slice1});
    ASSERT_NE(v, nullptr);
    resources.push_back(v);
    device->SetTexture(0, v);
    draw(0.75f);
    expectSlice(std::vector<DWORD>(4, r.expected), r.name);
  }
  device->SetTexture(0, nullptr);
}

TEST_F(RenderTest, ARenderTargetTextureIsDrawnThenSampledAndCopiedBack) {
  IDirect3DTexture9* rtt = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rtt, nullptr), S_OK);
  resources.push_back(rtt);
  IDirect3DSurface9* level = nullptr;
  rtt->GetSurfaceLevel(0, &level);
  device->SetRenderTarget(0, level);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0);
  Quad(0, 0, 16, 8, 0xFF00FF00);  // top half green
  device->SetRenderTarget(0, target);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  device->SetTexture(0, rtt);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  Quad(-0.5f, -0.5f, 15.5f, 15.5f);
  device->SetTexture(0, nullptr);
  EXPECT_EQ(At(4, 2) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(At(4, 12) & 0xFFFFFF, 0xFF0000u);

  // StretchRect to another target (doubling) and GetRenderTargetData read what was drawn.
  IDirect3DSurface9* big = LockableTarget(32, 32);
  ASSERT_EQ(device->StretchRect(level, nullptr, big, nullptr, D3DTEXF_POINT), S_OK);
  EXPECT_EQ(Pixel32(big, 8, 4) & 0xFFFFFF, 0x00FF00u);
  EXPECT_EQ(Pixel32(big, 8, 28) & 0xFFFFFF, 0xFF0000u);
  IDirect3DSurface9* copy = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
  ASSERT_EQ(device->GetRenderTargetData(level, copy), S_OK);
  EXPECT_EQ(Pixel32(copy, 3, 3), 0xFF00FF00u);
  EXPECT_EQ(Pixel32(copy, 3, 12), 0xFFFF0000u);
  // What the CPU writes into a lockable target is what the next draw blends over.
  D3DLOCKED_RECT lr;
  ASSERT_EQ(big->LockRect(&lr, nullptr, 0), S_OK);
  static_cast<DWORD*>(lr.pBits)[0] = 0xFF0000FF;
  big->UnlockRect();
  device->SetRenderTarget(0, big);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);  // no texture: the diffuse colour
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  Quad(0, 0, 2, 2, 0xFF00FF00);
  EXPECT_EQ(Pixel32(big, 0, 0) & 0xFFFFFF, 0x00FFFFu);
  device->SetRenderTarget(0, target);
  copy->Release();
  big->Release();
  level->Release();
}

TEST_F(RenderTest, PresentPutsTheDrawnBackBufferOnTheFrontBuffer) {
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  device->SetRenderTarget(0, back);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.f, 0);
  Quad(10, 10, 20, 20, 0xFFFF8000);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  // The next frame does not change what the screen shows until it is presented.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  IDirect3DSurface9* front = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(1920, 1080, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), S_OK);
  ASSERT_EQ(device->GetFrontBufferData(0, front), S_OK);
  EXPECT_EQ(Pixel32(front, 15, 15), 0xFFFF8000u);
  EXPECT_EQ(Pixel32(front, 5, 5), 0xFF102030u);
  EXPECT_EQ(platform_testing::SurfacePixel(back, 15, 15), 0xFF000000u);
  // A draw after the present (which copies through the draw framebuffer) reaches the back buffer.
  Quad(30, 30, 40, 40, 0xFF00FF00);
  EXPECT_EQ(platform_testing::SurfacePixel(back, 35, 35), 0xFF00FF00u);
  ASSERT_EQ(device->GetFrontBufferData(0, front), S_OK);
  EXPECT_EQ(Pixel32(front, 35, 35), 0xFF102030u);
  front->Release();
  device->SetRenderTarget(0, target);
  back->Release();
}

// ---- swap chains ----

// Copies of what a swap chain's front buffer shows, through a system-memory surface of the
// screen's size.
std::vector<DWORD> FrontPixels(IDirect3DDevice9* device, IDirect3DSwapChain9* chain) {
  D3DDISPLAYMODE mode{};
  chain->GetDisplayMode(&mode);
  IDirect3DSurface9* front = nullptr;
  EXPECT_EQ(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front,
                                                nullptr),
            S_OK);
  std::vector<DWORD> pixels(static_cast<size_t>(mode.Width) * mode.Height);
  EXPECT_EQ(chain->GetFrontBufferData(front), S_OK);
  D3DLOCKED_RECT lr{};
  front->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  for (UINT y = 0; y < mode.Height; ++y)
    std::memcpy(&pixels[y * mode.Width], static_cast<BYTE*>(lr.pBits) + y * lr.Pitch, mode.Width * 4);
  front->UnlockRect();
  front->Release();
  return pixels;
}

TEST_F(RenderTest, AnAdditionalSwapChainIsDrawnAndPresentedOnItsOwn) {
  D3DPRESENT_PARAMETERS pp = Windowed(32, 16, false);
  pp.hDeviceWindow = reinterpret_cast<HWND>(0x5678);
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(device->CreateAdditionalSwapChain(&pp, &chain), S_OK);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back), S_OK);
  ASSERT_EQ(device->SetRenderTarget(0, back), S_OK);  // the viewport becomes the chain's 32x16
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFF00, 1.f, 0);
  Quad(4, 4, 12, 12, 0xFFFF00FF);
  ASSERT_EQ(chain->Present(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  // The next frame stays off the screen until the chain presents it.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  std::vector<DWORD> screen = FrontPixels(device, chain);
  const UINT width = 1920;
  EXPECT_EQ(screen[6 * width + 6], 0xFFFF00FFu);
  EXPECT_EQ(screen[4 * width + 12], 0xFFFFFF00u);  // right of the quad's last column
  EXPECT_EQ(screen[15 * width + 31], 0xFFFFFF00u);
  EXPECT_EQ(screen[16 * width + 10], 0xFF000000u);  // below the chain's back buffer
  // The device's own chain showed nothing of it, and presenting the device leaves the chain's screen.
  IDirect3DSwapChain9* own = nullptr;
  ASSERT_EQ(device->GetSwapChain(0, &own), S_OK);
  EXPECT_EQ(FrontPixels(device, own)[6 * width + 6], 0xFF000000u);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(FrontPixels(device, chain)[6 * width + 6], 0xFFFF00FFu);
  own->Release();
  device->SetRenderTarget(0, target);
  back->Release();
  EXPECT_EQ(chain->Release(), 0u);
}

TEST_F(D3D9Test, EachHeadOfAnAdapterGroupDrawsIntoItsOwnSwapChain) {
  platform_testing::DisplayConfiguration config = platform_testing::MultiHeadCard(2);
  for (size_t i = 0; i < 2; ++i) {
    config.adapters[0].monitors[i].current = {64, 32, 60, 32};
    config.adapters[0].monitors[i].left = static_cast<int32_t>(64 * i);
  }
  platform_testing::SetDisplayConfiguration(config);
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  D3DPRESENT_PARAMETERS pp[2] = {Windowed(64, 32, true), Windowed(64, 32, true)};
  for (auto& p : pp) p.Windowed = FALSE;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp[0].hDeviceWindow,
                              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_ADAPTERGROUP_DEVICE, pp, &device),
            S_OK);
  SKIP_UNLESS_DEVICE_DRAWS(device);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  IDirect3DSwapChain9* heads[2] = {};
  IDirect3DSurface9* backs[2] = {};
  for (UINT i = 0; i < 2; ++i) {
    ASSERT_EQ(device->GetSwapChain(i, &heads[i]), S_OK);
    ASSERT_EQ(device->GetBackBuffer(i, 0, D3DBACKBUFFER_TYPE_MONO, &backs[i]), S_OK);
  }
  // Head 0's back buffer is the first target; head 1's is drawn once it is set.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000, 1.f, 0);
  ScreenQuad(device, 0, 0, 8, 8, 0xFF00FF00);
  ASSERT_EQ(device->SetRenderTarget(0, backs[1]), S_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
  ScreenQuad(device, 8, 8, 16, 16, 0xFFFFFFFF);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);  // every head
  std::vector<DWORD> first = FrontPixels(device, heads[0]), second = FrontPixels(device, heads[1]);
  EXPECT_EQ(first[2 * 64 + 2], 0xFF00FF00u);
  EXPECT_EQ(first[10 * 64 + 10], 0xFFFF0000u);
  EXPECT_EQ(second[10 * 64 + 10], 0xFFFFFFFFu);
  EXPECT_EQ(second[2 * 64 + 2], 0xFF0000FFu);
  // Head 0's picture copied onto head 1 and presented there alone, as a mirrored monitor is fed.
  ASSERT_EQ(device->StretchRect(backs[0], nullptr, backs[1], nullptr, D3DTEXF_POINT), S_OK);
  device->SetRenderTarget(0, backs[0]);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  ASSERT_EQ(heads[1]->Present(nullptr, nullptr, nullptr, nullptr, 0), S_OK);
  first = FrontPixels(device, heads[0]);
  second = FrontPixels(device, heads[1]);
  EXPECT_EQ(second[2 * 64 + 2], 0xFF00FF00u);
  EXPECT_EQ(second[10 * 64 + 10], 0xFFFF0000u);
  EXPECT_EQ(first[10 * 64 + 10], 0xFFFF0000u);  // head 0 still shows its last present
  for (UINT i = 0; i < 2; ++i) {
    backs[i]->Release();
    heads[i]->Release();
  }
}

// ---- devices ----


TEST_F(D3D9Test, ALostDeviceDrawsAgainAfterReset) {
  ASSERT_EQ(Create(Windowed(64, 64, false)), S_OK);
  SKIP_UNLESS_DEVICE_DRAWS(device);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  const ScreenVertex v[3] = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0}, {64, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                             {0, 64, 0.5f, 1, 0xFFFF0000, 0, 0}};
  IDirect3DSurface9* back = nullptr;
  device->SetFVF(kScreenFvf);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex));
  platform_testing::LoseDevice(device);  // in the middle of the scene
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex));
  device->EndScene();
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  platform_testing::MakeDeviceRestorable(device);
  ASSERT_EQ(device->Reset(&params), S_OK);
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  EXPECT_EQ(platform_testing::SurfacePixel(back, 2, 2), 0xFF000000u);  // a fresh back buffer
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetFVF(kScreenFvf);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex));
  device->EndScene();
  EXPECT_EQ(platform_testing::SurfacePixel(back, 2, 2), 0xFFFF0000u);
  back->Release();
}

TEST_F(D3D9Test, TwoDevicesDrawOnTwoThreadsAtOnce) {
  d3d = Direct3DCreate9(D3D_SDK_VERSION);
  DWORD seen[2] = {};
  bool drawn[2] = {};
  auto run = [&](int i) {
    D3DPRESENT_PARAMETERS pp = Windowed(32, 32, false);
    IDirect3DDevice9* dev = nullptr;
    if (d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev) != S_OK)
      return;
    const D3DCOLOR colour = i ? 0xFF00FF00 : 0xFF0000FF;
    dev->SetRenderState(D3DRS_LIGHTING, FALSE);
    dev->SetFVF(kScreenFvf);
    IDirect3DSurface9* back = nullptr;
    dev->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    for (int frame = 0; frame < 20; ++frame) {
      const ScreenVertex v[3] = {{0, 0, 0.5f, 1, colour, 0, 0}, {64, 0, 0.5f, 1, colour, 0, 0},
                                 {0, 64, 0.5f, 1, colour, 0, 0}};
      dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
      dev->BeginScene();
      dev->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex));
      dev->EndScene();
      dev->Present(nullptr, nullptr, nullptr, nullptr);
    }
    drawn[i] = platform_testing::DeviceDraws(dev);
    seen[i] = drawn[i] ? platform_testing::SurfacePixel(back, 4, 4) : colour;
    back->Release();
    dev->Release();
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(seen[0], 0xFF0000FFu);
  EXPECT_EQ(seen[1], 0xFF00FF00u);
  SKIP_UNLESS_DRAWN(drawn[0] && drawn[1]);
}

// The renderer tells GL only what changed since the draw before; these draws in a row change one
// thing each and must show it.
TEST_F(RenderTest, WhatChangesBetweenTwoDrawsIsInForceAtTheSecond) {
  // A uniform of one program: the texture factor.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
  Quad(0, 0, 8, 8);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF00FF00);
  Quad(8, 0, 16, 8);
  EXPECT_EQ(At(4, 4), 0xFFFF0000u);
  EXPECT_EQ(At(12, 4), 0xFF00FF00u);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);

  // A transform: the same triangle moved by the world matrix (identity view, orthographic 64 x 64).
  D3DXMATRIX world, view, proj;
  D3DXMatrixIdentity(&view);
  D3DXMatrixOrthoOffCenterLH(&proj, 0.f, 64.f, 64.f, 0.f, 0.f, 1.f);  // y down like the target
  device->SetTransform(D3DTS_VIEW, &view);
  device->SetTransform(D3DTS_PROJECTION, &proj);
  struct V {
    float x, y, z;
    D3DCOLOR c;
  } tri[3] = {{0.f, 16.f, 0.5f, 0xFF0000FF}, {8.f, 16.f, 0.5f, 0xFF0000FF}, {0.f, 24.f, 0.5f, 0xFF0000FF}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  for (float x : {0.f, 16.f}) {
    D3DXMatrixTranslation(&world, x, 0.f, 0.f);
    device->SetTransform(D3DTS_WORLD, &world);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V));
    device->EndScene();
  }
  EXPECT_EQ(At(2, 18), 0xFF0000FFu);
  EXPECT_EQ(At(18, 18), 0xFF0000FFu);
  D3DXMatrixIdentity(&world);
  device->SetTransform(D3DTS_WORLD, &world);

  // A fixed-function draw without a diffuse colour (white); a vertex shader constant between two
  // draws of one shader; a shader reading a colour input the vertices lack: (0, 0, 0, 1), whatever
  // value the fixed-function draw left for that input.
  auto shader = [&](const char* text) {
    LPD3DXBUFFER code = nullptr;
    EXPECT_EQ(D3DXAssembleShader(text, static_cast<UINT>(std::strlen(text)), nullptr, nullptr, 0, &code, nullptr),
              S_OK);
    IDirect3DVertexShader9* vs = nullptr;
    if (code) {
      EXPECT_EQ(device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vs), S_OK);
      code->Release();
    }
    if (vs) resources.push_back(vs);
    return vs;
  };
  IDirect3DVertexShader9* vs = shader("vs_1_1\ndcl_position v0\nmov oPos, v0\nmov oD0, c0\n");
  IDirect3DVertexShader9* missingInput =
      shader("vs_1_1\ndcl_position v0\ndcl_color v2\nmov oPos, v0\nmov oD0, v2.wxxw\n");
  ASSERT_TRUE(vs && missingInput);
  const struct {
    float x, y, z, rhw;
  } plain[4] = {{40, 0, 0.5f, 1}, {48, 0, 0.5f, 1}, {40, 8, 0.5f, 1}, {48, 8, 0.5f, 1}};
  device->SetFVF(D3DFVF_XYZRHW);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, plain, sizeof(plain[0]));
  device->EndScene();
  EXPECT_EQ(At(44, 4), 0xFFFFFFFFu);
  // Clip-space quads: x, y in -1..1 with y up; the top row of the target is y = 1.
  const float clipQuad[2][4][3] = {{{-1.f, 0.5f, 0.5f}, {-0.75f, 0.5f, 0.5f}, {-1.f, 0.25f, 0.5f}, {-0.75f, 0.25f, 0.5f}},
                                   {{-0.5f, 0.5f, 0.5f}, {-0.25f, 0.5f, 0.5f}, {-0.5f, 0.25f, 0.5f}, {-0.25f, 0.25f, 0.5f}}};
  const float colours[2][4] = {{1.f, 1.f, 0.f, 1.f}, {0.f, 1.f, 1.f, 1.f}};
  device->SetVertexShader(vs);
  device->SetFVF(D3DFVF_XYZ);
  for (int i = 0; i < 2; ++i) {
    device->SetVertexShaderConstantF(0, colours[i], 1);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, clipQuad[i], sizeof(clipQuad[i][0]));
    device->EndScene();
  }
  device->SetVertexShader(nullptr);
  EXPECT_EQ(At(4, 20), 0xFFFFFF00u);
  EXPECT_EQ(At(20, 20), 0xFF00FFFFu);
  const float clipQuad3[4][3] = {{0.25f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0.25f, 0.25f, 0.5f}, {0.5f, 0.25f, 0.5f}};
  device->SetVertexShader(missingInput);
  device->SetFVF(D3DFVF_XYZ);
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, clipQuad3, sizeof(clipQuad3[0]));
  device->EndScene();
  device->SetVertexShader(nullptr);
  EXPECT_EQ(At(44, 20), 0xFFFF0000u);

  // Vertex buffers: another one bound, one rewritten, one released and made again (GL may give the
  // new one the old one's name).
  auto quadBuffer = [&](float x, D3DCOLOR colour) {
    IDirect3DVertexBuffer9* vb = nullptr;
    EXPECT_EQ(device->CreateVertexBuffer(4 * sizeof(ScreenVertex), 0, kScreenFvf, D3DPOOL_MANAGED, &vb, nullptr), S_OK);
    ScreenVertex* v = nullptr;
    vb->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
    v[0] = {x, 32, 0.5f, 1, colour, 0, 0};
    v[1] = {x + 8, 32, 0.5f, 1, colour, 0, 0};
    v[2] = {x, 40, 0.5f, 1, colour, 0, 0};
    v[3] = {x + 8, 40, 0.5f, 1, colour, 0, 0};
    vb->Unlock();
    return vb;
  };
  auto drawBuffer = [&](IDirect3DVertexBuffer9* vb) {
    device->SetFVF(kScreenFvf);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->BeginScene();
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->EndScene();
    device->SetStreamSource(0, nullptr, 0, 0);
  };
  IDirect3DVertexBuffer9* a = quadBuffer(0, 0xFFFF0000);
  IDirect3DVertexBuffer9* b = quadBuffer(16, 0xFF00FF00);
  drawBuffer(a);
  drawBuffer(b);
  ScreenVertex* v = nullptr;
  b->Lock(0, 0, reinterpret_cast<void**>(&v), 0);
  for (int i = 0; i < 4; ++i) v[i].x += 16, v[i].diffuse = 0xFF0000FF;
  b->Unlock();
  drawBuffer(b);
  a->Release();
  b->Release();
  IDirect3DVertexBuffer9* c = quadBuffer(48, 0xFFFFFFFF);
  drawBuffer(c);
  c->Release();
  EXPECT_EQ(At(4, 36), 0xFFFF0000u);
  EXPECT_EQ(At(20, 36), 0xFF00FF00u);
  EXPECT_EQ(At(36, 36), 0xFF0000FFu);
  EXPECT_EQ(At(52, 36), 0xFFFFFFFFu);

  // Targets: another target and back, a target texture released and made again.
  IDirect3DSurface9* other = LockableTarget(64, 64);
  resources.push_back(other);
  device->SetRenderTarget(0, other);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
  Quad(0, 48, 8, 56, 0xFFFF0000);
  device->SetRenderTarget(0, target);
  Quad(8, 48, 16, 56, 0xFF00FF00);
  EXPECT_EQ(Pixel32(other, 4, 52), 0xFFFF0000u);
  EXPECT_EQ(Pixel32(other, 12, 52), 0xFF000000u);
  EXPECT_EQ(At(12, 52), 0xFF00FF00u);
  EXPECT_EQ(At(4, 52), 0xFF000000u);
  for (D3DCOLOR colour : {0xFFFF0000u, 0xFF0000FFu}) {
    IDirect3DTexture9* rtt = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rtt, nullptr),
              S_OK);
    IDirect3DSurface9* level = nullptr;
    rtt->GetSurfaceLevel(0, &level);
    device->SetRenderTarget(0, level);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    Quad(0, 0, 4, 4, colour);
    device->SetRenderTarget(0, target);
    EXPECT_EQ(platform_testing::SurfacePixel(level, 2, 2), colour);
    level->Release();
    rtt->Release();
  }
}

// A buffer goes to GL in the bytes its locks since the last draw named, no more and no less. Bytes
// written behind a read-only lock are announced by no lock: they show where an upload is wider
// than it should be.
TEST_F(RenderTest, ABufferUploadsTheRangesItsLocksNamedSinceTheLastDraw) {
  constexpr UINT kQuads = 4, kQuadBytes = 6 * sizeof(ScreenVertex);
  constexpr D3DCOLOR kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;
  IDirect3DVertexBuffer9* vb = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(kQuads * kQuadBytes, 0, kScreenFvf, D3DPOOL_MANAGED, &vb,
                                       nullptr),
            S_OK);
  resources.push_back(vb);
  // Quad i covers x 16i..16i+16, y 0..16, as a triangle list.
  auto fill = [](ScreenVertex* v, UINT quad, D3DCOLOR colour) {
    const float x0 = 16.f * quad, x1 = x0 + 16.f;
    const float corners[6][2] = {{x0, 0}, {x1, 0}, {x0, 16}, {x0, 16}, {x1, 0}, {x1, 16}};
    for (int i = 0; i < 6; ++i) v[i] = {corners[i][0], corners[i][1], 0.5f, 1, colour, 0, 0};
  };
  // Locks [first, first + count) quads (count 0: to the end) and gives the first quad's vertices.
  auto lock = [&](UINT first, UINT count, DWORD flags = 0) {
    void* p = nullptr;
    EXPECT_EQ(vb->Lock(first * kQuadBytes, count * kQuadBytes, &p, flags), S_OK);
    return static_cast<ScreenVertex*>(p);
  };
  auto paint = [&](UINT first, UINT count, D3DCOLOR colour) {
    ScreenVertex* v = lock(first, count);
    for (UINT q = 0; q < (count ? count : kQuads - first); ++q) fill(v + 6 * q, first + q, colour);
    vb->Unlock();
  };
  auto draw = [&] {
    device->SetFVF(kScreenFvf);
    device->SetStreamSource(0, vb, 0, sizeof(ScreenVertex));
    device->BeginScene();
    device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2 * kQuads);
    device->EndScene();
    device->SetStreamSource(0, nullptr, 0, 0);
  };
  // Every CPU byte set behind the locks' backs.
  auto paintUnannounced = [&](D3DCOLOR colour) {
    ScreenVertex* v = lock(0, 0, D3DLOCK_READONLY);
    for (UINT q = 0; q < kQuads; ++q) fill(v + 6 * q, q, colour);
    vb->Unlock();
  };
  auto colours = [&] {
    std::vector<DWORD> seen;
    for (UINT q = 0; q < kQuads; ++q) seen.push_back(At(16 * q + 8, 8));
    return seen;
  };

  // The first upload takes the whole buffer, though the last lock before it named one quad.
  paint(0, kQuads, kRed);
  paint(1, 1, kGreen);
  draw();
  EXPECT_EQ(colours(), (std::vector<DWORD>{kRed, kGreen, kRed, kRed}));

  // From all red in GL, the CPU's bytes all blue behind the locks' backs, then the step's locks.
  struct Step {
    const char* what;
    std::vector<std::pair<UINT, UINT>> locks;  // first quad, count (0: to the end)
    std::vector<DWORD> expected;
  };
  const DWORD kEither = 0;  // between two locks apart: GL may take the gap as well
  const Step steps[] = {
      {"one quad in the middle", {{2, 1}}, {kRed, kRed, kGreen, kRed}},
      {"a lock to the end", {{2, 0}}, {kRed, kRed, kGreen, kGreen}},
      {"two locks apart before one draw", {{0, 1}, {3, 1}}, {kGreen, kEither, kEither, kGreen}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    paint(0, 0, kRed);
    draw();
    paintUnannounced(kBlue);
    for (const auto& [first, count] : step.locks) paint(first, count, kGreen);
    draw();
    const std::vector<DWORD> seen = colours();
    for (UINT q = 0; q < kQuads; ++q) {
      if (step.expected[q] == kEither)
        EXPECT_TRUE(seen[q] == kRed || seen[q] == kBlue) << "quad " << q << std::hex << ": 0x" << seen[q];
      else
        EXPECT_EQ(seen[q], step.expected[q]) << "quad " << q;
    }
  }
}

// Float targets keep what was drawn at their own precision, and sampled, the channels a format
// lacks read as one (alpha too).
TEST_F(RenderTest, FloatTargetsHoldTheirChannelsAndSampleTheMissingOnesAsOne) {
  const struct {
    D3DFORMAT format;
    DWORD sampled;  // what the A8R8G8B8 target shows of a quad drawn in 0xFF804000 and sampled
  } rows[] = {
      {D3DFMT_R16F, 0xFF80FFFF},
      {D3DFMT_G16R16F, 0xFF8040FF},
      {D3DFMT_A16B16G16R16F, 0xFF804000},
      {D3DFMT_R32F, 0xFF80FFFF},
  };
  for (const auto& r : rows) {
    IDirect3DTexture9* rtt = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, r.format, D3DPOOL_DEFAULT, &rtt, nullptr), S_OK);
    IDirect3DSurface9* level = nullptr;
    rtt->GetSurfaceLevel(0, &level);
    device->SetRenderTarget(0, level);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    device->SetTexture(0, nullptr);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    Quad(0, 0, 4, 4, 0xFF804000);
    // What the target holds, through the device's copy to system memory.
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device->CreateOffscreenPlainSurface(4, 4, r.format, D3DPOOL_SYSTEMMEM, &copy, nullptr), S_OK);
    ASSERT_EQ(device->GetRenderTargetData(level, copy), S_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), S_OK);
    float held[4];
    ASSERT_TRUE(layer::d3d::UnpackPixel(r.format, lr.pBits, held));
    copy->UnlockRect();
    EXPECT_NEAR(held[0], 128.f / 255.f, 1e-3f) << r.format;
    copy->Release();
    // Sampled into the colour target.
    device->SetRenderTarget(0, target);
    device->SetTexture(0, rtt);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    Quad(0, 0, 4, 4);
    EXPECT_TRUE(Near(At(2, 2), r.sampled)) << r.format;
    device->SetTexture(0, nullptr);
    level->Release();
    rtt->Release();
  }
}

// A texture nothing wrote into holds zero bytes, read as each format reads them (L8's alpha is
// one, the float formats' missing channels too), whether or not its memory was ever made.
TEST_F(RenderTest, ATextureNeverWrittenSamplesAsZeroBytesOfItsFormat) {
  const struct {
    D3DFORMAT format;
    DWORD sampled;
  } rows[] = {{D3DFMT_A8R8G8B8, 0x00000000}, {D3DFMT_L8, 0xFF000000}, {D3DFMT_R16F, 0xFF00FFFF}};
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  for (const auto& r : rows) {
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, r.format, D3DPOOL_DEFAULT, &t, nullptr), S_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.f, 0);
    device->SetTexture(0, t);
    Quad(0, 0, 4, 4);
    EXPECT_EQ(At(2, 2), r.sampled) << r.format;
    device->SetTexture(0, nullptr);
    t->Release();
  }
}

// The renderer sends GL only the states that differ from those in force; whatever a clear, a fill,
// a released texture or a change of sampler states left in GL, the next draw has its own states.
TEST_F(RenderTest, StatesLeftInGlByOtherWorkNeverReachTheNextDraw) {
  // A scissored draw, a fill of another rectangle (GL scissors fills too), the same scissored draw.
  const RECT scissor = {0, 0, 32, 8};
  device->SetScissorRect(&scissor);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  Quad(0, 0, 64, 8, 0xFFFF0000);
  const RECT fill = {40, 16, 48, 24};
  ASSERT_EQ(device->ColorFill(target, &fill, 0xFF00FF00), S_OK);
  Quad(0, 0, 64, 8, 0xFF0000FF);
  EXPECT_EQ(At(4, 4), 0xFF0000FFu);   // inside the scissor rectangle, outside the fill's
  EXPECT_EQ(At(36, 4), 0xFF000000u);  // outside the scissor rectangle
  EXPECT_EQ(At(44, 20), 0xFF00FF00u);
  // A partial clear with the scissor off, then a draw without it: the whole quad.
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
  D3DRECT area = {0, 56, 8, 64};
  device->Clear(1, &area, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.f, 0);
  Quad(16, 56, 64, 64, 0xFFFF00FF);
  EXPECT_EQ(At(4, 60), 0xFFFFFFFFu);
  EXPECT_EQ(At(60, 60), 0xFFFF00FFu);

  // No colour written, a clear (which writes every channel), no colour written again.
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  Quad(0, 16, 8, 24, 0xFFFF0000);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.f, 0);
  Quad(0, 16, 8, 24, 0xFFFF0000);
  EXPECT_EQ(At(4, 20), 0xFF202020u);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);

  // The same for depth: no depth written, a depth clear (which writes depth), no depth written
  // again. The clear's depth stays, so a draw between it and the second draw's depth still passes.
  IDirect3DSurface9* depth = UseDepth();
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
  Quad(16, 16, 24, 24, 0xFFFF0000, 0.25f);
  device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0);
  Quad(16, 16, 24, 24, 0xFFFF0000, 0.25f);
  EXPECT_NEAR(Channel(platform_testing::SurfacePixel(depth, 20, 20), 16), 0.5 * 255, 1);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  Quad(16, 16, 24, 24, 0xFF00FF00, 0.375f);
  EXPECT_EQ(At(20, 20), 0xFF00FF00u);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetDepthStencilSurface(nullptr);

  // One texture drawn with point then linear filtering then point again: a 2 x 1 texture across 16
  // pixels, read at a pixel between the two texel centres.
  device->SetTexture(0, Texture(2, 1, {0xFF000000, 0xFFFFFFFF}));
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  const D3DTEXTUREFILTERTYPE filters[] = {D3DTEXF_POINT, D3DTEXF_LINEAR, D3DTEXF_POINT};
  for (int i = 0; i < 3; ++i) {
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, filters[i]);
    Quad(-0.5f, 32.f + 8 * i, 15.5f, 40.f + 8 * i);
  }
  EXPECT_EQ(At(7, 36) & 0xFF, 0u);
  EXPECT_TRUE(Near(At(7, 44) & 0xFF, 0x70, 0x10)) << std::hex << At(7, 44);
  EXPECT_EQ(At(7, 52) & 0xFF, 0u);
  EXPECT_EQ(At(8, 52) & 0xFF, 0xFFu);

  // A texture released while bound and another made in its place (GL may give it the old name):
  // the draw samples the new one.
  for (DWORD texel : {0xFFFF0000u, 0xFF00FF00u}) {
    IDirect3DTexture9* t = FilledTexture(1, 1, {texel});
    device->SetTexture(0, t);
    Quad(32, 32, 40, 40);
    EXPECT_EQ(At(36, 36), texel);
    device->SetTexture(0, nullptr);
    t->Release();
  }
}

// A device reset puts the platform's default states back: a draw after it blends, scissors and
// masks nothing, whatever the draws before it left in GL.
TEST_F(D3D9Test, TheDefaultStatesAfterAResetAreInForceAtTheNextDraw) {
  ASSERT_EQ(Create(Windowed(64, 64, false)), S_OK);
  SKIP_UNLESS_DEVICE_DRAWS(device);
  IDirect3DSurface9* back = nullptr;
  auto draw = [&] {
    device->SetRenderState(D3DRS_LIGHTING, FALSE);
    ScreenQuad(device, 0, 0, 64, 64, 0x80FF0000);
  };
  const RECT scissor = {0, 0, 4, 4};
  device->SetScissorRect(&scissor);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_RED);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  draw();
  ASSERT_EQ(device->Reset(&params), S_OK);
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  draw();
  EXPECT_EQ(platform_testing::SurfacePixel(back, 32, 32), 0xFFFF0000u);  // not blended with the black
  back->Release();
}

// A thread lets the context go after its scene without finishing the draws; another thread that
// takes the device next still reads them, and its own draws reach the first thread.
TEST_F(RenderTest, DrawsOfOneThreadAreReadOnAnother) {
  Quad(0, 0, 32, 32, 0xFFFF0000);
  DWORD seen = 0;
  std::thread other([&] {
    seen = platform_testing::SurfacePixel(target, 4, 4);
    Quad(32, 32, 64, 64, 0xFF00FF00);
  });
  other.join();
  EXPECT_EQ(seen, 0xFFFF0000u);
  EXPECT_EQ(platform_testing::SurfacePixel(target, 40, 40), 0xFF00FF00u);
  EXPECT_EQ(platform_testing::SurfacePixel(target, 40, 4), 0xFF000000u);
}

TEST_F(D3D9Test, WithTheRendererOffDrawsAreRecordedButNothingIsDrawn) {
  {
    const ScopedEnvironmentVariable off("VELLIN_RENDERER", "none");
    ASSERT_EQ(Create(Windowed(16, 16, false)), S_OK);
  }
  EXPECT_FALSE(platform_testing::DeviceDraws(device));
  platform_testing::Journal journal(device);
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204060, 1.f, 0);
  const ScreenVertex v[3] = {{0, 0, 0.5f, 1, 0xFFFF0000, 0, 0}, {16, 0, 0.5f, 1, 0xFFFF0000, 0, 0},
                             {0, 16, 0.5f, 1, 0xFFFF0000, 0, 0}};
  device->SetFVF(kScreenFvf);
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(ScreenVertex)), S_OK);
  device->EndScene();
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  EXPECT_EQ(platform_testing::SurfacePixel(back, 2, 2), 0xFF204060u);  // cleared, not drawn
  EXPECT_EQ(journal.Draws().size(), 1u);
  back->Release();
}

TEST_F(D3D9Test, WithoutTheTestingSeamsOnlyAJournalMakesTheDeviceRecord) {
  ASSERT_EQ(Create(Windowed(16, 16, false)), S_OK);
  platform_testing::JournalEveryDevice(false);  // as in the program's run
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  {
    platform_testing::Journal journal(device);
    EXPECT_TRUE(journal.Calls().empty());
    device->SetRenderState(D3DRS_ZENABLE, TRUE);
    platform_testing::Journal copy = journal;
    ASSERT_EQ(copy.CallsNamed("SetRenderState").size(), 1u);
  }
  device->SetRenderState(D3DRS_ZENABLE, FALSE);
  platform_testing::Journal later(device);
  EXPECT_EQ(later.CallsNamed("SetRenderState").size(), 1u);  // nothing added while none existed
  platform_testing::JournalEveryDevice(true);
}

}  // namespace
