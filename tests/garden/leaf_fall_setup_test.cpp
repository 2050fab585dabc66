// The garden's leaf falls found by marker and template names, and the built-in values of the shipped
// leaf fall.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "falling_leaves_fixture.h"

namespace {

class LeafFallSetupTest : public FallingLeavesFixture {
 protected:
  static std::vector<std::string> Names(const std::vector<GeomObject*>& objects) {
    std::vector<std::string> names;
    for (GeomObject* pObject : objects) names.push_back(pObject->GetName());
    return names;
  }
};

TEST_F(LeafFallSetupTest, MarkersGiveOneLeafFallPerWordAndTemplatesJoinTheirWord) {
  for (const char* name : {"Leaffall_Old_Oak3", "Leaffall_7", "Leaffall_Oak", "Leaffall_Vellin13", "Leaffall_Vellin01",
                           "Leaffall_Zed4"})
    AddMarker(name, D3DXVECTOR3(0, 0, 100));
  for (const char* name : {"Leaf_Zed1", "Leaf_Old_Oak12", "Leaf_Vellin02", "Leaf_Vellin01", "Leaf_water01", "Leaf_Oak"})
    AddTemplate(name);
  scene->AddObject(new Object("Leaffall_Plain1"));  // not geometry

  LeafFallMap falls;
  CreateLeafFalls(scene.get(), tuning.get(), &falls);
  std::vector<std::string> words;
  for (const auto& entry : falls) words.push_back(entry.first);
  EXPECT_EQ(words, (std::vector<std::string>{"Old_Oak", "Vellin", "Zed"}));
  EXPECT_EQ(Names(falls["Old_Oak"]->GetAreas()), (std::vector<std::string>{"Leaffall_Old_Oak3"}));
  EXPECT_EQ(Names(falls["Old_Oak"]->GetLeafMeshes()), (std::vector<std::string>{"Leaf_Old_Oak12"}));
  EXPECT_EQ(Names(falls["Vellin"]->GetAreas()), (std::vector<std::string>{"Leaffall_Vellin01", "Leaffall_Vellin13"}));
  EXPECT_EQ(Names(falls["Vellin"]->GetLeafMeshes()), (std::vector<std::string>{"Leaf_Vellin01", "Leaf_Vellin02"}));
  EXPECT_EQ(Names(falls["Zed"]->GetLeafMeshes()), (std::vector<std::string>{"Leaf_Zed1"}));
  EXPECT_EQ(falls["Old_Oak"]->GetPrefix(), "Leaffalls.Old_Oak.");
  EXPECT_EQ(falls["Zed"]->GetScene(), scene.get());
  // Each word's pool (the default 50 leaves) cycles over its own templates only; no clone became
  // a template.
  EXPECT_EQ(falls["Vellin"]->GetLeaves().size(), 50u);
  EXPECT_NE(scene->GetGeomObject("Leaf_Vellin0249"), nullptr);
  EXPECT_NE(scene->GetGeomObject("Leaf_Zed149"), nullptr);
  // The orphan template is named by its word, once.
  EXPECT_EQ(LogMessages(), (std::vector<std::string>{"Failed to find leaffall area for leaf water\n"}));
}

TEST_F(LeafFallSetupTest, SceneWithoutMarkersHasNoLeafFall) {
  AddTemplate("Leaf_Vellin01");
  LeafFallMap falls;
  CreateLeafFalls(scene.get(), tuning.get(), &falls);
  EXPECT_TRUE(falls.empty());
  EXPECT_EQ(scene->GetGeomObject("Leaf_Vellin010"), nullptr);
}

TEST_F(LeafFallSetupTest, BuiltInValuesRunOneLeafFallOfSixtyLeavesOverThirteenAreas) {
  ASSERT_TRUE(tuning->LoadFromFile(CONTROL_FILE, 2));
  for (int i = 1; i <= 13; ++i) {
    char name[32];
    std::snprintf(name, sizeof(name), "Leaffall_Vellin%02d", i);
    AddMarker(name, D3DXVECTOR3(2000.0f * i, 0, 300));
  }
  for (int i = 1; i <= 5; ++i) AddTemplate("Leaf_Vellin0" + std::to_string(i));
  AddTemplate("Leaf_water01");
  LeafFallMap falls;
  CreateLeafFalls(scene.get(), tuning.get(), &falls);
  ASSERT_EQ(falls.size(), 1u);
  const LeafFall& fall = *falls.at("Vellin");
  EXPECT_EQ(fall.GetAreas().size(), 13u);
  EXPECT_EQ(fall.GetLeafMeshes().size(), 5u);
  EXPECT_EQ(fall.GetLeaves().size(), 60u);
  EXPECT_EQ(fall.GetMinPreset().NumLeaves, 20u);
  EXPECT_EQ(fall.GetMedPreset().NumLeaves, 40u);
  EXPECT_EQ(fall.GetMaxPreset().MaxInterval, 1.f);
  EXPECT_EQ(fall.GetAreaRadius(), 500.f);
  EXPECT_FLOAT_EQ(fall.GetScale(), 1.01f);
  EXPECT_EQ(fall.GetDestHeight(), -200.f);
  EXPECT_EQ(fall.GetLeaves()[0]->GetRotation().GetStrength(), D3DXVECTOR3(300, 300, 100));
  // The editor's steps: 10 for the counts, 0.1 for the longest intervals, none for the shortest.
  const struct {
    const char* key;
    int stepExp;
  } steps[] = {{"Max.NumLeaves", 1}, {"Med.MaxInterval", -1}, {"Min.MinInterval", 0}, {"Rotation.Frequency.y", -2},
               {"Rotation.Strength.z", 1}, {"AreaRadius", 2}, {"Scale", 0}};
  for (const auto& s : steps)
    EXPECT_EQ(tuning->GetLeaf(std::string("Leaffalls.Vellin.") + s.key, false)->m_Info.m_nStepExp, s.stepExp) << s.key;

  // Twenty seconds on: the blend allows 20 to 60 leaves at once; those falling are each within their
  // area's disc (plus the sway) and above the end height.
  LeafFall& running = *falls.at("Vellin");
  for (int i = 0; i < 600; ++i) running.Update(AdvanceFrame(1.0f / 30));
  scene->Prepare();
  int falling = 0;
  for (const auto& pLeaf : running.GetLeaves()) {
    if (!pLeaf->GetLeafObject()->IsVisible()) continue;
    ++falling;
    const D3DXVECTOR3 p = *pLeaf->GetPosition();
    const float area = std::round(p.x / 2000.0f) * 2000.0f;
    EXPECT_LE(std::hypot(p.x - area, p.y), 500.5f);
    EXPECT_GE(p.z, -200.f);
    EXPECT_LE(p.z, 300.f);
  }
  // Each leaf is in the air 3.3 to 5 s (500 units at 100 to 150 a second) and starts come 0 to 1 s
  // apart, half a second on average: some ten leaves fall at once, at least three.
  EXPECT_GE(falling, 3);
  EXPECT_LE(falling, 20);
}

}  // namespace
