/*
 * Renders through the mixer on a test device and reads the recorded draws to see which textures,
 * stage states and blend factors each technique puts in force. The fixture opens a scene and
 * supplies two 8x8 sources and a 16x8 render target; a typical test builds a mixer on them, starts
 * a journal and calls Render. Frame time comes from the global timer, which tests set before
 * Render to move or turn the texture coordinates. Shared helpers check the state inside a draw and
 * the caller's state after it, also where Render fails.
 */
#include "TextureMixer.h"

#include <gtest/gtest.h>

#include <cstring>

#include "Timer.h"
#include "caller_target.h"
#include "graphics_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

class TextureMixerRender : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    // The timer is shared by the whole process; with a frame time of 0 the coordinates stand still
    // until a test sets another.
    ResetGlobalTimers();
    GetGlobalTimer()->SetFrameTime(0.f);
    a = MakeTexture(8, 8, 0, D3DPOOL_MANAGED);
    b = MakeTexture(8, 8, 0, D3DPOOL_MANAGED);
    target = MakeTexture(16, 8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
    // GetSurfaceLevel and GetRenderTarget each add a reference, released in TearDown.
    ASSERT_EQ(target->GetSurfaceLevel(0, &targetSurface), S_OK);
    ASSERT_EQ(device->GetRenderTarget(0, &backBuffer), S_OK);
    device->BeginScene();
  }
  void TearDown() override {
    device->EndScene();
    backBuffer->Release();
    targetSurface->Release();
    for (IDirect3DTexture9* t : {a, b, target}) t->Release();
    ResetGlobalTimers();
    GraphicsFixture::TearDown();
  }

  IDirect3DTexture9* MakeTexture(UINT w, UINT h, DWORD usage, D3DPOOL pool) {
    IDirect3DTexture9* t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, usage, D3DFMT_A8R8G8B8, pool, &t, nullptr), S_OK);
    return t;
  }

  // The quad's vertices as a draw received them.
  static std::vector<TextureMixer::TVertex> Vertices(const DrawRecord& draw) {
    // The draw holds plain bytes, so the count comes from the size, 160 / 40 = 4 for the quad, and
    // the bytes are copied out rather than cast.
    std::vector<TextureMixer::TVertex> v(draw.vertexData.size() / sizeof(TextureMixer::TVertex));
    std::memcpy(v.data(), draw.vertexData.data(), v.size() * sizeof(TextureMixer::TVertex));
    return v;
  }

  // What every mixer draw has in force: the target without depth, its viewport, the quad's format.
  void ExpectDrawIntoTarget(const DrawRecord& draw) {
    EXPECT_EQ(draw.call, "DrawIndexedPrimitiveUP");
    EXPECT_EQ(draw.renderTargets[0], targetSurface);
    EXPECT_EQ(draw.depthStencil, nullptr);
    EXPECT_EQ(draw.viewport.Width, 16u);
    EXPECT_EQ(draw.viewport.Height, 8u);
    // 0x2C4 is D3DFVF_XYZRHW (0x004), diffuse (0x040), specular (0x080) and two texture coordinate
    // sets (0x200): 16 + 4 + 4 + 16 bytes, which is the stride of 40.
    EXPECT_EQ(draw.fvf, 0x2C4u);
    EXPECT_EQ(draw.upStride, 40u);
    EXPECT_EQ(draw.numVertices, 4u);
    EXPECT_EQ(draw.primitiveCount, 2u);
    EXPECT_EQ(draw.renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(draw.renderStates[D3DRS_ZENABLE], 0u);
    EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], 0u);
    EXPECT_EQ(draw.renderStates[D3DRS_FOGENABLE], 0u);
    // Alpha 0x80, about one half, is the blend weight that stages read through D3DTA_TFACTOR.
    EXPECT_EQ(draw.renderStates[D3DRS_TEXTUREFACTOR], 0x80000000u);
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(draw.samplerStates[s][D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_WRAP));
      EXPECT_EQ(draw.samplerStates[s][D3DSAMP_ADDRESSV], static_cast<DWORD>(D3DTADDRESS_WRAP));
    }
    EXPECT_EQ(draw.stageStates[2][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
    EXPECT_EQ(draw.vertexShader, nullptr);
    EXPECT_EQ(draw.pixelShader, nullptr);
  }

  // The device is back as it was: render target, depth surface, viewport and the cached states.
  void ExpectCallerStateRestored() {
    ExpectCallerTargetRestored(device, backBuffer, 64);
    EXPECT_EQ(DeviceRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
    IDirect3DBaseTexture9* bound = nullptr;
    device->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
  }

  // Each pointer holds a reference that TearDown releases, so a test that replaces one has to
  // release the old one first.
  IDirect3DTexture9 *a = nullptr, *b = nullptr, *target = nullptr;
  IDirect3DSurface9* targetSurface = nullptr;
  IDirect3DSurface9* backBuffer = nullptr;
};

TEST_F(TextureMixerRender, WithoutSourceBTechniqueOneDrawsAAloneWithoutAskingTheDevice) {
  TextureMixer mixer(a, nullptr, target);
  Journal journal(device);
  ASSERT_EQ(mixer.Render(device), S_OK);
  EXPECT_EQ(mixer.GetTechnique(), 1u);
  EXPECT_TRUE(journal.CallsNamed("ValidateDevice").empty());
  ASSERT_EQ(journal.Draws().size(), 1u);
  const DrawRecord& draw = journal.Draws()[0];
  ExpectDrawIntoTarget(draw);
  EXPECT_EQ(draw.textures[0], a);
  EXPECT_EQ(draw.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_SELECTARG1));
  EXPECT_EQ(draw.stageStates[0][D3DTSS_COLORARG1], static_cast<DWORD>(D3DTA_TEXTURE));
  EXPECT_EQ(draw.stageStates[0][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_TFACTOR));
  EXPECT_EQ(draw.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
  ExpectCallerStateRestored();
}

TEST_F(TextureMixerRender, TechniqueOneModulatesBOverAInOnePass) {
  TextureMixer mixer(a, b, target);
  Journal journal(device);
  ASSERT_EQ(mixer.Render(device), S_OK);
  EXPECT_EQ(mixer.GetTechnique(), 1u);
  EXPECT_EQ(journal.CallsNamed("ValidateDevice").size(), 1u);
  ASSERT_EQ(journal.Draws().size(), 1u);
  const DrawRecord& draw = journal.Draws()[0];
  ExpectDrawIntoTarget(draw);
  EXPECT_EQ(draw.textures[0], a);
  EXPECT_EQ(draw.textures[1], b);
  EXPECT_EQ(draw.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(draw.stageStates[1][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_CURRENT));
  EXPECT_EQ(draw.stageStates[1][D3DTSS_TEXCOORDINDEX], 1u);

  // The choice stays until the mode changes.
  ASSERT_EQ(mixer.Render(device), S_OK);
  // Still one after two frames: the count runs over both Render calls, so the second reused the
  // technique.
  EXPECT_EQ(journal.CallsNamed("ValidateDevice").size(), 1u);
  ExpectCallerStateRestored();
}

struct PassCase {
  DWORD mode;
  DWORD technique;
  // Weights of B and of what the target already holds. With the factor's alpha of 128, technique 4
  // gives B * 128/255 + A * 127/255, and technique 5 swaps the two weights.
  DWORD srcBlend, destBlend;
};

// Modes 1 and 2 and the fallback to technique 2 all draw A, then B blended over it with the factor.
TEST_F(TextureMixerRender, TwoPassTechniquesDrawAThenBlendBOverIt) {
  const PassCase cases[] = {
      {TextureMixer::kModeTechnique4, 4, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA},
      {TextureMixer::kModeTechnique5, 5, D3DBLEND_INVSRCALPHA, D3DBLEND_SRCALPHA},
  };
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.mode);
    TextureMixer mixer(a, b, target);
    mixer.SetMode(c.mode);
    Journal journal(device);
    journal.Clear();
    ASSERT_EQ(mixer.Render(device), S_OK);
    EXPECT_EQ(mixer.GetTechnique(), c.technique);
    EXPECT_EQ(journal.CallsNamed("ValidateDevice").size(), 1u);
    ASSERT_EQ(journal.Draws().size(), 2u);
    const DrawRecord& first = journal.Draws()[0];
    const DrawRecord& second = journal.Draws()[1];
    ExpectDrawIntoTarget(first);
    ExpectDrawIntoTarget(second);
    EXPECT_EQ(first.textures[0], a);
    EXPECT_EQ(first.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
    EXPECT_EQ(first.stageStates[0][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_TEXTURE));
    EXPECT_EQ(first.stageStates[0][D3DTSS_TEXCOORDINDEX], 0u);
    EXPECT_EQ(second.textures[0], b);
    EXPECT_EQ(second.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
    EXPECT_EQ(second.renderStates[D3DRS_SRCBLEND], c.srcBlend);
    EXPECT_EQ(second.renderStates[D3DRS_DESTBLEND], c.destBlend);
    EXPECT_EQ(second.stageStates[0][D3DTSS_ALPHAOP], static_cast<DWORD>(D3DTOP_SELECTARG1));
    EXPECT_EQ(second.stageStates[0][D3DTSS_ALPHAARG1], static_cast<DWORD>(D3DTA_TFACTOR));
    // B sits in stage 0 in this pass, so the stage is pointed at coordinate set 1 to keep B's own
    // scrolling and rotation.
    EXPECT_EQ(second.stageStates[0][D3DTSS_TEXCOORDINDEX], 1u);
    EXPECT_EQ(second.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
    ExpectCallerStateRestored();
  }
}

TEST_F(TextureMixerRender, PreferredTechniqueThreeBlendsByCurrentAlphaInOnePass) {
  TextureMixer mixer(a, b, target);
  mixer.SetPreferTechnique3(true);
  Journal journal(device);
  ASSERT_EQ(mixer.Render(device), S_OK);
  EXPECT_EQ(mixer.GetTechnique(), 3u);
  ASSERT_EQ(journal.Draws().size(), 1u);
  // D3DTOP_BLENDCURRENTALPHA mixes the stage's two arguments by the alpha left by the stage
  // before, so one draw is enough.
  EXPECT_EQ(journal.Draws()[0].stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_BLENDCURRENTALPHA));
  EXPECT_EQ(journal.Draws()[0].textures[1], b);
}

// A refused technique is not remembered: each frame validates afresh, draws nothing and logs both
// lines again, so the log holds them twice after two frames.
TEST_F(TextureMixerRender, FailedValidationsAreLoggedAndTriedAgainNextFrame) {
  platform_testing::SetValidateDeviceResult(D3DERR_UNSUPPORTEDCOLOROPERATION);
  TextureMixer mixer(a, b, target);
  Journal journal(device);
  EXPECT_EQ(mixer.Render(device), E_FAIL);
  EXPECT_EQ(mixer.Render(device), E_FAIL);
  EXPECT_TRUE(journal.Draws().empty());
  const std::vector<std::string> once = {
      "TextureMixer: ValidateDevice on tech 1 failed(Error: D3DERR_UNSUPPORTEDCOLOROPERATION)\n",
      "TextureMixer: this device doesn't support mix two textures in two stages\n"};
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(LogMessages(), twice);

  // Once the device accepts, the next frame validates again and takes technique 1.
  platform_testing::SetValidateDeviceResult(S_OK);
  mixer.SetMode(TextureMixer::kModeAutomatic);
  EXPECT_EQ(mixer.Render(device), S_OK);
  EXPECT_EQ(mixer.GetTechnique(), 1u);
  // Failed frames must undo their state pushes as well, or the depth would be above 0 here.
  EXPECT_EQ(manager->GetPushDepth(), 0);
}

// Coordinates advance by speed * frame time, and one that has passed 5 in either direction is
// brought back by 5 before the next frame's step. With wrap addressing a whole-number shift leaves
// the picture the same. It is a single shift a frame: -12 becomes -7, not a value within 5.
TEST_F(TextureMixerRender, ScrollingWrapsByFiveUnitsTheFrameAfterPassingFive) {
  TextureMixer mixer(a, b, target);
  mixer.SetMoveSpeed1(D3DXVECTOR2(1.f, 0.f));
  mixer.SetMoveSpeed2(D3DXVECTOR2(0.f, -2.f));
  Journal journal(device);
  GetGlobalTimer()->SetFrameTime(6.f);
  ASSERT_EQ(mixer.Render(device), S_OK);
  std::vector<TextureMixer::TVertex> v = Vertices(journal.Draws().back());
  EXPECT_FLOAT_EQ(v[0].tu0, 6.f);
  EXPECT_FLOAT_EQ(v[1].tu0, 7.f);
  // -2 * 6 = -12 on the top corners and 1 - 12 = -11 on the bottom ones, far past the limit but
  // not shifted in this frame.
  EXPECT_FLOAT_EQ(v[3].tv1, -11.f);
  EXPECT_FLOAT_EQ(v[0].tv1, -12.f);

  GetGlobalTimer()->SetFrameTime(0.5f);
  ASSERT_EQ(mixer.Render(device), S_OK);
  v = Vertices(journal.Draws().back());
  EXPECT_FLOAT_EQ(v[0].tu0, 1.5f);  // 6 - 5 + 0.5
  EXPECT_FLOAT_EQ(v[1].tu0, 2.5f);
  EXPECT_FLOAT_EQ(v[2].tv0, 1.f);   // v did not move
  EXPECT_FLOAT_EQ(v[0].tv1, -8.f);  // -12 + 5 - 1
  EXPECT_FLOAT_EQ(v[3].tv1, -7.f);
  EXPECT_FLOAT_EQ(v[2].tu1, 1.f);
}

TEST_F(TextureMixerRender, NewTargetSizeResetsTheCoordinatesAndTheSameSizeKeepsThem) {
  TextureMixer mixer(a, b, target);
  mixer.SetMoveSpeed1(D3DXVECTOR2(0.25f, 0.f));
  GetGlobalTimer()->SetFrameTime(1.f);
  ASSERT_EQ(mixer.Render(device), S_OK);
  EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu0, 0.25f);

  // Only the size counts, not the texture: another 16x8 target leaves the scrolled 0.25 in place,
  // while 32x8 rebuilds the quad, positions and coordinates both.
  IDirect3DTexture9* same = MakeTexture(16, 8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  mixer.SetTarget(same);
  EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu0, 0.25f);

  IDirect3DTexture9* wider = MakeTexture(32, 8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  mixer.SetTarget(wider);
  EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu0, 0.f);
  EXPECT_FLOAT_EQ(mixer.GetVertices()[1].x, 32.f);
  Journal journal(device);
  journal.Clear();
  GetGlobalTimer()->SetFrameTime(0.f);
  ASSERT_EQ(mixer.Render(device), S_OK);
  EXPECT_EQ(journal.Draws().back().viewport.Width, 32u);
  mixer.SetTarget(target);
  same->Release();
  wider->Release();
}

TEST_F(TextureMixerRender, RotationTurnsTheCoordinatesAboutTheCentre) {
  TextureMixer mixer(a, nullptr, target);
  // The angle is a speed, so one second at pi / 2 makes a quarter turn.
  mixer.SetRotation1(D3DX_PI / 2.f, D3DXVECTOR2(0.5f, 0.5f));
  GetGlobalTimer()->SetFrameTime(1.f);
  ASSERT_EQ(mixer.Render(device), S_OK);
  // A quarter turn about the middle takes corner (0, 0) to (1, 0).
  EXPECT_NEAR(mixer.GetVertices()[0].tu0, 1.f, 1e-5f);
  EXPECT_NEAR(mixer.GetVertices()[0].tv0, 0.f, 1e-5f);
  EXPECT_FLOAT_EQ(mixer.GetVertices()[0].tu1, 0.f);  // set 1 turns only with a source B
}

TEST_F(TextureMixerRender, TargetThatCannotBeBoundFailsWithItsSourceLine) {
  // Without D3DUSAGE_RENDERTARGET the surface cannot be set as a render target, so Render gives up
  // before drawing.
  IDirect3DTexture9* plain = MakeTexture(16, 8, 0, D3DPOOL_MANAGED);
  TextureMixer mixer(a, b, plain);
  Journal journal(device);
  EXPECT_EQ(mixer.Render(device), E_FAIL);
  EXPECT_TRUE(journal.Draws().empty());
  ASSERT_EQ(LogMessages().size(), 1u);
  // rfind from position 0 tests how the message begins. The line number is left open, so edits to
  // the mixer's source do not break the test.
  EXPECT_EQ(LogMessages()[0].rfind("Error in ", 0), 0u);
  EXPECT_NE(LogMessages()[0].find("TextureMixer.cpp, line "), std::string::npos);
  ExpectCallerStateRestored();
  plain->Release();

  TextureMixer noTarget(a, b, nullptr);
  EXPECT_EQ(noTarget.Render(device), E_FAIL);
}

TEST_F(TextureMixerRender, DeviceWithoutDepthSurfaceFails) {
  // The fixture's scene and back buffer belong to the old device, so they are given up before it
  // is replaced and taken anew after, as TearDown ends a scene and releases a back buffer in any
  // case.
  device->EndScene();
  backBuffer->Release();
  RecreateDevice(Windowed(64, 32, false));
  device->GetRenderTarget(0, &backBuffer);
  device->BeginScene();
  IDirect3DTexture9* rt = MakeTexture(16, 8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  IDirect3DTexture9* source = MakeTexture(8, 8, 0, D3DPOOL_MANAGED);
  TextureMixer mixer(source, nullptr, rt);
  EXPECT_EQ(mixer.Render(device), E_FAIL);
  rt->Release();
  source->Release();
  // The old device's textures stay with the fixture, which releases them.
}

TEST_F(TextureMixerRender, DebugDrawShowsTheTargetTwiceItsSize) {
  TextureMixer mixer(a, nullptr, target);
  Journal journal(device);
  mixer.DebugDraw(device);
  ASSERT_EQ(journal.Draws().size(), 1u);
  const DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.textures[0], target);
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 0u);
  EXPECT_EQ(draw.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_ONE));
  EXPECT_EQ(draw.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_ZERO));
  float corner[6];
  // Vertex 2, at 24 bytes a vertex, is the bottom right corner. The 16x8 target at twice its size
  // is 32x16, so the right edge at 632 puts the left at 600 and the bottom at 16 puts the top at
  // 0.
  std::memcpy(corner, draw.vertexData.data() + 2 * 24, sizeof(corner));
  EXPECT_EQ(corner[0], 632.f);
  EXPECT_EQ(corner[1], 16.f);
}

}  // namespace
