// Unit animations: the animation set played back to back on a skinned strip and the speed it
// drives, animations that follow the unit's speed, and the collision animation of a blocked unit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "AnimationController.h"
#include "DebugInfo.h"
#include "Log.h"
#include "Mesh.h"
#include "unit_scene_fixture.h"

namespace unit_animation_test {

bool AnimationLogged(const std::string& text) { return GetMainLog()->GetText().find(text) != std::string::npos; }

D3DXVECTOR3 SkinnedVertex(Mesh* pMesh, unsigned i) {
  D3DXVECTOR3 p;
  std::memcpy(&p, static_cast<const uint8_t*>(pMesh->GetVertexHandle()->GetData(false)) + i * pMesh->GetStride(), 12);
  return p;
}

// Units "U0" and "U1" with box meshes on a 24 x 24 ground, and two skinned strips of three bones
// keyed at 0, 500 and 1000 ms: "Strip", animated through U0's controller, and "Ref", a reference
// driven by a controller of its own. U0's records: "first" (frames 0-15), "second" (15-30) and
// "all" (0-30).
class UnitAnimationTest : public UnitSceneFixture {
 protected:
  void SetUp() override {
    UnitSceneFixture::SetUp();
    LoadScene(24, {{5, 5}, {12, 12}}, true, [](ScenePack::Scene* archive) {
      for (const char* name : {"Strip", "Ref"})
        scenepack::AddSkinnedStrip(archive, name, "M", 3, 2.0f, {0, 500, 1000}, {0.0f, 30.0f, 60.0f});
    });
    // The strips follow their bones' pose of the same frame.
    for (const char* name : {"Ref", "Strip"}) {
      GeomObject* pStrip = scene->GetGeomObject(name);
      ASSERT_NE(pStrip, nullptr);
      scene->GetRoot()->RemoveChild(pStrip);
      scene->GetRoot()->AddChild(pStrip);
    }
    u0 = AddUnit(0);
    u1 = AddUnit(1);
    ASSERT_NE(u0, nullptr);
    ASSERT_NE(u1, nullptr);
    u0->AddSkeletalAnimation("first", "StripBone0", "Strip", 0, 15);
    u0->AddSkeletalAnimation("second", "StripBone0", "Strip", 15, 30);
    u0->AddSkeletalAnimation("all", "StripBone0", "Strip", 0, 30);
    reference.reset(new AnimationController());
    reference->AddSkeletalAnimation("all", 0, 30, scene.get(), "RefBone0", "Ref");
    scene->GetRoot()->UpdateHierarchy();
    ResetMainLog();
  }
  void TearDown() override {
    manager.reset();
    reference.reset();
    UnitSceneFixture::TearDown();
  }
  // One frame of the given length, then the scene's animations and skinning.
  template <class Calls>
  void Step(Calls calls) {
    Frame(calls);
    scene->GetRoot()->UpdateHierarchy();
  }
  void Step() {
    Step([] {});
  }
  const AnimationController::Animation* Current() const { return u0->GetAnimationController()->GetCurrent(); }

  CUnit* u0 = nullptr;
  CUnit* u1 = nullptr;
  std::unique_ptr<AnimationController> reference;
};

TEST_F(UnitAnimationTest, ASetOfTwoPlaysTheSecondWithTheFirstsOvershootThenEmpties) {
  GetGlobalTimer()->SetSpeed(0.15f);
  u0->SetUseAnimationSet(true);
  u0->AddAnimationToSet("first");
  u0->AddAnimationToSet("second");
  u0->AddSetAnimationParameters("first", 2.0f, 6.0f);
  // Frames at 0.15, 0.3 and 0.45 s: the first runs from 0 to 0.3 of its 0.5 s, and the speed
  // rises with its progress.
  const float speeds[] = {2.0f, 3.2f, 4.4f};
  for (float speed : speeds) {
    Step();
    EXPECT_EQ(u0->GetCurrentSetAnimation(), "first");
    EXPECT_NEAR(u0->GetSpeed(), speed, 1e-3f);
  }
  // At 0.6 s 0.05 s were left of the first: the second starts 0.1 s in, without parameters, so
  // the unit stands.
  Step([&] { reference->Start(0.6f, "all", 1, true, false); });
  EXPECT_EQ(u0->GetCurrentSetAnimation(), "second");
  EXPECT_EQ(u0->GetNumAnimationsInSet(), 1);
  EXPECT_NEAR(u0->GetSetAnimation().offset, 0.1f, 1e-4f);
  EXPECT_EQ(u0->GetSpeed(), 0.0f);
  EXPECT_EQ(u0->GetSetAnimationParameters("second").endSpeed, 0.0f);
  // The strip's skinned vertices are those of the whole range played 0.6 s in.
  Mesh* pStrip = scene->GetGeomObject("Strip")->GetMesh(0);
  Mesh* pRef = scene->GetGeomObject("Ref")->GetMesh(0);
  ASSERT_EQ(pStrip->GetVertexCount(), pRef->GetVertexCount());
  for (unsigned i = 0; i < pStrip->GetVertexCount(); ++i) {
    const D3DXVECTOR3 got = SkinnedVertex(pStrip, i), want = SkinnedVertex(pRef, i);
    EXPECT_NEAR(got.x, want.x, 1e-4f) << i;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << i;
  }
  // The tip has gone past its pose at 0.5 s (both joints at 30 degrees).
  const D3DXVECTOR3 tip = SkinnedVertex(pStrip, 3);
  EXPECT_GT(std::hypot(tip.x - 4.7320508f, tip.y - 2.7320508f), 0.05f);
  Step();
  EXPECT_EQ(u0->GetCurrentSetAnimation(), "second");
  Step();
  EXPECT_EQ(u0->GetNumAnimationsInSet(), 0);
  EXPECT_EQ(u0->GetCurrentSetAnimation(), "");
  Step();
  EXPECT_EQ(u0->GetNumAnimationsInSet(), 0);
}

TEST_F(UnitAnimationTest, ALoopingSetAlternatesForEver) {
  GetGlobalTimer()->SetSpeed(0.15f);
  u0->SetUseAnimationSet(true);
  u0->AddAnimationToSet("first");
  u0->AddAnimationToSet("second");
  u0->SetAnimationSetLoop(true);
  std::vector<std::string> played;
  for (int frame = 0; frame < 30; ++frame) {
    Step();
    if (played.empty() || played.back() != u0->GetCurrentSetAnimation()) played.push_back(u0->GetCurrentSetAnimation());
    ASSERT_EQ(Current(), u0->GetAnimationController()->FindAnimation(played.back()));
  }
  ASSERT_GE(played.size(), 8u);
  for (size_t i = 0; i < played.size(); ++i) EXPECT_EQ(played[i], i % 2 ? "second" : "first") << i;
  EXPECT_EQ(u0->GetNumAnimationsInSet(), 2);
}

TEST_F(UnitAnimationTest, SetListQueriesAndTheirErrors) {
  for (const char* name : {"first", "first", "second"}) u0->AddAnimationToSet(name);
  u0->AddAnimationToSet("none");
  EXPECT_TRUE(AnimationLogged("Error at CUnit::AddAnimationToSet failed to add animation none to set,")) << GetMainLog()->GetText();
  EXPECT_TRUE(AnimationLogged(" animation with given name was not added to controller\n"));
  const struct {
    bool loop;
    std::vector<std::string> afterNext;
  } cases[] = {{false, {"first", "second", "", ""}}, {true, {"first", "second", "first", "first"}}};
  for (const auto& c : cases) {
    u0->ClearAnimationSet();
    for (const char* name : {"first", "first", "second"}) u0->AddAnimationToSet(name);
    u0->SetAnimationSetLoop(c.loop);
    EXPECT_EQ(u0->GetNumAnimationsInSet(), 3);
    EXPECT_EQ(u0->GetNumAnimationsInSetName("first"), 2);
    EXPECT_EQ(u0->GetNumAnimationsInSetName("second"), 0);
    for (const std::string& name : c.afterNext) EXPECT_EQ(u0->NextSetAnimation(), name) << c.loop;
  }
  // A cleared list leaves its position past the end.
  u0->ClearAnimationSet();
  EXPECT_EQ(u0->GetCurrentSetAnimation(), "");
  EXPECT_EQ(u0->GetNumAnimationsInSetName("first"), 0);
  // Switching the set on turns the collision animation off.
  u0->SetCollisionExternalAnimation("first", 1, 0.0f, true, false);
  EXPECT_TRUE(u0->IsCollisionAnimationEnabled());
  u0->SetUseAnimationSet(true);
  EXPECT_FALSE(u0->IsCollisionAnimationEnabled());
}

TEST_F(UnitAnimationTest, SpeedDependentAnimationsPlayAtTheUnitsSpeed) {
  const struct {
    float reference;
    const char* name;
    size_t entries;
    float stored;
    const char* logged;
  } cases[] = {
      {0.0f, "all", 0, 0, "Failed to add speed dependent animation, unit speed must be > 0.\n"},
      {NAN, "all", 0, 0, "Failed to add speed dependent animation, unit speed must be > 0.\n"},
      {2.0f, "none", 0, 0, "Failed to add speed dependent animation, no animation with name none at unit U0.\n"},
      {0.0005f, "all", 1, 0.001f, nullptr},
      {2.0f, "all", 1, 2.0f, nullptr},
  };
  for (const auto& c : cases) {
    ResetMainLog();
    u0->AddSpeedDependentAnimation(c.reference, c.name);
    ASSERT_EQ(u0->GetSpeedDependentAnimations().size(), c.entries) << c.name;
    if (c.entries) {
      EXPECT_EQ(u0->GetSpeedDependentAnimations()[0].referenceSpeed, c.stored);
    }
    if (c.logged) {
      EXPECT_TRUE(AnimationLogged(c.logged)) << c.name;
    }
    // A refused name leaves nothing for the update to follow.
    Step();
  }
  // Speed 2 over reference 2 at scale 2: half speed, so 0.2 s play 0.1 of the 1 s range.
  u0->SetSpeed(2.0f);
  u0->SetScale(2.0f);
  GetGlobalTimer()->SetSpeed(0.1f);
  Step();
  EXPECT_NEAR(u0->GetAnimationSpeed("all"), 0.5f, 1e-6f);
  EXPECT_NEAR(u0->GetAnimationLength("all"), 2.0f, 1e-5f);
  ASSERT_TRUE(u0->StartUnblockedAnimation("all", -1, true, false));
  Step();
  Step();
  AnimationController* c = u0->GetAnimationController();
  EXPECT_NEAR(c->GetAnimationProgress("all"), 0.1f, 2e-3f);
  // Twice the unit's speed reaches the running animation at once.
  u0->SetSpeed(4.0f);
  Step();
  EXPECT_NEAR(u0->GetAnimationSpeed("all"), 1.0f, 1e-6f);
  const float before = c->GetAnimationProgress("all");
  Step();
  EXPECT_NEAR(c->GetAnimationProgress("all") - before, 0.1f, 2e-3f);
}

TEST_F(UnitAnimationTest, ABlockedUnitPlaysItsCollisionAnimationAndThenTheLastExplicitOne) {
  ASSERT_TRUE(u0->StartUnblockedAnimation("all", 1, true, false));
  EXPECT_EQ(u0->GetLastStartedAnimation().name, "all");
  EXPECT_EQ(u0->GetLastStartedAnimation().cycles, 1);
  EXPECT_FALSE(u0->StartUnblockedAnimation("none", 1, true, false));
  EXPECT_TRUE(AnimationLogged("\tFailed to start animation \"none\" for unit \"U0\"\n"));
  EXPECT_EQ(u0->GetLastStartedAnimation().name, "all");
  u0->SetCollisionExternalAnimation("first", 1, 0.0f, true, false);
  // U1 stands inside U0's reach: every detour around it overlaps it, so U0 stays blocked.
  u1->ForceSetPosition(D3DXVECTOR3(6, 5, 0));
  const D3DXVECTOR3 goal(20, 5, 0);
  // It turns towards the goal first.
  for (int frame = 0; frame < 20 && !u0->IsBlocked(); ++frame) Step([&] { u0->GoTo(goal); });
  ASSERT_TRUE(u0->IsBlocked());
  // The bones' running animation plays out; then the half-second collision animation starts
  // whenever it has run out, as long as the block lasts.
  std::vector<float> starts;
  for (int frame = 0; frame < 50; ++frame) {
    Step([&] { u0->GoTo(goal); });
    ASSERT_TRUE(u0->IsBlocked()) << frame;
    if (Current()->name == "first" && (starts.empty() || u0->GetAnimationController()->GetStartMark() != starts.back()))
      starts.push_back(u0->GetAnimationController()->GetStartMark());
  }
  ASSERT_GE(starts.size(), 2u);
  EXPECT_NEAR(starts[1] - starts[0], 0.5f, 0.051f);
  // The block ends: the last explicit animation starts again.
  u1->ForceSetPosition(D3DXVECTOR3(15, 15, 0));
  Step([&] { u0->GoTo(goal); });
  EXPECT_FALSE(u0->IsBlocked());
  EXPECT_EQ(Current()->name, "all");
  EXPECT_TRUE(u0->IsAnimationStarted());
  EXPECT_TRUE(u0->IsAnimationStarted("all"));
}

TEST_F(UnitAnimationTest, ADeletedUnitLeavesTheDebugColumns) {
  u0->SetUseAnimationSet(true);
  u0->AddAnimationToSet("first");
  u0->SetOutputDebugInfo(true);
  GetDebugInfo()->NewFrame();
  Step();
  ASSERT_TRUE(CUnit::HasDebugColumn(u0));
  const unsigned x = CUnit::GetDebugColumn(u0);
  bool printed = false;
  for (const CachedText::TTextRecord& r : GetDebugInfo()->GetQueuedText().GetQueue())
    printed = printed || (r.m_strText == "Num animations in set: 1" && std::fabs(r.m_fX - x) <= 1.0f && std::fabs(r.m_fY - 100.0f) <= 1.0f);
  EXPECT_TRUE(printed);
  const CUnit* gone = u0;
  manager->DeleteUnitByName("U0");
  EXPECT_FALSE(CUnit::HasDebugColumn(gone));
}

}  // namespace unit_animation_test
