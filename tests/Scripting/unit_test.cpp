// Units: their defaults and life cycle, bounding box, linking, heading and placement, and the
// setter values that must never give a non-number.
#include <gtest/gtest.h>

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "Camera.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "Log.h"
#include "Object.h"
#include "Path.h"
#include "unit_scene_fixture.h"

namespace unit_test {

constexpr float kPi = 3.14159265f;

bool UnitLogged(const std::string& text) { return GetMainLog()->GetText().find(text) != std::string::npos; }

class UnitTest : public UnitSceneFixture {
 protected:
  // Two units at (4, 4) and (12, 4) on a 16 x 16 ground.
  void SetUp() override {
    UnitSceneFixture::SetUp();
    LoadScene(16, {{4, 4}, {12, 4}});
    a = AddUnit(0);
    b = AddUnit(1);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
  }
  void Step(float seconds) {
    GetGlobalTimer()->SetSpeed(seconds);
    GetGlobalTimer()->Update();
  }
  CUnit* a = nullptr;
  CUnit* b = nullptr;
};

TEST_F(UnitTest, NewUnitHasNoTargetAndARandomDirectionInTheFirstQuadrant) {
  CUnit fresh;
  EXPECT_FALSE(fresh.HasTarget());
  EXPECT_EQ(fresh.GetTarget().x, FLT_MAX);
  EXPECT_EQ(fresh.GetState(), UnitStateMoving);
  EXPECT_TRUE(fresh.IsOnPosition());
  EXPECT_GE(fresh.GetDirection().x, 0.0f);
  EXPECT_GE(fresh.GetDirection().y, 0.0f);
  EXPECT_NEAR(D3DXVec3Length(&fresh.GetDirection()), 1.0f, 1e-5f);
  EXPECT_EQ(fresh.GetHeading(), FLT_MAX);
}

TEST_F(UnitTest, StateNames) {
  const struct {
    int state;
    const char* name;
  } cases[] = {{0, ""}, {1, "Moving"}, {2, "Resolve"}, {3, "Avoid"}, {4, ""}};
  for (const auto& c : cases) EXPECT_STREQ(GetUnitStateName(c.state), c.name) << c.state;
}

TEST_F(UnitTest, RadiusAndBoxComeFromTheMesh) {
  EXPECT_FLOAT_EQ(a->GetRadius(), 1.0f);
  EXPECT_NEAR(a->GetPosition().x, 4.0f, 1e-5f);
  EXPECT_NEAR(a->GetPosition().y, 4.0f, 1e-5f);
  const std::vector<D3DXVECTOR3> plain = a->GetBoundingBoxCorners();
  EXPECT_FLOAT_EQ(plain[0].x, -1.0f);
  EXPECT_FLOAT_EQ(plain[7].z, 2.0f);
  a->SetBoundingBoxScale(2.0f);
  const std::vector<D3DXVECTOR3>& doubled = a->GetBoundingBoxCorners();
  EXPECT_FLOAT_EQ(doubled[0].x, -2.0f);
  EXPECT_FLOAT_EQ(doubled[0].z, -1.0f);
  EXPECT_FLOAT_EQ(doubled[7].x, 2.0f);
  EXPECT_FLOAT_EQ(doubled[7].z, 3.0f);

  // The radius is the larger half extent in the ground plane, whichever axis it lies along.
  const struct {
    float sx, sy;  // the 2 x 2 mesh stretched to 2 sx wide and 2 sy deep
    float radius;
  } stretched[] = {{2, 1, 2}, {1, 3, 3}, {0.5f, 0.25f, 0.5f}};
  GeomObject* pMesh = static_cast<GeomObject*>(scene->GetObject("M0", Object::kGeomObject));
  for (const auto& c : stretched) {
    D3DXMatrixScaling(&pMesh->m_mWorld, c.sx, c.sy, 1);
    CUnit unit;
    unit.SetGeomObject(pMesh);
    EXPECT_FLOAT_EQ(unit.GetRadius(), c.radius) << c.sx << " x " << c.sy;
  }
}

// A geometry object without meshes reports bounds of the largest float.
TEST_F(UnitTest, MeshlessGeometryGivesRadiusZeroAndAnEmptyBox) {
  CUnit unit;
  unit.SetGeomObject(static_cast<GeomObject*>(scene->GetObject("D0", Object::kGeomObject)));
  EXPECT_EQ(unit.GetRadius(), 0.0f);
  for (const D3DXVECTOR3& corner : unit.GetBoundingBoxCorners()) {
    EXPECT_TRUE(std::isfinite(corner.x) && std::isfinite(corner.y) && std::isfinite(corner.z));
  }
}

TEST_F(UnitTest, LinkingKeepsTheWorldPlacementAndRefusesCycles) {
  a->TurnToPositionAtOnce(D3DXVECTOR3(4, 10, 0));
  scene->GetRoot()->UpdateHierarchy();
  Object* pMesh = scene->GetObject("M1", 3);
  const D3DXMATRIX before = pMesh->m_mWorld;
  ASSERT_TRUE(a->Link(pMesh));
  EXPECT_EQ(pMesh->GetParent(), a->GetRootObject());
  scene->GetRoot()->UpdateHierarchy();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(pMesh->m_mWorld[i], before[i], 1e-4f) << i;
  a->SetScene(scene.get());
  ASSERT_TRUE(a->Unlink(pMesh));
  EXPECT_EQ(pMesh->GetParent(), scene->GetRoot());
  scene->GetRoot()->UpdateHierarchy();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(pMesh->m_mWorld[i], before[i], 1e-4f) << i;

  // The root itself, or an object above it, would hang the tree under itself.
  ResetMainLog();
  EXPECT_FALSE(a->Link(a->GetRootObject()));
  EXPECT_FALSE(a->Link(scene->GetRoot()));
  EXPECT_EQ(a->GetRootObject()->GetParent(), scene->GetRoot());
  EXPECT_TRUE(UnitLogged("Error in CUnit::Link"));
  // A root squashed flat cannot be inverted.
  b->SetScale(0.0f);
  scene->GetRoot()->UpdateHierarchy();
  Object* pOther = scene->GetObject("M0", 3);
  Object* pParent = pOther->GetParent();
  EXPECT_FALSE(b->Link(pOther));
  EXPECT_EQ(pOther->GetParent(), pParent);
}

TEST_F(UnitTest, DeletingAUnitHidesItsObjectsKeepsThemAndLeavesNoPointerBehind) {
  a->SetRadius(3.0f);
  ASSERT_TRUE(a->SetPosition(D3DXVECTOR3(4, 4, 0)));
  b->ForceSetPosition(D3DXVECTOR3(7.5f, 4, 0));
  ASSERT_TRUE(a->DetectCollisions());
  ASSERT_EQ(a->GetCollidingUnits().size(), 1u);
  ASSERT_EQ(a->GetNearUnits().count(b), 1u);
  manager->DeleteUnitByName("U1");
  EXPECT_EQ(manager->FindUnit("U1"), nullptr);
  EXPECT_TRUE(a->GetCollidingUnits().empty());
  EXPECT_TRUE(a->GetNearUnits().empty());
  GeomObject* pDummy = scene->GetGeomObject("D1");
  GeomObject* pMesh = scene->GetGeomObject("M1");
  ASSERT_NE(pDummy, nullptr);
  ASSERT_NE(pMesh, nullptr);
  EXPECT_FALSE(pDummy->IsVisible());
  EXPECT_FALSE(pMesh->IsVisible());
  ResetMainLog();
  manager->DeleteUnitByName("U1");
  EXPECT_TRUE(UnitLogged("Error while deleting unit. No unit with name. \"U1\"\n"));
}

// A camera 30 above the ground looking straight down with a narrow view of about 4 either way.
void LookDownFrom(Camera* pCamera, float x, float y) {
  D3DXMATRIX place, identity;
  D3DXMatrixTranslation(&place, x, y, 30.0f);
  D3DXMatrixIdentity(&identity);
  pCamera->SetTransform(place);
  pCamera->UpdateWorldMatrix(&identity);
  pCamera->Apply();
}

TEST_F(UnitTest, FrustumCullingHidesUnitsOutOfViewAndSetVisibleHidesTheWholeUnit) {
  Camera camera("eye");
  camera.SetFovCorrection(false);
  camera.SetAspectRatio(1.0f);
  camera.SetFov(0.2f);
  LookDownFrom(&camera, 12, 4);  // over b
  GeomObject* pDummyA = scene->GetGeomObject("D0");
  GeomObject* pMeshA = scene->GetGeomObject("M0");
  GeomObject* pMeshB = scene->GetGeomObject("M1");
  ASSERT_TRUE(pDummyA && pMeshA && pMeshB);
  // Culling off: asked on demand, and nothing is hidden.
  EXPECT_FALSE(a->IsInFrustum());
  EXPECT_TRUE(b->IsInFrustum());
  manager->Update();
  EXPECT_TRUE(pMeshA->IsVisible());
  // A box grown into the view counts as in it.
  a->SetBoundingBoxScale(10.0f);
  EXPECT_TRUE(a->IsInFrustum());
  a->SetBoundingBoxScale(1.0f);

  // Culling on: the unit out of view is hidden at its update, and its placement is left alone.
  a->SetUsageFrustumCulling(true);
  b->SetUsageFrustumCulling(true);
  manager->Update();
  EXPECT_FALSE(pMeshA->IsVisible());
  EXPECT_TRUE(pMeshB->IsVisible());
  a->ForceSetPosition(D3DXVECTOR3(4.5f, 4, 0));
  manager->Update();
  EXPECT_FLOAT_EQ(pDummyA->m_mWorld._41, 4.0f);
  // The camera moves over a: the stored answers hold until the next update.
  LookDownFrom(&camera, 4, 4);
  EXPECT_FALSE(a->IsInFrustum());
  manager->Update();
  EXPECT_TRUE(a->IsInFrustum());
  EXPECT_TRUE(pMeshA->IsVisible());
  EXPECT_FALSE(pMeshB->IsVisible());
  EXPECT_FLOAT_EQ(pDummyA->m_mWorld._41, 4.5f);
  // Switched off, the mesh shows again though it is out of view.
  b->SetUsageFrustumCulling(false);
  EXPECT_TRUE(pMeshB->IsVisible());
  EXPECT_FALSE(b->IsInFrustum());

  // SetVisible hides the dummy and its geometry children, and shows them again.
  a->SetVisible(false);
  EXPECT_FALSE(pDummyA->IsVisible());
  EXPECT_FALSE(pMeshA->IsVisible());
  a->SetVisible(true);
  EXPECT_TRUE(pDummyA->IsVisible());
  EXPECT_TRUE(pMeshA->IsVisible());
  // Without a geometry object there is nothing to hide.
  CUnit loose;
  loose.SetRootObject(pDummyA);
  loose.SetVisible(false);
  EXPECT_TRUE(pDummyA->IsVisible());
}

// ---- heading ----

TEST_F(UnitTest, SmoothRotationStepsTheShortWayRound) {
  const struct {
    const char* what;
    float from, to, speed, frame;
    std::vector<float> headings;  // after each frame
  } cases[] = {
      {"up to the target, clamped", 1.0f, 1.2f, 1.0f, 0.15f, {1.15f, 1.2f}},
      {"down through 0, not clamped at the wrap", 0.1f, 6.2f, 1.0f, 0.05f, {0.05f, 0.0f, -0.05f}},
      {"up through 2π", 6.2f, 0.1f, 1.0f, 0.05f, {6.25f}},
      {"a step equal to the difference completes the turn", 0.0f, kPi / 4, kPi / 2, 0.5f, {kPi / 4}},
  };
  for (const auto& c : cases) {
    CUnit unit;
    unit.SetUseSmoothRotation(false);
    unit.RotateTowards(c.from);
    unit.SetUseSmoothRotation(true);
    unit.SetRotationSpeed(c.speed);
    for (size_t i = 0; i < c.headings.size(); ++i) {
      Step(c.frame);
      EXPECT_NEAR(unit.RotateTowards(c.to), c.headings[i], 1e-5f) << c.what << " frame " << i;
    }
  }
}

TEST_F(UnitTest, WithoutSmoothRotationTheModelFacesAlongTheDirectionAtOnce) {
  a->SetUseSmoothRotation(false);
  for (float angle : {0.0f, 1.0f, 2.5f, -2.0f, kPi}) {
    const D3DXVECTOR3 from = a->GetPosition();
    const D3DXVECTOR3 p(from.x + 3 * std::cos(angle), from.y + 3 * std::sin(angle), 0);
    Step(0.05f);
    a->GoTo(p);  // builds
    Step(0.05f);
    a->GoTo(p);  // walks
    const D3DXVECTOR3 facing = FacingOf(a);
    EXPECT_NEAR(facing.x, std::cos(angle), 1e-4f) << angle;
    EXPECT_NEAR(facing.y, std::sin(angle), 1e-4f) << angle;
  }
}

// Max 2, min 0.2, both ramp angles π/4, a turn of 1 radian: the ramps meet at 0.5.
TEST_F(UnitTest, AcceleratedTurnRampsUpAndDown) {
  a->TurnToPositionAtOnce(D3DXVECTOR3(10, 4, 0));
  ASSERT_NEAR(a->GetHeading(), kPi / 2, 1e-5f);
  a->SetUseRotAcceleration(true);
  a->SetMaxRotSpeed(2.0f);
  a->SetMinRotSpeed(0.2f);
  a->SetRotAccelerationDist(kPi / 4);
  a->SetRotDecelerationDist(kPi / 4);
  const D3DXVECTOR3 p(4 + 5 * std::cos(1.0f), 4 + 5 * std::sin(1.0f), 0);
  const float frame = 0.001f;
  struct Sample {
    float at, rate;  // turned so far before the step, and the step's rate
  };
  std::vector<Sample> samples;
  bool done = false;
  for (int i = 0; i < 5000 && !done; ++i) {
    const float before = a->GetHeading();
    Step(frame);
    done = a->TurnTo(p);
    samples.push_back({before - kPi / 2, (a->GetHeading() - before) / frame});
  }
  ASSERT_TRUE(done);
  EXPECT_NEAR(a->GetHeading(), kPi / 2 + 1.0f, 1e-4f);
  EXPECT_NEAR(samples.front().rate, 0.2f, 0.01f);
  // The last step snaps onto the target within one step of the plain rotation speed.
  samples.pop_back();
  float lastBeforeMiddle = 0.0f;
  for (const Sample& s : samples) {
    if (s.at < 0.5f) lastBeforeMiddle = s.rate;
    if (s.at > 0.98f) {
      EXPECT_LT(s.rate, 0.3f) << s.at;
    }
  }
  EXPECT_NEAR(lastBeforeMiddle, 0.2f + 1.8f * 0.5f / (kPi / 4), 0.02f);
  // The turn is over: the next turn starts from the new direction.
  EXPECT_TRUE(a->TurnTo(p));
}

TEST_F(UnitTest, TurnsThatHaveNothingToDoAnswerDone) {
  const D3DXMATRIX before = a->GetRootObject()->m_mLocal;
  EXPECT_TRUE(a->TurnTo(a->GetPosition()));
  EXPECT_EQ(std::memcmp(&before, &a->GetRootObject()->m_mLocal, sizeof before), 0);
  // Far off the ground no path can be built.
  EXPECT_TRUE(a->TurnAlongPath(D3DXVECTOR3(100, 100, 0)));
  EXPECT_FALSE(a->HasTarget());
}

TEST_F(UnitTest, UserAnglesTurnTheModelBeforeTheHeading) {
  a->TurnToPositionAtOnce(D3DXVECTOR3(10, 4, 0));  // heading π/2
  a->SetUserAngles(0, 0, kPi / 2);
  const D3DXMATRIX turned = a->ComposeWorld();
  a->SetUserAngles(0, 0, 0);
  a->TurnToPositionAtOnce(D3DXVECTOR3(4, 10, 0));  // heading π
  const D3DXMATRIX plain = a->ComposeWorld();
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(turned[i], plain[i], 1e-5f) << i;
}

TEST_F(UnitTest, PlacedOnAnObjectTheUnitTakesItsPositionAndTurnAtOnce) {
  Object* pMark = scene->GetObject("D1", 3);
  D3DXMATRIX turn, move;
  D3DXMatrixRotationZ(&turn, 0.7f);
  D3DXMatrixTranslation(&move, 9, 6, 0);
  D3DXMatrixMultiply(&pMark->m_mWorld, &turn, &move);
  a->SetPositionFromObject(pMark);
  EXPECT_NEAR(a->GetHeading(), 0.7f, 1e-4f);
  EXPECT_NEAR(a->GetPosition().x, 9.0f, 1e-5f);
  EXPECT_NEAR(a->GetPosition().y, 6.0f, 1e-5f);
  const D3DXVECTOR3 facing = FacingOf(a);
  EXPECT_NEAR(facing.x, std::cos(0.7f - kPi / 2), 1e-4f);
  EXPECT_NEAR(facing.y, std::sin(0.7f - kPi / 2), 1e-4f);
}

// The unit stands 3 above the flat ground; walking, its height follows at the change speed.
TEST_F(UnitTest, HeightFollowsTheGroundAtTheChangeSpeed) {
  for (float speed : {0.0f, 1.0f}) {
    a->SetGetPositionFromSurface(false);
    a->ForceSetPosition(D3DXVECTOR3(4, 4, 3));
    a->SetGetPositionFromSurface(true);
    a->SetZPosChangeSpeed(speed);
    const D3DXVECTOR3 goal(8, 8 + speed, 0);
    Step(0.05f);
    a->GoTo(goal);  // builds
    Step(0.05f);
    a->GoTo(goal);  // walks
    EXPECT_NEAR(a->GetPosition().z, 3.0f - 2 * 0.05f * speed, 1e-5f) << speed;
  }
  ASSERT_TRUE(a->SetPosition(D3DXVECTOR3(5, 5, 3)));
  EXPECT_NEAR(a->GetPosition().z, 0.0f, 1e-5f);
}

// Setter values from scripts: no value may give a non-number heading, position, time or matrix.
// Probes at even steps along the path: blocked where another unit stands within the two radii (2),
// or where the path has ended; the unit itself never blocks.
TEST_F(UnitTest, APathIsBlockedByAnotherUnitAheadOrByItsEnd) {
  CPath towardB, shortAway;
  towardB.BuildLine(D3DXVECTOR3(4, 4, 0), D3DXVECTOR3(14, 4, 0));   // b stands at x = 12
  shortAway.BuildLine(D3DXVECTOR3(4, 4, 0), D3DXVECTOR3(4, 0, 0));  // 4 long, nobody on it
  const struct {
    CPath* path;
    float maxLength;
    int probes;
    bool blocked;
  } cases[] = {
      {&towardB, 5, 5, false},   // x = 5 .. 9: 3 or more from b, 1 from a itself
      {&towardB, 7, 7, true},    // x = 11 is 1 from b
      {&towardB, 5.5f, 1, false},  // x = 9.5
      {&towardB, 7.5f, 1, true},   // x = 11.5
      {&towardB, -1, 3, true},
      {&towardB, 7, 0, false},
      {&shortAway, 3, 3, false},
      {&shortAway, 10, 2, true},  // the second probe falls on the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.path->IsPathBlocked(a, manager.get(), c.maxLength, c.probes), c.blocked)
        << (c.path == &towardB ? "toward b, " : "short, ") << c.maxLength << " in " << c.probes;
  }
}

TEST_F(UnitTest, NoSetterValueGivesANonNumber) {
  struct Case {
    const char* what;
    void (*set)(CUnit*);
  } cases[] = {
      {"equal minimum and maximum speed",
       [](CUnit* u) {
         u->SetUseAcceleration(true);
         u->SetUseRotAcceleration(true);
         u->SetMinSpeed(3);
         u->SetMaxSpeed(3);
       }},
      {"both rotation ramps 0",
       [](CUnit* u) {
         u->SetUseRotAcceleration(true);
         u->SetRotAccelerationDist(0);
         u->SetRotDecelerationDist(0);
       }},
      {"negative ramps and speeds",
       [](CUnit* u) {
         u->SetUseAcceleration(true);
         u->SetUseRotAcceleration(true);
         u->SetRotAccelerationDist(-1);
         u->SetRotDecelerationDist(-2);
         u->SetAccelerationDist(-5);
         u->SetDecelerationDist(0);
         u->SetMinSpeed(-4);
         u->SetMaxSpeed(-1);
         u->SetMinRotSpeed(-1);
       }},
      {"speed 0", [](CUnit* u) { u->SetSpeed(0); }},
      {"negative speed", [](CUnit* u) { u->SetSpeed(-3); }},
      {"radius 0 and scale 0",
       [](CUnit* u) {
         u->SetRadius(0);
         u->SetScale(0);
       }},
      {"negative radius and scale",
       [](CUnit* u) {
         u->SetRadius(-2);
         u->SetScale(-1);
         u->SetBoundingBoxScale(-3);
       }},
      {"manual acceleration to a far speed",
       [](CUnit* u) {
         u->SetUseAcceleration(true);
         u->SetAccelerationType(UnitAccelerationManual);
         u->SetAccelerationDist(0);
         u->SetDestSpeed(1e30f);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    a->SetGetPositionFromSurface(false);
    a->ForceSetPosition(D3DXVECTOR3(4, 4, 0));
    b->ForceSetPosition(D3DXVECTOR3(6.5f, 4, 0));
    c.set(a);
    const D3DXVECTOR3 goal(10, 4, 0);
    for (int i = 0; i < 20; ++i) {
      Step(0.05f);
      a->GoTo(goal);
      a->TurnTo(D3DXVECTOR3(4, 12, 0));
      a->StartResolve(0.1f);
    }
    EXPECT_TRUE(std::isfinite(a->GetHeading()));
    EXPECT_TRUE(std::isfinite(a->GetPosition().x) && std::isfinite(a->GetPosition().y));
    EXPECT_TRUE(std::isfinite(a->GetResolveTime()));
    EXPECT_TRUE(std::isfinite(a->GetSpeed()));
    EXPECT_TRUE(IsFiniteMatrix(a->GetRootObject()->m_mLocal));
  }
}

// ---- debug overlay ----

// The camera looks along +z with the view moved so that the point lands at (2.5, 0, distance).
void OverlayCameraOn(const D3DXVECTOR3& p, float distance) {
  CDeviceStateManager* pState = CDeviceStateManager::Instance();
  D3DXMATRIX view, projection;
  D3DXMatrixTranslation(&view, 2.5f - p.x, -p.y, distance - p.z);
  D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 4.0f / 3.0f, 1.0f, 100.0f);
  pState->SetTransform(D3DTS_VIEW, &view);
  pState->SetTransform(D3DTS_PROJECTION, &projection);
}

// A line of the overlay, either way round, in the packed colour.
bool OverlayHasLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to, DWORD color) {
  const auto& v = GetDebugInfo()->GetWorldLines().GetVertices();
  auto at = [](const SimpleMeshVertex& a, const D3DXVECTOR3& b) {
    return std::fabs(a.x - b.x) < 1e-4f && std::fabs(a.y - b.y) < 1e-4f && std::fabs(a.z - b.z) < 1e-4f;
  };
  for (size_t i = 0; i + 1 < v.size(); i += 2) {
    if (v[i].color != color || v[i + 1].color != color) continue;
    if ((at(v[i], from) && at(v[i + 1], to)) || (at(v[i], to) && at(v[i + 1], from))) return true;
  }
  return false;
}

const DWORD kOverlayWhite = 0xFFFFFFFF, kOverlayRed = 0xFFFF0000, kOverlayBlue = 0xFF0000FF;

class UnitOverlayTest : public UnitTest {
 protected:
  void SetUp() override {
    UnitTest::SetUp();
    DestroyDebugInfo();
    ASSERT_NE(CDeviceStateManager::Instance()->GetDevice(), nullptr);
    CDeviceStateManager::Instance()->GetDevice()->GetViewport(&viewport);
    p = a->GetPosition();
    OverlayCameraOn(p, 10.0f);
    a->SetOutputDebugInfo(true);
  }
  void TearDown() override {
    DestroyDebugInfo();
    UnitTest::TearDown();
  }
  const std::vector<CachedText::TTextRecord>& Text() { return GetDebugInfo()->GetQueuedText().GetQueue(); }
  // a's update alone, on a fresh overlay.
  void UpdateA() {
    DestroyDebugInfo();
    a->Update(nullptr);
  }
  D3DVIEWPORT9 viewport{};
  D3DXVECTOR3 p;
};

TEST_F(UnitOverlayTest, TextStandsBesideTheUnitOneLineBelowAnotherAndItsBoxTurnsWithIt) {
  a->TurnToPositionAtOnce(p + D3DXVECTOR3(1, 1, 0));  // heading 135 degrees
  a->AddDebugString("hello");
  a->SetVariable("zeta", "1");
  a->SetVariable("mood", "calm");
  UpdateA();
  const char* const expected[] = {"U0",    "Angle: ",    "Speed: 10.000000", "State: Moving", "Position: 4.0, 4.0, 0.0",
                                  "hello", "mood: calm", "zeta: 1"};
  const auto& text = Text();
  ASSERT_EQ(text.size(), 8u);
  // (2.5, 0, 10) projects to x = 2.5 * 0.75 / 10, y = 0; text sits at pixel centres.
  const float x = float(unsigned((viewport.Width * 0.5f + viewport.X) * 1.1875f)) + 0.5f;
  const float y = float(unsigned(viewport.Height - (viewport.Height * 0.5f + viewport.Y))) + 0.5f;
  for (size_t i = 0; i < text.size(); ++i) {
    EXPECT_EQ(text[i].m_strText.rfind(expected[i], 0), 0u) << i << ": " << text[i].m_strText;
    EXPECT_EQ(text[i].m_fX, x) << i;
    EXPECT_EQ(text[i].m_fY, y + 10.0f * i) << i;
    EXPECT_EQ(text[i].m_Color[1], 255.0f) << i;
  }
  EXPECT_NEAR(std::stod(text[1].m_strText.substr(7)), 135.0, 1e-3);
  EXPECT_EQ(text[1].m_strText.find('.'), text[1].m_strText.size() - 7);  // six decimals

  // The red triangle of k = 5 radii along the direction and half of it up.
  const D3DXVECTOR3 ahead = p + D3DXVECTOR3(1, 1, 0) * (5.0f / std::sqrt(2.0f)), up = p + D3DXVECTOR3(0, 0, 2.5f);
  EXPECT_TRUE(OverlayHasLine(p, ahead, kOverlayRed));
  EXPECT_TRUE(OverlayHasLine(p, up, kOverlayRed));
  EXPECT_TRUE(OverlayHasLine(ahead, up, kOverlayRed));
  // The 2 x 2 x 2 box turned by 135 degrees stands on its corners at (±√2, 0) and (0, ±√2).
  const float r = std::sqrt(2.0f);
  EXPECT_TRUE(OverlayHasLine(p + D3DXVECTOR3(-r, 0, 0), p + D3DXVECTOR3(-r, 0, 2), kOverlayWhite));
  EXPECT_TRUE(OverlayHasLine(p + D3DXVECTOR3(0, -r, 2), p + D3DXVECTOR3(-r, 0, 2), kOverlayWhite));
  EXPECT_TRUE(OverlayHasLine(p + D3DXVECTOR3(r, 0, 0), p + D3DXVECTOR3(0, r, 0), kOverlayWhite));
  // No turn, no path and no target: the triangle and the box's twelve edges only.
  EXPECT_EQ(GetDebugInfo()->GetWorldLines().GetVertices().size(), 2u * 15u);

  // The debug strings last one update; behind the camera there is no text, the shapes stay.
  UpdateA();
  ASSERT_EQ(Text().size(), 7u);
  EXPECT_EQ(Text()[5].m_strText, "mood: calm");
  OverlayCameraOn(p, -10.0f);
  UpdateA();
  EXPECT_TRUE(Text().empty());
  EXPECT_EQ(GetDebugInfo()->GetWorldLines().GetVertices().size(), 2u * 15u);
  // Switched off, nothing is drawn.
  a->SetOutputDebugInfo(false);
  UpdateA();
  EXPECT_TRUE(Text().empty());
  EXPECT_TRUE(GetDebugInfo()->GetWorldLines().GetVertices().empty());
}

TEST_F(UnitOverlayTest, ATurnItsPathAndTargetAndAFailedBuildShow) {
  a->TurnToPositionAtOnce(p + D3DXVECTOR3(1, 1, 0));
  const D3DXVECTOR3 target = p + D3DXVECTOR3(-3, 0, 0);
  a->GoTo(target);
  ASSERT_FALSE(a->TurnTo(target));  // the turn has only begun
  UpdateA();
  // Red towards the target, blue along the direction the turn started from.
  EXPECT_TRUE(OverlayHasLine(p, p + D3DXVECTOR3(-5, 0, 0), kOverlayRed));
  EXPECT_TRUE(OverlayHasLine(p, p + D3DXVECTOR3(1, 1, 0) * (5.0f / std::sqrt(2.0f)), kOverlayBlue));
  // The straight path, and the target's cube of edge 10.
  EXPECT_TRUE(OverlayHasLine(p, target, kOverlayBlue));
  EXPECT_TRUE(OverlayHasLine(target + D3DXVECTOR3(-5, -5, 0), target + D3DXVECTOR3(5, -5, 0), kOverlayWhite));
  EXPECT_EQ(GetDebugInfo()->GetWorldLines().GetVertices().size(), 2u * (3 + 3 + 1 + 12 + 12));

  // A goal off the ground: the mover's error line shows in this frame's text, with its markers.
  const D3DXVECTOR3 nowhere(40, 40, 0);
  DestroyDebugInfo();
  a->GoToPath(nowhere);
  a->Update(nullptr);
  ASSERT_EQ(Text().size(), 6u);
  EXPECT_EQ(Text()[5].m_strText, "___Debug_Error: Failed to build path");
  EXPECT_TRUE(OverlayHasLine(p, nowhere, kOverlayRed));
}

}  // namespace unit_test
