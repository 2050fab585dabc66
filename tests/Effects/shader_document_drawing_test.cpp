// Built-in documents with shaders draw the pixels their source computes, worked out by hand: in
// HLSL the water and waterfall depth passes, the bump-mapped highlight, the waterfall, its foam and
// the colour-mix documents with their shader-text library; in assembly the bump and environment-bump
// shaders the Lua libraries print, the specular-bump document's lit pass, the second foam and the
// refraction's bent view.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "effects_fixture.h"

namespace {

class ShaderDocumentDrawingTest : public DrawingEffectsFixture {
 protected:
  // The first technique of a depth document: identity transforms, the eye 2 units in front of the
  // quad (z = 0.5), no depth test and no culling.
  Technique DepthTechnique(const Effect& effect, float factor) {
    Technique depth = effect.GetTechnique(0);
    PrepareQuad(depth, {"ViewProjectionMatrix", "WorldMatrix"}, 0);
    depth.SetVector("EyePosition", D3DXVECTOR4(0, 0, -1.5f, 0));
    depth.SetVector("DepthFactor", D3DXVECTOR4(factor, 0, 0, 0));
    return depth;
  }

  // The quad over the target cleared to blue, drawn with the pass; pixel (8, 8) of it.
  DWORD Draw(Technique& depth) {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0);
    depth.ApplyPass(0);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, kCorners, sizeof(kCorners[0])), S_OK);
    device->EndScene();
    return Pixel32(target, 8, 8);
  }

  // Pixel (8, 8) is at (0, 0, 1/2): 2 from the eye.
  static float EyeDistance() { return 2; }

  // A built-in document by file name; a meta document compiled for the values.
  std::shared_ptr<Effect> Document(const char* file, const LuaVariableMap& values = {}) {
    std::shared_ptr<Effect> effect = effects->LoadEffectByName(file);
    if (effect && effect->IsMeta()) {
      EXPECT_EQ(effect->GetMetaText().Update(values), std::set<std::string>());
      effect->Compile();
    }
    return effect;
  }

  // Sets each named variable that a stage's sampler reads to wrap.
  static void Wrap(Technique& technique, const std::vector<std::string>& names) {
    for (const std::string& name : names) technique.SetDWORD(name, D3DTADDRESS_WRAP);
  }

  // A cube of 4 x 4 texels per face, so that filtering inside a face stays on it; face f has blue
  // 40 (f + 1) and nothing else.
  IDirect3DCubeTexture9* FaceCube() {
    IDirect3DCubeTexture9* cube = nullptr;
    EXPECT_EQ(device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    if (!cube) return nullptr;
    held.push_back(cube);
    for (int face = 0; face < 6; ++face) {
      D3DLOCKED_RECT locked;
      EXPECT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), S_OK);
      for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
          reinterpret_cast<DWORD*>(static_cast<BYTE*>(locked.pBits) + row * locked.Pitch)[column] =
              0xFF000000u | static_cast<DWORD>(40 * (face + 1));
      cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
    }
    return cube;
  }
  static int FaceBlue(D3DCUBEMAP_FACES face) { return 40 * (face + 1); }

  // 16 x 16 texels whose red is 256 u and green 256 v at the texel centres, blue full: a linear
  // lookup at (u, v) inside gives red 256 u and green 256 v.
  IDirect3DTexture9* Gradient() {
    std::vector<DWORD> texels;
    for (DWORD j = 0; j < 16; ++j)
      for (DWORD i = 0; i < 16; ++i) texels.push_back(0xFF0000FFu | (16 * i + 8) << 16 | (16 * j + 8) << 8);
    return HeldTexture(16, 16, texels);
  }

  // The quad over the target from one vertex buffer per stream, each holding the four corners'
  // floats, drawn with the declaration the pass set; the pixel (8, 8).
  DWORD DrawStreams(const std::vector<std::vector<float>>& streams) {
    std::vector<IDirect3DVertexBuffer9*> buffers;
    for (size_t s = 0; s < streams.size(); ++s) {
      const UINT bytes = static_cast<UINT>(streams[s].size() * sizeof(float));
      IDirect3DVertexBuffer9* buffer = nullptr;
      EXPECT_EQ(device->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr), S_OK);
      if (!buffer) return 0;
      void* data = nullptr;
      buffer->Lock(0, 0, &data, 0);
      std::memcpy(data, streams[s].data(), bytes);
      buffer->Unlock();
      device->SetStreamSource(static_cast<UINT>(s), buffer, 0, bytes / 4);
      buffers.push_back(buffer);
    }
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
    device->EndScene();
    for (size_t s = 0; s < buffers.size(); ++s) {
      device->SetStreamSource(static_cast<UINT>(s), nullptr, 0, 0);
      buffers[s]->Release();
    }
    return Pixel32(target, 8, 8);
  }

  // The corners' positions (z = 1/2) each followed by the same attributes.
  static std::vector<float> Corners(const std::vector<float>& attributes) {
    std::vector<float> stream;
    for (const float* corner : {kCorners[0], kCorners[1], kCorners[2], kCorners[3]}) {
      stream.insert(stream.end(), corner, corner + 3);
      stream.insert(stream.end(), attributes.begin(), attributes.end());
    }
    return stream;
  }
  // The same attributes for each corner, without positions.
  static std::vector<float> Repeated(const std::vector<float>& attributes) {
    std::vector<float> stream;
    for (int corner = 0; corner < 4; ++corner) stream.insert(stream.end(), attributes.begin(), attributes.end());
    return stream;
  }
  static constexpr float kCorners[4][3] = {{-1, 1, 0.5f}, {1, 1, 0.5f}, {-1, -1, 0.5f}, {1, -1, 0.5f}};

  // The quad's state around a document's pass: no depth test, no culling, identity matrices.
  void PrepareQuad(Technique& technique, const std::vector<std::string>& matrices, DWORD clear) {
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (const std::string& name : matrices) technique.SetMatrix(name, identity);
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, clear, 1.f, 0);
  }
};

constexpr float ShaderDocumentDrawingTest::kCorners[4][3];

// A colour of 0..1 channels as a pixel's rgb.
DWORD Colour(double r, double g, double b) {
  const auto level = [](double v) { return static_cast<DWORD>(std::lround(std::min(std::max(v, 0.0), 1.0) * 255)); };
  return level(r) << 16 | level(g) << 8 | level(b);
}

TEST_F(ShaderDocumentDrawingTest, TheWaterDepthPassDrawsTheDepthBelowTheWater) {
  Effect* found = effects->FindWaterDepthEffect();
  ASSERT_NE(found, nullptr);
  Technique depth = DepthTechnique(*found, 0.25f);
  // The water level half-way between the eye and the quad: the depth is 0.5 x 0.25 x the distance.
  depth.SetVector("WaterPosition", D3DXVECTOR4(0, 0, -0.5f, 0));
  depth.SetVector("ClipPlane", D3DXVECTOR4(0, 0, 1, 0));
  const DWORD kept = Draw(depth);
  EXPECT_NEAR(static_cast<int>((kept >> 16) & 0xFF), static_cast<int>(std::lround(0.5f * 0.25f * EyeDistance() * 255)), 1);
  EXPECT_EQ(kept & 0xFF00FFFF, 0xFF000000u);
  // A plane the quad is behind clips every pixel: the clear colour stays.
  depth.SetVector("ClipPlane", D3DXVECTOR4(0, 0, -1, 0));
  EXPECT_EQ(Draw(depth), 0xFF0000FFu);
}

TEST_F(ShaderDocumentDrawingTest, TheWaterfallDepthPassMapsTheViewDepthOverTheDistanceRange) {
  Effect* found = effects->FindMetaEffect({}, "Water.*");
  ASSERT_NE(found, nullptr);
  ASSERT_EQ(found->GetName(), "WaterfallDepth");
  Technique depth = found->GetTechnique(0);
  PrepareQuad(depth, {"WorldViewProjectionMatrix", "WorldViewMatrix"}, 0);
  // The quad lies at depth 1/2: (1/2 - 0.1) x 0.5.
  depth.SetVector("DistanceParams", D3DXVECTOR4(0.1f, 0.5f, 250, 0));
  const DWORD pixel = Draw(depth);
  EXPECT_NEAR(static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>(std::lround(0.2 * 255)), 1);
  EXPECT_EQ(pixel & 0xFF00FFFF, 0xFF000000u);
}

}  // namespace

namespace {

TEST_F(ShaderDocumentDrawingTest, TheBumpedHighlightLightsTheDiffuseMapInTangentSpace) {
  std::shared_ptr<Effect> found = Document("DIFFUSEBUMPSPECULAR.XML");
  ASSERT_TRUE(found && found->GetTechniqueCount() > 0);
  Technique lit = found->GetTechnique(0);
  ASSERT_EQ(lit.GetName(), "OmniPass");
  PrepareQuad(lit, {"WorldViewProjectionMatrix", "WorldMatrix"}, 0x00000000);
  // The surface faces the eye (normal -z), tangent +x, binormal +y: a world vector (x, y, z) is
  // (x, y, -z) in tangent space. Seen from pixel (8, 8) at (0, 0, 1/2), the light is 2 away at
  // (0, 0.6, 0.8) in tangent space and the eye straight out of the surface.
  lit.SetVector("LightPosition", D3DXVECTOR4(0, 1.2f, 0.5f - 1.6f, 1));
  lit.SetVector("EyePosition", D3DXVECTOR4(0, 0, 0.5f - 4, 1));
  lit.SetVector("LightMaterialDiffuse", D3DXVECTOR4(1, 0.25f, 0.5f, 1));
  lit.SetVector("LightMaterialSpecular", D3DXVECTOR4(0.5f, 0.5f, 0.5f, 1));
  // Fade 1 - distance / 4: a half at distance 2.
  lit.SetVector("ShaderLightParameters", D3DXVECTOR4(0, -0.25f, 1, 1));
  lit.SetTexture("Diffuse", HeldTexture(1, 1, {0xC04080C0}));
  lit.SetTexture("Bump", HeldTexture(1, 1, {0xFF8080FF}));
  lit.SetTexture("EnvironmentAlpha", HeldTexture(1, 1, {0x80FFFFFF}));
  Wrap(lit, {"DiffuseAddressU", "DiffuseAddressV", "BumpAddressU", "BumpAddressV", "EnvironmentAlphaAddressU",
             "EnvironmentAlphaAddressV"});
  lit.ApplyPass(0);
  const DWORD pixel = DrawStreams({Corners({0, 0, -1, 0.5f, 0.5f}), Repeated({1, 0, 0, 0, 0, 1, 0, 0})});

  // The map's normal (128, 128, 255) is (1/255, 1/255, 1) before normalising.
  const double n[3] = {1 / 255.0, 1 / 255.0, 1}, nLength = std::sqrt(n[0] * n[0] + n[1] * n[1] + 1);
  const double nDotL = (0.6 * n[1] + 0.8 * n[2]) / nLength;
  const double halfway[3] = {0, 0.6 / std::sqrt(0.36 + 3.24), 1.8 / std::sqrt(0.36 + 3.24)};
  const double nDotH = (halfway[1] * n[1] + halfway[2] * n[2]) / nLength;
  const double highlight = std::pow(nDotH, 16) * 128 / 255;
  const double fade = 0.5;
  EXPECT_TRUE(NearRgb(pixel,
                      Colour((64 / 255.0 * 1.0 * nDotL + 0.5 * highlight) * fade,
                             (128 / 255.0 * 0.25 * nDotL + 0.5 * highlight) * fade,
                             (192 / 255.0 * 0.5 * nDotL + 0.5 * highlight) * fade),
                      2));
  EXPECT_EQ(pixel >> 24, 0xC0u);  // the diffuse map's alpha, added to the cleared 0
}

TEST_F(ShaderDocumentDrawingTest, TheWaterfallBendsTintsAndWhitensTheViewBehindByItsDepthAndReflects) {
  std::shared_ptr<Effect> found = Document("WATERFALL.XML");
  ASSERT_TRUE(found && found->GetTechniqueCount() > 0);
  Technique water = found->GetTechnique(0);
  PrepareQuad(water, {"WorldViewProjectionMatrix", "WorldMatrix", "WorldViewMatrix"}, 0x00000000);
  // The eye half a unit in front of the pixel: the reflection there is (0, 0, -0.5). Each corner
  // faces the eye at a cosine of 1/3 (0.5 / 1.5), so the Fresnel term is 1/4 + 1/2 (2/3)^2.
  water.SetVector("EyePosition", D3DXVECTOR4(0, 0, 0, 1));
  water.SetTexture("Projection", Gradient());
  water.SetTexture("Environment", FaceCube());
  // Two rows of normals: flat on top, bent to +x below. The bump coordinates start on the lower
  // row and run up by 0.35 a second.
  water.SetTexture("Bump", HeldTexture(1, 2, {0xFF8080FF, 0xFFFF8080}));
  water.SetVector("BumpSpeed", D3DXVECTOR4(0, -0.35f, 0, 0));
  Wrap(water, {"EnvironmentAlphaAddressU", "EnvironmentAlphaAddressV"});
  // The water at depth 1/2 maps to (1/2 - 1/4) / 2 = 1/8 of the range.
  water.SetVector("DistanceParams", D3DXVECTOR4(0.25f, 0.5f, 250, 0));
  water.SetVector("ProjectionScale", D3DXVECTOR4(1, 1, 0, 0));
  water.SetVector("RefractDepthColor", D3DXVECTOR4(0.2f, 0.4f, 0.6f, 0));
  // Fresnel power 2, least reflection 1/4, factor 1/2, refraction intensity 0.2.
  water.SetVector("ReflectParams", D3DXVECTOR4(2, 0.25f, 0.5f, 0.2f));
  water.SetVector("DepthAttenuation", D3DXVECTOR4(2, 0, 0, 0));

  // Pixel (8, 8) sees the middle of the view, (1/2, 1/2).
  const double small = 1 / 255.0, u = 0.5, v = 0.5;
  const struct {
    float time;
    DWORD wall;              // the depth behind, in red
    double nx, ny;           // the normal the pixel reads
    D3DCUBEMAP_FACES face;   // where the reflection bent by it points
  } cases[] = {{0, 96, 1, small, D3DCUBEMAP_FACE_POSITIVE_X},
               {1 / 0.7f, 96, small, small, D3DCUBEMAP_FACE_POSITIVE_Z},
               // Nothing behind the water: the plain view, no tint, no reflection, no white water.
               {0, 0, 1, small, D3DCUBEMAP_FACE_POSITIVE_X}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    SCOPED_TRACE(c.wall);
    water.SetTexture("EnvironmentAlpha", HeldTexture(1, 1, {0xFF000000u | c.wall << 16}));
    water.SetVector("Time", D3DXVECTOR4(c.time, 0, 0, 0));
    water.ApplyPass(0);
    const DWORD pixel = DrawStreams({Corners({0, 0, -1, 0.25f, 0.75f})});
    const double behind = std::max(0.0, c.wall / 255.0 - 0.125);
    const double fresnel = 0.25 + 0.5 * (2 / 3.0) * (2 / 3.0);
    const double present = std::min(1.0, behind * 250);
    const double tint = std::min(1.0, behind * 2), reflect = fresnel * present;
    // The view is looked up 0.2 x (4 behind, at most 1) of the normal away from the pixel; blue is
    // full there.
    const double bend = 0.2 * std::min(1.0, 4 * behind);
    const double view[3] = {u + bend * c.nx, v + bend * c.ny, 1};
    // The depth colour half white; white water by how far the normal leans across.
    const double depthColour[3] = {0.6, 0.7, 0.8}, reflected[3] = {0, 0, FaceBlue(c.face) / 255.0};
    const double whiteWater[3] = {0.9, 0.93, 0.95};
    const double white = std::min(1.0, 0.15 + 2 * std::fabs(c.nx)) * 0.75 * present;
    double rgb[3];
    for (int i = 0; i < 3; ++i)
      rgb[i] = ((view[i] * (1 - tint) + depthColour[i] * tint) * (1 - reflect) + reflected[i] * reflect) * (1 - white) +
               whiteWater[i] * white;
    EXPECT_TRUE(NearRgb(pixel, Colour(rgb[0], rgb[1], rgb[2]), 2));
    EXPECT_EQ(pixel >> 24, 0xFFu);
  }

  // Nothing behind: each pixel shows the view at its own place on the screen (pixel centres lie on
  // whole coordinates), the same whatever the w of the clip-space position (here 4).
  D3DXMATRIX clip;
  D3DXMatrixScaling(&clip, 4, 4, 4);
  clip._44 = 4;
  water.SetMatrix("WorldViewProjectionMatrix", clip);
  water.SetTexture("EnvironmentAlpha", HeldTexture(1, 1, {0xFF000000u}));
  water.ApplyPass(0);
  DrawStreams({Corners({0, 0, -1, 0.25f, 0.75f})});
  for (UINT y : {3u, 12u})
    for (UINT x : {3u, 12u}) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
      EXPECT_TRUE(NearRgb(Pixel32(target, x, y), Colour(x / 16.0, y / 16.0, 1), 3));
    }
}

// Both foam documents: colour and alpha run down the fall and fade toward the card's edges; the
// first also fades in front of what is close behind it, read at the pixel's place on the screen.
TEST_F(ShaderDocumentDrawingTest, TheFoamRunsDownTheFall) {
  const struct {
    const char* file;
    bool depth;  // the foam fades by the depth behind it
  } documents[] = {{"WATERFALLFOAM.XML", true}, {"WATERFALLFOAM2.XML", false}};
  for (const auto& d : documents) {
    SCOPED_TRACE(d.file);
    std::shared_ptr<Effect> found = Document(d.file);
    ASSERT_TRUE(found && found->GetTechniqueCount() > 0);
    Technique foam = found->GetTechnique(0);
    PrepareQuad(foam, {"WorldViewProjectionMatrix"}, 0);
    // Blended by its alpha, as the render queue's part draws an alpha-mapped material.
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    foam.SetVector("FoamSpeed", D3DXVECTOR4(0, -0.5f, 0, 0));
    if (d.depth) {
      D3DXMATRIX identity;
      foam.SetMatrix("WorldViewMatrix", *D3DXMatrixIdentity(&identity));
      // What is behind lies at 96 / 255 of the range, the foam at (1/2 - 1/4) / 2 = 1/8.
      foam.SetTexture("Projection", HeldTexture(1, 1, {0xFF600000}));
      foam.SetVector("ProjectionScale", D3DXVECTOR4(1, 1, 0, 0));
      foam.SetVector("DistanceParams", D3DXVECTOR4(0.25f, 0.5f, 2, 0));
    }
    // Two rows of foam colour and alpha, the lower row first under the coordinates; they run up
    // half a map a second.
    foam.SetTexture("Diffuse", HeldTexture(1, 2, {0xFF40C080, 0xFFC08040}));
    foam.SetTexture("Alpha", HeldTexture(1, 2, {0x80FFFFFF, 0x40FFFFFF}));
    foam.SetTexture("Light", HeldTexture(1, 1, {0xFF404040}));
    Wrap(foam, {"AlphaAddressU", "AlphaAddressV", "LightAddressU", "LightAddressV"});

    const double fade = d.depth ? (96 / 255.0 - 0.125) * 2 : 1;
    const double light = 2 * 64 / 255.0, behind = 32 / 255.0;
    const struct {
      float time;
      DWORD colour;
      int alpha;
    } cases[] = {{0, 0xC08040, 0x40}, {1, 0x40C080, 0x80}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.time);
      foam.SetVector("Time", D3DXVECTOR4(c.time, 0, 0, 0));
      device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.f, 0);
      foam.ApplyPass(0);
      // The card's coordinates (1/4, 3/4) lie inside its faded edges.
      const DWORD pixel = DrawStreams({Corners({0, 0, -1, 0.25f, 0.75f, 0.5f, 0.5f})});
      const double alpha = c.alpha / 255.0 * fade;
      double rgb[3];
      for (int i = 0; i < 3; ++i) {
        const double source = Channel(c.colour, 16 - 8 * i) / 255.0 * light;
        rgb[i] = source * alpha + behind * (1 - alpha);  // blended by the foam's alpha
      }
      EXPECT_TRUE(NearRgb(pixel, Colour(rgb[0], rgb[1], rgb[2]), 2));
    }

    // The card's coordinates across the quad (pixel centres on whole coordinates), plain white foam
    // over black with nothing drawn behind it (the depth picture's cleared 0), and a clip-space w of
    // 4: the alpha falls off over the outer quarter of each side.
    D3DXMATRIX clip;
    D3DXMatrixScaling(&clip, 4, 4, 4);
    clip._44 = 4;
    foam.SetMatrix("WorldViewProjectionMatrix", clip);
    foam.SetTexture("Diffuse", HeldTexture(1, 1, {0xFFFFFFFF}));
    foam.SetTexture("Alpha", HeldTexture(1, 1, {0xFFFFFFFF}));
    foam.SetTexture("Light", HeldTexture(1, 1, {0xFF808080}));
    if (d.depth) foam.SetTexture("Projection", HeldTexture(1, 1, {0xFF000000}));
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.f, 0);
    foam.ApplyPass(0);
    std::vector<float> stream;
    for (const float* corner : {kCorners[0], kCorners[1], kCorners[2], kCorners[3]}) {
      const float u = (corner[0] + 1) / 2, v = (1 - corner[1]) / 2;
      stream.insert(stream.end(), {corner[0], corner[1], corner[2], 0, 0, -1, u, v, 0.5f, 0.5f});
    }
    DrawStreams({stream});
    const auto edge = [](double t) { return std::min(1.0, std::min(t, 1 - t) * 4); };
    for (UINT x : {0u, 2u, 8u, 14u})
      for (UINT y : {1u, 8u}) {
        SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
        const double grey = 128 / 255.0 * 2 * edge(x / 16.0) * edge(y / 16.0);
        EXPECT_TRUE(NearRgb(Pixel32(target, x, y), Colour(grey, grey, grey), 3));
      }
  }
}

// The foam writes no depth, even where its object leaves depth writes on: a sun ray drawn after it
// and behind it still adds its light over the foam.
TEST_F(ShaderDocumentDrawingTest, ARayBehindTheFoamStillAddsItsLight) {
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
            S_OK);
  held.push_back(depth);
  ASSERT_EQ(device->SetDepthStencilSurface(depth), S_OK);
  // White light at half opacity.
  std::shared_ptr<Effect> shaft = Document("LIGHTSHAFT.XML");
  ASSERT_TRUE(shaft && shaft->GetTechniqueCount() > 0);
  Technique ray = shaft->GetTechnique(0);
  ray.SetTexture("Diffuse", HeldTexture(1, 1, {0xFFFFFFFF}));
  ray.SetTexture("Diffuse2", HeldTexture(1, 1, {0xFFFFFFFF}));
  ray.SetDWORD("TextureFactor", 0x80FFFFFF);
  Wrap(ray, {"DiffuseAddressU", "DiffuseAddressV", "Diffuse2AddressU", "Diffuse2AddressV"});

  const struct {
    const char* file;
    std::vector<std::string> matrices;
  } documents[] = {{"WATERFALLFOAM.XML", {"WorldViewProjectionMatrix", "WorldViewMatrix"}},
                   {"WATERFALLFOAM2.XML", {"WorldViewProjectionMatrix"}}};
  for (const auto& d : documents) {
    SCOPED_TRACE(d.file);
    std::shared_ptr<Effect> found = Document(d.file);
    ASSERT_TRUE(found && found->GetTechniqueCount() > 0);
    Technique foam = found->GetTechnique(0);
    PrepareQuad(foam, d.matrices, 0);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.f, 0);
    // The foam's object leaves depth tests and writes on, blends by alpha.
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    manager->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    manager->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    // Opaque dark foam, nothing drawn behind it (the depth picture's cleared 0).
    foam.SetTexture("Diffuse", HeldTexture(1, 1, {0xFFFFFFFF}));
    foam.SetTexture("Alpha", HeldTexture(1, 1, {0xFFFFFFFF}));
    foam.SetTexture("Light", HeldTexture(1, 1, {0xFF202020}));
    foam.SetTexture("Projection", HeldTexture(1, 1, {0xFF000000}));
    foam.SetVector("ProjectionScale", D3DXVECTOR4(1, 1, 0, 0));
    foam.SetVector("DistanceParams", D3DXVECTOR4(0.25f, 0.5f, 2, 0));
    Wrap(foam, {"AlphaAddressU", "AlphaAddressV", "LightAddressU", "LightAddressV"});
    foam.ApplyPass(0);
    const DWORD foamOnly = DrawStreams({Corners({0, 0, -1, 0.25f, 0.75f, 0.5f, 0.5f})});
    ASSERT_TRUE(NearRgb(foamOnly, 0x404040, 3));

    // The ray behind the foam (depth 3/4 against the foam's 1/2), by the fixed-function pipeline.
    device->SetVertexShader(nullptr);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) manager->SetTransform(t, &identity);
    manager->SetRenderState(D3DRS_LIGHTING, FALSE);
    ray.ApplyPass(0);
    struct {
      float x, y, z, u, v;
    } quad[4];
    for (int i = 0; i < 4; ++i) quad[i] = {kCorners[i][0], kCorners[i][1], 0.75f, 0.5f, 0.5f};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_TEX1);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), S_OK);
    device->EndScene();
    EXPECT_TRUE(NearRgb(Pixel32(target, 8, 8), 0x404040 + 0x808080, 3));
  }
}

TEST_F(ShaderDocumentDrawingTest, TheColourMixDocumentsBlendTheMapWithTheMaterialColour) {
  // The map (64, 160, 192) and the material colour (0.5, 0.25, 0.8), by mode; the library's
  // functions give these, worked out on paper.
  const struct {
    int32_t mode;
    DWORD expected;
  } cases[] = {
      {0, 0x40A0C0},  // no blend
      {1, 0x20289A},  // multiply
      {2, 0x4070E6},  // overlay: 2ab below a half, 1 - 2(1-a)(1-b) above
      {3, 0xC0E0FF},  // add, at most 1
      {4, 0x7936CA},  // the material's hue and saturation with the map's lightness
      {5, 0xA0B8F2},  // screen
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    const int32_t zero = 0;
    std::shared_ptr<Effect> found = Document(
        "MATDIFFMIX_DIFFUSE.XML", {{"MatDiffMixType", &c.mode}, {"DiffuseTexCoordIndex", &zero}, {"MatDiffMixIndex", &zero}});
    ASSERT_TRUE(found && found->GetTechniqueCount() > 0);
    Technique mix = found->GetTechnique(0);
    PrepareQuad(mix, {"DiffuseTransformMatrix"}, 0x00000000);
    for (D3DTRANSFORMSTATETYPE t : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION}) {
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      manager->SetTransform(t, &identity);
    }
    manager->SetRenderState(D3DRS_LIGHTING, FALSE);
    manager->SetRenderState(D3DRS_ALPHAREF, 0);
    mix.SetVector("MaterialDiffuse", D3DXVECTOR4(0.5f, 0.25f, 0.8f, 1));
    mix.SetTexture("Diffuse", HeldTexture(1, 1, {0xFF40A0C0}));
    mix.SetDWORD("DiffuseTransformFlags", D3DTTFF_DISABLE);
    Wrap(mix, {"DiffuseAddressU", "DiffuseAddressV"});
    mix.ApplyPass(0);
    // Lit white by the fixed-function vertex pipeline.
    struct {
      float x, y, z;
      DWORD colour;
      float u, v;
    } quad[4];
    for (int i = 0; i < 4; ++i) quad[i] = {kCorners[i][0], kCorners[i][1], kCorners[i][2], 0xFFFFFFFF, 0.5f, 0.5f};
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(quad[0])), S_OK);
    device->EndScene();
    EXPECT_TRUE(NearRgb(Pixel32(target, 8, 8), c.expected, 2));
  }
}

}  // namespace

namespace {

// The bump-mapped document prints its assembly shaders with the Lua libraries: tangent-space
// vectors packed into the vertex colours, N.L times the diffuse map plus N.H squared once for each
// step of SpecularPow above 4. The specular-bump document's first pass (pixel shader 1.4) lights the
// diffuse map the same way, without the highlight.
TEST_F(ShaderDocumentDrawingTest, TheBumpShadersLightTheDiffuseMapInTangentSpace) {
  const int32_t zero = 0, power = 8;
  const struct {
    const char* file;
    const char* technique;
    bool highlight;
  } documents[] = {{"DIFFUSEBUMP.XML", "OmniPass", true}, {"DIFFUSESPECBUMP.XML", "Bump14", false}};
  for (const auto& d : documents) {
    SCOPED_TRACE(d.file);
    std::shared_ptr<Effect> found =
        Document(d.file, {{"DiffuseTexCoordIndex", &zero}, {"BumpTexCoordIndex", &zero}, {"SpecularPow", &power}});
    ASSERT_TRUE(found && found->GetTechniqueCount() > 0);
    Technique lit = found->GetTechnique(0);
    ASSERT_EQ(lit.GetName(), d.technique);
    PrepareQuad(lit, {"WorldViewProjectionMatrix", "InverseWorldMatrix"}, 0);
    if (d.highlight) {
      D3DXMATRIX identity;
      D3DXMatrixIdentity(&identity);
      lit.SetMatrix("DiffuseTransformMatrix", identity);
      lit.SetVector("EyePosition", D3DXVECTOR4(0, 0, -100000, 1));
    }
    // Light and eye far away, so that every corner sees them alike: in tangent space the light
    // lies along (0, 0.6, 0.8) and the eye along the surface's normal.
    lit.SetVector("LightPosition", D3DXVECTOR4(0, 600, -800, 1));
    lit.SetTexture("Diffuse", HeldTexture(1, 1, {0xFF406020}));
    lit.SetTexture("Bump", HeldTexture(1, 1, {0xFF8080FF}));
    Wrap(lit, {"DiffuseAddressU", "DiffuseAddressV", "BumpAddressU", "BumpAddressV"});
    lit.ApplyPass(0);
    const DWORD pixel = DrawStreams({Corners({0, 0, -1, 0.5f, 0.5f}), Repeated({1, 0, 0, 0, 0, 1, 0, 0})});

    // The map's normal (128, 128, 255) unpacks to (1/255, 1/255, 1), used as it is.
    const double n[3] = {1 / 255.0, 1 / 255.0, 1};
    const double nDotL = 0.6 * n[1] + 0.8 * n[2];
    const double halfway = 1 / std::sqrt(0.36 + 3.24);  // (0, 0.6, 1.8) normalised
    // SpecularPow 8: four squarings.
    const double highlight = d.highlight ? std::pow(halfway * (0.6 * n[1] + 1.8 * n[2]), 16) : 0;
    EXPECT_TRUE(NearRgb(pixel,
                        Colour(nDotL * 0x40 / 255.0 + highlight, nDotL * 0x60 / 255.0 + highlight,
                               nDotL * 0x20 / 255.0 + highlight),
                        3));
  }
}

// The environment-bump libraries' shaders reflect the eye at the bumped normal into the cube map,
// added by the Fresnel strength (1 - N.E) squared that the vertex shader gives.
TEST_F(ShaderDocumentDrawingTest, TheEnvironmentBumpLibrariesReflectTheEyeAtTheBumpedNormal) {
  std::shared_ptr<Effect> found = Document("DIFFUSEENVIRONMENTBUMPFRENSEL.XML");
  ASSERT_TRUE(found && found->GetTechniqueCount() > 0);
  Technique reflect = found->GetTechnique(0);
  ASSERT_EQ(reflect.GetPassCount(), 2);
  PrepareQuad(reflect, {"WorldViewProjectionMatrix", "WorldMatrix"}, 0);
  // The eye far off along (0.96, 0, -0.28): it meets the surface's normal (0, 0, -1) at N.E = 0.28.
  reflect.SetVector("EyePosition", D3DXVECTOR4(96000, 0, -28000, 1));
  reflect.SetTexture("Environment", FaceCube());
  Wrap(reflect, {"BumpAddressU", "BumpAddressV"});
  const double fresnel = (1 - 0.28) * (1 - 0.28);
  const struct {
    DWORD normal;
    D3DCUBEMAP_FACES face;
  } cases[] = {
      {0xFF8080FF, D3DCUBEMAP_FACE_NEGATIVE_X},  // flat: the eye mirrored to (-0.96, 0, -0.28)
      {0xFFFF8080, D3DCUBEMAP_FACE_POSITIVE_X},  // bent to the tangent, +x: mirrored to about (0.96, 0, 0.27)
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.face);
    reflect.SetTexture("Bump", HeldTexture(1, 1, {c.normal}));
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.f, 0);
    reflect.ApplyPass(1);
    const DWORD pixel = DrawStreams({Corners({0, 0, -1, 0.5f, 0.5f}), Repeated({1, 0, 0, 0, 0, 1, 0, 0})});
    EXPECT_TRUE(NearRgb(pixel, Colour(0, 0, FaceBlue(c.face) / 255.0 * fresnel), 2));
  }
}

// The refraction document's first pass: the projected view behind the glass, bent by the normal map
// (pixel shader 1.4, two phases).
TEST_F(ShaderDocumentDrawingTest, TheRefractionPassBendsTheViewBehindTheGlass) {
  std::shared_ptr<Effect> found = Document("DIFFUSEREFRACTIONBUMP.XML");
  ASSERT_TRUE(found && found->GetTechniqueCount() > 0);
  Technique glass = found->GetTechnique(0);
  ASSERT_EQ(glass.GetName(), "Bump14");
  PrepareQuad(glass, {"WorldViewProjectionMatrix", "WorldViewMatrix"}, 0);
  D3DXMATRIX projection(0.5f, 0, 0, 0, 0, -0.5f, 0, 0, 0, 0, 1, 0, 0.5f, 0.5f, 0, 1);
  glass.SetMatrix("ProjectionTransformMatrix", projection);
  glass.SetTexture("Projection", Gradient());
  Wrap(glass, {"BumpAddressU", "BumpAddressV"});
  const double small = 1 / 255.0;
  const struct {
    DWORD normal;
    double nx, ny;
  } cases[] = {{0xFF8080FF, small, small}, {0xFFFF8080, 1, small}, {0xFF80FF80, small, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.normal);
    glass.SetTexture("Bump", HeldTexture(1, 1, {c.normal}));
    glass.ApplyPass(0);
    const DWORD pixel = DrawStreams({Corners({0, 0, -1, 0.5f, 0.5f})});
    // The middle of the view, moved 0.04 of the normal's x and y.
    EXPECT_TRUE(NearRgb(pixel, Colour(0.5 + 0.04 * c.nx, 0.5 + 0.04 * c.ny, 1), 2));
  }
}

}  // namespace
