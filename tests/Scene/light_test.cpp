/*
 * Follows lights from archive messages to the device. MakeLight builds a Light from a message and
 * hangs it under a root object, UpdateHierarchy carries the world matrix into the light's Direct3D
 * description, and LightList::Apply hands the enabled lights to the manager, which calls the
 * device and caches what it accepted. The tests compare three views of this: the light's own
 * state, the manager's cache and a journal of device calls. UpdateHierarchy has to run before
 * Apply wherever a test checks positions.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "Graphics/graphics_fixture.h"
#include "Light.h"
#include "ScenePackBuilder.h"

namespace {

// Owns the lights of a test and the root they hang under; the device and the manager come from the
// base fixture.
class LightTest : public GraphicsFixture {
 protected:
  void SetUp() override {
    GraphicsFixture::SetUp();
    ResetGlobalTimers();
    EnableDebugTimer();
  }
  void TearDown() override {
    // The lights go before the base class tears down the graphics state they were used with.
    lights.clear();
    ResetGlobalTimers();
    GraphicsFixture::TearDown();
  }

  // A light of the archive at x along the X axis, pointing along -Z of its object.
  Light* MakeLight(const std::string& name, ScenePack::Light::Type type, float x, bool enabled) {
    // The message belongs to this local scene, so the Light has to be constructed from it before
    // the function returns.
    ScenePack::Scene scene;
    ScenePack::Light* message = scenepack::AddLight(&scene, name, type, scenepack::Translation(x, 0, 0));
    // Every type receives the same nonzero values, so a test can tell which of them a type takes
    // up and which it drops.
    message->set_range(50.0f);
    message->set_attenconst(1.0f);
    message->set_attenlinear(0.5f);
    message->set_attenquad(0.25f);
    message->set_falloff(2.0f);
    message->set_theta(0.3f);
    message->set_phi(0.6f);
    message->add_excludedobject("Rock01");
    lights.emplace_back(new Light(*message));
    // The pointer stays valid as the vector grows, because only the unique_ptrs move. It dangles
    // once lights is cleared.
    Light* light = lights.back().get();
    if (enabled) light->Enable();
    root.AddChild(light);
    return light;
  }

  // The slots of the SetLight calls since the journal was cleared, in order.
  std::vector<uint64_t> SetLightSlots(const platform_testing::Journal& journal) {
    std::vector<uint64_t> slots;
    // The first argument of SetLight is the light's index.
    for (const auto& call : journal.CallsNamed("SetLight")) slots.push_back(call.args[0]);
    return slots;
  }

  Object root{"root"};
  std::vector<std::unique_ptr<Light>> lights;
};

TEST_F(LightTest, ArchiveLightsByType) {
  Light* point = MakeLight("Omni01", ScenePack::Light::POINT, 1, false);
  Light* spot = MakeLight("Spot01", ScenePack::Light::SPOT, 2, false);
  Light* sun = MakeLight("Sun01", ScenePack::Light::DIRECTIONAL, 3, false);
  EXPECT_EQ(point->GetType(), Object::kLight);
  EXPECT_EQ(point->GetD3DLight().Type, D3DLIGHT_POINT);
  EXPECT_EQ(point->GetD3DLight().Range, 50.0f);
  EXPECT_EQ(point->GetShaderRange(), 50.0f);
  EXPECT_EQ(point->GetD3DLight().Attenuation1, 0.5f);
  EXPECT_EQ(point->GetD3DLight().Theta, 0.0f);  // cone angles are the spot's only
  EXPECT_EQ(spot->GetD3DLight().Type, D3DLIGHT_SPOT);
  EXPECT_EQ(spot->GetD3DLight().Falloff, 2.0f);
  EXPECT_EQ(spot->GetD3DLight().Phi, 0.6f);
  EXPECT_EQ(spot->GetD3DLight().Attenuation2, 0.25f);
  const D3DLIGHT9& s = sun->GetD3DLight();
  EXPECT_EQ(s.Type, D3DLIGHT_DIRECTIONAL);
  // None of the archive values is negative, so they cannot cancel out: a sum of 0 means a
  // directional light took none of them.
  EXPECT_EQ(s.Range + s.Attenuation0 + s.Attenuation1 + s.Attenuation2 + s.Falloff + s.Theta + s.Phi, 0.0f);
  EXPECT_EQ(sun->GetShaderRange(), 0.0f);
  EXPECT_EQ(s.Diffuse.r, 1.0f);

  // Names match whole and case-sensitively; a prefix such as "Rock0" is not enough.
  EXPECT_TRUE(point->IsExcluded("Rock01"));
  EXPECT_FALSE(point->IsExcluded("rock01"));
  EXPECT_FALSE(point->IsExcluded("Rock0"));

  // The shader range only: the Direct3D range keeps its archive value.
  point->SetShaderRange(7.0f);
  EXPECT_EQ(point->GetD3DLight().Range, 50.0f);
  EXPECT_EQ(point->GetShaderRange(), 7.0f);
}

TEST_F(LightTest, DisabledLightsNeitherFollowTheirObjectNorReachTheDevice) {
  Light* light = MakeLight("Omni01", ScenePack::Light::DIRECTIONAL, 4, false);
  D3DXMATRIX turn;
  // The quarter turn makes the third row about (0, -1, 0), so the enabled light should point along
  // (0, 1, 0). The x translation is then written straight into the matrix.
  D3DXMatrixRotationX(&turn, 1.5707964f);
  turn._41 = 4;
  light->SetTransform(turn);
  root.UpdateHierarchy();
  // The object was moved to x = 4, but the update passed over the disabled light and even its
  // world matrix is still identity.
  EXPECT_EQ(light->GetD3DLight().Position.x, 0.0f);
  EXPECT_EQ(light->m_mWorld, scenepack::Identity());
  light->Enable();
  root.UpdateHierarchy();
  EXPECT_EQ(light->GetD3DLight().Position.x, 4.0f);
  // The direction is minus the third row of the world matrix.
  EXPECT_NEAR(light->GetDirection().y, -turn._32, 1e-6);
  EXPECT_NEAR(light->GetDirection().z, -turn._33, 1e-6);

  LightList list;
  list.Add(light, true);
  // The light was enabled when it was added, so this shows that Apply looks at the state at the
  // time of the call.
  light->Disable();
  platform_testing::Journal journal(device);
  list.Apply();
  EXPECT_TRUE(journal.CallsNamed("SetLight").empty());
  EXPECT_EQ(list.GetAppliedLightCount(), 0u);
}

TEST_F(LightTest, ApplyFillsSlotsInListOrderUpToEight) {
  LightList list;
  Light* a = MakeLight("A", ScenePack::Light::POINT, 1, true);
  Light* off = MakeLight("Off", ScenePack::Light::POINT, 2, false);
  Light* b = MakeLight("B", ScenePack::Light::SPOT, 3, true);
  Light* c = MakeLight("C", ScenePack::Light::DIRECTIONAL, 4, true);
  for (Light* l : {a, off, b, c}) list.Add(l, true);
  // Indices are already given out before Apply, and disabled lights take none: c is fourth in the
  // list but gets 2.
  EXPECT_EQ(off->GetDeviceIndex(), -1);
  EXPECT_EQ(c->GetDeviceIndex(), 2);
  root.UpdateHierarchy();

  platform_testing::Journal journal(device);
  list.Apply();
  EXPECT_EQ(manager->GetLightList(), &list);
  EXPECT_EQ(SetLightSlots(journal), (std::vector<uint64_t>{0, 1, 2}));
  D3DLIGHT9 cached;
  // Slot 1 holds b, the spot at x = 3, because the disabled light before it uses no slot.
  ASSERT_EQ(manager->GetLight(1, &cached), S_OK);
  EXPECT_EQ(cached.Type, D3DLIGHT_SPOT);
  EXPECT_EQ(cached.Position.x, 3.0f);
  EXPECT_EQ(manager->GetEnabledLightCount(), 3);
  EXPECT_EQ(off->GetDeviceIndex(), -1);
  EXPECT_EQ(list.GetAppliedLights(), (std::vector<Light*>{a, b, c}));
  // GetLight counts the whole list, disabled lights included, so c is at 3 here although its
  // device slot is 2. Past the end it returns null.
  EXPECT_EQ(list.GetLight(3), c);
  EXPECT_EQ(list.GetLight(4), nullptr);

  // Nine enabled lights: the ninth is not applied and keeps its index.
  LightList nine;
  std::vector<Light*> many;
  for (int i = 0; i < 9; ++i) {
    many.push_back(MakeLight("L" + std::to_string(i), ScenePack::Light::POINT, static_cast<float>(i), true));
    nine.Add(many.back(), false);
  }
  // A marker no slot can have: if Apply touched the ninth light, the 42 would be gone.
  many[8]->SetDeviceIndex(42);
  journal.Clear();
  nine.Apply();
  EXPECT_EQ(nine.GetAppliedLightCount(), 8u);
  EXPECT_EQ(many[8]->GetDeviceIndex(), 42);
  EXPECT_EQ(SetLightSlots(journal), (std::vector<uint64_t>{0, 1, 2, 3, 4, 5, 6, 7}));
  // Slots enabled by the earlier list were switched off first, then on again.
  EXPECT_EQ(journal.CallsNamed("LightEnable").size(), 3u + 8u);
  // Slots 0 to 2 went off and on again and count once, so the total is 8, not 11.
  EXPECT_EQ(manager->GetEnabledLightCount(), 8);

  // Per-object switching goes through the slot of the last apply.
  many[2]->SetDeviceLightEnabled(false);
  EXPECT_FALSE(manager->IsLightEnabled(2));
  many[8]->SetDeviceLightEnabled(false);  // index 42: no slot
  // Only slot 2 was switched off, 8 - 1 = 7; the call with index 42 changed nothing.
  EXPECT_EQ(manager->GetEnabledLightCount(), 7);
}

TEST_F(LightTest, FailedDeviceCallsLeaveTheCacheSlot) {
  LightList list;
  Light* a = MakeLight("A", ScenePack::Light::POINT, 1, true);
  Light* b = MakeLight("B", ScenePack::Light::POINT, 2, true);
  list.Add(a, true);
  list.Add(b, true);
  root.UpdateHierarchy();
  platform_testing::FailNext("IDirect3DDevice9::SetLight", 1, D3DERR_INVALIDCALL);
  // Lets one LightEnable through and fails the next. Together with the line above, slot 0 loses
  // its SetLight and slot 1 its LightEnable.
  platform_testing::FailAfter("IDirect3DDevice9::LightEnable", 1, 1, D3DERR_INVALIDCALL);
  list.Apply();
  D3DLIGHT9 cached;
  manager->GetLight(0, &cached);
  EXPECT_NE(cached.Position.x, 1.0f);  // the failed SetLight left slot 0 as it was
  // A failed SetLight does not stop the enabling, so slot 0 is on with its earlier description.
  EXPECT_TRUE(manager->IsLightEnabled(0));
  manager->GetLight(1, &cached);
  EXPECT_EQ(cached.Position.x, 2.0f);
  EXPECT_FALSE(manager->IsLightEnabled(1));  // its LightEnable failed
  EXPECT_EQ(manager->GetEnabledLightCount(), 1);
  EXPECT_EQ(list.GetAppliedLightCount(), 2u);  // applied whether or not the device took it
  // Drops any fault still armed, so that it cannot hit calls made after this test.
  platform_testing::ClearFaults();
}

TEST_F(LightTest, DestroyedCurrentListIsForgotten) {
  auto list = std::make_unique<LightList>();
  // Even an empty list becomes the manager's current one when applied.
  list->Apply();
  EXPECT_EQ(manager->GetLightList(), list.get());
  LightList other;
  list.reset();
  // The manager does not fall back to the other list, which exists but was not yet applied.
  EXPECT_EQ(manager->GetLightList(), nullptr);
  other.Apply();
  { LightList unused; }
  // A list that is destroyed without being current must leave the manager's pointer alone;
  // clearing it unconditionally would lose the list in use.
  EXPECT_EQ(manager->GetLightList(), &other);
}

}  // namespace
