// Camera: a scene object with a view matrix built from its world matrix and a projection built from
// a vertical field of view, an aspect ratio and near and far planes (or an orthographic size).
#pragma once

#include "Object.h"
#include "Timer.h"

namespace ScenePack {
class Camera;
}

class Camera : public Object {
 public:
  explicit Camera(const std::string& name);
  // From the archive: aspect, near, far and field of view read back out of the projection.
  explicit Camera(const ScenePack::Camera& message);
  // A copy under a new name beside the source (see Object's named copy).
  Camera(const Camera& source, const std::string& name);
  // Object's fields and every camera field.
  void CopyFrom(const Camera& source);
  ~Camera() override;

  int GetType() override { return kCamera; }
  // With Y and Z exchanged, a process-wide copy holding (x, z, y), valid until the next call.
  const float* GetWorldPosition() override;

  // Makes the camera active, sets view and projection on the device and publishes its planes.
  virtual void Apply();
  virtual void SetPosition(const D3DXVECTOR3& p);
  virtual void UpdateViewMatrix();

  // The camera applied last, and its six frustum planes (left, right, top, bottom, near, far).
  static Camera* GetActiveCamera();
  static const D3DXPLANE* GetCullingPlanes();

  void UpdateProjection();
  void SetNearPlane(float fNear);
  void SetFarPlane(float fFar);
  void SetAspectRatio(float fAspect);
  void SetFov(float fFov);
  // A cosine-eased transition to fFov over fDuration seconds.
  void SetFov(float fFov, float fDuration);
  void SetOrthoSize(float fWidth, float fHeight);
  void SetOrthographic(bool bOrthographic);
  void SetFovCorrection(bool bCorrect);
  float GetNearPlane() const { return m_fNear; }
  float GetFarPlane() const { return m_fFar; }
  float GetAspectRatio() const { return m_fAspect; }
  float GetFov() const { return m_fFov; }
  float GetOrthoWidth() const { return m_fOrthoWidth; }
  float GetOrthoHeight() const { return m_fOrthoHeight; }
  const D3DXMATRIX& GetProjection() const { return m_mProjection; }
  // Replaced until the next UpdateProjection; Apply puts it on the device.
  void SetProjection(const D3DXMATRIX& projection) { m_mProjection = projection; }
  const D3DXMATRIX& GetView() const { return m_mView; }

  // The target object's world position, else the target point in use, else zero.
  D3DXVECTOR3 GetTargetPosition();
  // x and y across the viewport (0..1, y down) to a unit world direction from the eye.
  void ScreenToDirection(float x, float y, D3DXVECTOR3* pOut);
  bool IsOrthographic() const { return m_bOrthographic; }
  bool GetMirror() const { return m_bMirror; }
  bool IsHeightLocked() const { return m_bLockHeight; }
  float GetFovDuration() const { return m_fFovDuration; }
  bool GetFovCorrection() const { return m_bFovCorrection; }
  const D3DXVECTOR3& GetTargetPoint() const { return m_vTargetPoint; }

  void SetTarget(Object* pTarget);
  void SetTargetPoint(const D3DXVECTOR3& point);
  void ClearTarget();
  Object* GetTarget() const { return m_pTarget; }
  void LockHeight();
  void UnlockHeight() { m_bLockHeight = false; }
  void SetMirror(bool bMirror) { m_bMirror = bMirror; }
  void SetReflectionPlane(const D3DXPLANE& plane);
  void SetSwapYZ(bool bSwap) { m_bSwapYZ = bSwap; }
  bool GetSwapYZ() const { return m_bSwapYZ; }

  // Each brings the view up to date first.
  D3DXVECTOR3 GetLookDirection();
  D3DXVECTOR3 GetUpVector();
  D3DXVECTOR3 GetRightVector() const { return m_vRight; }
  // Rotation angles of the world matrix; false at the poles.
  bool GetEulerAngles(float* x, float* y, float* z) const;
  // Recomputes this camera's planes from view × projection; the culling planes stay.
  const D3DXPLANE* UpdateFrustumPlanes();

  D3DXMATRIX m_mView;
  D3DXVECTOR3 m_vUp = {0, 0, 0};
  bool m_bSwapYZ = false;
  float m_fAspect = 1.3333334f;

 protected:
  void UpdateFovTransition();
  // The fields both constructors set last.
  void InitCommonTail();
  void ComputeFrustumPlanes(D3DXPLANE* pPlanes) const;

  Object* m_pTarget = nullptr;
  D3DXVECTOR3 m_vTargetPoint = {0, 0, 0};
  bool m_bHasTargetPoint = false;
  float m_fLockedHeight = 0.0f;
  bool m_bLockHeight = false;
  bool m_bHeightCaptured = false;
  D3DXPLANE m_FrustumPlanes[6] = {};
  bool m_bMirror = false;
  bool m_bOrthographic = false;
  D3DXMATRIX m_mMirrorScale;
  D3DXMATRIX m_mReflection;
  D3DXMATRIX m_mProjection;
  D3DXVECTOR3 m_vRight = {0, 0, 0};
  float m_fFov = 1.5707964f;
  float m_fFovDuration = 0.0f;
  CLocalTimer m_FovTimer;
  float m_fFovTo = 0.0f;
  float m_fFovFrom = 0.0f;
  float m_fNear = 10.0f;
  float m_fFar = 10000.0f;
  bool m_bCursorCaptured = false;
  int32_t m_nCursorX = 0;
  int32_t m_nCursorY = 0;
  bool m_bFovCorrection = false;
  float m_fOrthoWidth = 1.0f;
  float m_fOrthoHeight = 1.0f;
};
