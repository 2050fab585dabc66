/*
 * Drives a texture wrapper that creates its Direct3D texture only when first asked, and checks
 * that it hands out the same one until the texture is lost or released. The call journal counts
 * successful creations, so each case can tell a cached texture from a newly made one. Resets, an
 * injected creation failure and reference counting exercise the ways that state can change.
 */
#include "ManagedTexture.h"
#include "graphics_fixture.h"

namespace {

class ManagedTextureTest : public GraphicsFixture {
 protected:
  // Counts only calls that returned S_OK, so a failed attempt does not pass for a texture.
  size_t TexturesCreated() {
    size_t n = 0;
    for (const auto& call : journal.CallsNamed("CreateTexture")) n += call.result == S_OK;
    return n;
  }
  platform_testing::Journal journal{nullptr};
};

TEST_F(ManagedTextureTest, TextureIsCreatedOnceOnFirstRequest) {
  // The member starts on a null device, so a case that counts calls must first give it a journal
  // on the fixture's device.
  journal = platform_testing::Journal(device);
  journal.Clear();
  CManagedTexture texture(128, 64, D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  EXPECT_TRUE(journal.Calls().empty());
  IDirect3DTexture9* first = texture.GetTexture();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(texture.GetTexture(), first);
  EXPECT_EQ(TexturesCreated(), 1u);
  D3DSURFACE_DESC desc;
  first->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 128u);
  EXPECT_EQ(desc.Usage, static_cast<DWORD>(D3DUSAGE_RENDERTARGET));
  EXPECT_EQ(first->GetLevelCount(), 1u);
}

TEST_F(ManagedTextureTest, DefaultPoolTextureIsMadeAgainAfterAResetWhileAManagedOneStays) {
  journal = platform_testing::Journal(device);
  CManagedTexture target(64, 64, D3DFMT_X8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT);
  CManagedTexture managed(32, 32, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED);
  target.GetTexture();
  IDirect3DTexture9* kept = managed.GetTexture();
  journal.Clear();
  ASSERT_TRUE(LoseAndReset());
  EXPECT_EQ(TexturesCreated(), 0u);
  // Direct3D 9 needs default-pool resources released before a reset, so only the managed texture
  // is left.
  ASSERT_EQ(platform_testing::LiveResources(device).size(), 1u);
  EXPECT_EQ(managed.GetTexture(), kept);
  IDirect3DTexture9* again = target.GetTexture();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(TexturesCreated(), 1u);
  D3DSURFACE_DESC desc;
  again->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
  EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);
}

TEST_F(ManagedTextureTest, FailedCreationReportsTheErrorAndIsTriedAgain) {
  CManagedTexture texture(64, 64, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED);
  // Only one call fails, so the second request below gets through to a real creation.
  platform_testing::FailNext("IDirect3DDevice9::CreateTexture", 1, D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_EQ(texture.GetTexture(), nullptr);
  EXPECT_EQ(texture.GetLastResult(), D3DERR_OUTOFVIDEOMEMORY);
  EXPECT_NE(texture.GetTexture(), nullptr);
  EXPECT_EQ(texture.GetLastResult(), S_OK);
}

TEST_F(ManagedTextureTest, LastReleaseDeletesTheTextureAndUnregistersIt) {
  const size_t registered = manager->GetDeviceObjectCount();
  CManagedTexture* texture = new CManagedTexture(16, 16, D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED);
  texture->AddRef();
  texture->AddRef();
  ASSERT_NE(texture->GetTexture(), nullptr);
  // Two holders were added, so the first release leaves one and the object stays registered.
  texture->Release();
  EXPECT_EQ(manager->GetDeviceObjectCount(), registered + 1);
  texture->Release();
  EXPECT_EQ(manager->GetDeviceObjectCount(), registered);
  EXPECT_TRUE(platform_testing::LiveResources(device).empty());
}

TEST(RefCounterTest, CopyStartsWithoutHolders) {
  struct Counted : RefCounter {};
  Counted a;
  a.AddRef();
  // The holder count belongs to the object, not its value: a keeps 1 while its copy starts at 0.
  const Counted b(a);
  EXPECT_EQ(a.GetRefCount(), 1);
  EXPECT_EQ(b.GetRefCount(), 0);
}

}  // namespace
