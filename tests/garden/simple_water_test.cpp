// The simple water mode: the water's own diffuse texture mixed with itself into a render target of
// its size that the material shows, the tuning keys that steer the mix, a failing target, a device
// reset between frames, and a water without a texture.
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ManagedTexture.h"
#include "Scene/mesh_fixture.h"
#include "ShallowWater.h"
#include "Timer.h"
#include "TuningControl.h"
#include "support/renderer.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

class SimpleWaterTest : public MeshFixture {
 protected:
  void SetUp() override {
    MeshFixture::SetUp();
    ResetGlobalTimers();
    GetGlobalTimer()->SetFrameTime(0.f);
    diffuse = FilledTexture(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    material = NewMaterial("WaterSurface", {MapDiffuse});
    material->GetDiffuseMap().AddTexture(diffuse);
    object = new GeomObject("Water01");
    scene->AddObject(object);
    Mesh* mesh = new Mesh(Grid(1, 1), scene.get(), object, 0, false);
    object->AddMesh(mesh);
    mesh->SetMaterial(material);
    water.reset(new ShallowWater());
    water->m_nMode = ShallowWater::kModeSimple;
    water->m_pSimpleWaterObject = object;
  }
  void TearDown() override {
    water.reset();
    tuning.reset();
    diffuse->Release();
    ResetGlobalTimers();
    MeshFixture::TearDown();
  }

  void Init() { water->InitSimpleWater(tuning.get(), "Water"); }
  // The draws of one frame's mix, the frame lasting the given seconds.
  std::vector<DrawRecord> Mix(float seconds) {
    Journal journal(device);
    journal.Clear();
    GetGlobalTimer()->SetFrameTime(seconds);
    device->BeginScene();
    water->RenderTextureMixer();
    device->EndScene();
    return journal.Draws();
  }
  static std::vector<TextureMixer::TVertex> Vertices(const DrawRecord& draw) {
    std::vector<TextureMixer::TVertex> v(draw.vertexData.size() / sizeof(TextureMixer::TVertex));
    std::memcpy(v.data(), draw.vertexData.data(), v.size() * sizeof(TextureMixer::TVertex));
    return v;
  }
  // The first vertex's two coordinate sets after one frame of a second from the start: the speeds.
  static void ExpectSpeeds(const DrawRecord& draw, float u1, float v1, float u2, float v2) {
    const std::vector<TextureMixer::TVertex> v = Vertices(draw);
    ASSERT_EQ(v.size(), 4u);
    EXPECT_FLOAT_EQ(v[0].tu0, u1);
    EXPECT_FLOAT_EQ(v[0].tv0, v1);
    EXPECT_FLOAT_EQ(v[0].tu1, u2);
    EXPECT_FLOAT_EQ(v[0].tv1, v2);
  }
  IDirect3DSurface9* TargetSurface() {
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(water->m_pMixerTarget->GetTexture()->GetSurfaceLevel(0, &surface), S_OK);
    surface->Release();  // the texture keeps it alive
    return surface;
  }
  std::vector<IDirect3DTexture9*> MapTextures() { return material->GetDiffuseMap().GetTextures(); }
  float Value(const std::string& key) { return *tuning->GetValue(key); }
  // An edit as the tuning editor makes it.
  void Edit(const std::string& key, float value) {
    *tuning->GetValue(key) = value;
    tuning->CallChangeHandlers(key);
  }

  IDirect3DTexture9* diffuse = nullptr;
  Material* material = nullptr;
  GeomObject* object = nullptr;
  std::unique_ptr<TuningControl> tuning{new TuningControl()};
  std::unique_ptr<ShallowWater> water;
};

// With no keys: the defaults are created, the target has the texture's size, the map shows it and a
// frame mixes the water's texture into it.
TEST_F(SimpleWaterTest, MixesTheWatersTextureIntoATargetOfItsSize) {
  Init();
  ASSERT_NE(water->m_pTextureMixer, nullptr);
  ASSERT_NE(water->m_pMixerTarget, nullptr);
  EXPECT_EQ(water->m_pMixedMap, &material->GetDiffuseMap());
  IDirect3DTexture9* target = water->m_pMixerTarget->GetTexture();
  ASSERT_NE(target, nullptr);
  D3DSURFACE_DESC desc = {};
  ASSERT_EQ(target->GetLevelDesc(0, &desc), S_OK);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(desc.Height, 2u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(desc.Usage, DWORD(D3DUSAGE_RENDERTARGET));
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(target->GetLevelCount(), 1u);
  EXPECT_EQ(MapTextures(), std::vector<IDirect3DTexture9*>{target});
  EXPECT_EQ(material->GetDiffuseMap().GetOpacity(), 255);

  const struct {
    const char* key;
    float value;
  } defaults[] = {{"Water.TextureMixer.MixMode", 0.f},       {"Water.TextureMixer.MoveSpeed1.X", 0.003f},
                  {"Water.TextureMixer.MoveSpeed1.Y", -0.04f}, {"Water.TextureMixer.MoveSpeed2.X", -0.02f},
                  {"Water.TextureMixer.MoveSpeed2.Y", -0.03f}, {"Water.TextureMixer.Alpha", 1.f}};
  for (const auto& d : defaults) {
    EXPECT_TRUE(tuning->Exists(d.key)) << d.key;
    EXPECT_FLOAT_EQ(Value(d.key), d.value) << d.key;
  }

  const std::vector<DrawRecord> draws = Mix(1.f);
  ASSERT_FALSE(draws.empty());
  for (const DrawRecord& draw : draws) {
    EXPECT_EQ(draw.renderTargets[0], TargetSurface());
    EXPECT_EQ(draw.textures[0], diffuse);
  }
  ExpectSpeeds(draws.front(), 0.003f, -0.04f, -0.02f, -0.03f);
}

// The mixed pixels: the texture times itself, the second copy read through the scrolled coordinate
// set. The quad's corners lie on pixel corners, so each pixel samples where four texels meet; the
// texture is of 2 x 2 blocks and only the pixels inside a block (odd x and y) are looked at. A second
// of (0.25, 0.5) moves the second copy one block right and one down on this 8 x 4 texture.
TEST_F(SimpleWaterTest, TheTargetHoldsTheTextureTimesItsScrolledSelf) {
  SKIP_UNLESS_DEVICE_DRAWS(device);
  const DWORD blocks[2][4] = {{0xFF2040FF, 0xFFFF8010, 0xFF80FF40, 0xFF10C0A0},
                              {0xFFC0C0C0, 0xFF4010FF, 0xFFFF20FF, 0xFF604020}};
  std::vector<DWORD> texels;
  for (UINT y = 0; y < 4; ++y)
    for (UINT x = 0; x < 8; ++x) texels.push_back(blocks[y / 2][x / 2]);
  diffuse->Release();
  diffuse = FilledTexture(8, 4, texels);
  material->GetDiffuseMap().ClearTextures();
  material->GetDiffuseMap().AddTexture(diffuse);
  Init();
  ASSERT_NE(water->m_pTextureMixer, nullptr);
  for (const char* key : {"Water.TextureMixer.MoveSpeed1.X", "Water.TextureMixer.MoveSpeed1.Y",
                          "Water.TextureMixer.MoveSpeed2.X", "Water.TextureMixer.MoveSpeed2.Y"})
    Edit(key, 0);
  const struct {
    float seconds, u2, v2;
    int moved;  // blocks the second copy moved right and down
  } frames[] = {{0, 0, 0, 0}, {1, 0.25f, 0.5f, 1}};
  for (const auto& frame : frames) {
    SCOPED_TRACE(frame.moved);
    Edit("Water.TextureMixer.MoveSpeed2.X", frame.u2);
    Edit("Water.TextureMixer.MoveSpeed2.Y", frame.v2);
    ASSERT_FALSE(Mix(frame.seconds).empty());
    for (UINT y = 1; y < 4; y += 2)
      for (UINT x = 1; x < 8; x += 2) {
        const DWORD a = blocks[y / 2][x / 2], b = blocks[(y / 2 + frame.moved) % 2][(x / 2 + frame.moved) % 4];
        const DWORD pixel = platform_testing::SurfacePixel(TargetSurface(), x, y);
        for (int shift = 0; shift < 24; shift += 8) {
          const int expected = int(((a >> shift) & 0xFF) * ((b >> shift) & 0xFF) / 255.0 + 0.5);
          EXPECT_NEAR(int((pixel >> shift) & 0xFF), expected, 2) << x << ", " << y << " channel " << shift / 8;
        }
      }
  }
}

// The built-in file writes the keys disabled; their values hold all the same.
TEST_F(SimpleWaterTest, BuiltInTuningValuesApplyAlthoughDisabled) {
  ASSERT_TRUE(tuning->LoadFromFile(CONTROL_FILE, 2));
  Init();
  ASSERT_NE(water->m_pTextureMixer, nullptr);
  EXPECT_EQ(water->m_pTextureMixer->GetMode(), 0u);
  EXPECT_EQ(material->GetDiffuseMap().GetOpacity(), 242);  // 0.95
  const std::vector<DrawRecord> draws = Mix(1.f);
  ASSERT_FALSE(draws.empty());
  ExpectSpeeds(draws.front(), 0.012f, -0.17f, -0.07f, -0.3f);
}

// Edits reach the mixer and the map at once; the opacity is kept to 0..255.
TEST_F(SimpleWaterTest, EditsReachTheMixerAndTheMap) {
  Init();
  const struct {
    float alpha;
    int opacity;
  } alphas[] = {{0.95f, 242}, {1.f, 255}, {1.5f, 255}, {0.f, 0}, {-0.5f, 0}, {0.5f, 127}};
  for (const auto& a : alphas) {
    Edit("Water.TextureMixer.Alpha", a.alpha);
    EXPECT_EQ(material->GetDiffuseMap().GetOpacity(), a.opacity) << a.alpha;
  }
  Edit("Water.TextureMixer.MixMode", 2.7f);
  EXPECT_EQ(water->m_pTextureMixer->GetMode(), 2u);
  Edit("Water.TextureMixer.MoveSpeed1.X", 0.5f);
  Edit("Water.TextureMixer.MoveSpeed2.Y", 0.25f);
  const std::vector<DrawRecord> draws = Mix(1.f);
  ASSERT_FALSE(draws.empty());
  ExpectSpeeds(draws.front(), 0.5f, -0.04f, -0.02f, 0.25f);
}

// A target that cannot be made: no mixer, no key bound, the map keeps its texture, frames draw nothing.
TEST_F(SimpleWaterTest, FailingTargetMakesNoMixerAndBindsNothing) {
  platform_testing::FailNext("IDirect3DDevice9::CreateTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
  Init();
  EXPECT_EQ(water->m_pTextureMixer, nullptr);
  for (const char* key : {"Water.TextureMixer.MixMode", "Water.TextureMixer.MoveSpeed1.X",
                          "Water.TextureMixer.MoveSpeed2.Y", "Water.TextureMixer.Alpha"}) {
    EXPECT_FALSE(tuning->Exists(key)) << key;
    EXPECT_EQ(tuning->GetChangeHandlerCount(key), 0u) << key;
  }
  EXPECT_EQ(MapTextures(), std::vector<IDirect3DTexture9*>{diffuse});
  EXPECT_EQ(material->GetDiffuseMap().GetOpacity(), 255);
  EXPECT_TRUE(Mix(1.f).empty());
}

// After a reset the next frame hands the new texture to the mixer and the map before it mixes; no
// frame draws into the released one.
TEST_F(SimpleWaterTest, DeviceResetRetargetsMixerAndMapBeforeTheNextMix) {
  Init();
  ASSERT_FALSE(Mix(0.f).empty());
  ASSERT_TRUE(LoseAndReset());
  // The default-pool target went with the device's reset.
  for (const platform_testing::LiveResource& r : platform_testing::LiveResources(device))
    EXPECT_FALSE(r.kind == "Texture" && (r.usage & D3DUSAGE_RENDERTARGET)) << "target still alive";

  const std::vector<DrawRecord> draws = Mix(0.f);
  ASSERT_FALSE(draws.empty());
  IDirect3DTexture9* after = water->m_pMixerTarget->GetTexture();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(water->m_pTextureMixer->GetTarget(), after);
  EXPECT_EQ(MapTextures(), std::vector<IDirect3DTexture9*>{after});
  for (const DrawRecord& draw : draws) EXPECT_EQ(draw.renderTargets[0], TargetSurface());
}

// The mended fault: without a diffuse texture one line is logged and the water is left as it is.
TEST_F(SimpleWaterTest, WaterWithoutDiffuseTextureIsLeftAsItIs) {
  material->GetDiffuseMap().ClearTextures();
  Init();
  EXPECT_EQ(water->m_pTextureMixer, nullptr);
  EXPECT_EQ(water->m_pMixerTarget, nullptr);
  EXPECT_TRUE(MapTextures().empty());
  EXPECT_FALSE(tuning->Exists("Water.TextureMixer.Alpha"));
  EXPECT_EQ(CountLogged("Simple water: the water object \"Water01\" has no diffuse texture"), 1);
  EXPECT_TRUE(Mix(1.f).empty());

  // Without any object only the missing object is reported.
  ResetMainLog();
  water->m_pSimpleWaterObject = nullptr;
  Init();
  EXPECT_EQ(water->m_pTextureMixer, nullptr);
  EXPECT_EQ(LogMessages().size(), 1u);
  EXPECT_EQ(CountLogged("Failed to setup diffuse texture to water: Can't find water object!"), 1);
}

// A water that goes gives the material back its own texture and opacity and takes its handlers: later
// frames and edits reach nothing of it. Setting it up twice changes neither.
TEST_F(SimpleWaterTest, AGoneWaterLeavesTheMaterialAsItFoundIt) {
  material->GetDiffuseMap().SetOpacity(200);
  Init();
  Init();
  Edit("Water.TextureMixer.Alpha", 0.5f);
  ASSERT_FALSE(Mix(0.f).empty());
  water.reset();
  EXPECT_EQ(MapTextures(), std::vector<IDirect3DTexture9*>{diffuse});
  EXPECT_EQ(material->GetDiffuseMap().GetOpacity(), 200);
  const char* const keys[] = {"Water.TextureMixer.MixMode", "Water.TextureMixer.MoveSpeed1.X",
                              "Water.TextureMixer.MoveSpeed2.Y", "Water.TextureMixer.Alpha"};
  for (const char* key : keys) EXPECT_EQ(tuning->GetChangeHandlerCount(key), 0u) << key;
  tuning->CallAllChangeHandlers();
  for (const platform_testing::LiveResource& r : platform_testing::LiveResources(device))
    EXPECT_FALSE(r.kind == "Texture" && (r.usage & D3DUSAGE_RENDERTARGET)) << "target still alive";
}

}  // namespace
