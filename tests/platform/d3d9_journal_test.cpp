// The device journal: what was in force at each draw, and draw validation.
#include "d3d9_fixture.h"

#include <functional>
#include <string>

namespace {

// vs_2_0 / ps_2_0 token streams with nothing but the end token.
const DWORD kVertexShader[] = {D3DVS_VERSION(2, 0), D3DSHADER_COMMENT(1), 0x12345678, D3DVS_END()};
const DWORD kPixelShader[] = {D3DPS_VERSION(2, 0), D3DPS_END()};

// Matches D3DFVF_XYZ | D3DFVF_DIFFUSE byte for byte: three floats of position, then one packed
// DWORD, 16 bytes in all. The field order and the format flags must change together, since
// sizeof(Vertex) is passed as the stride.
struct Vertex {
  float x, y, z;
  DWORD colour;
};

}  // namespace

// Gives each test a device, a vertex buffer with room for exactly 4 vertices and a 16-bit index
// buffer of 6. The range checks in the tests are worked out from those two sizes, so resizing a
// buffer changes which draws are expected to fail. The vertices are never filled in; only counts
// and indices matter here.
class D3D9JournalTest : public D3D9Test {
 protected:
  void SetUp() override {
    D3D9Test::SetUp();
    ASSERT_EQ(Create(), S_OK);
    ASSERT_EQ(device->CreateVertexBuffer(4 * sizeof(Vertex), D3DUSAGE_WRITEONLY, D3DFVF_XYZ | D3DFVF_DIFFUSE,
                                         D3DPOOL_MANAGED, &vb, nullptr),
              S_OK);
    ASSERT_EQ(device->CreateIndexBuffer(6 * sizeof(WORD), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              S_OK);
    WORD* indices = nullptr;
    ib->Lock(0, 0, reinterpret_cast<void**>(&indices), 0);
    // Two triangles, 0-1-2 and 2-1-3, sharing an edge. The highest index is 3, the last vertex the
    // buffer can hold, so raising any reference by one goes out of range.
    const WORD quad[6] = {0, 1, 2, 2, 1, 3};
    std::memcpy(indices, quad, sizeof(quad));
    ib->Unlock();
  }
  void TearDown() override {
    vb->Release();
    ib->Release();
    D3D9Test::TearDown();
  }
  // Kept out of SetUp so that a test chooses when the buffers become bound. It leaves shaders,
  // textures and the scene alone.
  void BindQuad() {
    device->SetStreamSource(0, vb, 0, sizeof(Vertex));
    device->SetIndices(ib);
    device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  }
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
};

TEST_F(D3D9JournalTest, AnswersWhichStatesTexturesAndShadersWereInForceAtEachDraw) {
  IDirect3DTexture9* texture = nullptr;
  device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr);
  IDirect3DVertexShader9* vs = nullptr;
  IDirect3DPixelShader9* ps = nullptr;
  ASSERT_EQ(device->CreateVertexShader(kVertexShader, &vs), S_OK);
  ASSERT_EQ(device->CreatePixelShader(kPixelShader, &ps), S_OK);
  BindQuad();
  ASSERT_EQ(device->BeginScene(), S_OK);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetTexture(1, texture);
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), S_OK);

  // Everything from here to the second draw changes after the first one was issued. The checks on
  // draws[0] therefore pass only if a draw record keeps its own copy of the state and does not
  // read the device later.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  device->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetVertexShader(vs);
  device->SetPixelShader(ps);
  const float colour[4] = {0.25f, 0.5f, 0.75f, 1.f};
  device->SetPixelShaderConstantF(3, colour, 1);
  D3DMATRIX world{};
  world._11 = world._22 = world._33 = world._44 = 1.f;
  // Any value that an identity matrix lacks would do; it tells the world matrix apart from the
  // view matrix, which this test never sets and whose _42 is expected to be 0.
  world._42 = 5.f;
  device->SetTransform(D3DTS_WORLD, &world);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);

  // Only the texture and the vertex shader are taken away. The pixel shader stays set, so draws[2]
  // must show both what was removed and what carried over.
  device->SetTexture(1, nullptr);
  device->SetVertexShader(nullptr);
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 3, 1), S_OK);
  ASSERT_EQ(device->EndScene(), S_OK);

  // Created after the draws and still expected to list them, so recording does not depend on a
  // Journal object existing at the time.
  platform_testing::Journal journal(device);
  const auto& draws = journal.Draws();
  ASSERT_EQ(draws.size(), 3u);
  EXPECT_EQ(draws[0].renderStates[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(TRUE));
  // The test had not touched depth or the sampler filter before the first draw, so this and the
  // D3DTEXF_POINT check below expect the values the device already had.
  EXPECT_EQ(draws[0].renderStates[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_TRUE));
  EXPECT_EQ(draws[0].textures[1], texture);
  EXPECT_EQ(draws[0].vertexShader, nullptr);
  EXPECT_EQ(draws[0].samplerStates[1][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_POINT));
  EXPECT_EQ(draws[0].primitiveCount, 2u);

  EXPECT_EQ(draws[1].call, "DrawPrimitive");
  EXPECT_EQ(draws[1].primitiveType, D3DPT_TRIANGLESTRIP);
  EXPECT_EQ(draws[1].renderStates[D3DRS_ALPHABLENDENABLE], static_cast<DWORD>(FALSE));
  EXPECT_EQ(draws[1].renderStates[D3DRS_ZENABLE], static_cast<DWORD>(D3DZB_FALSE));
  EXPECT_EQ(draws[1].samplerStates[1][D3DSAMP_MINFILTER], static_cast<DWORD>(D3DTEXF_LINEAR));
  EXPECT_EQ(draws[1].vertexShader, vs);
  EXPECT_EQ(draws[1].pixelShader, ps);
  EXPECT_EQ(draws[1].PixelConstant(3)[1], 0.5f);
  EXPECT_EQ(draws[1].Transform(D3DTS_WORLD)._42, 5.f);
  EXPECT_EQ(draws[1].Transform(D3DTS_VIEW)._42, 0.f);
  EXPECT_EQ(draws[1].streams[0].buffer, vb);
  EXPECT_EQ(draws[1].fvf, static_cast<DWORD>(D3DFVF_XYZ | D3DFVF_DIFFUSE));

  EXPECT_EQ(draws[2].textures[1], nullptr);
  EXPECT_EQ(draws[2].vertexShader, nullptr);
  EXPECT_EQ(draws[2].pixelShader, ps);
  EXPECT_EQ(draws[2].startIndex, 3u);

  // Calls keep their order and arguments; a draw call points at its record.
  const auto sets = journal.CallsNamed("SetRenderState");
  // The three calls are blending on, blending off and depth off, in that order, so sets[1] is the
  // one that turns blending off.
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[1].args[0], static_cast<uint64_t>(D3DRS_ALPHABLENDENABLE));
  EXPECT_EQ(sets[1].args[1], static_cast<uint64_t>(FALSE));
  // The draw field is a zero-based position in Draws(). The single DrawPrimitive was the second of
  // the three draws, hence 1.
  EXPECT_EQ(journal.CallsNamed("DrawPrimitive")[0].draw, 1);

  // The vertex shader and the texture were unbound before the last draw; the pixel shader is still
  // set and is detached here before its reference is given up.
  device->SetPixelShader(nullptr);
  vs->Release();
  ps->Release();
  texture->Release();
}

TEST_F(D3D9JournalTest, DrawsAreValidatedAgainstSceneStreamsIndicesAndFormat) {
  // Each failing row differs from the first in one respect. Two triangles read 6 indices, so
  // startIndex 1 needs entries 1 to 6 of a buffer that ends at 5. With baseVertex 1, index 3
  // becomes vertex 4, past the last vertex 3. With numVertices 5 the declared range is 0 to 4,
  // which is refused although no index goes beyond 3.
  const struct Case {
    const char* name;
    bool inScene, stream, indices, format;
    UINT startIndex, numVertices;
    INT baseVertex;
    HRESULT expected;
  } cases[] = {
      {"everything bound", true, true, true, true, 0, 4, 0, S_OK},
      {"outside a scene", false, true, true, true, 0, 4, 0, D3DERR_INVALIDCALL},
      {"no vertex buffer", true, false, true, true, 0, 4, 0, D3DERR_INVALIDCALL},
      {"no index buffer", true, true, false, true, 0, 4, 0, D3DERR_INVALIDCALL},
      {"no vertex format", true, true, true, false, 0, 4, 0, D3DERR_INVALIDCALL},
      {"indices past the buffer", true, true, true, true, 1, 4, 0, D3DERR_INVALIDCALL},
      {"vertices past the buffer", true, true, true, true, 0, 4, 1, D3DERR_INVALIDCALL},
      {"vertex range past the buffer", true, true, true, true, 0, 5, 0, D3DERR_INVALIDCALL},
  };
  for (const Case& c : cases) {
    // Empties the record so that the draw count at the end of the row belongs to this row alone.
    // The Journal objects are temporaries, and what they read and clear belongs to the device.
    platform_testing::Journal(device).Clear();
    device->SetStreamSource(0, c.stream ? vb : nullptr, 0, sizeof(Vertex));
    device->SetIndices(c.indices ? ib : nullptr);
    // Drops the format left by the previous row, so that a row without one really has none when
    // SetFVF receives 0.
    device->SetVertexDeclaration(nullptr);
    device->SetFVF(c.format ? D3DFVF_XYZ | D3DFVF_DIFFUSE : 0);
    if (c.inScene) device->BeginScene();
    EXPECT_EQ(
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, c.baseVertex, 0, c.numVertices, c.startIndex, 2),
        c.expected)
        << c.name;
    if (c.inScene) device->EndScene();
    // A refused draw must leave no record, so Draws() lists only draws that succeeded.
    EXPECT_EQ(platform_testing::Journal(device).Draws().size(), c.expected == S_OK ? 1u : 0u) << c.name;
  }
  BindQuad();
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3DERR_INVALIDCALL);  // 6 vertices, 4 stored
  // A strip needs two vertices more than its triangles, here 4, which just fits.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), S_OK);
  device->EndScene();
}

// The index check of a draw sees what the buffer holds now, after writes between draws of the
// same range, with the buffer still locked, and in 32-bit buffers.
TEST_F(D3D9JournalTest, RewrittenIndicesAreCheckedAgainAtTheNextDraw) {
  IDirect3DIndexBuffer9* wide = nullptr;
  ASSERT_EQ(device->CreateIndexBuffer(6 * sizeof(DWORD), 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &wide, nullptr), S_OK);
  const DWORD quad32[6] = {0, 1, 2, 2, 1, 3};
  void* data = nullptr;
  wide->Lock(0, 0, &data, 0);
  std::memcpy(data, quad32, sizeof(quad32));
  wide->Unlock();
  // Writes the index at `at` in the buffer, keeping it locked when asked.
  auto write = [](IDirect3DIndexBuffer9* buffer, UINT at, DWORD index, UINT size, bool keepLocked) {
    void* p = nullptr;
    // Locks only the one entry, so the offset is in bytes: index 5 is at byte 10 in the 16-bit
    // buffer and byte 20 in the 32-bit one.
    buffer->Lock(at * size, size, &p, 0);
    // For 16-bit buffers this copies the first two bytes of the DWORD, which hold the low half on
    // a little-endian machine.
    std::memcpy(p, &index, size);
    if (!keepLocked) buffer->Unlock();
  };
  for (IDirect3DIndexBuffer9* buffer : {ib, wide}) {
    const UINT size = buffer == wide ? 4 : 2;
    const std::string kind = size == 4 ? "32-bit" : "16-bit";
    BindQuad();
    // Must follow BindQuad, which always binds the 16-bit buffer.
    device->SetIndices(buffer);
    device->BeginScene();
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), S_OK) << kind;
    // In the 32-bit case the low half of 0x10003 is 3, a valid vertex, so a check that cut indices
    // to 16 bits would wrongly accept it.
    write(buffer, 5, size == 4 ? 0x10003u : 4u, size, false);  // past the 4 vertices
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL) << kind;
    // One triangle reads entries 0 to 2 and never reaches the bad entry 5, so the check must cover
    // only the range drawn.
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 1), S_OK) << kind << ", first triangle";
    write(buffer, 5, 3, size, false);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), S_OK) << kind << ", mended";
    write(buffer, 5, 4, size, true);
    EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL)
        << kind << ", still locked";
    // Ends the lock that the last write left open, before the entry is locked again to put the
    // valid index back.
    buffer->Unlock();
    write(buffer, 5, 3, size, false);
    device->EndScene();
  }
  wide->Release();
}

TEST_F(D3D9JournalTest, DrawsFromUserMemoryLeaveStreamZeroAndIndicesUnbound) {
  BindQuad();
  const Vertex quad[4] = {};
  const WORD indices[6] = {0, 1, 2, 2, 1, 3};
  device->BeginScene();
  ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, quad,
                                           sizeof(Vertex)),
            S_OK);
  // Both output pointers start out non-null, so a null afterwards must have been written by the
  // getter.
  IDirect3DVertexBuffer9* bound = vb;
  UINT offset = 0, stride = 0;
  device->GetStreamSource(0, &bound, &offset, &stride);
  EXPECT_EQ(bound, nullptr);
  IDirect3DIndexBuffer9* boundIndices = ib;
  device->GetIndices(&boundIndices);
  EXPECT_EQ(boundIndices, nullptr);
  const WORD outside[3] = {0, 1, 4};
  EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 1, outside, D3DFMT_INDEX16, quad,
                                           sizeof(Vertex)),
            D3DERR_INVALIDCALL);
  const DWORD below[3] = {3, 1, 2};  // vertex 1 lies below the range 2 .. 3
  EXPECT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 2, 2, 1, below, D3DFMT_INDEX32, quad,
                                           sizeof(Vertex)),
            D3DERR_INVALIDCALL);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_LINELIST, 1, quad, sizeof(Vertex)), S_OK);
  device->EndScene();
  const auto& draws = platform_testing::Journal(device).Draws();
  // The two refused draws are not recorded, leaving the indexed draw and the line list.
  ASSERT_EQ(draws.size(), 2u);
  // Sizes are in bytes and cover only what the draw uses: six 16-bit indices make 12, and the
  // single line below takes 2 of the 4 vertices supplied.
  EXPECT_EQ(draws[0].indexData.size(), 12u);
  EXPECT_EQ(draws[0].vertexData.size(), 4 * sizeof(Vertex));
  EXPECT_EQ(draws[1].vertexData.size(), 2 * sizeof(Vertex));
  EXPECT_EQ(draws[1].streams[0].stride, sizeof(Vertex));
}

TEST_F(D3D9JournalTest, JournalMemoryStaysWithinItsLimits) {
  platform_testing::Journal journal(device);
  journal.SetLimits(50, 8);
  BindQuad();
  device->BeginScene();
  // Makes 200 calls and 100 draws against limits of 50 and 8, so both lists overflow many times.
  // The loop counter goes into the alpha reference to identify the draw that survives.
  for (int i = 0; i < 100; ++i) {
    device->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(i));
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
  }
  device->EndScene();
  EXPECT_LE(journal.Calls().size(), 50u);
  ASSERT_LE(journal.Draws().size(), 8u);
  ASSERT_FALSE(journal.Draws().empty());
  EXPECT_EQ(journal.Draws().back().renderStates[D3DRS_ALPHAREF], 99u);  // the newest are kept
  for (const auto& call : journal.Calls())
    if (call.draw >= 0) {
      // Once old draws are dropped, the positions held by the remaining calls must still fall
      // inside the shortened list. Calls that are not draws carry a negative value.
      EXPECT_LT(call.draw, static_cast<int>(journal.Draws().size()));
    }
  journal.Clear();
  EXPECT_TRUE(journal.Calls().empty());
}

TEST_F(D3D9JournalTest, InjectedLockFaultsRefuseOneLockOfEachBufferKindAndAreJournalled) {
  platform_testing::Journal journal(device);
  const struct {
    const char* entry;
    std::function<HRESULT(void**)> lock;
  } cases[] = {
      {"IDirect3DVertexBuffer9::Lock", [&](void** p) { return vb->Lock(0, 0, p, 0); }},
      {"IDirect3DIndexBuffer9::Lock", [&](void** p) { return ib->Lock(0, 0, p, 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    // SetUp already locked the index buffer to fill it; clearing keeps that call out of the count
    // of two below.
    journal.Clear();
    platform_testing::FailNext(c.entry, 1, D3DERR_INVALIDCALL);
    // A non-null start value shows that the failed lock itself sets the pointer to null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.lock(&p), D3DERR_INVALIDCALL);
    EXPECT_EQ(p, nullptr);
    // The injected fault was for one call only, so the same lock now goes through. It stays open
    // until the Unlock calls after the loop.
    ASSERT_EQ(c.lock(&p), S_OK);
    EXPECT_NE(p, nullptr);
    const std::vector<platform_testing::JournalCall> locks = journal.CallsNamed(c.entry);
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0].result, D3DERR_INVALIDCALL);
    EXPECT_EQ(locks[1].result, S_OK);
  }
  vb->Unlock();
  ib->Unlock();
}

TEST_F(D3D9JournalTest, PerformanceEventsNameTheDrawsBetweenThemOnEveryDevice) {
  IDirect3DDevice9* second = nullptr;
  D3DPRESENT_PARAMETERS pp = Windowed();
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, pp.hDeviceWindow, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &second),
            S_OK);
  {
    platform_testing::Journal journal(device), other(second);
    BindQuad();
    device->BeginScene();
    // The event functions take no device argument, so each device's journal is expected to receive
    // them, including the second device, which draws nothing.
    D3DPERF_BeginEvent(0xFF00FF00, u"Render_water_depth_texture");
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    D3DPERF_EndEvent();
    device->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
    device->EndScene();

    std::vector<std::string> names;
    // Keeps events and draws and skips the binding and scene calls, so the list shows which draw
    // lies inside the event. Draws and the end event have no text, hence the bare colon after
    // their names.
    for (const auto& call : journal.Calls())
      if (call.name.compare(0, 7, "D3DPERF") == 0 || call.draw >= 0) names.push_back(call.name + ":" + call.text);
    EXPECT_EQ(names, (std::vector<std::string>{"D3DPERF_BeginEvent:Render_water_depth_texture", "DrawPrimitive:",
                                               "D3DPERF_EndEvent:", "DrawPrimitive:"}));
    const auto begin = journal.CallsNamed("D3DPERF_BeginEvent");
    ASSERT_EQ(begin.size(), 1u);
    EXPECT_EQ(begin[0].args, std::vector<uint64_t>{0xFF00FF00u});
    ASSERT_EQ(other.CallsNamed("D3DPERF_BeginEvent").size(), 1u);
    EXPECT_EQ(other.CallsNamed("D3DPERF_BeginEvent")[0].text, "Render_water_depth_texture");
    EXPECT_EQ(other.CallsNamed("D3DPERF_EndEvent").size(), 1u);
  }
  // Both journals are gone by now, as the block above has closed. A count of 0 shows that nothing
  // still holds a reference to the second device.
  EXPECT_EQ(second->Release(), 0u);
}
