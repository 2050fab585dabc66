/*
 * Runs the random blur, the brightness selector and the glow effect on a test device and checks
 * the draws they issue rather than the finished pixels. The shared fixture opens a scene, holds a
 * 32 x 16 source texture and a reference to the caller's render target, and the selector and glow
 * fixtures build on it. Most rendering tests construct the effect, start a Journal, call Render
 * and then read the recorded targets, textures, stage states and raw vertex floats. Many also
 * check that the caller's target is back afterwards, on failing paths too.
 */
#include "BlurRender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "caller_target.h"
#include "graphics_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

// One blur level with the pass count, sample count and radius it must produce.
struct LevelCase {
  int level;
  int passes, samples;
  float radius;
};

TEST(RandomBlurLevels, LevelsMapToPassesSamplesAndRadius) {
  // The level parameters belong to the class, not to one object, so values set by another test
  // would otherwise leak into the table below.
  CRandomBlur blur(nullptr, nullptr, 0, false);  // resets the level parameters
  // Levels of zero or less switch everything off. From level 5 on, passes and samples stay at 5
  // and 4 and only the radius grows, by 0.0001 a level: level 7 gives 0.000001 + 2 x 0.0001 =
  // 0.000201.
  const LevelCase cases[] = {
      {-3, 0, 0, 0.f},      {0, 0, 0, 0.f},        {1, 1, 0, 0.000001f}, {2, 2, 1, 0.000001f},
      {3, 3, 2, 0.000001f}, {4, 4, 3, 0.000001f},  {5, 5, 4, 0.000001f}, {6, 5, 4, 0.000101f},
      {7, 5, 4, 0.000201f}, {15, 5, 4, 0.001001f},
  };
  for (const LevelCase& c : cases) {
    SCOPED_TRACE(c.level);
    blur.SetBlurLevel(c.level);
    EXPECT_EQ(blur.GetPasses(), c.passes);
    EXPECT_EQ(blur.GetSamples(), c.samples);
    EXPECT_FLOAT_EQ(blur.GetRadius(), c.radius);
  }
  EXPECT_FALSE(blur.IsOk());  // no device, no source
  EXPECT_EQ(blur.Render(), nullptr);
}

// Keeps a scene open for the whole test body, so a test that resets or replaces the device has to
// end the scene and drop the back buffer first, then take both up again.
class RandomBlurRender : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    source = MakeSource(device, 32, 16);
    // GetRenderTarget adds a reference, which TearDown or UseCaps has to give back.
    ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), S_OK);
    device->BeginScene();
  }
  void TearDown() override {
    // Undoes SetUp in reverse: the scene ends and the fixture's references go before the base
    // class tears down the device.
    device->EndScene();
    backBuffer->Release();
    source->Release();
    GraphicsFixture::TearDown();
  }

  static IDirect3DTexture9* MakeSource(IDirect3DDevice9* d, UINT w, UINT h) {
    IDirect3DTexture9* t = nullptr;
    // An ASSERT macro cannot be used in a function that returns a value, so a failure is only
    // recorded here and the caller gets a null texture.
    EXPECT_EQ(d->CreateTexture(w, h, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    return t;
  }

  // A device with other caps in place of the fixture's.
  void UseCaps(platform_testing::CapsProfile profile, int textureUnits) {
    // Everything taken from the old device goes before it is recreated. Tests call this before
    // they build a blur, because a blur made earlier would still refer to the old device.
    device->EndScene();
    backBuffer->Release();
    source->Release();
    D3DCAPS9 caps = platform_testing::CapsForProfile(profile);
    // The unit count replaces the one from the profile, and it decides how many samples a single
    // quad can sum.
    caps.MaxSimultaneousTextures = textureUnits;
    platform_testing::SetDeviceCaps(caps);
    RecreateDevice();
    source = MakeSource(device, 32, 16);
    device->GetRenderTarget(0, &backBuffer);
    device->BeginScene();
  }

  // Draw records name render targets as surfaces while the effects hand out textures, so the two
  // are compared through mip level 0.
  static IDirect3DSurface9* Level0(IDirect3DTexture9* t) {
    IDirect3DSurface9* s = nullptr;
    t->GetSurfaceLevel(0, &s);
    s->Release();  // the texture keeps it alive; only its identity is compared
    return s;
  }

  // The expected coordinate offset of sample j of pass p.
  static D3DXVECTOR2 SampleOffset(int pass, int samples, int j, float radius, float w, float h) {
    // Pass p uses its own run of the offset table: pass 1 with 3 samples reads entries 3, 4 and 5.
    // Subtracting their mean makes the shifts of a pass cancel out, so the picture spreads without
    // drifting. The last term is half a texel, 0.5 / 32 = 0.015625 across for the 32 x 16 source.
    D3DXVECTOR2 mean(0.f, 0.f);
    for (int i = 0; i < samples; ++i) mean += CRandomBlur::GetOffset(pass * samples + i);
    mean /= static_cast<float>(samples);
    return (CRandomBlur::GetOffset(pass * samples + j) - mean) * radius + D3DXVECTOR2(0.5f / w, 0.5f / h);
  }

  // The index counts floats from the start of the vertex data, not bytes or vertices.
  static float Float(const DrawRecord& draw, size_t index) {
    float f;
    std::memcpy(&f, draw.vertexData.data() + index * 4, 4);
    return f;
  }

  // Needed after each kind of Render, since even a call that draws nothing or fails must leave the
  // caller's target bound.
  void ExpectCallerTargetBack() { ExpectCallerTargetRestored(device, backBuffer, 64); }

  // Owned by the fixture. It lives in the managed pool, so it survives a device reset.
  IDirect3DTexture9* source = nullptr;
  // A counted reference to the target that was bound before the effect ran. It has to be released
  // before a reset and fetched again afterwards.
  IDirect3DSurface9* backBuffer = nullptr;
};

// Level 1 means one pass with zero samples. With nothing to sum, Render hands back the source
// texture itself instead of one of its targets.
TEST_F(RandomBlurRender, LevelOneHasNoSamplesAndReturnsTheSource) {
  CRandomBlur blur(device, source, 0, 0, false);
  blur.SetBlurLevel(1);
  Journal journal(device);
  EXPECT_EQ(blur.Render(), source);
  EXPECT_TRUE(journal.Draws().empty());
  ExpectCallerTargetBack();
}

// Pass 0 reads the source and writes target 0, then the two targets swap roles: pass 1 reads 0 and
// writes 1, and so on until pass 4 writes target 0.
TEST_F(RandomBlurRender, LevelSevenSumsFourShiftedCopiesInEachOfFivePingPongPasses) {
  CRandomBlur blur(device, source, 0, 0, false);
  blur.SetBlurLevel(7);
  Journal journal(device);
  IDirect3DTexture9* result = blur.Render();
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result, blur.GetTarget(0));  // odd pass count ends in target 0
  ExpectCallerTargetBack();

  // Eight texture units: one quad per pass sums all four samples.
  ASSERT_EQ(journal.Draws().size(), 5u);
  // The quads are added onto what the target holds, so each pass has to start from a cleared
  // target or it would sum over old contents.
  EXPECT_EQ(journal.CallsNamed("Clear").size(), 5u);
  for (int pass = 0; pass < 5; ++pass) {
    SCOPED_TRACE(pass);
    const DrawRecord& draw = journal.Draws()[pass];
    EXPECT_EQ(draw.renderTargets[0], Level0(blur.GetTarget(pass % 2)));
    EXPECT_EQ(draw.depthStencil, nullptr);
    EXPECT_EQ(draw.viewport.Width, 32u);
    EXPECT_EQ(draw.viewport.Height, 16u);
    // Each later pass reads what the one before it wrote: pass 3 writes target 1 and reads target
    // (3 + 1) % 2 = 0.
    IDirect3DBaseTexture9* input = pass == 0 ? source : blur.GetTarget((pass + 1) % 2);
    for (int stage = 0; stage < 4; ++stage) {
      EXPECT_EQ(draw.textures[stage], input);
      EXPECT_EQ(draw.samplerStates[stage][D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_MIRROR));
      // Each stage reads its own coordinate set, which lets one quad carry four differently
      // shifted copies of the same texture.
      EXPECT_EQ(draw.stageStates[stage][D3DTSS_TEXCOORDINDEX], static_cast<DWORD>(stage));
      EXPECT_EQ(draw.stageStates[stage][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_TFACTOR));
    }
    EXPECT_EQ(draw.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
    // This operation yields the current colour plus the current alpha times the texture. Alpha
    // comes from the texture factor, so it carries the sample weight and each later stage adds one
    // more weighted copy.
    EXPECT_EQ(draw.stageStates[3][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATEALPHA_ADDCOLOR));
    EXPECT_EQ(draw.stageStates[3][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_CURRENT));
    EXPECT_EQ(draw.stageStates[3][D3DTSS_COLORARG2], static_cast<DWORD>(D3DTA_TEXTURE));
    // Disabling stage 4 ends the cascade after the four samples, whatever the caller had set
    // there.
    EXPECT_EQ(draw.stageStates[4][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
    EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
    EXPECT_EQ(draw.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(draw.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(draw.renderStates[D3DRS_ZENABLE], 0u);
    // 255 / 4 = 63.75 becomes 64, or 0x40. Alpha holds the same weight as the colour because the
    // later stages multiply by it.
    EXPECT_EQ(draw.renderStates[D3DRS_TEXTUREFACTOR], 0x40404040u);  // 1/4 x 255, rounded
    EXPECT_EQ(draw.fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX8));
    // The vertex keeps room for eight coordinate sets though only four are used here: 16 bytes of
    // position plus 8 x 8 bytes of coordinates.
    EXPECT_EQ(draw.upStride, 80u);

    // The offset table drives the coordinates: vertex 2 is the bottom-right corner.
    const size_t v2 = 2 * 20;
    EXPECT_EQ(Float(draw, v2 + 0), 32.f);
    EXPECT_EQ(Float(draw, v2 + 1), 16.f);
    for (int j = 0; j < 4; ++j) {
      const D3DXVECTOR2 offset = SampleOffset(pass, 4, j, 0.000201f, 32.f, 16.f);
      // Set j follows the four position floats and takes two floats, so sample 3 sits at floats 10
      // and 11 of the vertex. The unshifted coordinate in this corner is 1.
      EXPECT_FLOAT_EQ(Float(draw, v2 + 4 + 2 * j), 1.f + offset.x);
      EXPECT_FLOAT_EQ(Float(draw, v2 + 5 + 2 * j), 1.f + offset.y);
    }
  }
}

// With a single unit the sum is made by blending alone: 2 passes x 3 samples give 6 quads, and the
// even pass count ends in target 1.
TEST_F(RandomBlurRender, OneTextureUnitDrawsEachSampleAsItsOwnQuad) {
  UseCaps(platform_testing::CapsProfile::NoShaders, 1);
  CRandomBlur blur(device, source, 0, 0, false);
  blur.SetParameters(2, 3, 0.01f);
  Journal journal(device);
  ASSERT_EQ(blur.Render(), blur.GetTarget(1));
  ASSERT_EQ(journal.Draws().size(), 6u);
  for (const DrawRecord& draw : journal.Draws()) {
    EXPECT_EQ(draw.fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX1));
    // Only one coordinate set is present, so a vertex shrinks to 16 + 8 bytes.
    EXPECT_EQ(draw.upStride, 24u);
    EXPECT_EQ(draw.renderStates[D3DRS_TEXTUREFACTOR], 0xFF555555u);  // 1/3 x 255, rounded; alpha 255
    EXPECT_EQ(draw.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
    // No later stage needs the weight from alpha here, so alpha is taken from the texture and the
    // factor's alpha stays at 255.
    EXPECT_EQ(draw.stageStates[0][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_TEXTURE));
    EXPECT_EQ(draw.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
  }
  // Sample 2 of pass 1 at the top-left corner.
  const D3DXVECTOR2 offset = SampleOffset(1, 3, 2, 0.01f, 32.f, 16.f);
  // Draw 5 is 1 x 3 + 2. Vertex 0 has a base coordinate of 0, so floats 4 and 5 hold the bare
  // offset.
  EXPECT_FLOAT_EQ(Float(journal.Draws()[5], 4), offset.x);
  EXPECT_FLOAT_EQ(Float(journal.Draws()[5], 5), offset.y);
  ExpectCallerTargetBack();
}

// Five samples over two units split into 2 + 2 + 1, which gives three quads, the last with a
// single coordinate set.
TEST_F(RandomBlurRender, TwoUnitsGroupSamplesInPairsAndALoneSampleAlone) {
  UseCaps(platform_testing::CapsProfile::FixedFunctionTwoStages, 2);
  CRandomBlur blur(device, source, 0, 0, true);
  blur.SetWeightFactor(2.f);
  blur.SetParameters(1, 5, 0.01f);
  Journal journal(device);
  ASSERT_NE(blur.Render(), nullptr);
  ASSERT_EQ(journal.Draws().size(), 3u);
  EXPECT_EQ(journal.Draws()[0].fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX2));
  EXPECT_EQ(journal.Draws()[1].fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX2));
  EXPECT_EQ(journal.Draws()[2].fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX1));
  // Weight 1/5 times the factor 2.
  EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_TEXTUREFACTOR], 0x66666666u);
  // 2 / 5 x 255 = 102, or 0x66. The pairs need the weight in alpha too, while the lone quad keeps
  // alpha at 255.
  EXPECT_EQ(journal.Draws()[2].renderStates[D3DRS_TEXTUREFACTOR], 0xFF666666u);
}

// One sample has the weight 1 / 1, so the multiplication by the texture factor drops out and the
// stage just selects its first argument.
TEST_F(RandomBlurRender, AWeightOfOneSelectsTheTextureUnscaled) {
  UseCaps(platform_testing::CapsProfile::NoShaders, 1);
  CRandomBlur blur(device, source, 0, 0, false);
  blur.SetParameters(1, 1, 0.01f);
  Journal journal(device);
  ASSERT_NE(blur.Render(), nullptr);
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(journal.Draws()[0].stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_SELECTARG1));
}

TEST_F(RandomBlurRender, CachedResultStaysUntilLevelParametersOrSourceChange) {
  CRandomBlur blur(device, source, 0, 0, false);
  // With the cache on, Render returns the finished target without drawing until a setting really
  // changes.
  blur.SetCacheEnabled(true);
  blur.SetBlurLevel(6);
  Journal journal(device);
  IDirect3DTexture9* first = blur.Render();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, blur.GetTarget(0));
  const size_t draws = journal.Draws().size();

  // Level 6 already stands for 5 passes and 4 samples, so neither this call nor the next one
  // alters a value and the cached result must hold.
  blur.SetBlurLevel(6);
  blur.SetParameters(5, 4, blur.GetRadius());
  EXPECT_EQ(blur.Render(), first);
  EXPECT_EQ(journal.Draws().size(), draws);
  ExpectCallerTargetBack();

  // Setting a source drops the cached result even when it is the same texture as before.
  blur.SetSource(source);
  blur.Render();
  EXPECT_EQ(journal.Draws().size(), 2 * draws);
  blur.SetParameters(4, 4, blur.GetRadius());
  EXPECT_EQ(blur.Render(), blur.GetTarget(1));
  // Four passes draw four quads instead of five, so the total is 5 + 5 + 4 = 14, and the even
  // count moves the result to target 1.
  EXPECT_EQ(journal.Draws().size(), 3 * draws - 1);
  blur.SetBlurLevel(7);
  blur.Render();
  // Level 7 goes back to five passes: 14 + 5 = 19 draws.
  EXPECT_EQ(journal.Draws().size(), 4 * draws - 1);
}

TEST_F(RandomBlurRender, ANewBlurRefillsTheSharedOffsetsAndResetsTheLevelParameters) {
  CRandomBlur first(device, source, 0, 0, false);
  // A copy, not a reference, so that the refill by the second blur cannot change it.
  const D3DXVECTOR2 before = CRandomBlur::GetOffset(0);
  CRandomBlur::SetLevelParameters(10, 8, 0.5f, 2);
  first.SetBlurLevel(3);
  EXPECT_EQ(first.GetPasses(), 10);
  // Level 3 lies one past the last argument, 2, so the radius is the base 0.000001 plus one step
  // of 0.5, and the passes already stand at 10.
  EXPECT_FLOAT_EQ(first.GetRadius(), 0.500001f);

  CRandomBlur second(device, source, 8, 8, false);
  EXPECT_NE(CRandomBlur::GetOffset(0), before);
  // The second constructor has reset the class-wide parameters, and the older blur picks them up
  // when its level is set again.
  first.SetBlurLevel(3);
  EXPECT_EQ(first.GetPasses(), 3);
  EXPECT_EQ(first.GetSamples(), 2);

  // Standard normal numbers: mean near 0, variance near 1.
  double sum = 0, squares = 0;
  for (int i = 0; i < CRandomBlur::kOffsetCount; ++i) {
    const D3DXVECTOR2& o = CRandomBlur::GetOffset(i);
    sum += o.x + o.y;
    squares += o.x * o.x + o.y * o.y;
  }
  // Each offset holds two numbers, x and y. Since the mean is near 0, the average square below
  // stands in for the variance.
  const double n = 2.0 * CRandomBlur::kOffsetCount;
  EXPECT_NEAR(sum / n, 0.0, 0.05);
  EXPECT_NEAR(squares / n, 1.0, 0.1);
}

TEST_F(RandomBlurRender, GivenSizeMakesTargetsOfThatSize) {
  // The first size ends up as the height and the second as the width, and the minus sign is
  // dropped: -8 and 4 give a target 4 wide and 8 high. Zeros, as in the other tests, take the size
  // of the source.
  CRandomBlur blur(device, source, -8, 4, false);
  blur.SetParameters(1, 1, 0.01f);
  Journal journal(device);
  ASSERT_NE(blur.Render(), nullptr);
  D3DSURFACE_DESC desc;
  blur.GetTarget(0)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 4u);
  EXPECT_EQ(desc.Height, 8u);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(journal.Draws()[0].viewport.Width, 4u);
}

TEST_F(RandomBlurRender, TargetsThatCannotBeMadeStopTheBlurForGood) {
  CRandomBlur blur(device, source, 0, 0, false);
  blur.SetBlurLevel(6);
  // The failure is armed after construction and still hits, because the targets are not created
  // until Render needs them.
  platform_testing::FailNext("IDirect3DDevice9::CreateTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
  Journal journal(device);
  EXPECT_EQ(blur.Render(), nullptr);
  EXPECT_FALSE(blur.IsOk());
  ASSERT_FALSE(LogMessages().empty());
  // Checks that the message starts with this text. The line number itself is left out so that
  // edits to the blur's source do not break the test.
  EXPECT_EQ(LogMessages()[0].rfind("Error in ", 0), 0u);
  EXPECT_NE(LogMessages()[0].find("BlurRender.cpp, line "), std::string::npos);
  ExpectCallerTargetBack();
  // Only one creation was set to fail, so this second null shows that the blur remembers the
  // failure and does not try again.
  EXPECT_EQ(blur.Render(), nullptr);
  EXPECT_TRUE(journal.Draws().empty());
}

TEST_F(RandomBlurRender, TargetsComeBackAfterADeviceReset) {
  CRandomBlur blur(device, source, 0, 0, false);
  blur.SetBlurLevel(6);
  ASSERT_NE(blur.Render(), nullptr);
  // Direct3D 9 refuses a reset while references to default-pool surfaces remain, so the fixture
  // lets go of the back buffer first.
  device->EndScene();
  backBuffer->Release();
  ASSERT_TRUE(LoseAndReset()) << ::testing::PrintToString(LogMessages());  // the targets go with the device
  // Takes a new reference and reopens the scene, which also keeps the calls in TearDown balanced.
  device->GetRenderTarget(0, &backBuffer);
  device->BeginScene();
  Journal journal(device);
  journal.Clear();
  EXPECT_NE(blur.Render(), nullptr);
  EXPECT_EQ(journal.Draws().size(), 5u);
}

TEST_F(RandomBlurRender, WithoutADeviceTheBlurLogsItsEmptySizeAndDrawsNothing) {
  CRandomBlur empty(nullptr, source, 0, 0, false);
  EXPECT_EQ(empty.Render(), nullptr);
  EXPECT_FALSE(empty.IsOk());
  EXPECT_TRUE(Logged("CRandomBlur constructor. Width: 0; Height: 0\n"));
}

TEST(RandomBlurFormat, TextureCountBitsAndBadCounts) {
  ResetMainLog();
  // Zero is a proper result here, as no textures need no bits. Counts outside 0 to 8 return zero
  // as well, and only the log tells the two apart.
  EXPECT_EQ(CRandomBlur::GetTextureFVF(0), 0u);
  EXPECT_EQ(CRandomBlur::GetTextureFVF(3), static_cast<DWORD>(D3DFVF_TEX3));
  EXPECT_EQ(CRandomBlur::GetTextureFVF(8), static_cast<DWORD>(D3DFVF_TEX8));
  EXPECT_EQ(CRandomBlur::GetTextureFVF(9), 0u);
  EXPECT_EQ(CRandomBlur::GetTextureFVF(-1), 0u);
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"CRandomBlur::GetTextureFVF bad texture count 9.\n",
                                                     "CRandomBlur::GetTextureFVF bad texture count -1.\n"}));
  // Leaves no messages behind for tests that run later.
  ResetMainLog();
}

}  // namespace

namespace {

// Adds a 16 x 8 render target for the selector to draw into. It lives in the default pool, so it
// has to be released before the base fixture gives up the device.
class BrillianceSelectorRender : public RandomBlurRender {
 protected:
  void SetUp() override {
    RandomBlurRender::SetUp();
    ASSERT_EQ(device->CreateTexture(16, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                    &output, nullptr),
              S_OK);
  }
  void TearDown() override {
    output->Release();
    RandomBlurRender::TearDown();
  }
  IDirect3DTexture9* output = nullptr;
};

TEST_F(BrillianceSelectorRender, ThresholdPointIsLoweredByAHalfIntoItsTexture) {
  CBrillianceSelector selector(device, source, output);
  ASSERT_TRUE(selector.IsOk());
  selector.SetThreshold(D3DXCOLOR(0.f, 0.f, 0.f, 1.f), D3DXVECTOR3(1.f, 0.2f, 0.75f));
  EXPECT_EQ(selector.GetColor(), 0xFF000000u);
  IDirect3DSurface9* s = nullptr;
  selector.GetThresholdTexture()->GetSurfaceLevel(0, &s);
  D3DSURFACE_DESC desc;
  s->GetDesc(&desc);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);  // the back buffer's
  EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
  // 1 - 0.5 gives 0.5, 0.2 - 0.5 is held at 0 and 0.75 - 0.5 gives 0.25. The bytes are cut off,
  // not rounded: 127.5 becomes 0x7F and 63.75 becomes 0x3F. The mask drops the top byte, which has
  // no meaning in an X8 format.
  EXPECT_EQ(Pixel32(s, 0, 0) & 0xFFFFFF, 0x7F003Fu);  // (0.5, 0, 0.25)
  s->Release();
}

TEST_F(BrillianceSelectorRender, EightStagesSelectTheBrightPartsIntoTheOutput) {
  CBrillianceSelector selector(device, source, output);
  selector.SetThreshold(D3DXCOLOR(0.25f, 0.f, 0.f, 1.f), D3DXVECTOR3(0.5f, 0.5f, 0.5f));
  Journal journal(device);
  ASSERT_EQ(selector.Render(), S_OK);
  // The second call draws again but must reuse the earlier answer of ValidateDevice.
  ASSERT_EQ(selector.Render(), S_OK);
  EXPECT_EQ(journal.CallsNamed("ValidateDevice").size(), 1u);  // asked once
  ASSERT_EQ(journal.Draws().size(), 2u);
  const DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.renderTargets[0], Level0(output));
  EXPECT_EQ(draw.depthStencil, nullptr);
  EXPECT_EQ(draw.fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1));
  // The threshold was stored lowered by 0.5 because the dot product reads 0.5 as zero, so
  // subtracting it leaves the difference from the threshold centred there. Four stages of 4X then
  // multiply by up to 4 x 4 x 4 x 4 = 256, which drives small results to full strength, and the
  // last stage has the source bound again.
  const DWORD ops[8] = {D3DTOP_ADD,        D3DTOP_SUBTRACT,   D3DTOP_DOTPRODUCT3, D3DTOP_MODULATE4X,
                        D3DTOP_MODULATE4X, D3DTOP_MODULATE4X, D3DTOP_MODULATE4X,  D3DTOP_MODULATE};
  for (int stage = 0; stage < 8; ++stage)
    EXPECT_EQ(draw.stageStates[stage][D3DTSS_COLOROP], ops[stage]) << stage;
  EXPECT_EQ(draw.textures[0], source);
  EXPECT_EQ(draw.textures[1], selector.GetThresholdTexture());
  EXPECT_EQ(draw.textures[7], source);
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(draw.renderStates[D3DRS_FOGENABLE], 0u);
  DWORD diffuse;
  // The diffuse colour follows the 16 bytes of position. Its red is 0.25 x 255 = 63.75, rounded to
  // 0x40.
  std::memcpy(&diffuse, draw.vertexData.data() + 16, 4);
  EXPECT_EQ(diffuse, 0xFF400000u);
  ExpectCallerTargetBack();
}

TEST_F(BrillianceSelectorRender, UnsupportedDeviceOrTargetDrawsNothing) {
  // A managed texture made without render target usage, so the device refuses to bind it.
  IDirect3DTexture9* plain = MakeSource(device, 16, 8);
  CBrillianceSelector wrongOutput(device, source, plain);
  Journal journal(device);
  EXPECT_EQ(wrongOutput.Render(), D3DERR_INVALIDCALL);
  EXPECT_TRUE(Logged("Failed to set render target in CBrillianceSelector::Render: D3DERR_INVALIDCALL\n"));
  ExpectCallerTargetBack();
  plain->Release();

  platform_testing::SetValidateDeviceResult(D3DERR_TOOMANYOPERATIONS);
  CBrillianceSelector unsupported(device, source, output);
  // A device that rejects the stage setup gives E_FAIL, unlike the refused target above. The
  // journal spans both selectors, so the next check covers both.
  EXPECT_EQ(unsupported.Render(), E_FAIL);
  EXPECT_TRUE(journal.Draws().empty());
}

}  // namespace

namespace {

// Adds a way to read how far a copy is shifted, taken from the x position of the first vertex.
class GlowEffectRender : public RandomBlurRender {
 protected:
  float VertexX(const DrawRecord& draw) {
    float x;
    std::memcpy(&x, draw.vertexData.data(), 4);
    return x;
  }
};

TEST_F(GlowEffectRender, SceneIsCapturedSmearedBothWaysAndLaidOverTheCallersTarget) {
  // The second argument picks additive blending of the glow and the third adds the brightness
  // selector. Zero sizes give work textures 512 wide.
  CGlowEffect glow(device, true, false, 0, 0);
  ASSERT_TRUE(glow.IsOk());
  EXPECT_EQ(glow.GetFormat(), D3DFMT_X8R8G8B8);
  D3DSURFACE_DESC desc;
  glow.GetSceneTexture()->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 64u);  // the back buffer's
  glow.GetWorkTexture(3)->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 512u);

  Journal journal(device);
  ASSERT_EQ(glow.BeginCapture(), S_OK);
  IDirect3DSurface9* rt = nullptr;
  IDirect3DSurface9* depth = nullptr;
  // Both getters add references, which are released again before Render. The scene keeps the depth
  // buffer that was bound, so it can still be depth tested while it is captured.
  device->GetRenderTarget(0, &rt);
  device->GetDepthStencilSurface(&depth);
  EXPECT_EQ(rt, Level0(glow.GetSceneTexture()));
  EXPECT_NE(depth, nullptr);  // the caller's
  rt->Release();
  depth->Release();

  ASSERT_EQ(glow.Render(), S_OK);
  // Scene into work 0; 5 x 2 shifted + 1 copies sideways into work 2, the same up and down into
  // work 3; scene and glow over the caller's target.
  const std::vector<DrawRecord>& draws = journal.Draws();
  // 1 + 11 + 11 + 2 = 25.
  ASSERT_EQ(draws.size(), 25u);
  EXPECT_EQ(draws[0].renderTargets[0], Level0(glow.GetWorkTexture(0)));
  EXPECT_EQ(draws[0].textures[0], glow.GetSceneTexture());
  EXPECT_EQ(draws[1].renderTargets[0], Level0(glow.GetWorkTexture(2)));
  EXPECT_EQ(draws[1].textures[0], glow.GetWorkTexture(0));
  EXPECT_EQ(draws[1].renderStates[D3DRS_TEXTUREFACTOR] >> 24, 5u);
  EXPECT_EQ(draws[1].renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_ONE));
  // Positions carry the half-pixel shift of Direct3D 9, so ten pixels to the right is 10 - 0.5 and
  // ten to the left is -10 - 0.5.
  EXPECT_EQ(VertexX(draws[1]), 9.5f);                                // ten pixels right
  EXPECT_EQ(VertexX(draws[2]), -10.5f);                              // and left
  // The shifted copies come in left and right pairs, so draw 9 opens the fifth pair, four steps
  // after the first. Draw 11 is the unshifted copy, with the highest weight of 50.
  EXPECT_EQ(draws[9].renderStates[D3DRS_TEXTUREFACTOR] >> 24, 41u);  // 5 + 4 x 9
  EXPECT_EQ(draws[11].renderStates[D3DRS_TEXTUREFACTOR] >> 24, 50u);
  EXPECT_EQ(VertexX(draws[11]), -0.5f);
  EXPECT_EQ(draws[12].renderTargets[0], Level0(glow.GetWorkTexture(3)));
  EXPECT_EQ(draws[12].textures[0], glow.GetWorkTexture(2));
  // Draws 12 to 22 are the vertical smear. The target is then back at the caller's, where the
  // plain scene goes down before the glow.
  EXPECT_EQ(draws[23].renderTargets[0], backBuffer);
  EXPECT_EQ(draws[23].textures[0], glow.GetSceneTexture());
  EXPECT_EQ(draws[24].textures[0], glow.GetWorkTexture(3));
  EXPECT_EQ(draws[24].renderStates[D3DRS_TEXTUREFACTOR] >> 24, 100u);
  EXPECT_EQ(draws[24].renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(draws[24].renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_ONE));
  ExpectCallerTargetBack();
}

TEST_F(GlowEffectRender, SelectorTakesTheBrightPartsAndParametersKeepAStep) {
  CGlowEffect glow(device, false, true, 32, 16);
  // The third argument of 0 still leaves one pair of shifted copies in each direction, and the
  // last one sets the shift: 3 - 0.5 = 2.5.
  glow.SetParameters(10, 20, 0, 200, 3);
  Journal journal(device);
  ASSERT_EQ(glow.BeginCapture(), S_OK);
  ASSERT_EQ(glow.Render(), S_OK);
  // Scene, selector, 1 x 2 + 1 each way, scene and glow.
  const std::vector<DrawRecord>& draws = journal.Draws();
  ASSERT_EQ(draws.size(), 10u);
  // The selector's output goes to work texture 1, which then replaces work texture 0 as the input
  // of the first smear.
  EXPECT_EQ(draws[1].renderTargets[0], Level0(glow.GetWorkTexture(1)));
  EXPECT_EQ(draws[1].stageStates[2][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DOTPRODUCT3));
  EXPECT_EQ(draws[2].textures[0], glow.GetWorkTexture(1));
  EXPECT_EQ(VertexX(draws[2]), 2.5f);
  // Without the additive flag the glow is mixed over the scene by its alpha of 200 instead of
  // being added to it.
  EXPECT_EQ(draws[9].renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  EXPECT_EQ(draws[9].renderStates[D3DRS_TEXTUREFACTOR] >> 24, 200u);
  ExpectCallerTargetBack();

  EXPECT_EQ(CGlowEffect(nullptr, false, false, 0, 0).Render(), E_FAIL);
}

}  // namespace
