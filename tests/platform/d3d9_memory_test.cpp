// Memory work of the headless device, checked through the pixels LockRect reads back.
#include <cstdlib>

#include "d3d9_fixture.h"
#include "support/environment.h"

namespace {

void Fill32(IDirect3DSurface9* s, DWORD (*colour)(UINT x, UINT y)) {
  D3DSURFACE_DESC d{};
  s->GetDesc(&d);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(s->LockRect(&lr, nullptr, 0), S_OK);
  for (UINT y = 0; y < d.Height; ++y)
    for (UINT x = 0; x < d.Width; ++x) {
      DWORD c = colour(x, y);
      std::memcpy(static_cast<BYTE*>(lr.pBits) + y * lr.Pitch + x * 4, &c, 4);
    }
  s->UnlockRect();
}

}  // namespace

TEST_F(D3D9Test, ClearWritesTheColourInTheTargetFormatInsideRectsAndViewport) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DSurface9* argb = LockableTarget(8, 8);
  IDirect3DSurface9* rgb565 = LockableTarget(8, 8, D3DFMT_R5G6B5);
  ASSERT_EQ(device->SetRenderTarget(0, argb), S_OK);
  ASSERT_EQ(device->SetRenderTarget(1, rgb565), S_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80FF0000, 1.f, 0), S_OK);
  EXPECT_EQ(Pixel32(argb, 7, 7), 0x80FF0000u);
  EXPECT_EQ(Pixel16(rgb565, 3, 3), 0xF800);

  const D3DRECT rect = {1, 1, 3, 2};
  ASSERT_EQ(device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFF00FF00, 1.f, 0), S_OK);
  EXPECT_EQ(Pixel32(argb, 1, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel32(argb, 2, 1), 0xFF00FF00u);
  EXPECT_EQ(Pixel32(argb, 3, 1), 0x80FF0000u);
  EXPECT_EQ(Pixel32(argb, 1, 2), 0x80FF0000u);
  EXPECT_EQ(Pixel16(rgb565, 1, 1), 0x07E0);

  // The viewport bounds a clear, and so does the scissor rectangle while its test is on.
  D3DVIEWPORT9 vp = {4, 4, 4, 4, 0.f, 1.f};
  device->SetViewport(&vp);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  RECT scissor = {0, 0, 6, 8};
  device->SetScissorRect(&scissor);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.f, 0), S_OK);
  EXPECT_EQ(Pixel32(argb, 4, 4), 0xFF0000FFu);
  EXPECT_EQ(Pixel32(argb, 5, 7), 0xFF0000FFu);
  EXPECT_EQ(Pixel32(argb, 6, 4), 0x80FF0000u);
  EXPECT_EQ(Pixel32(argb, 3, 4), 0x80FF0000u);

  device->SetRenderTarget(1, nullptr);
  argb->Release();
  rgb565->Release();
}

TEST_F(D3D9Test, ClearWritesDepthAndStencilAndRefusesWhatTheSurfaceLacks) {
  ASSERT_EQ(Create(Windowed(8, 8, false)), S_OK);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.f, 0), D3DERR_INVALIDCALL);
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(8, 8, D3DFMT_D16_LOCKABLE, D3DMULTISAMPLE_NONE, 0, FALSE,
                                              &depth, nullptr),
            S_OK);
  device->SetDepthStencilSurface(depth);
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.f, 3),
            D3DERR_INVALIDCALL);  // D16 has no stencil
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.5f, 0), S_OK);
  EXPECT_EQ(Pixel16(depth, 5, 5), 0x8000);
  device->SetDepthStencilSurface(nullptr);
  depth->Release();
}

TEST_F(D3D9Test, StretchRectScalesConvertsAndFilters) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DSurface9* src = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &src, nullptr), S_OK);
  Fill32(src,
         [](UINT x, UINT y) -> DWORD { return x == 0 ? (y == 0 ? 0xFFFF0000 : 0xFF00FF00) : 0xFF0000FF; });
  IDirect3DSurface9* dst = LockableTarget(4, 4, D3DFMT_R5G6B5);
  ASSERT_EQ(device->StretchRect(src, nullptr, dst, nullptr, D3DTEXF_POINT), S_OK);
  EXPECT_EQ(Pixel16(dst, 0, 0), 0xF800);
  EXPECT_EQ(Pixel16(dst, 1, 1), 0xF800);
  EXPECT_EQ(Pixel16(dst, 1, 2), 0x07E0);
  EXPECT_EQ(Pixel16(dst, 3, 3), 0x001F);

  // Linear filtering averages neighbours: shrinking a 2x1 red/blue pair to one texel mixes them.
  IDirect3DSurface9* one = LockableTarget(1, 1);
  const RECT top = {0, 0, 2, 1};
  ASSERT_EQ(device->StretchRect(src, &top, one, nullptr, D3DTEXF_LINEAR), S_OK);
  const DWORD mixed = Pixel32(one, 0, 0);
  EXPECT_NEAR(static_cast<int>((mixed >> 16) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>(mixed & 0xFF), 128, 1);

  // Copies inside one surface must not overlap; system memory is not a StretchRect source.
  const RECT a = {0, 0, 2, 2}, b = {1, 1, 3, 3}, c = {2, 2, 4, 4};
  EXPECT_EQ(device->StretchRect(dst, &a, dst, &b, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->StretchRect(dst, &a, dst, &c, D3DTEXF_NONE), S_OK);
  IDirect3DSurface9* sys = nullptr;
  device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr);
  EXPECT_EQ(device->StretchRect(sys, nullptr, dst, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  sys->Release();
  one->Release();
  src->Release();
  dst->Release();
}

TEST_F(D3D9Test, ColorFillAndUpdateSurfaceReachDefaultPoolMemory) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DSurface9* target = LockableTarget(4, 4);
  const RECT right = {2, 0, 4, 4};
  ASSERT_EQ(device->ColorFill(target, nullptr, 0xFF101010), S_OK);
  ASSERT_EQ(device->ColorFill(target, &right, 0xFF202020), S_OK);
  EXPECT_EQ(Pixel32(target, 1, 3), 0xFF101010u);
  EXPECT_EQ(Pixel32(target, 2, 3), 0xFF202020u);

  IDirect3DSurface9* sys = nullptr;
  device->CreateOffscreenPlainSurface(2, 2, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr);
  Fill32(sys, [](UINT x, UINT y) -> DWORD { return 0xFF000000u | (y << 8) | x; });
  const RECT from = {1, 0, 2, 2};
  const POINT to = {3, 2};
  ASSERT_EQ(device->UpdateSurface(sys, &from, target, &to), S_OK);
  EXPECT_EQ(Pixel32(target, 3, 2), 0xFF000001u);
  EXPECT_EQ(Pixel32(target, 3, 3), 0xFF000101u);
  EXPECT_EQ(Pixel32(target, 2, 2), 0xFF202020u);
  EXPECT_EQ(device->UpdateSurface(target, nullptr, sys, nullptr), D3DERR_INVALIDCALL);  // wrong direction
  sys->Release();
  target->Release();
}

TEST_F(D3D9Test, RenderTargetDataAndFrontBufferReadBackWhatWasDrawn) {
  ASSERT_EQ(Create(), S_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF336699, 1.f, 0), S_OK);
  IDirect3DSurface9 *back = nullptr, *copy = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  device->CreateOffscreenPlainSurface(64, 32, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  ASSERT_EQ(device->GetRenderTargetData(back, copy), S_OK);
  EXPECT_EQ(Pixel32(copy, 63, 31) & 0xFFFFFF, 0x336699u);

  // The front buffer has the display's size and shows the back buffer after Present.
  D3DDISPLAYMODE mode{};
  d3d->GetAdapterDisplayMode(0, &mode);
  IDirect3DSurface9* screen = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                &screen, nullptr),
            S_OK);
  ASSERT_EQ(device->GetFrontBufferData(0, screen), S_OK);
  EXPECT_EQ(Pixel32(screen, 10, 10), 0xFF000000u);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
  ASSERT_EQ(device->GetFrontBufferData(0, screen), S_OK);
  EXPECT_EQ(Pixel32(screen, 10, 10), 0xFF336699u);
  EXPECT_EQ(Pixel32(screen, 64, 10), 0xFF000000u);
  EXPECT_EQ(device->GetFrontBufferData(0, copy), D3DERR_INVALIDCALL);  // too small and not A8R8G8B8
  EXPECT_EQ(platform_testing::Journal(device).PresentCount(), 1u);
  screen->Release();
  copy->Release();
  back->Release();
}

// Without the renderer, Present copies nothing while the back buffer is one pending clear; the
// front buffer still shows what was presented, whatever the back buffer holds later.
TEST_F(D3D9Test, WithoutTheRendererTheFrontBufferShowsEachPresentedPicture) {
  platform_testing::DisplayConfiguration display;
  display.adapters[0].monitors[0].current.width = 32;
  display.adapters[0].monitors[0].current.height = 16;
  platform_testing::SetDisplayConfiguration(display);
  D3DPRESENT_PARAMETERS pp = Windowed(32, 16, false);
  pp.Flags |= D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  {
    const ScopedEnvironmentVariable off("VELLIN_RENDERER", "none");
    ASSERT_EQ(Create(pp), S_OK);
  }
  IDirect3DSurface9 *back = nullptr, *screen = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  ASSERT_EQ(device->CreateOffscreenPlainSurface(32, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &screen, nullptr), S_OK);
  auto front = [&](UINT x, UINT y) {
    EXPECT_EQ(device->GetFrontBufferData(0, screen), S_OK);
    return Pixel32(screen, x, y);
  };
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00336699, 1.f, 0);
  device->Present(nullptr, nullptr, nullptr, nullptr);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.f, 0);
  EXPECT_EQ(front(31, 15), 0xFF336699u);  // the screen has no alpha
  device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(front(0, 0), 0xFF102030u);
  // A pixel written into the cleared back buffer: the next picture is the clear and that pixel.
  D3DLOCKED_RECT locked{};
  EXPECT_EQ(back->LockRect(&locked, nullptr, 0), S_OK);
  if (locked.pBits) static_cast<DWORD*>(locked.pBits)[1] = 0xFFFF0000;
  back->UnlockRect();
  device->Present(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(front(1, 0), 0xFFFF0000u);
  EXPECT_EQ(front(5, 5), 0xFF102030u);
  screen->Release();
  back->Release();
}

// Index ranges are kept for every part of a buffer drawn, and a write to the buffer makes each
// part read its indices again: a part rewritten to reach past the vertices is refused.
TEST_F(D3D9Test, ADrawOfIndicesRewrittenPastTheVerticesIsRefusedWhateverWasDrawnBefore) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DVertexBuffer9* vb = nullptr;
  IDirect3DIndexBuffer9* ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(4 * 16, 0, D3DFVF_XYZRHW, D3DPOOL_MANAGED, &vb, nullptr), S_OK);
  constexpr UINT kParts = 40;
  ASSERT_EQ(device->CreateIndexBuffer(kParts * 3 * 2, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), S_OK);
  WORD* indices = nullptr;
  ib->Lock(0, 0, reinterpret_cast<void**>(&indices), 0);
  for (UINT i = 0; i < kParts * 3; ++i) indices[i] = static_cast<WORD>(i % 4);
  ib->Unlock();
  device->SetFVF(D3DFVF_XYZRHW);
  device->SetStreamSource(0, vb, 0, 16);
  device->SetIndices(ib);
  auto drawPart = [&](UINT part) { return device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 1, part * 3, 1); };
  device->BeginScene();
  for (int round = 0; round < 2; ++round)
    for (UINT part = 0; part < kParts; ++part) EXPECT_EQ(drawPart(part), S_OK) << part;
  ib->Lock(0, 0, reinterpret_cast<void**>(&indices), 0);
  indices[3 * 7 + 1] = 4;  // part 7 now names a fifth vertex
  ib->Unlock();
  EXPECT_EQ(drawPart(7), D3DERR_INVALIDCALL);
  EXPECT_EQ(drawPart(8), S_OK);
  device->EndScene();
  device->SetIndices(nullptr);
  device->SetStreamSource(0, nullptr, 0, 0);
  ib->Release();
  vb->Release();
}

TEST_F(D3D9Test, UpdateTextureCopiesMatchingLevels) {
  ASSERT_EQ(Create(), S_OK);
  IDirect3DTexture9 *sys = nullptr, *dst = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &sys, nullptr), S_OK);
  ASSERT_EQ(device->CreateTexture(4, 4, 0, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dst, nullptr),
            S_OK);
  for (UINT level = 0; level < sys->GetLevelCount(); ++level) {
    D3DLOCKED_RECT lr{};
    sys->LockRect(level, &lr, nullptr, 0);
    const DWORD c = 0xFF000000u | level;
    std::memcpy(lr.pBits, &c, 4);
    sys->UnlockRect(level);
  }
  ASSERT_EQ(device->UpdateTexture(sys, dst), S_OK);
  for (UINT level = 0; level < dst->GetLevelCount(); ++level) {
    IDirect3DSurface9* s = nullptr;
    dst->GetSurfaceLevel(level, &s);
    EXPECT_EQ(Pixel32(s, 0, 0), 0xFF000000u | (level + 1)) << level;  // 4x4 is the source's level 1
    s->Release();
  }
  EXPECT_EQ(device->UpdateTexture(dst, sys), D3DERR_INVALIDCALL);
  sys->Release();
  dst->Release();
}

TEST_F(D3D9Test, ClearingDepthOrStencilAloneKeepsTheOther) {
  ASSERT_EQ(Create(), S_OK);  // automatic D24S8
  IDirect3DSurface9* ds = nullptr;
  device->GetDepthStencilSurface(&ds);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.f, 0x12), S_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0x34), S_OK);
  EXPECT_EQ(platform_testing::SurfacePixel(ds, 3, 3), 0xFF401200u);  // depth 0.25 in red, stencil in green
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_STENCIL, 0, 1.f, 0x56), S_OK);
  EXPECT_EQ(platform_testing::SurfacePixel(ds, 3, 3), 0xFF405600u);
  ds->Release();
  // The back buffer is not lockable, but tests may still look at it.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.f, 0);
  IDirect3DSurface9* back = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
  EXPECT_EQ(platform_testing::SurfacePixel(back, 0, 0), 0xFF123456u);
  back->Release();
}

// Without a renderer the device fills memory itself; a whole-surface fill is written when the
// memory is next used, and later partial work lands on top of it.
TEST_F(D3D9Test, WithoutARendererClearsAndFillsReachMemoryInOrder) {
  {
    const ScopedEnvironmentVariable off("VELLIN_RENDERER", "none");
    ASSERT_EQ(Create(), S_OK);  // automatic D24S8
  }
  ASSERT_FALSE(platform_testing::DeviceDraws(device));
  IDirect3DSurface9* target = LockableTarget(8, 8);
  IDirect3DSurface9* ds = nullptr;
  device->GetDepthStencilSurface(&ds);
  ASSERT_EQ(device->SetRenderTarget(0, target), S_OK);

  // Whole, then whole again, then a rectangle: the last whole value under the rectangle's.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF111111, 1.f, 0), S_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF222222, 1.f, 0), S_OK);
  const D3DRECT rect = {2, 2, 4, 4};
  ASSERT_EQ(device->Clear(1, &rect, D3DCLEAR_TARGET, 0xFF333333, 1.f, 0), S_OK);
  EXPECT_EQ(Pixel32(target, 0, 0), 0xFF222222u);
  EXPECT_EQ(Pixel32(target, 7, 7), 0xFF222222u);
  EXPECT_EQ(Pixel32(target, 3, 3), 0xFF333333u);

  // A pixel written through a lock, then a whole clear, then a read: the clear wins; a clear while
  // locked shows through the pointer already handed out.
  Fill32(target, [](UINT, UINT) -> DWORD { return 0xFF444444; });
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF555555, 1.f, 0), S_OK);
  EXPECT_EQ(Pixel32(target, 5, 1), 0xFF555555u);
  D3DLOCKED_RECT lr{};
  ASSERT_EQ(target->LockRect(&lr, nullptr, D3DLOCK_READONLY), S_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF666666, 1.f, 0), S_OK);
  DWORD seen;
  std::memcpy(&seen, static_cast<const BYTE*>(lr.pBits) + 1 * lr.Pitch + 6 * 4, 4);
  EXPECT_EQ(seen, 0xFF666666u);
  target->UnlockRect();

  // Depth and stencil together are one whole fill; depth alone keeps the pending stencil.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.f, 0x12), S_OK);
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), S_OK);
  EXPECT_EQ(platform_testing::SurfacePixel(ds, 3, 3), 0xFF401200u);

  // ColorFill of the whole surface, then StretchRect reads it as its source.
  IDirect3DSurface9* copy = LockableTarget(8, 8);
  ASSERT_EQ(device->ColorFill(target, nullptr, 0xFF778899), S_OK);
  ASSERT_EQ(device->StretchRect(target, nullptr, copy, nullptr, D3DTEXF_POINT), S_OK);
  EXPECT_EQ(Pixel32(copy, 4, 4), 0xFF778899u);

  copy->Release();
  ds->Release();
  target->Release();
}
