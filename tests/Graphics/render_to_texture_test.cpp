/*
 * Checks CRenderToTexture on a device from the graphics fixture: the sizes and formats it settles
 * on, when depth surfaces are shared or borrowed, what a draw is bound to, and how a target comes
 * back after a device loss. Most tests create targets and compare them with what the device holds,
 * read from surface descriptions, the call journal, the live resources and the main log. The depth
 * cache belongs to the class, not to one target, so the targets of a test meet in it.
 */
#include <memory>
#include <type_traits>
#include <utility>

#include "RenderToTexture.h"
#include "graphics_fixture.h"

namespace {

using platform_testing::Journal;

class RenderToTextureTest : public GraphicsFixture {
 protected:
  // A null surface leaves the description zeroed, so a check of its width or format fails instead
  // of a null pointer being called.
  static D3DSURFACE_DESC Desc(IDirect3DSurface9* surface) {
    D3DSURFACE_DESC desc{};
    if (surface) surface->GetDesc(&desc);
    return desc;
  }
  static D3DSURFACE_DESC Desc(IDirect3DTexture9* texture) {
    D3DSURFACE_DESC desc{};
    if (texture) texture->GetLevelDesc(0, &desc);
    return desc;
  }
  // Counts what is alive on the device, which can differ from the class's cache size: a surface
  // gone from the cache but still referenced shows up only here.
  size_t LiveDepthSurfaces() {
    size_t n = 0;
    for (const auto& r : platform_testing::LiveResources(device)) n += r.usage == D3DUSAGE_DEPTHSTENCIL;
    return n;
  }
  // D3DFVF_XYZRHW vertices are already in screen space, so no matrices are needed. The picture
  // does not matter; the draw makes the journal record the state in force.
  void DrawTriangle() {
    const float vertices[3][4] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}};
    device->BeginScene();
    device->SetFVF(D3DFVF_XYZRHW);
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof(vertices[0]));
    device->EndScene();
  }
  // The depth surface in force at a draw made between BeginRender and EndRender.
  IDirect3DSurface9* DepthAtDraw(CRenderToTexture& target) {
    Journal journal(device);
    EXPECT_EQ(target.BeginRender(false), S_OK);
    DrawTriangle();
    EXPECT_EQ(target.EndRender(), S_OK);
    return journal.Draws().empty() ? nullptr : journal.Draws().back().depthStencil;
  }
};

TEST_F(RenderToTextureTest, ZeroSizeAndFormatTakeTheBackBuffers) {
  CRenderToTexture target;
  ASSERT_EQ(target.Create(device, true, 0, 0, D3DFMT_UNKNOWN, nullptr), S_OK);
  const D3DSURFACE_DESC desc = Desc(target.GetTexture());
  EXPECT_EQ(desc.Width, 64u);
  EXPECT_EQ(desc.Height, 32u);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
  EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
  EXPECT_EQ(Desc(target.GetDepthSurface()).Format, D3DFMT_D24S8);
  EXPECT_TRUE(target.IsValid());
}

TEST_F(RenderToTextureTest, DeviceThatWantsPowersOfTwoGetsTheNearestOnes) {
  platform_testing::SetCapsProfile(platform_testing::CapsProfile::NoNonPow2Textures);
  RecreateDevice();
  struct Case {
    UINT width, height, realWidth, realHeight;
  };
  // The expected sizes are nearest by ratio, not by difference: 1500 is 476 above 1024 and 548
  // below 2048, yet goes up, as 1500 / 1024 is 1.46 and 2048 / 1500 is 1.37. For 1400 the ratios
  // are 1.37 and 1.46, so it goes down.
  for (const Case c : {Case{1400, 700, 1024, 512}, Case{1500, 800, 2048, 1024}, Case{256, 128, 256, 128}}) {
    CRenderToTexture target;
    ASSERT_EQ(target.Create(device, false, c.width, c.height, D3DFMT_A8R8G8B8, nullptr), S_OK);
    const D3DSURFACE_DESC desc = Desc(target.GetTexture());
    EXPECT_EQ(desc.Width, c.realWidth) << c.width;
    EXPECT_EQ(desc.Height, c.realHeight) << c.height;
    EXPECT_EQ(target.GetWidth(), c.realWidth);
  }
}

TEST_F(RenderToTextureTest, TargetsOfOneSizeShareTheirDepthSurface) {
  CRenderToTexture a, b;
  ASSERT_EQ(a.Create(device, true, 1024, 1024, D3DFMT_A8R8G8B8, nullptr), S_OK);
  EXPECT_TRUE(Logged(
      " RenderToTexture:  creating depth buffer 1024 x 1024 x D3DFMT_D24S8... real params 1024 x 1024\n"));
  ASSERT_EQ(b.Create(device, true, 1024, 1024, D3DFMT_R16F, nullptr), S_OK);
  EXPECT_TRUE(
      Logged(" RenderToTexture:  creating depth buffer 1024 x 1024 x D3DFMT_D24S8... found in cache\n"));
  EXPECT_EQ(a.GetDepthSurface(), b.GetDepthSurface());
  EXPECT_EQ(LiveDepthSurfaces(), 1u);
}

TEST_F(RenderToTextureTest, ExternalDepthOfAnotherSizeIsNotUsed) {
  CRenderToTexture a, b, c;
  ASSERT_EQ(a.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), S_OK);
  ASSERT_EQ(b.Create(device, true, 256, 256, D3DFMT_A8R8G8B8, a.GetDepthSurface()), S_OK);
  EXPECT_NE(b.GetDepthSurface(), a.GetDepthSurface());
  EXPECT_EQ(Desc(b.GetDepthSurface()).Width, 256u);
  ASSERT_EQ(c.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, a.GetDepthSurface()), S_OK);
  EXPECT_EQ(c.GetDepthSurface(), a.GetDepthSurface());
  // The pointer check above would also pass for a cache hit on 128 x 128; this log line is what
  // shows that the surface handed in was taken.
  EXPECT_TRUE(Logged(" RenderToTexture: using external depth buffer  128 x 128 x D3DFMT_D24S8\n"));
}

TEST_F(RenderToTextureTest, LostDeviceDropsEverythingAndNextUseMakesItAgain) {
  CRenderToTexture a, b;
  ASSERT_EQ(a.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), S_OK);
  ASSERT_EQ(b.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), S_OK);
  // Reset fails in Direct3D 9 while default-pool resources are still alive, so success here
  // already shows that both targets let go of theirs.
  ASSERT_TRUE(LoseAndReset());
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
  EXPECT_EQ(manager->GetCreatedTextureMemory(), 0);
  const D3DSURFACE_DESC desc = Desc(a.GetTexture());
  EXPECT_EQ(desc.Width, 128u);
  IDirect3DSurface9* depth = DepthAtDraw(a);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(Desc(depth).Width, 128u);
  EXPECT_EQ(DepthAtDraw(b), depth);
}

// A target that borrowed another's depth surface has one again after a lost device.
TEST_F(RenderToTextureTest, BorrowedDepthIsFetchedAgainAfterADeviceLoss) {
  CRenderToTexture owner, borrower;
  ASSERT_EQ(owner.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), S_OK);
  ASSERT_EQ(borrower.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, owner.GetDepthSurface()), S_OK);
  ASSERT_TRUE(LoseAndReset());
  // The borrower is drawn first, while the owner has not been used since the reset, so it must
  // obtain a depth surface without the owner's help. The owner then has to end up with the same
  // one.
  IDirect3DSurface9* depth = DepthAtDraw(borrower);
  ASSERT_NE(depth, nullptr);
  EXPECT_EQ(Desc(depth).Format, D3DFMT_D24S8);
  EXPECT_EQ(DepthAtDraw(owner), depth);
}

// The destructor lets go of what the target holds, valid or not, and the cache forgets the surface.
TEST_F(RenderToTextureTest, DestroyedTargetsLeaveNothingInTheCacheAcrossADeviceLoss) {
  std::unique_ptr<CRenderToTexture> a(new CRenderToTexture), b(new CRenderToTexture);
  ASSERT_EQ(a->Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), S_OK);
  ASSERT_EQ(b->Create(device, true, 128, 128, D3DFMT_A8R8G8B8, a->GetDepthSurface()), S_OK);
  ASSERT_TRUE(LoseAndReset());
  // This call brings the depth surface back before the fault is armed. The failing texture then
  // leaves the target invalid while it holds a depth surface, the state its destructor has to cope
  // with.
  ASSERT_NE(a->GetDepthSurface(), nullptr);
  platform_testing::FailNext("IDirect3DDevice9::CreateTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(a->GetTexture(), nullptr);
  EXPECT_FALSE(a->IsValid());
  a.reset();
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
  EXPECT_EQ(LiveDepthSurfaces(), 0u);

  ResetMainLog();
  IDirect3DSurface9* depth = DepthAtDraw(*b);
  EXPECT_NE(depth, nullptr);
  // A cache hit would mean that the destroyed target's entry was still there. The log is emptied
  // first so that earlier lines cannot be mistaken for it.
  EXPECT_FALSE(LoggedLineEnding("found in cache\n"));
  b.reset();
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
  EXPECT_EQ(manager->GetCreatedTextureMemory(), 0);
}

TEST_F(RenderToTextureTest, BeginAndEndRenderBindTheTargetAndPutTheDeviceBack) {
  CRenderToTexture target;
  ASSERT_EQ(target.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), S_OK);
  IDirect3DSurface9* backBuffer = nullptr;
  device->GetRenderTarget(0, &backBuffer);
  Journal journal(device);
  ASSERT_EQ(target.BeginRender(false), S_OK);
  DrawTriangle();
  ASSERT_EQ(target.EndRender(), S_OK);
  DrawTriangle();
  ASSERT_EQ(journal.Draws().size(), 2u);
  const auto& inside = journal.Draws()[0];
  const auto& after = journal.Draws()[1];
  IDirect3DSurface9* level = nullptr;
  target.GetTexture()->GetSurfaceLevel(0, &level);
  EXPECT_EQ(inside.renderTargets[0], level);
  // Direct3D 9 sets the viewport to the whole surface when render target 0 is set, so the width
  // follows the switch: 128 inside, 64 after.
  EXPECT_EQ(inside.viewport.Width, 128u);
  EXPECT_EQ(after.renderTargets[0], backBuffer);
  EXPECT_EQ(after.viewport.Width, 64u);
  level->Release();
  backBuffer->Release();
}

TEST_F(RenderToTextureTest, ClearTakesDepthAndStencilByWhatTheTargetOwns) {
  CRenderToTexture own, external;
  ASSERT_EQ(own.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), S_OK);
  ASSERT_EQ(external.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, own.GetDepthSurface()), S_OK);
  // Channels are clamped when packed: 1.5 becomes FF, 0.5 becomes 0.5 x 255 + 0.5 = 128, or 80 in
  // hex, and -1 becomes 00, giving 0xFFFF8000 with full alpha.
  own.SetClearColor(D3DXCOLOR(1.5f, 0.5f, -1.f, 1.f));
  Journal journal(device);
  journal.Clear();
  own.BeginRender(true);
  own.EndRender();
  external.BeginRender(true);
  external.EndRender();
  const auto clears = journal.CallsNamed("Clear");
  ASSERT_EQ(clears.size(), 2u);
  EXPECT_EQ(clears[0].args[2], static_cast<uint64_t>(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL));
  EXPECT_EQ(clears[0].args[3], 0xFFFF8000u);
  // A borrowed depth surface keeps its depth values, while colour and stencil are cleared all the
  // same. Argument 2 of Clear is the flags.
  EXPECT_EQ(clears[1].args[2], static_cast<uint64_t>(D3DCLEAR_TARGET | D3DCLEAR_STENCIL));
}

TEST_F(RenderToTextureTest, FailuresLeaveTheTargetInvalidAndLogged) {
  CRenderToTexture target;
  platform_testing::FailNext("IDirect3DDevice9::CreateTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(target.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(target.IsValid());
  EXPECT_TRUE(
      Logged(" RenderToTexture: Creating render target 128 x 128 x D3DFMT_A8R8G8B8... error 8876017c - "
             "D3DERR_OUTOFVIDEOMEMORY\n"));
  // A failed Create is not tried again on use, unlike a target dropped by a device loss: the
  // single fault is used up by now and BeginRender still fails.
  EXPECT_EQ(target.BeginRender(true), E_FAIL);
  EXPECT_EQ(target.EndRender(), E_FAIL);

  // A device without a depth surface cannot make targets.
  RecreateDevice(Windowed(64, 32, false));
  EXPECT_TRUE(FAILED(target.Create(device, false, 16, 16, D3DFMT_A8R8G8B8, nullptr)));
  EXPECT_EQ(CRenderToTexture::GetDepthCacheSize(), 0u);
}

TEST_F(RenderToTextureTest, DepthSurfaceFallsBackToSixteenBitsOnce) {
  CRenderToTexture fallback, none;
  platform_testing::FailNext("IDirect3DDevice9::CreateDepthStencilSurface", 1, D3DERR_OUTOFVIDEOMEMORY);
  ASSERT_EQ(fallback.Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), S_OK);
  EXPECT_EQ(Desc(fallback.GetDepthSurface()).Format, D3DFMT_D16);

  // One fault, as above, uses up the first attempt only and D3DFMT_D16 succeeds. Two faults
  // exhaust both attempts, and Create passes on the device's error.
  platform_testing::FailNext("IDirect3DDevice9::CreateDepthStencilSurface", 2, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(none.Create(device, true, 256, 256, D3DFMT_A8R8G8B8, nullptr), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_FALSE(none.IsValid());
  EXPECT_TRUE(LoggedLineEnding("error 8876017c\n"));
  EXPECT_EQ(platform_testing::LiveResources(device).size(), 2u);  // the fallback target's texture and depth
}

// Whether code outside the class can take a counted reference from the depth cache.
template <class T, class = void>
struct HandsOutCachedDepth : std::false_type {};
// Access is checked during substitution, so this specialization applies only if the call compiles
// from outside the class. A private member and a missing one both leave the answer false, so the
// call written here has to follow the member's parameters.
template <class T>
struct HandsOutCachedDepth<T, std::void_t<decltype(std::declval<T&>().GetDepthBuffer(
                                  0u, 0u, D3DFMT_D16, static_cast<IDirect3DSurface9**>(nullptr)))>>
    : std::true_type {};

TEST(RenderTargetInterfaceTest, DepthCacheReferencesStayInsideTheTarget) {
  EXPECT_FALSE(HandsOutCachedDepth<CRenderToTexture>::value);
}

TEST(RenderTargetSizesTest, PowersOfTwoRoundToTheNearerOne) {
  struct Case {
    UINT x, round, floor;
    bool pow2;
  };
  // 1500 and 3 tell the two functions apart: rounding goes up to 2048 and 4, the floor stays at
  // 1024 and 2.
  for (const Case c : {Case{1400, 1024, 1024, false}, Case{1500, 2048, 1024, false},
                       Case{1024, 1024, 1024, true}, Case{1, 1, 1, true}, Case{3, 4, 2, false}}) {
    EXPECT_EQ(RoundToPowerOfTwo(c.x), c.round) << c.x;
    EXPECT_EQ(FloorPowerOfTwo(c.x), c.floor) << c.x;
    EXPECT_EQ(IsPowerOfTwo(c.x), c.pow2) << c.x;
  }
}

TEST(RenderTargetSizesTest, FormatNamesCoverTheListedFormats) {
  EXPECT_STREQ(DescribeD3DFormat(D3DFMT_A8R8G8B8), "D3DFMT_A8R8G8B8");
  EXPECT_STREQ(DescribeD3DFormat(D3DFMT_DXT1), "D3DFMT_DXT1");
  EXPECT_STREQ(DescribeD3DFormat(D3DFMT_MULTI2_ARGB8), "D3DFMT_MULTI2_ARGB8");
  EXPECT_STREQ(DescribeD3DFormat(D3DFMT_UNKNOWN), "D3DFMT_UNKNOWN");
  // A format can exist in Direct3D and still have no name here; it gets the same text as the bare
  // value 31. D3DFMT_UNKNOWN is listed under its own name.
  EXPECT_STREQ(DescribeD3DFormat(D3DFMT_D24FS8), "UNKNOWN FORMAT");
  EXPECT_STREQ(DescribeD3DFormat(static_cast<D3DFORMAT>(31)), "UNKNOWN FORMAT");
}

TEST_F(RenderToTextureTest, RenderTargetFormatIsTheFirstTheAdapterAccepts) {
  EXPECT_EQ(CRenderToTexture::ChooseRenderTargetFormat(device), D3DFMT_X8R8G8B8);
}

}  // namespace
