// The garden's leaf falls and stream: set up from the main scene and the built-in values, stepped
// by the application timer's frame time, and gone with the garden before its scene.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "VellinGarden.h"
#include "falling_leaves_fixture.h"
#include "light/ShadowVolumes.h"

namespace {

class LeafGarden : public CVellinGarden {
 public:
  explicit LeafGarden(Scene* pScene) : CVellinGarden("") { m_pMainScene = pScene; }
  TuningControl& Tuning() { return m_Tuning; }
  const LeafFallMap& LeafFalls() const { return GetLeafFalls(); }
  ShadowVolumesControl* Shadows() const { return GetShadowVolumes(); }
  CLeavesFlow* Flow() const { return GetLeavesFlow(); }
};

class GardenLeavesTest : public FallingLeavesFixture {
 protected:
  static GeomObject* Place(Scene* pScene, const std::string& name, const D3DXVECTOR3& at) {
    GeomObject* pObject = new GeomObject(name);
    D3DXMatrixTranslation(&pObject->m_mLocal, at.x, at.y, at.z);
    pObject->m_mWorld = pObject->m_mLocal;
    pScene->AddObject(pObject);
    return pObject;
  }
};

TEST_F(GardenLeavesTest, LeafFallsAndTheStreamRunAndGoWithTheGardenBeforeItsScene) {
  Scene* pScene = new Scene(device);
  for (int i = 1; i <= 3; ++i) Place(pScene, "Leaffall_Vellin0" + std::to_string(i), D3DXVECTOR3(1000.0f * i, 0, 300));
  for (int i = 1; i <= 5; ++i) Place(pScene, "Leaf_Vellin0" + std::to_string(i), D3DXVECTOR3(0, 0, 0));
  Place(pScene, "Leaf_water01", D3DXVECTOR3(0, 0, 0));
  Place(pScene, "Leafstream_start01", D3DXVECTOR3(-100, 0, 0));
  Place(pScene, "Leafstream_start02", D3DXVECTOR3(100, 0, 0));
  Place(pScene, "Leafstream_end01", D3DXVECTOR3(0, 4000, 0));

  auto pGarden = std::make_unique<LeafGarden>(pScene);
  ASSERT_TRUE(pGarden->Tuning().LoadFromFile(CONTROL_FILE, 2));
  pGarden->InitShadowVolumes();
  pGarden->InitLeafFall();
  pGarden->InitLeavesFlow();
  ASSERT_EQ(pGarden->LeafFalls().size(), 1u);
  const LeafFall& fall = *pGarden->LeafFalls().at("Vellin");
  EXPECT_EQ(fall.GetPrefix(), "Leaffalls.Vellin.");
  EXPECT_EQ(fall.GetLeaves().size(), 60u);
  ASSERT_NE(pGarden->Flow(), nullptr);
  EXPECT_EQ(pGarden->Flow()->GetActiveCount(), 76);
  const std::vector<std::string> lines = LogMessages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Failed to find leaffall area for leaf water\n"), 1);
  // Every leaf of the stream is shaded under its own name.
  ASSERT_NE(pGarden->Shadows(), nullptr);
  EXPECT_EQ(pGarden->Shadows()->GetShadowedObjects().size(), 76u);
  for (const FlowLeaf& leaf : pGarden->Flow()->GetLeaves())
    if (leaf.GetLeafObject()) {
      const ShadowedObject* pShadowed = pGarden->Shadows()->FindShadowedObject(leaf.GetLeafObject()->GetName());
      ASSERT_NE(pShadowed, nullptr);
      EXPECT_EQ(pShadowed->GetObject(), leaf.GetLeafObject());
    }

  // Ten seconds of frames from the application timer: leaves fall, the stream moves on.
  const float travelled = pGarden->Flow()->GetLeaves()[0].GetTravelled();
  for (int i = 0; i < 300; ++i) {
    AdvanceFrame(1.0f / 30);
    pGarden->UpdateLeafFalls();
    pScene->GetRoot()->UpdateHierarchy();
  }
  EXPECT_GT(fall.GetActiveCount(), 0);
  EXPECT_NEAR(fall.GetClock(), 10, 1e-3);
  EXPECT_NEAR(pGarden->Flow()->GetLeaves()[0].GetTravelled(), travelled + 150, 1e-2);

  // The garden deletes its scene: the leaves and their modifiers go first.
  pGarden.reset();
}

}  // namespace
