/*
 * Checks the manager that stands between callers and the Direct3D device: it caches states,
 * transforms, clip planes and light flags, passes on only real changes, and undoes changes frame
 * by frame between PushStates and PopStates. A Journal attached to the device shows which calls
 * got through, and a test draw shows which values were in force. The cache is only useful while it
 * equals the device, so several tests reset or recreate the device and compare the two value by
 * value. The last tests cover the device objects, which are told of a lost device before each
 * reset attempt.
 */
#include <d3dx9math.h>

#include <cmath>
#include <memory>

#include "DeviceObject.h"
#include "graphics_fixture.h"

using platform_testing::Journal;

namespace {

class DeviceStateTest : public GraphicsFixture {
 protected:
  // The render-state values the device received, in order, for one state.
  static std::vector<DWORD> SentValues(const Journal& journal, DWORD state) {
    std::vector<DWORD> values;
    // The first argument is the state and the second its value; the order of the calls is kept so
    // tests can compare whole sequences.
    for (const auto& call : journal.CallsNamed("SetRenderState"))
      if (call.args[0] == state) values.push_back(static_cast<DWORD>(call.args[1]));
    return values;
  }

  // Draws one triangle and returns what was in force.
  platform_testing::DrawRecord Draw(const Journal& journal) {
    // Each vertex is x, y, z and rhw, four floats to match D3DFVF_XYZRHW, with the size of one row
    // as the stride. The draw's own calls land in the journal too, so tests that expect an empty
    // journal check it without drawing.
    const float vertices[3][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    device->BeginScene();
    device->SetFVF(D3DFVF_XYZRHW);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof(vertices[0])), S_OK);
    device->EndScene();
    return journal.Draws().back();
  }
};

TEST_F(DeviceStateTest, RedundantSetsNeverReachTheDevice) {
  Journal journal(device);
  // The values set here are the ones a new device already holds, so the cache alone must be enough
  // to drop them.
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  manager->SetSamplerState(2, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  manager->PushStates();
  // A set that changes nothing must not leave the frame with something to restore at the pop
  // either.
  manager->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
  manager->PopStates();
  EXPECT_TRUE(journal.CallsNamed("SetRenderState").empty());
  EXPECT_TRUE(journal.CallsNamed("SetTextureStageState").empty());
  EXPECT_TRUE(journal.CallsNamed("SetSamplerState").empty());
}

TEST_F(DeviceStateTest, StateChangedSeveralTimesInAFrameReturnsToItsValueAtThePush) {
  Journal journal(device);
  manager->PushStates();
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  EXPECT_EQ(Draw(journal).renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  manager->PopStates();
  // The first three values are the sets and the last is the pop. One restoring call is enough
  // however often the state changed; undoing each set in turn would have sent 0, 1, 0.
  EXPECT_EQ(SentValues(journal, D3DRS_ALPHABLENDENABLE), (std::vector<DWORD>{1, 0, 1, 0}));
  EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHABLENDENABLE), 0u);
  EXPECT_EQ(Draw(journal).renderStates[D3DRS_ALPHABLENDENABLE], 0u);
}

TEST_F(DeviceStateTest, StateChangedBackBeforeThePopCostsNoCallAtThePop) {
  Journal journal(device);
  manager->PushStates();
  manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
  manager->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  manager->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  // Clearing here leaves the sets out of the count, so only calls made by the pop would remain.
  // Both states are back at their start values by now, and a pop that restored without comparing
  // would still send them.
  journal.Clear();
  manager->PopStates();
  EXPECT_TRUE(journal.Calls().empty());
}

TEST_F(DeviceStateTest, NestedFramesRestoreTheValuesInForceAtTheirPush) {
  Journal journal(device);
  manager->PushStates();
  manager->SetRenderState(D3DRS_FOGENABLE, 1);
  manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  manager->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  manager->PushStates();
  manager->SetRenderState(D3DRS_FOGENABLE, 0);
  // Lighting is changed in the inner frame only, so the inner pop alone has to bring it back to
  // its start value of 1.
  manager->SetRenderState(D3DRS_LIGHTING, 0);
  manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_SUBTRACT);
  manager->SetSamplerState(3, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
  manager->PopStates();

  platform_testing::DrawRecord inner = Draw(journal);
  // After the inner pop the outer frame's changes still hold; going straight back to the start
  // values would give fog 0 here.
  EXPECT_EQ(inner.renderStates[D3DRS_FOGENABLE], 1u);
  EXPECT_EQ(inner.renderStates[D3DRS_LIGHTING], 1u);
  EXPECT_EQ(inner.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_ADD));
  EXPECT_EQ(inner.samplerStates[3][D3DSAMP_MAGFILTER], static_cast<DWORD>(D3DTEXF_LINEAR));

  manager->PopStates();
  platform_testing::DrawRecord outer = Draw(journal);
  // The outer pop returns to the values from before both frames: fog off, stage 1 disabled and
  // point filtering.
  EXPECT_EQ(outer.renderStates[D3DRS_FOGENABLE], 0u);
  EXPECT_EQ(outer.stageStates[1][D3DTSS_COLOROP], static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(outer.samplerStates[3][D3DSAMP_MAGFILTER], static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_EQ(manager->GetPushDepth(), 0);
}

TEST_F(DeviceStateTest, UnbalancedPushesAndPopsAreLoggedAndKeepTheFramesPaired) {
  // Two pushes go past the limit of 10 that the log line names. The state set at that depth must
  // still be undone once the same number of pops has run.
  for (int i = 0; i < 12; ++i) manager->PushStates();
  manager->SetRenderState(D3DRS_STENCILENABLE, 1);
  for (int i = 0; i < 12; ++i) manager->PopStates();
  EXPECT_EQ(DeviceRenderState(D3DRS_STENCILENABLE), 0u);
  // One pop too many is logged, and the set after it must still reach the device.
  manager->PopStates();
  manager->SetRenderState(D3DRS_STENCILENABLE, 1);
  EXPECT_EQ(DeviceRenderState(D3DRS_STENCILENABLE), 1u);
  EXPECT_TRUE(Logged("Error: CDeviceStateManager: more than 10 state frames pushed\n"));
  EXPECT_TRUE(Logged("Error: CDeviceStateManager: state frames popped without a push\n"));
}

TEST_F(DeviceStateTest, StatesOutOfRangeAreLoggedAndIgnored) {
  Journal journal(device);
  journal.Clear();
  // Each number is the first one past its range: render states run from 0 to 209, stages from 0 to
  // 7 and sampler states up to 13. They have to be stopped before they index the cache.
  manager->SetRenderState(static_cast<D3DRENDERSTATETYPE>(210), 1);
  manager->SetTextureStageState(8, D3DTSS_COLOROP, 1);
  manager->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(14), 1);
  EXPECT_TRUE(journal.Calls().empty());
  EXPECT_TRUE(Logged("Error: CDeviceStateManager: render state 210 out of range\n"));
  EXPECT_TRUE(Logged("Error: CDeviceStateManager: texture stage 8 out of range\n"));
}

// Turning the scissor test on, resetting and turning it on again must reach the device: the
// reset turned it off there.
TEST_F(DeviceStateTest, ResetMakesEveryCachedStateAndLightFlagMatchTheDevice) {
  // These states are moved off their start values so that a cache kept across the reset would
  // differ from the device in the loops below.
  manager->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  manager->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
  manager->SetTextureStageState(2, D3DTSS_CONSTANT, 0x12345678);
  manager->SetSamplerState(5, D3DSAMP_MAXANISOTROPY, 8);
  ASSERT_EQ(manager->LightEnable(3, TRUE), S_OK);
  ASSERT_TRUE(LoseAndReset());

  for (DWORD state = 0; state < 210; ++state)
    EXPECT_EQ(manager->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state)),
              DeviceRenderState(static_cast<D3DRENDERSTATETYPE>(state)))
        << "render state " << state;
  // State types count from 1 in both enumerations, so the inner loops leave out 0.
  for (DWORD stage = 0; stage < 8; ++stage)
    for (DWORD type = 1; type < 33; ++type) {
      DWORD value = 0;
      device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &value);
      EXPECT_EQ(manager->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type)), value);
    }
  for (DWORD sampler = 0; sampler < 8; ++sampler)
    for (DWORD type = 1; type < 14; ++type) {
      DWORD value = 0;
      device->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type), &value);
      EXPECT_EQ(manager->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type)), value);
    }
  EXPECT_FALSE(manager->IsLightEnabled(3));
  EXPECT_EQ(manager->GetEnabledLightCount(), 0);

  // The same sets as before the reset must get through again. With stale cached values they would
  // look redundant and the draw would run without them.
  Journal journal(device);
  manager->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  EXPECT_EQ(manager->LightEnable(3, TRUE), S_OK);
  const platform_testing::DrawRecord draw = Draw(journal);
  EXPECT_EQ(draw.renderStates[D3DRS_SCISSORTESTENABLE], 1u);
  EXPECT_EQ(draw.renderStates[D3DRS_ALPHABLENDENABLE], 1u);
  EXPECT_TRUE(draw.lightEnabled[3]);
  EXPECT_EQ(manager->GetEnabledLightCount(), 1);
}

// A device that refuses state queries, as a pure device does, leaves the manager with its own
// table of start values. They must be what a new or reset device holds: a cached value that
// differs from the device's makes a later set of that value skip the device.
TEST_F(DeviceStateTest, StartValuesStandInForADeviceThatRefusesQueries) {
  const char* const queries[] = {"IDirect3DDevice9::GetRenderState", "IDirect3DDevice9::GetTextureStageState",
                                 "IDirect3DDevice9::GetSamplerState"};
  auto refuseQueries = [&] {
    // The count is large enough to refuse each query the manager makes until ClearFaults ends it.
    for (const char* query : queries) platform_testing::FailNext(query, 1 << 30, D3DERR_INVALIDCALL);
  };
  auto expectTheDevicesValues = [&](const char* when) {
    SCOPED_TRACE(when);
    // The faults have to go first, because the comparison itself asks the device for its values.
    platform_testing::ClearFaults();
    for (DWORD state = 0; state < 210; ++state)
      EXPECT_EQ(manager->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state)),
                DeviceRenderState(static_cast<D3DRENDERSTATETYPE>(state)))
          << CDeviceStateManager::DescribeRenderState(static_cast<D3DRENDERSTATETYPE>(state)) << " " << state;
    for (DWORD stage = 0; stage < 8; ++stage)
      for (DWORD type = 1; type < 33; ++type) {
        DWORD value = 0;
        ASSERT_EQ(device->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), &value), S_OK);
        EXPECT_EQ(manager->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type)), value)
            << "stage " << stage << " type " << type;
      }
    for (DWORD sampler = 0; sampler < 8; ++sampler)
      for (DWORD type = 1; type < 14; ++type) {
        DWORD value = 0;
        ASSERT_EQ(device->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type), &value), S_OK);
        EXPECT_EQ(manager->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type)), value)
            << "sampler " << sampler << " type " << type;
      }
  };

  // A new device.
  Journal journal(device);
  journal.Clear();
  refuseQueries();
  manager->SetDevice(device);
  // Proves that the manager did ask and was refused; otherwise the values compared next might have
  // come from the device and not from the table.
  const std::vector<platform_testing::JournalCall> refused = journal.CallsNamed("GetRenderState");
  ASSERT_FALSE(refused.empty());
  for (const auto& call : refused) ASSERT_EQ(call.result, D3DERR_INVALIDCALL);
  expectTheDevicesValues("created");

  // A reset device, after every state was moved off its start value.
  for (DWORD state = 0; state < 210; ++state) {
    const DWORD value = manager->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state));
    // Flipping bits 0 and 2 gives a value different from the old one whatever it was, such as 0 to
    // 5 or 1 to 4, so no set is dropped as redundant.
    manager->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value ^ 0x5);
  }
  manager->SetTextureStageState(4, D3DTSS_TEXCOORDINDEX, 0);
  manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
  manager->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
  manager->SetSamplerState(3, D3DSAMP_MAXANISOTROPY, 4);
  // The comparison above cleared the faults, so they are armed again before the reset makes the
  // manager refill its cache.
  refuseQueries();
  ASSERT_TRUE(LoseAndReset());
  expectTheDevicesValues("reset");

  // Values the platform documents for a new device (this one has a depth buffer).
  struct Case {
    D3DRENDERSTATETYPE state;
    DWORD value;
  };
  // Fixed numbers back up the comparison with the device, which would pass if both sides were
  // wrong alike. Float states are given as bits: 0x3F800000 is 1.0 and 0x42800000 is 64.0.
  const Case cases[] = {{D3DRS_ZENABLE, D3DZB_TRUE},         {D3DRS_ZWRITEENABLE, TRUE},
                        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD}, {D3DRS_SRCBLEND, D3DBLEND_ONE},
                        {D3DRS_DESTBLEND, D3DBLEND_ZERO},    {D3DRS_CULLMODE, D3DCULL_CCW},
                        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},     {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
                        {D3DRS_COLORWRITEENABLE, 0xF},       {D3DRS_STENCILMASK, 0xFFFFFFFF},
                        {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},   {D3DRS_FOGEND, 0x3F800000},
                        {D3DRS_POINTSCALE_A, 0x3F800000},    {D3DRS_POINTSIZE_MAX, 0x42800000},
                        {D3DRS_DEBUGMONITORTOKEN, D3DDMT_ENABLE}, {D3DRS_LOCALVIEWER, TRUE},
                        {D3DRS_FOGSTART, 0},                 {D3DRS_DEPTHBIAS, 0},
                        {D3DRS_BLENDFACTOR, 0xFFFFFFFF},     {D3DRS_POSITIONDEGREE, D3DDEGREE_CUBIC}};
  for (const Case& c : cases)
    EXPECT_EQ(manager->GetRenderState(c.state), c.value) << CDeviceStateManager::DescribeRenderState(c.state);
  // Each stage starts with the coordinate set of its own number, so a table with one value for all
  // stages would fail here. The colour operation also differs between stage 0 and the later ones.
  EXPECT_EQ(manager->GetTextureStageState(4, D3DTSS_TEXCOORDINDEX), 4u);
  EXPECT_EQ(manager->GetTextureStageState(0, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_MODULATE));
  EXPECT_EQ(manager->GetTextureStageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
  EXPECT_EQ(manager->GetSamplerState(0, D3DSAMP_MIPFILTER), static_cast<DWORD>(D3DTEXF_NONE));
  EXPECT_EQ(manager->GetSamplerState(3, D3DSAMP_MAXANISOTROPY), 1u);
}

TEST_F(DeviceStateTest, DepthTestCacheFollowsADeviceWithoutADepthBuffer) {
  RecreateDevice(Windowed(64, 32, false));
  // Without a depth buffer the device starts with depth testing off. A cached TRUE would make the
  // set below look redundant and it would not be sent.
  EXPECT_EQ(manager->GetRenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_FALSE));
  Journal journal(device);
  manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  EXPECT_EQ(SentValues(journal, D3DRS_ZENABLE), std::vector<DWORD>{D3DZB_TRUE});
}

TEST_F(DeviceStateTest, ProjectionWithoutBiasReachesTheDeviceUnchanged) {
  D3DXMATRIX projection;
  D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1.5f, 1.f, 100.f);
  Journal journal(device);
  manager->SetTransform(D3DTS_PROJECTION, &projection);
  const D3DMATRIX sent = Draw(journal).Transform(D3DTS_PROJECTION);
  // Compared bit by bit: without a bias the matrix must be passed on as it is, not taken apart and
  // rebuilt with rounding.
  EXPECT_EQ(std::memcmp(&sent, &projection, sizeof(sent)), 0);

  // The bias takes effect on the projection already set, with no new SetTransform call.
  manager->SetNearPlaneBias(0.5f);
  const D3DMATRIX biased = Draw(journal).Transform(D3DTS_PROJECTION);
  D3DXMATRIX expected;
  // Rebuilds the projection from its own entries: _22 is the cotangent of half the field of view,
  // giving back 0.8, and _22 / _11 gives the aspect of 1.5. The near plane moves from 1 to 1.5, so
  // _33 goes from about 1.0101 to 1.0152, well outside the tolerance.
  D3DXMatrixPerspectiveFovLH(&expected, 2.f * std::atan(1.f / projection._22),
                             projection._22 / projection._11, 1.5f, 100.f);
  EXPECT_NEAR(biased._33, expected._33, 1e-4f);
  EXPECT_NEAR(biased._43, expected._43, 1e-3f);
  // Callers reading the projection back get the one they set, without the bias.
  EXPECT_EQ(std::memcmp(manager->GetTransform(D3DTS_PROJECTION), &projection, sizeof(projection)), 0);
}

TEST_F(DeviceStateTest, ViewOrProjectionChangeMakesTheClipPlaneRecompute) {
  const float plane[4] = {0.f, 1.f, 0.f, -2.f};
  manager->SetClipPlane(0, plane);
  // The result tells whether the plane was worked out again: true after a change, false while
  // nothing it depends on has moved.
  EXPECT_TRUE(manager->TransformClipPlane());
  EXPECT_FALSE(manager->TransformClipPlane());
  D3DXMATRIX view;
  D3DXMatrixTranslation(&view, 0.f, -3.f, 0.f);
  manager->SetTransform(D3DTS_VIEW, &view);
  EXPECT_TRUE(manager->TransformClipPlane());
  // Moving the world down by 3 moves the plane y = 2 to y = -1.
  const D3DXPLANE& clip = manager->GetClipSpacePlane();
  // With no projection set, clip space equals view space, and y = -1 written as y + d = 0 gives d
  // = 1.
  EXPECT_NEAR(clip.b, 1.f, 1e-6f);
  EXPECT_NEAR(clip.d, 1.f, 1e-6f);
  D3DXMATRIX world;
  D3DXMatrixIdentity(&world);
  // The plane is given in world space, so the world matrix has no part in it and must not cause a
  // recomputation.
  manager->SetTransform(D3DTS_WORLD, &world);
  EXPECT_FALSE(manager->TransformClipPlane());
}

TEST_F(DeviceStateTest, ClipPlaneUpdateFollowsTheBoundShader) {
  Journal journal(device);
  journal.Clear();
  // No clip plane is enabled yet, so the update has nothing to do and must not touch the device.
  EXPECT_FALSE(manager->UpdateClipPlane());
  EXPECT_TRUE(journal.Calls().empty());

  manager->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);
  const float plane[4] = {0.f, 0.f, 1.f, 0.f};
  manager->SetClipPlane(0, plane);
  const DWORD tokens[] = {0xFFFE0101, 0x0000FFFF};
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_EQ(device->CreateVertexShader(tokens, &shader), S_OK);
  device->SetVertexShader(shader);
  // Direct3D reads clip planes in clip space while a vertex shader is bound and in world space
  // otherwise, so the plane sent depends on the shader. The second call finds nothing changed and
  // returns false.
  EXPECT_TRUE(manager->UpdateClipPlane());
  EXPECT_FALSE(manager->UpdateClipPlane());
  device->SetVertexShader(nullptr);
  shader->Release();
  EXPECT_FALSE(manager->UpdateClipPlane());
  const auto planes = journal.CallsNamed("SetClipPlane");
  ASSERT_FALSE(planes.empty());
  // The first argument is the plane's index, so the fourth is its third coefficient, the 1 in (0,
  // 0, 1, 0).
  EXPECT_EQ(planes.back().args[3], FloatDword(1.f));  // the world plane again without a shader
}

TEST_F(DeviceStateTest, LightEnabledTwiceCallsTheDeviceOnce) {
  Journal journal(device);
  EXPECT_EQ(manager->LightEnable(3, TRUE), S_OK);
  EXPECT_EQ(manager->LightEnable(3, TRUE), S_OK);
  EXPECT_EQ(journal.CallsNamed("LightEnable").size(), 1u);
  EXPECT_EQ(manager->GetEnabledLightCount(), 1);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_POINT;
  light.Range = 10.f;
  EXPECT_EQ(manager->SetLight(3, &light), S_OK);
  D3DLIGHT9 read{};
  EXPECT_EQ(manager->GetLight(3, &read), S_OK);
  EXPECT_EQ(read.Range, 10.f);
  EXPECT_EQ(manager->LightEnable(3, FALSE), S_OK);
  // A disabled light can't be read back, even though its data was set before.
  EXPECT_EQ(manager->GetLight(3, &read), E_FAIL);
  EXPECT_EQ(manager->GetEnabledLightCount(), 0);
  // Lights are numbered 0 to 7, so 8 is refused.
  EXPECT_EQ(manager->LightEnable(8, TRUE), D3DERR_INVALIDCALL);
}

TEST_F(DeviceStateTest, SelfTestFindsTheCacheInStepWithTheDevice) {
  manager->CheckStates(20, 200);
  // The self-test reports mismatches through the log, so each message found there counts as a
  // failure.
  for (const std::string& m : LogMessages()) ADD_FAILURE() << m;
  EXPECT_EQ(manager->GetPushDepth(), 0);
}

TEST_F(DeviceStateTest, NameTablesKnowTheListedStatesOnly) {
  EXPECT_STREQ(CDeviceStateManager::DescribeRenderState(27), "AlphaBlendEnable");
  EXPECT_STREQ(CDeviceStateManager::DescribeRenderState(195), "DepthBias");
  // Here an unlisted state gives empty text, unlike the dump's DescribeRenderStates, which answers
  // "Undefined: 174" for the same number.
  EXPECT_STREQ(CDeviceStateManager::DescribeRenderState(174), "");
  EXPECT_STREQ(CDeviceStateManager::DescribeStageState(28), "ResultArg");
  EXPECT_STREQ(CDeviceStateManager::DescribeStageState(32), "");
}

// Device objects that record the order in which they are told of a lost device.
struct RecordingObject : CDeviceObject {
  RecordingObject(std::vector<std::string>* log, const char* name) : m_pLog(log), m_szName(name) {}
  void OnLostDevice() override { m_pLog->push_back(m_szName); }
  // Borrowed: the list must outlive the object, which is why the tests declare it before their
  // recorders.
  std::vector<std::string>* m_pLog;
  const char* m_szName;
};

TEST_F(DeviceStateTest, ResetTellsLiveObjectsInOrderOfRegistration) {
  std::vector<std::string> told;
  RecordingObject a(&told, "A");
  { RecordingObject gone(&told, "gone"); }
  // A gap now lies between A and B, where "gone" was registered and destroyed. The order must hold
  // without it, and the dead object must not be called.
  RecordingObject b(&told, "B");
  RecordingObject c(&told, "C");
  ASSERT_TRUE(LoseAndReset());
  EXPECT_EQ(told, (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(DeviceStateTest, FailedResetIsLoggedAndRetriedAfterHalfASecond) {
  // The pause after a failed reset runs on the manual clock, so the test can measure it without
  // really waiting.
  platform_testing::UseManualClock();
  std::vector<std::string> told;
  RecordingObject a(&told, "A");
  platform_testing::FailNext("IDirect3DDevice9::Reset", 2, D3DERR_INVALIDCALL);
  platform_testing::LoseDevice(device);
  platform_testing::MakeDeviceRestorable(device);
  const DWORD start = GetTickCount();
  D3DPRESENT_PARAMETERS pp = params;
  EXPECT_FALSE(manager->Reset(&pp));
  EXPECT_FALSE(manager->Reset(&pp));
  // Two failures with a pause of 500 ms each make 1000. Reset returns false after its pause;
  // trying again is up to the caller.
  EXPECT_EQ(GetTickCount() - start, 1000u);
  // Objects are told before each attempt, failed ones included, so they may be told several times
  // for one loss and must cope with having nothing left to release.
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(LogMessages(), std::vector<std::string>(2, "FAILED to reset device: D3DERR_INVALIDCALL\n"));
  EXPECT_TRUE(manager->Reset(&pp));
  EXPECT_EQ(told.size(), 3u);
}

// An object may drop another registered object while it is told.
struct DroppingObject : CDeviceObject {
  // Destroying the other object takes it off the registry while the registry is being walked, so
  // the walk must survive an entry vanishing ahead of it.
  void OnLostDevice() override { m_pOther.reset(); }
  std::unique_ptr<RecordingObject> m_pOther;
};

TEST_F(DeviceStateTest, ObjectDroppedDuringTheNotificationIsNotTold) {
  std::vector<std::string> told;
  DroppingObject dropper;
  // Created after dropper, so it is registered later and would be told next if it were still
  // alive.
  dropper.m_pOther.reset(new RecordingObject(&told, "dropped"));
  RecordingObject last(&told, "last");
  manager->NotifyLostDevice();
  // The object behind the dropped one must still be reached: removing an entry may neither end the
  // walk nor make it skip the next.
  EXPECT_EQ(told, std::vector<std::string>{"last"});
}

}  // namespace
