// The garden's features read the device-state manager and its device when they draw: a manager that
// a reset or a test put in place between frames is the one the next frame goes through.
#include <memory>
#include <vector>

#include "DeviceStateManager.h"
#include "WaterSurfaceObject.h"
#include "grass_fixture.h"

namespace {

using platform_testing::DrawRecord;

class ManagerReplacementTest : public GrassFixture {
 protected:
  // A fresh manager over the same device.
  void ReplaceManager() {
    CDeviceStateManager::DestroyInstance();
    manager = CDeviceStateManager::Instance();
    manager->SetDevice(device);
  }
};

TEST_F(ManagerReplacementTest, LeavesGrassAndWaterDrawThroughTheManagerInForce) {
  GeomObject* ground = AddGround("Grass_Surface01", D3DXVECTOR3(-5, 10, -1));
  GeomObject* sample = AddSample("Grass_Sample01");
  AddLeafObject("Bush01");
  LeavesManager leaves(scene.get());
  ASSERT_NE(leaves.AddLeaves("Bush01"), nullptr);
  GrassController grass(scene.get(), &caps);
  GrassGenerationParams params = Params(sample, ground);
  params.m_pWalkableSurface = Grid(ground);
  GrassSurface* pGrass = grass.AddSurface(params);
  ASSERT_NE(pGrass, nullptr);
  WaterSurfaceObject water;
  ASSERT_EQ(water.Build(ground), S_OK);

  ReplaceManager();
  camera->Apply();
  const auto frame = [&](const std::function<void()>& draw) {
    platform_testing::Journal journal(device);
    journal.Clear();
    device->BeginScene();
    draw();
    device->EndScene();
    return journal.Draws().size();
  };
  EXPECT_GT(frame([&] { leaves.RenderAll(); }), 0u);
  EXPECT_GT(frame([&] { pGrass->Render(); }), 0u);
  EXPECT_EQ(frame([&] { water.Draw(); }), 1u);
}

}  // namespace
