// A device reset with every kind of device object alive.
#include <memory>

#include "BufferManager.h"
#include "ManagedTexture.h"
#include "RenderToTexture.h"
#include "graphics_fixture.h"

namespace {

class DeviceResetTest : public GraphicsFixture {};

TEST_F(DeviceResetTest, ResetWithLiveObjectsSucceedsAndEachIsMadeAgainOnNextUse) {
  std::unique_ptr<CRenderToTexture> target(new CRenderToTexture);
  ASSERT_EQ(target->Create(device, true, 128, 128, D3DFMT_A8R8G8B8, nullptr), S_OK);
  // Direct3D wants default-pool resources released before a reset can succeed, so this object has
  // something to give up.
  std::unique_ptr<CManagedTexture> texture(
      new CManagedTexture(64, 64, D3DFMT_A8R8G8B8, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT));
  ASSERT_NE(texture->GetTexture(), nullptr);
  std::shared_ptr<CManagedVertexBuffer> vertices = CVertexBufferManager::Instance()->Allocate(
      96, D3DFVF_XYZRHW | D3DFVF_TEX1, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "test");
  std::shared_ptr<CManagedIndexBuffer> indices = CIndexBufferManager::Instance()->Allocate(
      12, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "test");
  ASSERT_NE(vertices->GetBuffer(), nullptr);
  ASSERT_NE(indices->GetBuffer(), nullptr);
  EXPECT_GT(manager->GetTotalMemory(), 0);

  ASSERT_TRUE(LoseAndReset());
  // Nothing is made again during the reset itself; the getters below are what bring each resource
  // back.
  EXPECT_TRUE(platform_testing::LiveResources(device).empty());

  EXPECT_NE(target->GetTexture(), nullptr);
  EXPECT_NE(target->GetDepthSurface(), nullptr);
  EXPECT_NE(texture->GetTexture(), nullptr);
  EXPECT_NE(vertices->GetBuffer(), nullptr);
  EXPECT_NE(indices->GetBuffer(), nullptr);
  // The five are the target's texture and depth surface, the plain texture, the vertex buffer and
  // the index buffer.
  EXPECT_EQ(platform_testing::LiveResources(device).size(), 5u);

  // Every counted byte is given back when the objects go.
  target.reset();
  texture.reset();
  // vertices and indices are still held by their shared pointers here, so the byte counts must
  // fall to 0 when the managers go, not when the last pointer does.
  CVertexBufferManager::DestroyInstance();
  CIndexBufferManager::DestroyInstance();
  EXPECT_EQ(manager->GetTotalMemory(), 0);
  EXPECT_EQ(manager->GetCreatedTextureMemory(), 0);
  EXPECT_EQ(manager->GetVertexBufferMemory(), 0);
  EXPECT_EQ(manager->GetIndexBufferMemory(), 0);
}

TEST_F(DeviceResetTest, ResetIsRefusedWhileSomethingOutsideTheRegistryHoldsADefaultPoolResource) {
  platform_testing::UseManualClock();  // the failed reset pauses
  IDirect3DTexture9* stray = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &stray,
                                  nullptr),
            S_OK);
  // stray was made straight on the device, so no registered object releases it when the loss is
  // announced, and Direct3D refuses the reset.
  EXPECT_FALSE(LoseAndReset());
  EXPECT_TRUE(Logged("FAILED to reset device: D3DERR_INVALIDCALL\n"));
  stray->Release();
  D3DPRESENT_PARAMETERS pp = params;
  // The same reset goes through once the stray reference is gone, so a refusal must leave the
  // manager able to try again.
  EXPECT_TRUE(manager->Reset(&pp));
}

}  // namespace
