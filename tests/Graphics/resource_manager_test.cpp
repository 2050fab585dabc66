/*
 * Checks the engine's memory accounting for graphics resources against the device itself. Size
 * formulas are compared with fixed numbers and then with the pitch that the device reports for
 * locked levels. The device state manager's wrappers add a resource's bytes when they create it
 * and the matching release call takes them off again, while the resource manager keeps a separate
 * total for textures handed to it. A counter that does not return to zero points to bytes counted
 * on one side only.
 */
#include "PixelFormats.h"
#include "RenderToTexture.h"
#include "ResourceManager.h"
#include "graphics_fixture.h"

#include <vector>

namespace {

class ResourceManagerTest : public GraphicsFixture {
 protected:
  // The resource manager is a singleton, so it is dropped on both sides of a test for totals to
  // start from zero. TearDown drops it before the base class cleans up, the reverse of the order
  // here.
  void SetUp() override {
    GraphicsFixture::SetUp();
    CResourceManager::SetInstance(nullptr);
  }
  void TearDown() override {
    CResourceManager::SetInstance(nullptr);
    GraphicsFixture::TearDown();
  }
};

TEST(MemoryEstimateTest, SizesFollowTheFormatTable) {
  struct Case {
    UINT width, height, levels;
    D3DFORMAT format;
    UINT bytes;
  };
  // A full chain adds up level by level: 256 x 256 down to 1 x 1 is 87381 texels, times 4 bytes is
  // 349524. DXT formats count 4 x 4 blocks, rounded up: 6 x 6 DXT3 takes 2 x 2 blocks of 16 bytes.
  // Rows are not padded, so 7 x 3 at 3 bytes is 63, and a format outside the table gives 0.
  const Case cases[] = {
      {256, 256, 9, D3DFMT_A8R8G8B8, 349524},
      {256, 256, 9, D3DFMT_DXT1, 43704},  // the last three levels take one whole block each
      {16, 16, 1, D3DFMT_DXT5, 256},
      {64, 64, 1, D3DFMT_R5G6B5, 8192},
      {64, 64, 1, D3DFMT_D16, 8192},
      {1024, 1024, 1, D3DFMT_D24S8, 4194304},
      {8, 8, 1, D3DFMT_X1R5G5B5, 128},
      {8, 8, 1, D3DFMT_L8, 64},
      {7, 3, 1, D3DFMT_R8G8B8, 63},
      {4, 4, 1, D3DFMT_A32B32G32R32F, 256},
      {6, 6, 1, D3DFMT_DXT3, 64},
      {8, 8, 1, static_cast<D3DFORMAT>(99), 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GetTextureMemorySize(c.width, c.height, c.levels, c.format), c.bytes) << c.format;
}

// Every format the device creates is in the engine's table, with the bytes the device stores for it.
TEST_F(ResourceManagerTest, TheFormatTableSizesEveryFormatAsTheDeviceStoresIt) {
  std::vector<D3DFORMAT> candidates;
  // The plain format numbers lie below 256. Those listed next are built from four characters,
  // which makes their values far larger, so they are added by name.
  for (DWORD f = 0; f < 256; ++f) candidates.push_back(static_cast<D3DFORMAT>(f));
  for (D3DFORMAT f : {D3DFMT_DXT1, D3DFMT_DXT2, D3DFMT_DXT3, D3DFMT_DXT4, D3DFMT_DXT5, D3DFMT_UYVY, D3DFMT_YUY2,
                      D3DFMT_R8G8_B8G8, D3DFMT_G8R8_G8B8, D3DFMT_MULTI2_ARGB8})
    candidates.push_back(f);
  int created = 0;
  for (D3DFORMAT format : candidates) {
    IDirect3DTexture9* texture = nullptr;
    IDirect3DSurface9* surface = nullptr;
    // Zero levels asks for the whole chain, 24 x 12 down to 1 x 1. System memory is used so that
    // the levels can be locked and their pitch read.
    if (SUCCEEDED(device->CreateTexture(24, 12, 0, 0, format, D3DPOOL_SYSTEMMEM, &texture, nullptr))) {
      ++created;
      ASSERT_NE(FindPixelFormat(format), nullptr) << format;
      UINT total = 0;
      for (DWORD level = 0; level < texture->GetLevelCount(); ++level) {
        D3DSURFACE_DESC desc{};
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->GetLevelDesc(level, &desc), S_OK);
        ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), S_OK) << format;
        // For a block format the pitch covers a row of blocks, so the height is divided by 4 and
        // rounded up: a level 6 high has (6 + 3) / 4 = 2 rows.
        const UINT rows = FindPixelFormat(format)->m_nBlockBytes ? (desc.Height + 3) / 4 : desc.Height;
        EXPECT_EQ(GetSurfaceMemorySize(desc.Width, desc.Height, format), static_cast<UINT>(locked.Pitch) * rows)
            << DescribeD3DFormat(format) << " " << format << " level " << level;
        texture->UnlockRect(level);
        total += static_cast<UINT>(locked.Pitch) * rows;
      }
      EXPECT_EQ(GetTextureMemorySize(texture), total) << format;
      texture->Release();
    } else if (SUCCEEDED(device->CreateOffscreenPlainSurface(13, 7, format, D3DPOOL_SYSTEMMEM, &surface, nullptr)) ||
               SUCCEEDED(device->CreateDepthStencilSurface(13, 7, format, D3DMULTISAMPLE_NONE, 0, FALSE, &surface,
                                                            nullptr))) {
      // Reached by formats that cannot be textures here. The depth-stencil call is tried only if
      // the plain surface was refused, so there is one surface to release.
      ++created;
      EXPECT_NE(FindPixelFormat(format), nullptr) << format;
      D3DLOCKED_RECT locked{};
      // Some depth formats cannot be locked; for those the test can only ask that the table knows
      // them.
      if (SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        EXPECT_EQ(GetSurfaceMemorySize(surface), static_cast<UINT>(locked.Pitch) * 7) << format;
        surface->UnlockRect();
      }
      surface->Release();
    }
  }
  // Without this floor the loop would pass on a device that refused every format, as no check
  // above would run.
  EXPECT_GT(created, 30);
}

TEST_F(ResourceManagerTest, TexturesAreMeasuredLevelByLevel) {
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(256, 256, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
  EXPECT_EQ(GetTextureMemorySize(texture), 349524u);
  CResourceManager::Instance()->AddTexture("any", texture);
  EXPECT_EQ(CResourceManager::Instance()->GetTotalTextureMemory(), 349524u);
  texture->Release();
  EXPECT_EQ(GetTextureMemorySize(static_cast<IDirect3DTexture9*>(nullptr)), 0u);
  EXPECT_EQ(GetSurfaceMemorySize(static_cast<IDirect3DSurface9*>(nullptr)), 0u);
}

TEST_F(ResourceManagerTest, WrappersCountWhatTheyCreateAndNothingOnFailure) {
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(manager->CreateCubeTexture(256, D3DFMT_X8R8G8B8, &cube), S_OK);
  EXPECT_EQ(GetCubeTextureMemorySize(cube), 1572864u);
  // Six faces of 256 x 256 at 4 bytes, one level: 1572864.
  EXPECT_EQ(manager->GetCreatedTextureMemory(), 1572864);
  IDirect3DSurface9* depth = nullptr;
  ASSERT_EQ(manager->CreateDepthStencilSurface(1024, 1024, D3DFMT_D24S8, &depth), S_OK);
  EXPECT_EQ(manager->GetCreatedTextureMemory(), 1572864 + 4194304);
  IDirect3DVertexBuffer9* buffer = nullptr;
  ASSERT_EQ(manager->CreateVertexBuffer(1000, 0, D3DFVF_XYZ, D3DPOOL_MANAGED, &buffer), S_OK);
  EXPECT_EQ(manager->GetTotalMemory(), 1572864 + 4194304 + 1000);

  // A failed creation adds nothing.
  IDirect3DTexture9* texture = nullptr;
  platform_testing::FailNext("IDirect3DDevice9::CreateTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(manager->CreateRenderTargetTexture(64, 64, D3DFMT_A8R8G8B8, &texture), D3DERR_OUTOFVIDEOMEMORY);
  const char junk[] = "not a picture";
  EXPECT_TRUE(FAILED(manager->CreateTextureFromFileInMemory(junk, sizeof(junk), &texture)));
  EXPECT_EQ(manager->GetLoadedTextureMemory(), 0);
  EXPECT_EQ(manager->GetTotalMemory(), 1572864 + 4194304 + 1000);

  // Releasing takes each one off the counter that it went into.
  CDeviceStateManager::ReleaseCreatedTexture(&cube);
  EXPECT_EQ(manager->GetCreatedTextureMemory(), 4194304);
  CDeviceStateManager::ReleaseCreatedSurface(&depth);
  // The vertex buffer is released directly, not through a wrapper, so its 1000 bytes have to be
  // given back by a separate call.
  buffer->Release();
  manager->ReleaseVertexBufferMemory(1000);
  EXPECT_EQ(cube, nullptr);
  EXPECT_EQ(depth, nullptr);
  EXPECT_EQ(manager->GetCreatedTextureMemory(), 0);
  EXPECT_EQ(manager->GetTotalMemory(), 0);
}

// Every kind of counted texture goes back to zero when its owner lets it go.
TEST_F(ResourceManagerTest, EveryWrapperTextureLeavesItsCounterWhenReleased) {
  IDirect3DTexture9* target = nullptr;
  IDirect3DTexture9* empty = nullptr;
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(manager->CreateRenderTargetTexture(64, 64, D3DFMT_A8R8G8B8, &target), S_OK);
  ASSERT_EQ(manager->CreateTexture(32, 32, D3DFMT_R5G6B5, &empty), S_OK);
  ASSERT_EQ(manager->CreateDefaultCubeTexture(&cube), S_OK);
  // 16384 + 2048 + 1572864: the empty texture has one level of 2-byte texels, and the default cube
  // weighs as much as the 256 x 256 one above.
  EXPECT_EQ(manager->GetCreatedTextureMemory(), 64 * 64 * 4 + 32 * 32 * 2 + 1572864);
  CDeviceStateManager::ReleaseCreatedTexture(&target);
  CDeviceStateManager::ReleaseCreatedTexture(&empty);
  CDeviceStateManager::ReleaseCreatedTexture(&cube);
  EXPECT_EQ(manager->GetCreatedTextureMemory(), 0);
  EXPECT_EQ(manager->GetTotalMemory(), 0);
  EXPECT_TRUE(platform_testing::LiveResources(device).empty());
}

// Stands for a volume texture, which the device does not offer.
struct VolumeTextureDouble : IDirect3DBaseTexture9 {
  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  // The object lives on the stack, so the reference calls return a fixed count and never delete
  // it.
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(GetDevice)(IDirect3DDevice9**) override { return E_FAIL; }
  STDMETHOD(SetPrivateData)(REFGUID, const void*, DWORD, DWORD) override { return E_FAIL; }
  STDMETHOD(GetPrivateData)(REFGUID, void*, DWORD*) override { return E_FAIL; }
  STDMETHOD(FreePrivateData)(REFGUID) override { return E_FAIL; }
  STDMETHOD_(DWORD, SetPriority)(DWORD) override { return 0; }
  STDMETHOD_(DWORD, GetPriority)() override { return 0; }
  STDMETHOD_(void, PreLoad)() override {}
  // The answer the test depends on: the manager logs this type as 4, its number in
  // D3DRESOURCETYPE, and adds nothing.
  STDMETHOD_(D3DRESOURCETYPE, GetType)() override { return D3DRTYPE_VOLUMETEXTURE; }
  STDMETHOD_(DWORD, SetLOD)(DWORD) override { return 0; }
  STDMETHOD_(DWORD, GetLOD)() override { return 0; }
  STDMETHOD_(DWORD, GetLevelCount)() override { return 1; }
  STDMETHOD(SetAutoGenFilterType)(D3DTEXTUREFILTERTYPE) override { return E_FAIL; }
  STDMETHOD_(D3DTEXTUREFILTERTYPE, GetAutoGenFilterType)() override { return D3DTEXF_NONE; }
  STDMETHOD_(void, GenerateMipSubLevels)() override {}
};

TEST_F(ResourceManagerTest, UnknownTextureTypeIsLoggedAndNotCounted) {
  VolumeTextureDouble volume;
  CResourceManager::Instance()->AddTexture("volume", &volume);
  EXPECT_TRUE(Logged("CResourceManager: unknown texture type: 4\n"));
  EXPECT_EQ(CResourceManager::Instance()->GetTotalTextureMemory(), 0u);
}

}  // namespace
