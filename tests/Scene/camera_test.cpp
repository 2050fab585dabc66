/*
 * Checks how a Camera gets its projection, view and frustum from archive data and from its
 * setters. The clock moves by SetTime alone, so the value of a transition follows from the time
 * set by hand and the UpdateViewMatrix called after it. A helper wraps a projection matrix in an
 * archive camera and builds a Camera from it, which lets a test compare what was written with what
 * is read back. Apply also reaches static state, the active camera and the culling planes.
 */
#include <gtest/gtest.h>
#include <platform_testing.h>

#include <cmath>
#include <memory>
#include <string>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "Graphics/graphics_fixture.h"
#include "ScenePackBuilder.h"

namespace {

class CameraTest : public GraphicsFixture {
 protected:
  // The clock is put at 0 after the base is set up, so a transition started in a test begins at a
  // known time.
  void SetUp() override {
    GraphicsFixture::SetUp();
    ResetGlobalTimers();
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0.0f);
  }
  // The timers go back first, so that a time set by hand does not reach the next test.
  void TearDown() override {
    ResetGlobalTimers();
    GraphicsFixture::TearDown();
  }

  // An archive camera at (1, 2, 3) with the given projection.
  static std::unique_ptr<Camera> FromArchive(const D3DXMATRIX& projection) {
    // The scene ends with this function, so the returned camera must have taken its values out of
    // the message by then.
    ScenePack::Scene scene;
    ScenePack::Camera* message = scenepack::AddCamera(&scene, "Camera01", {{0, scenepack::Translation(1, 2, 3)}},
                                                      projection);
    return std::make_unique<Camera>(*message);
  }
};

TEST_F(CameraTest, ArchiveProjectionIsReadBack) {
  // Perspective as the garden's cameras have it: 4:3, near 0.01, far 1000.
  D3DXMATRIX perspective;
  // P33 = far / (far - near) = 1.00001 is stored as 1 plus 84 float steps of 2^-23. Near × P33 /
  // (P33 - 1) then gives about 0.01 / 0.0000100136 = 998.65. The aspect ratio, P22 / P11, and the
  // field of view, 2 × atan(1 / P22), have no such loss.
  D3DXMatrixPerspectiveFovLH(&perspective, 0.9162979f, 1.3333334f, 0.01f, 1000.0f);
  std::unique_ptr<Camera> camera = FromArchive(perspective);
  EXPECT_FALSE(camera->IsOrthographic());
  EXPECT_FLOAT_EQ(camera->GetAspectRatio(), perspective._22 / perspective._11);
  EXPECT_NEAR(camera->GetFov(), 0.9162979f, 1e-6);
  // Single precision loses most of 1 - P33 (1.00001): the far plane reads back near 998.65.
  EXPECT_NEAR(camera->GetFarPlane(), 1000.0f, 2.0f);
  EXPECT_NEAR(camera->GetNearPlane(), 0.01f, 1e-5);
  // P33 hardly depends on a far plane this distant, so it agrees closely although far is off by
  // more than 1.
  EXPECT_NEAR(camera->GetProjection()._33, perspective._33, 1e-6);
  EXPECT_EQ(camera->m_mLocal._42, 2.0f);
  EXPECT_EQ(camera->GetType(), Object::kCamera);

  // Orthographic: a positive P44 (0.5 here) selects it; sizes, near and far come back.
  D3DXMATRIX ortho;
  // P11 = 2 / 8, P33 = 1 / (5 - 1) and P43 = -1 / 4 are exact in binary, so 2 / P11 = 8, -P43 /
  // P33 = 1 and near + 1 / P33 = 5 can be compared with EXPECT_EQ.
  D3DXMatrixOrthoLH(&ortho, 8.0f, 4.0f, 1.0f, 5.0f);
  // D3DX writes 1 here; 0.5 lets the P44 check below tell a rebuilt matrix from one that was kept.
  ortho._44 = 0.5f;
  camera = FromArchive(ortho);
  EXPECT_TRUE(camera->IsOrthographic());
  EXPECT_EQ(camera->GetOrthoWidth(), 8.0f);
  EXPECT_EQ(camera->GetOrthoHeight(), 4.0f);
  EXPECT_EQ(camera->GetNearPlane(), 1.0f);
  EXPECT_EQ(camera->GetFarPlane(), 5.0f);
  EXPECT_EQ(camera->GetProjection()._44, 1.0f);  // rebuilt from the values read back

  // P33 = 1, an infinite far plane: no finite planes until the owner sets them.
  D3DXMATRIX infinite = perspective;
  infinite._33 = 1.0f;
  camera = FromArchive(infinite);
  EXPECT_FALSE(std::isfinite(camera->GetFarPlane()) && std::isfinite(camera->GetNearPlane()));
  // The setters rebuild the projection without an UpdateViewMatrix, and P22 shows that the field
  // of view outlived the infinite planes.
  camera->SetNearPlane(0.01f);
  camera->SetFarPlane(1000.0f);
  EXPECT_NEAR(camera->GetProjection()._33, perspective._33, 1e-6);
  EXPECT_NEAR(camera->GetProjection()._22, perspective._22, 1e-6);
}

TEST_F(CameraTest, FieldOfViewTransitionsEase) {
  Camera camera("Camera01");
  camera.SetFov(0.5f, 0.0f);
  EXPECT_EQ(camera.GetFov(), 0.5f);
  EXPECT_EQ(camera.GetFovDuration(), 0.0f);
  camera.UpdateViewMatrix();
  EXPECT_EQ(camera.GetFov(), 0.5f);

  // The transition starts at time 0 from the current 0.5. Halfway through its 2 seconds it has
  // covered half of the way, 0.5 + 0.5 = 1.0, and past the end it stays at 1.5.
  camera.SetFov(1.5f, 2.0f);
  struct Step {
    float t, fov;
  } steps[] = {{0.0f, 0.5f}, {1.0f, 1.0f}, {2.0f, 1.5f}, {3.0f, 1.5f}};
  for (const Step& s : steps) {
    GetGlobalTimer()->SetTime(s.t);
    camera.UpdateViewMatrix();
    EXPECT_NEAR(camera.GetFov(), s.fov, 1e-6) << s.t;
  }
  // A finished transition reports a duration of 0 again, as if the value had been set at once.
  EXPECT_EQ(camera.GetFovDuration(), 0.0f);
  D3DXMATRIX expected;
  D3DXMatrixPerspectiveFovLH(&expected, 1.5f, camera.GetAspectRatio(), camera.GetNearPlane(), camera.GetFarPlane());
  EXPECT_EQ(camera.GetProjection(), expected);
}

// _43, the world Z, is the height. An update writes the locked height back over whatever was put
// there, 9 becoming 5; a second LockHeight takes the 9 that stands there then.
TEST_F(CameraTest, HeightLockHoldsTheCapturedHeightUntilLockedAgain) {
  Camera camera("Camera01");
  camera.m_mWorld = scenepack::Translation(0, 0, 5);
  camera.LockHeight();
  camera.UpdateViewMatrix();
  camera.m_mWorld._43 = 9.0f;
  camera.UpdateViewMatrix();
  EXPECT_EQ(camera.m_mWorld._43, 5.0f);
  camera.m_mWorld._43 = 9.0f;
  camera.LockHeight();
  camera.UpdateViewMatrix();
  camera.m_mWorld._43 = 1.0f;
  camera.UpdateViewMatrix();
  EXPECT_EQ(camera.m_mWorld._43, 9.0f);
}

TEST_F(CameraTest, TargetsAndScreenDirections) {
  Camera camera("Camera01");
  camera.SetAspectRatio(1.0f);
  camera.m_mWorld = scenepack::Translation(0, 0, 10);  // looking down -Z
  EXPECT_EQ(camera.GetTargetPosition(), D3DXVECTOR3(0, 0, 0));
  camera.SetTargetPoint(D3DXVECTOR3(5, 6, 7));
  EXPECT_EQ(camera.GetTargetPosition(), D3DXVECTOR3(5, 6, 7));
  Object target("Box01");
  target.m_mWorld = scenepack::Translation(-1, -2, -3);
  camera.SetTarget(&target);
  EXPECT_EQ(camera.GetTargetPosition(), D3DXVECTOR3(-1, -2, -3));
  // Clearing drops the object and does not bring back the point set before it. The target is on
  // the stack and is destroyed before the camera, which must not own it.
  camera.ClearTarget();
  EXPECT_EQ(camera.GetTargetPosition(), D3DXVECTOR3(0, 0, 0));
  camera.UpdateViewMatrix();

  // The middle of the screen is the look direction; the left edge is 45 degrees off it.
  D3DXVECTOR3 d;
  // Screen coordinates run from 0 to 1. With an aspect ratio of 1, the 45 degrees at the left edge
  // mean a field of view of 90 degrees.
  camera.ScreenToDirection(0.5f, 0.5f, &d);
  EXPECT_NEAR(d.z, -1.0f, 1e-5);
  camera.ScreenToDirection(0.0f, 0.5f, &d);
  EXPECT_NEAR(d.x, -std::sqrt(0.5f), 1e-4);
  EXPECT_NEAR(d.z, -std::sqrt(0.5f), 1e-4);
  EXPECT_NEAR(D3DXVec3Length(&d), 1.0f, 1e-5);
}

TEST_F(CameraTest, SecondApplyWinsTheCullingPlanes) {
  Camera a("A"), b("B");
  a.m_mWorld = scenepack::Translation(0, 0, 10);
  b.m_mWorld = scenepack::Translation(100, 0, 10);
  a.Apply();
  EXPECT_EQ(Camera::GetActiveCamera(), &a);
  b.Apply();
  EXPECT_EQ(Camera::GetActiveCamera(), &b);
  const D3DXPLANE* own = b.UpdateFrustumPlanes();
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Camera::GetCullingPlanes()[i], own[i]) << i;
  D3DXMATRIX view;
  // The view is read from the device itself, the projection from the manager's record.
  ASSERT_EQ(device->GetTransform(D3DTS_VIEW, &view), S_OK);
  EXPECT_EQ(view, b.GetView());
  EXPECT_EQ(*manager->GetTransform(D3DTS_PROJECTION), b.GetProjection());
}

TEST_F(CameraTest, NamedCopyTakesEveryCameraFieldUnderTheSourceParent) {
  Object root("root");
  Camera* source = new Camera("Camera01");
  root.AddChild(source);
  source->SetFovCorrection(true);
  source->SetAspectRatio(1.7777778f);
  source->SetNearPlane(0.5f);
  source->SetFarPlane(500.0f);
  source->SetOrthoSize(3.0f, 2.0f);
  source->SetSwapYZ(true);
  source->SetMirror(true);
  source->SetTargetPoint(D3DXVECTOR3(1, 2, 3));
  source->LockHeight();
  // This leaves a transition running: the copy is made at second 1 of 4 and must carry on from
  // there.
  source->SetFov(1.0f, 4.0f);
  GetGlobalTimer()->SetTime(1.0f);
  Camera* copy = new Camera(*source, "Camera02");
  EXPECT_EQ(copy->GetName(), "Camera02");
  EXPECT_EQ(copy->GetParent(), &root);
  EXPECT_EQ(root.GetChildCount(), 2u);
  EXPECT_EQ(copy->GetChildCount(), 0u);
  EXPECT_TRUE(copy->GetFovCorrection());
  EXPECT_EQ(copy->GetAspectRatio(), 1.7777778f);
  EXPECT_EQ(copy->GetNearPlane(), 0.5f);
  EXPECT_EQ(copy->GetFarPlane(), 500.0f);
  EXPECT_EQ(copy->GetOrthoWidth(), 3.0f);
  EXPECT_TRUE(copy->GetSwapYZ());
  EXPECT_TRUE(copy->GetMirror());
  EXPECT_TRUE(copy->IsHeightLocked());
  EXPECT_EQ(copy->GetTargetPosition(), D3DXVECTOR3(1, 2, 3));
  EXPECT_EQ(copy->GetProjection(), source->GetProjection());
  // The transition's timer runs on in the copy: both land on the same field of view.
  GetGlobalTimer()->SetTime(2.0f);
  source->UpdateViewMatrix();
  copy->UpdateViewMatrix();
  EXPECT_EQ(copy->GetFov(), source->GetFov());
  EXPECT_EQ(copy->GetFovDuration(), 4.0f);
  // Both are detached before they are deleted, so the root on the stack holds no pointer to a
  // deleted child.
  root.RemoveChild(copy);
  root.RemoveChild(source);
  delete copy;
  delete source;
}

}  // namespace
