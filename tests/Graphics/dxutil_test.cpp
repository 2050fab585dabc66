/*
 * Draws screen rectangles and applies gamma ramps on a test device, then compares the recorded
 * draws, the device states and the ramps with worked values. The shared fixture opens a scene and
 * makes a small managed texture for each test, and a Journal captures the states as they stood at
 * the moment of a draw, which matters because the helpers put them back afterwards. Buffer tests
 * take away the device, the pools or the device's contents between two rectangles. Tests unbind
 * what they bound before the fixture takes the objects down. Projection, ramp entry and frustum
 * arithmetic is checked by numbers alone.
 */
#include <memory>

#include "DXUtil.h"
#include "ManagedTexture.h"
#include "graphics_fixture.h"

namespace {

using platform_testing::DrawRecord;
using platform_testing::Journal;

class DXUtilTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    // The start-up ramp is remembered across calls to ApplyGammaRamp. Dropping it makes the next
    // call read the device again, which a test relies on when it installs a ramp of its own.
    ForgetStartupGammaRamp();
    texture.reset(new CManagedTexture(8, 8, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED));
    // The scene stays open for the whole test, since draws must lie between BeginScene and
    // EndScene. A test that resets the device has to close and reopen it, so that the EndScene in
    // TearDown still has its partner.
    device->BeginScene();
  }
  void TearDown() override {
    device->EndScene();
    // The texture goes before the base class takes down what it was created with.
    texture.reset();
    GraphicsFixture::TearDown();
  }

  // The x, y of each vertex of a draw from user memory.
  static std::vector<std::pair<float, float>> Positions(const DrawRecord& draw) {
    std::vector<std::pair<float, float>> xy;
    // Steps by whole vertices and stops before an incomplete one at the end. The stride must not
    // be 0, or the loop would not advance.
    for (size_t at = 0; at + draw.upStride <= draw.vertexData.size(); at += draw.upStride) {
      float p[2];
      std::memcpy(p, &draw.vertexData[at], sizeof(p));
      xy.emplace_back(p[0], p[1]);
    }
    return xy;
  }

  std::unique_ptr<CManagedTexture> texture;
};

TEST_F(DXUtilTest, ScreenQuadPutsTexelsOnPixelCentresAndRestoresEveryState) {
  Journal journal(device);
  const RECT rect = {0, 0, 640, 480};
  DrawScreenQuadBlended(device, rect, texture->GetTexture(), 0x80, false, true, 0xFF00FF00);
  ASSERT_EQ(journal.Draws().size(), 1u);
  const DrawRecord& draw = journal.Draws()[0];
  // Direct3D 9 puts pixel centres at whole coordinates, so the edges move by half a pixel: 0
  // becomes -0.5 and 640 becomes 639.5. Two separate triangles repeat the corners on their shared
  // diagonal, giving six vertices.
  const std::vector<std::pair<float, float>> expected = {{-0.5f, -0.5f}, {639.5f, -0.5f},  {639.5f, 479.5f},
                                                         {-0.5f, -0.5f}, {639.5f, 479.5f}, {-0.5f, 479.5f}};
  EXPECT_EQ(Positions(draw), expected);
  EXPECT_EQ(draw.upStride, 28u);
  EXPECT_EQ(draw.renderStates[D3DRS_ZENABLE], 0u);
  EXPECT_EQ(draw.renderStates[D3DRS_ZWRITEENABLE], 0u);
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(draw.renderStates[D3DRS_SRCBLEND], static_cast<DWORD>(D3DBLEND_SRCALPHA));
  EXPECT_EQ(draw.renderStates[D3DRS_DESTBLEND], static_cast<DWORD>(D3DBLEND_INVSRCALPHA));
  // The alpha argument 0x80 fills the top byte and the colour bytes stay 0.
  EXPECT_EQ(draw.renderStates[D3DRS_TEXTUREFACTOR], 0x80000000u);
  EXPECT_EQ(draw.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_SELECTARG1));
  EXPECT_EQ(draw.stageStates[0][D3DTSS_ALPHAARG2], static_cast<DWORD>(D3DTA_TFACTOR));
  EXPECT_EQ(draw.samplerStates[0][D3DSAMP_ADDRESSU], static_cast<DWORD>(D3DTADDRESS_CLAMP));
  EXPECT_EQ(draw.textures[0], texture->GetTexture());

  // These read the device after the call, whereas the values above were recorded at the draw. They
  // must be back at the values from before it.
  EXPECT_EQ(DeviceRenderState(D3DRS_ZENABLE), 1u);
  EXPECT_EQ(DeviceRenderState(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
  DWORD address = 0;
  device->GetSamplerState(0, D3DSAMP_ADDRESSU, &address);
  EXPECT_EQ(address, static_cast<DWORD>(D3DTADDRESS_WRAP));
  // A depth of 0 shows that each state pushed for the quad was popped again.
  EXPECT_EQ(manager->GetPushDepth(), 0);
  // The device holds a reference to a bound texture, so it is unbound before TearDown deletes the
  // wrapper.
  device->SetTexture(0, nullptr);
}

// With these blend factors the result is source x target + target x source, twice their product.
// Grey 0x7F then leaves the target nearly unchanged (2 x 127 / 255 is about 1), so fading must
// lead to grey and not to black.
TEST_F(DXUtilTest, DoublingMultiplyQuadFadesTowardsMidGrey) {
  Journal journal(device);
  DrawScreenQuad(device, RECT{10, 10, 20, 20}, texture->GetTexture(), 0x40, D3DBLEND_DESTCOLOR,
                 D3DBLEND_SRCCOLOR, true, 0xFFFFFFFF);
  ASSERT_EQ(journal.Draws().size(), 1u);
  const DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.renderStates[D3DRS_TEXTUREFACTOR], 0x407F7F7Fu);
  EXPECT_EQ(draw.stageStates[0][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_MODULATE));
  // Stage 1 mixes the colour with the grey factor by the current alpha. At 0x40 a white texel
  // becomes about 0.25 x 255 + 0.75 x 127 = 159.
  EXPECT_EQ(draw.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_BLENDCURRENTALPHA));
  EXPECT_EQ(draw.stageStates[1][D3DTSS_COLORARG2], static_cast<DWORD>(D3DTA_TFACTOR));
  EXPECT_EQ(draw.stageStates[2][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
  device->SetTexture(0, nullptr);
}

TEST_F(DXUtilTest, RectDrawsFromPooledBuffersWithItsStatesInForce) {
  Journal journal(device);
  DXUtil::DrwaRect(device, 320, 200, texture->GetTexture());
  ASSERT_EQ(journal.Draws().size(), 1u);
  const DrawRecord& draw = journal.Draws()[0];
  EXPECT_EQ(draw.call, "DrawIndexedPrimitive");
  EXPECT_EQ(draw.primitiveCount, 2u);
  EXPECT_EQ(draw.numVertices, 4u);
  ASSERT_NE(draw.streams[0].buffer, nullptr);
  // A vertex is four floats of position and two of texture coordinates: 6 x 4 = 24 bytes.
  EXPECT_EQ(draw.streams[0].stride, 24u);
  EXPECT_EQ(draw.fvf, static_cast<DWORD>(D3DFVF_XYZRHW | D3DFVF_TEX1));
  EXPECT_EQ(draw.renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_EQ(draw.renderStates[D3DRS_AMBIENT], 0xFFFFFFFFu);
  EXPECT_EQ(draw.stageStates[0][D3DTSS_ALPHAOP], static_cast<DWORD>(D3DTOP_SELECTARG1));
  EXPECT_EQ(draw.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));

  // The vertices in the bound buffer span the rectangle.
  float v[24];
  void* p = nullptr;
  // The lock starts at the stream's offset because the vertices need not lie at the start of a
  // pooled buffer. Four vertices of 24 bytes make 96.
  ASSERT_EQ(draw.streams[0].buffer->Lock(draw.streams[0].offset, 96, &p, D3DLOCK_READONLY), S_OK);
  std::memcpy(v, p, sizeof(v));
  draw.streams[0].buffer->Unlock();
  EXPECT_EQ(v[0], -0.5f);
  // With six floats a vertex, v[18] and v[19] are x and y of the fourth one: 320 - 0.5 and 200 -
  // 0.5.
  EXPECT_EQ(v[18], 319.5f);
  EXPECT_EQ(v[19], 199.5f);
  device->SetTexture(0, nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
}

TEST_F(DXUtilTest, RectSkipsTheDrawUntilItsBuffersCanBeAllocated) {
  Journal journal(device);
  // Without a device in the manager no buffers can be had, though the rectangle is still handed a
  // valid one. The failure must not be remembered: the next call tries again and draws.
  manager->SetDevice(nullptr);
  DXUtil::DrwaRect(device, 16, 16, nullptr);
  EXPECT_TRUE(journal.Draws().empty());
  manager->SetDevice(device);
  DXUtil::DrwaRect(device, 16, 16, nullptr);
  EXPECT_EQ(journal.Draws().size(), 1u);

  // Deleted pools: the rectangle takes buffers from the new ones.
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  // Handles kept from the earlier rectangle belong to pools that no longer exist, so the call must
  // notice this and allocate anew.
  DXUtil::DrwaRect(device, 16, 16, nullptr);
  ASSERT_EQ(journal.Draws().size(), 2u);
  EXPECT_NE(journal.Draws()[1].streams[0].buffer, nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
}

TEST_F(DXUtilTest, RectIsDrawnAgainAfterADeviceReset) {
  DXUtil::DrwaRect(device, 16, 16, nullptr);
  // The buffers are unbound and the scene closed before the reset, because Direct3D 9 refuses to
  // reset while default-pool resources are still held.
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  device->EndScene();
  ASSERT_TRUE(LoseAndReset());
  device->BeginScene();
  Journal journal(device);
  journal.Clear();
  DXUtil::DrwaRect(device, 16, 16, nullptr);
  ASSERT_EQ(journal.Draws().size(), 1u);
  EXPECT_EQ(journal.Draws()[0].renderStates[D3DRS_CULLMODE], static_cast<DWORD>(D3DCULL_NONE));
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
}

D3DGAMMARAMP Ramp(IDirect3DDevice9* device) {
  D3DGAMMARAMP ramp;
  device->GetGammaRamp(0, &ramp);
  return ramp;
}

TEST_F(DXUtilTest, GammaRampStartsFromTheSixteenBitRampAsRead) {
  const D3DGAMMARAMP startup = Ramp(device);
  ApplyGammaRamp(device, ScaleRampEntry, 1.0);
  const D3DGAMMARAMP same = Ramp(device);
  EXPECT_EQ(std::memcmp(&startup, &same, sizeof(startup)), 0);
  // Applying one half twice must equal applying it once, because each call starts from the
  // start-up ramp: 65535 / 2 = 32767, and not a quarter.
  ApplyGammaRamp(device, ScaleRampEntry, 0.5);
  ApplyGammaRamp(device, ScaleRampEntry, 0.5);
  const D3DGAMMARAMP half = Ramp(device);
  EXPECT_EQ(half.red[255], 65535 / 2);
  EXPECT_EQ(half.green[1], startup.green[1]);  // entries 0 and 1 keep the start-up values
}

TEST_F(DXUtilTest, EightBitStartupRampIsMovedToTheHighByte) {
  D3DGAMMARAMP eight;
  for (int i = 0; i < 256; ++i) eight.red[i] = eight.green[i] = eight.blue[i] = static_cast<WORD>(i);
  // Must come before the first ApplyGammaRamp, which takes whatever the device holds as the
  // start-up ramp.
  device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &eight);
  ApplyGammaRamp(device, ScaleRampEntry, 1.0);
  const D3DGAMMARAMP ramp = Ramp(device);
  // The entries run only to 255, so they are taken as 8-bit values and multiplied by 256: 255
  // becomes 0xFF00 and 1 becomes 0x0100.
  EXPECT_EQ(ramp.red[255], 0xFF00);
  EXPECT_EQ(ramp.blue[1], 0x0100);
}

TEST(RampEntryTest, PowerAndScaleKeepTheEndsAndTheRange) {
  for (double gamma : {0.5, 1.0, 2.2}) {
    EXPECT_EQ(PowerRampEntry(65535, gamma), 65535);
    EXPECT_EQ(PowerRampEntry(0, gamma), 0);
  }
  EXPECT_EQ(ScaleRampEntry(1000, 1.5), 1500);
  // 60000 x 2 = 120000 does not fit in 16 bits; it is held at 65535 and does not wrap round.
  EXPECT_EQ(ScaleRampEntry(60000, 2.0), 65535);
}

TEST_F(DXUtilTest, ProjectionGivesViewportPixelsAndUndividedDepth) {
  D3DXMATRIX view, projection;
  D3DXMatrixIdentity(&view);
  D3DXMatrixIdentity(&projection);
  projection._44 = 2.f;  // w = 2
  manager->SetTransform(D3DTS_VIEW, &view);
  manager->SetTransform(D3DTS_PROJECTION, &projection);
  D3DXVECTOR3 out;
  const D3DXVECTOR3 point(1.f, 1.f, 0.25f);
  ProjectToScreen(&out, &point);
  // The point is divided by w, so x and y are 0.5. The viewport is 64 x 32 and y runs downwards,
  // while z keeps its 0.25 and is not halved.
  EXPECT_FLOAT_EQ(out.x, 48.f);  // (0.5 * 0.5 + 0.5) * 64
  EXPECT_FLOAT_EQ(out.y, 8.f);   // (0.5 - 0.25) * 32
  EXPECT_FLOAT_EQ(out.z, 0.25f);
}

TEST(FrustumTest, CubeIsInsideWhenOneCornerIsInsideEveryPlane) {
  // A point is inside a plane when a*x + b*y + c*z + d is not negative, so these six enclose the
  // box from -1 to 1 on each axis.
  D3DXPLANE planes[6] = {{1, 0, 0, 1},  {-1, 0, 0, 1}, {0, 1, 0, 1},
                         {0, -1, 0, 1}, {0, 0, 1, 1},  {0, 0, -1, 1}};
  // The last argument is half the edge. The centre at 1.5 is outside, but the near corners at 1.5
  // - 0.6 = 0.9 are inside; in the second case the nearest are at 2.5.
  EXPECT_TRUE(IsCubeInFrustum(planes, D3DXVECTOR3(1.5f, 0, 0), 0.6f));
  EXPECT_FALSE(IsCubeInFrustum(planes, D3DXVECTOR3(3.f, 0, 0), 0.5f));
}

}  // namespace

namespace {

// The pools stay alive to the end of the process, as in the program; only their Direct3D buffers
// go with the device. The handles the rectangle keeps must not reach them at exit.
class DXUtilPoolsAtExitTest : public GraphicsFixture {
 protected:
  void ReleaseSharedObjects() override { manager->NotifyLostDevice(); }
};

// The assertion shows that the pool is still there after the draw. The rest is tested when the
// process ends, where destroying the rectangle's kept handles must do no harm.
TEST_F(DXUtilPoolsAtExitTest, RectBuffersOutliveNothingTheyPointInto) {
  device->BeginScene();
  DXUtil::DrwaRect(device, 16, 16, nullptr);
  device->EndScene();
  device->SetStreamSource(0, nullptr, 0, 0);
  device->SetIndices(nullptr);
  EXPECT_NE(CVertexBufferManager::PeekInstance(), nullptr);
}

}  // namespace
