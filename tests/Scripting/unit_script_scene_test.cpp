// A scripted unit scene end to end: an archive with a ground grid, unit dummies with box meshes, a
// pivot and two skinned strips is loaded, the surface generated, the proxy and the manager made,
// and a script from the main storage adds units in Init whose coroutines walk paths, go round the
// pivot, follow a custom path, play an animation set and meet head-on.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "AnimationController.h"
#include "Mesh.h"
#include "Path.h"
#include "ScriptProxy.h"
#include "UnitBindings.h"
#include "unit_scene_fixture.h"

namespace unit_script_scene_test {

const char kSceneScript[] = R"(
Goals = {U0 = {30, 4}, U3 = {34, 34}, U4 = {6, 34}}
Arrived, Avoided = {}, {}

function Walk(u)
  local goal = Goals[u:GetName()]
  u:AllowAvoidingCollisions(true)
  repeat
    u:FollowPath(goal[1], goal[2], 0)
    if u:GetUnitState() == "Avoid" then Avoided[u:GetName()] = true end
    u = coroutine.yield()
  until u:OnPosition()
  Arrived[u:GetName()] = true
  while true do coroutine.yield() end
end

function Round(u)
  local pivot, finish = Scene:GetObject("Pivot"), Scene:GetObject("End")
  repeat u:FollowRoundPath(pivot, finish) u = coroutine.yield() until u:OnPosition()
  Arrived[u:GetName()] = true
  while true do coroutine.yield() end
end

function Track(u)
  u:SetCustomPath("track")
  u:SetPositionOnPath(0)
  while true do u = coroutine.yield() u:Move() end
end

function Dance(u)
  u:AddSkeletalAnimation("first", "StripBone0", "Strip", 0, 15)
  u:AddSkeletalAnimation("second", "StripBone0", "Strip", 15, 30)
  u:SetUseAnimationSet(true)
  u:AddAnimationToSet("first")
  u:AddAnimationToSet("second")
  while true do coroutine.yield() end
end

function Proxy:Init()
  Scene = self:GetScene()
  Units:AddCustomPathPoint(24, 20, 0)
  Units:AddCustomPathPoint(32, 20, 0)
  Units:AddCustomPathPoint(2, 5, 0)
  Units:BuildCustomPath("track", "FilletRect")
  local roles = {"Walk", "Round", "Track", "Walk", "Walk", "Dance"}
  for i, role in ipairs(roles) do Units:AddUnit("D" .. (i - 1), "M" .. (i - 1), "U" .. (i - 1), role) end
  Units:GetUnit("U3"):SetSpeed(4)
  Units:GetUnit("U4"):SetSpeed(4)
end
)";

D3DXVECTOR3 StripVertex(Mesh* pMesh, unsigned i) {
  D3DXVECTOR3 p;
  std::memcpy(&p, static_cast<const uint8_t*>(pMesh->GetVertexHandle()->GetData(false)) + i * pMesh->GetStride(), 12);
  return p;
}

// Ground 40 x 40; U0 at (4, 4) walks to (30, 4); U1 at (4, 20) goes round the pivot (10, 20) to
// (16, 20); U2 follows the rounded rectangle round (24, 20)-(32, 20); U3 (6, 34) and U4 (34, 34)
// walk towards each other; U5 at (36, 10) plays "first" and "second" of the strip "Strip", which
// the strip "Ref" follows with the whole range from its own controller.
class UnitScriptSceneTest : public UnitSceneFixture {
 protected:
  void SetUp() override {
    UnitSceneFixture::SetUp();
    // Frames of 0.04 s keep the set's switches off the frame boundaries.
    GetGlobalTimer()->SetSpeed(kStep);
    UnitManager::ResetUnitNameCounter();
    LoadScene(40, {{4, 4}, {4, 20}, {28, 12}, {6, 34}, {34, 34}, {36, 10}}, true, [](ScenePack::Scene* archive) {
      for (const char* name : {"Strip", "Ref"})
        scenepack::AddSkinnedStrip(archive, name, "M", 3, 2.0f, {0, 500, 1000}, {0.0f, 30.0f, 60.0f});
      const struct {
        const char* name;
        float x, y;
      } marks[] = {{"Pivot", 10, 20}, {"End", 16, 20}};
      for (const auto& mark : marks)
        scenepack::SetObject(archive->add_geomobject()->mutable_object(), mark.name, "",
                             {{0, scenepack::Translation(mark.x, mark.y, 0.0f)}});
    });
    for (const char* name : {"Ref", "Strip"}) {
      GeomObject* pStrip = scene->GetGeomObject(name);
      ASSERT_NE(pStrip, nullptr);
      scene->GetRoot()->RemoveChild(pStrip);
      scene->GetRoot()->AddChild(pStrip);
    }
    reference.reset(new AnimationController());
    reference->AddSkeletalAnimation("all", 0, 30, scene.get(), "RefBone0", "Ref");
    scene->GetRoot()->UpdateHierarchy();

    L = InitLuaState();
    ASSERT_NE(L, nullptr);
    pProxy = CreateLuaProxy(L);
    ASSERT_NE(pProxy, nullptr);
    pProxy->SetScene(scene.get());
    RegisterUnitClasses(L);
    manager.reset(new UnitManager(L));
    manager->SetScene(scene.get());
    manager->SetSurface(surface.get());
    manager->Expose(L, "Units");
    std::ofstream(m_strRoot + "/units.lua") << kSceneScript;
    ASSERT_TRUE(RunLuaScriptFile(L, "units.lua"));
    ASSERT_TRUE(pProxy->RunInit(L));
    ASSERT_EQ(manager->GetUnitCount(), 6);
  }
  void TearDown() override {
    manager.reset();
    reference.reset();
    if (pProxy) pProxy->DeleteScene();
    if (L) CloseLuaState(L);
    UnitSceneFixture::TearDown();
  }

  // One frame: the clock, the script's Render, the units and their coroutines, the scene.
  void Step() {
    GetGlobalTimer()->Update();
    pProxy->Render(L);
    manager->Update(L);
    scene->GetRoot()->UpdateHierarchy();
  }
  bool Flag(const std::string& table, const std::string& unit) {
    lua_getglobal(L, table.c_str());
    lua_getfield(L, -1, unit.c_str());
    const bool set = lua_toboolean(L, -1) != 0;
    lua_pop(L, 2);
    return set;
  }
  CUnit* Unit(int i) { return manager->FindUnit("U" + std::to_string(i)); }

  static constexpr float kStep = 0.04f;
  lua_State* L = nullptr;
  lua_Proxy* pProxy = nullptr;
  std::unique_ptr<AnimationController> reference;
};

TEST_F(UnitScriptSceneTest, ScriptedUnitsWalkTurnFollowTheirPathsDanceAndMakeWay) {
  CPath* pTrack = manager->FindCustomPath("track");
  ASSERT_NE(pTrack, nullptr);
  Mesh* pStrip = scene->GetGeomObject("Strip")->GetMesh(0);
  Mesh* pRef = scene->GetGeomObject("Ref")->GetMesh(0);
  ASSERT_EQ(pStrip->GetVertexCount(), pRef->GetVertexCount());
  int frame = 0;
  bool allArrived = false, switched = false;
  for (; frame < 300 && !allArrived; ++frame) {
    const D3DXVECTOR3 before = Unit(0)->GetPosition();
    Step();
    // The set starts "first" on the second frame, when the reference starts its whole range; on
    // the switch the set runs on with the overshoot of the first, and so does the reference.
    if (frame == 1) reference->Start(0.0f, "all", 1, true, false);
    if (Unit(5)->GetCurrentSetAnimation() == "second" && !switched) {
      switched = true;
      reference->Start(0.5f + Unit(5)->GetSetAnimation().offset, "all", 1, true, false);
      scene->GetRoot()->UpdateHierarchy();
    }
    const D3DXVECTOR3 travel = Unit(0)->GetPosition() - before;
    if (frame > 2 && !Flag("Arrived", "U0") && D3DXVec3Length(&travel) > 0.1f) {
      // The walker faces where it goes.
      D3DXVECTOR3 way;
      D3DXVec3Normalize(&way, &travel);
      const D3DXVECTOR3 facing = FacingOf(Unit(0));
      EXPECT_GT(D3DXVec3Dot(&way, &facing), 0.95f) << frame;
    }
    if (frame == 12 || frame == 20) {
      for (unsigned i = 0; i < pStrip->GetVertexCount(); ++i) {
        const D3DXVECTOR3 got = StripVertex(pStrip, i), want = StripVertex(pRef, i);
        EXPECT_NEAR(got.x, want.x, 1e-4f) << frame << " " << i;
        EXPECT_NEAR(got.y, want.y, 1e-4f) << frame << " " << i;
      }
      EXPECT_EQ(Unit(5)->GetCurrentSetAnimation(), frame == 12 ? "first" : "second");
    }
    if (frame == 40) {
      // The track walker is where its path puts it, on the rounded rectangle.
      float along = Unit(2)->GetPositionOnPath();
      EXPECT_NEAR(along, 10.0f * kStep * 40, 1e-3f);
      D3DXVECTOR3 onPath;
      ASSERT_TRUE(pTrack->GetPositionAtLength(along, &onPath));
      EXPECT_NEAR(Unit(2)->GetPosition().x, onPath.x, 1e-4f);
      EXPECT_NEAR(Unit(2)->GetPosition().y, onPath.y, 1e-4f);
      const D3DXVECTOR3 p = Unit(2)->GetPosition();
      const float nearest = std::max(24.0f, std::min(32.0f, p.x));
      EXPECT_NEAR(std::hypot(p.x - nearest, p.y - 20.0f), 2.0f, 0.1f);
    }
    allArrived = Flag("Arrived", "U0") && Flag("Arrived", "U1") && Flag("Arrived", "U3") && Flag("Arrived", "U4");
  }
  ASSERT_TRUE(allArrived) << GetMainLog()->GetText();
  const struct {
    int unit;
    float x, y;
  } goals[] = {{0, 30, 4}, {1, 16, 20}, {3, 34, 34}, {4, 6, 34}};
  for (const auto& goal : goals) {
    EXPECT_NEAR(Unit(goal.unit)->GetPosition().x, goal.x, 1e-3f) << goal.unit;
    EXPECT_NEAR(Unit(goal.unit)->GetPosition().y, goal.y, 1e-3f) << goal.unit;
  }
  EXPECT_TRUE(Flag("Avoided", "U3"));
  EXPECT_TRUE(Flag("Avoided", "U4"));
  EXPECT_EQ(GetMainLog()->GetText().find("Error"), std::string::npos) << GetMainLog()->GetText();
}

}  // namespace unit_script_scene_test
