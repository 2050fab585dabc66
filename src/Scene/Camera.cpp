/*
 * Builds the view and projection matrices of a camera and publishes the camera in use. Apply is
 * the per-frame entry: it makes the camera active, brings the view up to date, sends both matrices
 * to the device and copies the frustum planes into a process-wide array that outlives the camera.
 * The setters for lens values rebuild the projection at once, while target, height lock and mirror
 * only store state that the next UpdateViewMatrix reads. A timed change of the field of view also
 * advances there, so it moves only as often as the view is updated.
 */
#include "Camera.h"

#include <cfloat>
#include <cmath>

#include "DeviceStateManager.h"
#include "Geometry.h"
#include "Log.h"
#include "NoiseModifiers.h"
#include "TexMap.h"
#include "ScenePackConvert.h"

namespace {

Camera* g_pActiveCamera = nullptr;
// All zero until the first Apply; destroying the active camera leaves the last planes in place.
D3DXPLANE g_CullingPlanes[6] = {};
// One buffer serves every Camera that exchanges Y and Z, so a caller comparing two positions must
// copy the first before asking for the second.
D3DXVECTOR3 g_vSwappedPosition;

}  // namespace

Camera::Camera(const std::string& name) : Object(name), m_FovTimer(-1.0f, 0.0f, GetGlobalTimer()) {
  D3DXMatrixIdentity(&m_mView);
  D3DXMatrixIdentity(&m_mProjection);
  UpdateProjection();
  InitCommonTail();
}

Camera::Camera(const ScenePack::Camera& message)
    : Object(message.object()), m_FovTimer(1.0f, 0.0f, GetGlobalTimer()) {
  D3DXMatrixIdentity(&m_mView);
  m_fOrthoWidth = m_fOrthoHeight = 0.0f;
  const ScenePack::Matrix& projection = message.projectionmatrix();
  if (!IsMatrixPackComplete(projection)) {
    LogPrintf(GetMainLog(), "ERROR: camera %s, projection has %d values instead of 16\n", m_Name.c_str(),
              projection.values_size());
  }
  m_mProjection = MatrixFromPack(projection);
  const D3DXMATRIX& P = m_mProjection;
  // The projection scales x by _11 and y by _22, and their ratio is width over height in both
  // kinds of projection.
  m_fAspect = P._22 / P._11;
  // D3DX writes 1 into _44 for an orthographic matrix and 0 for a perspective one.
  m_bOrthographic = P._44 > 0.0f;
  if (m_bOrthographic) {
    m_fOrthoWidth = 2.0f / P._11;
    m_fOrthoHeight = 2.0f / P._22;
    m_fNear = -P._43 / P._33;
    m_fFar = 1.0f / P._33 + m_fNear;
  } else {
    // For perspective, _33 = far / (far - near) and _43 = -near * _33. With near 10 and far 10000,
    // _33 is about 1.001 and _43 about -10.01, so far comes out as -10.01 / -0.001 = 10000 and
    // near as 0.001 * 10000 = 10.
    m_fFar = P._43 / (1.0f - P._33);
    m_fNear = (1.0f - 1.0f / P._33) * m_fFar;
  }
  m_fFov = 2.0f * std::atan(1.0f / P._22);
  UpdateProjection();
  InitCommonTail();
}

Camera::Camera(const Camera& source, const std::string& name)
    : Object(source, name), m_FovTimer(-1.0f, 0.0f, GetGlobalTimer()) {
  // Runs before CopyFrom so that the source's reflection, transition and captured values replace
  // these defaults, not the other way round.
  InitCommonTail();
  CopyFrom(source);
  m_Name = name;
  // The copy keeps its own place among the parent's children.
  m_Children.clear();
  m_bHasChildren = false;
  m_Modifiers.clear();
  m_pParent = source.m_pParent;
  if (m_pParent) m_ParentName = m_pParent->GetName();
}

void Camera::InitCommonTail() {
  D3DXMatrixScaling(&m_mMirrorScale, 1.0f, -1.0f, 1.0f);
  const D3DXPLANE ground(0.0f, 0.0f, 1.0f, 0.0f);
  D3DXMatrixReflect(&m_mReflection, &ground);
  // The timer runs backwards: its time is what remains of a transition, and a duration of zero
  // means that none is running.
  m_FovTimer.SetSpeed(-1.0f);
  m_fFovDuration = m_fLockedHeight = m_fFovTo = m_fFovFrom = 0.0f;
  m_nCursorX = m_nCursorY = 0;
  m_bHeightCaptured = m_bCursorCaptured = false;
}

void Camera::CopyFrom(const Camera& source) {
  Object::CopyFrom(source);
  m_mView = source.m_mView;
  m_vUp = source.m_vUp;
  m_bSwapYZ = source.m_bSwapYZ;
  m_fAspect = source.m_fAspect;
  m_pTarget = source.m_pTarget;
  m_vTargetPoint = source.m_vTargetPoint;
  m_bHasTargetPoint = source.m_bHasTargetPoint;
  m_fLockedHeight = source.m_fLockedHeight;
  m_bLockHeight = source.m_bLockHeight;
  m_bHeightCaptured = source.m_bHeightCaptured;
  for (int i = 0; i < 6; ++i) m_FrustumPlanes[i] = source.m_FrustumPlanes[i];
  m_bMirror = source.m_bMirror;
  m_bOrthographic = source.m_bOrthographic;
  m_mMirrorScale = source.m_mMirrorScale;
  m_mReflection = source.m_mReflection;
  m_mProjection = source.m_mProjection;
  m_vRight = source.m_vRight;
  m_fFov = source.m_fFov;
  m_fFovDuration = source.m_fFovDuration;
  m_FovTimer = source.m_FovTimer;
  m_fFovTo = source.m_fFovTo;
  m_fFovFrom = source.m_fFovFrom;
  m_fNear = source.m_fNear;
  m_fFar = source.m_fFar;
  m_bCursorCaptured = source.m_bCursorCaptured;
  m_nCursorX = source.m_nCursorX;
  m_nCursorY = source.m_nCursorY;
  m_bFovCorrection = source.m_bFovCorrection;
  m_fOrthoWidth = source.m_fOrthoWidth;
  m_fOrthoHeight = source.m_fOrthoHeight;
}

Camera::~Camera() {
  // Every process-wide pointer that names this camera forgets it: a later frame without a camera
  // must not reach it.
  if (g_pActiveCamera == this) g_pActiveCamera = nullptr;
  // The statement above covers only this file's pointer; the other classes keep their own, and
  // each is cleared only if it names this camera, so another camera's registration survives.
  if (GetCurrentCamera() == this) SetCurrentCamera(nullptr);
  if (MaxNoiseModifier::GetCamera() == this) MaxNoiseModifier::SetCamera(nullptr);
  if (EnvironmentMap::GetCamera() == this) EnvironmentMap::SetCamera(nullptr);
  if (ProjectionMap::GetViewerCamera() == this) ProjectionMap::SetViewerCamera(nullptr);
  if (ProjectionMap::GetProjectorCamera() == this) ProjectionMap::SetProjectorCamera(nullptr);
}

Camera* Camera::GetActiveCamera() { return g_pActiveCamera; }

const D3DXPLANE* Camera::GetCullingPlanes() { return g_CullingPlanes; }

const float* Camera::GetWorldPosition() {
  // Points straight into the world matrix, where _41, _42 and _43 lie next to each other; the
  // result follows later changes of the matrix.
  if (!m_bSwapYZ) return &m_mWorld._41;
  g_vSwappedPosition = D3DXVECTOR3(m_mWorld._41, m_mWorld._43, m_mWorld._42);
  return &g_vSwappedPosition.x;
}

void Camera::UpdateProjection() {
  // The correction works on a local copy, so m_fFov stays the uncorrected value. At 90 degrees and
  // 16:9 the half-angle tangent becomes 1 * 1.3333 / 1.7778 = 0.75, about 73.7 degrees vertically;
  // at 4:3 nothing changes.
  float fov = m_fFov;
  // The field of view is that of a 4:3 picture; wider pictures keep its horizontal extent.
  if (m_bFovCorrection) fov = 2.0f * std::atan2(std::tan(fov / 2.0f) * 1.3333334f, m_fAspect);
  if (m_bOrthographic) {
    D3DXMatrixOrthoLH(&m_mProjection, m_fOrthoWidth, m_fOrthoHeight, m_fNear, m_fFar);
  } else {
    D3DXMatrixPerspectiveFovLH(&m_mProjection, fov, m_fAspect, m_fNear, m_fFar);
  }
}

void Camera::SetNearPlane(float fNear) {
  m_fNear = fNear;
  UpdateProjection();
}

void Camera::SetFarPlane(float fFar) {
  m_fFar = fFar;
  UpdateProjection();
}

void Camera::SetAspectRatio(float fAspect) {
  m_fAspect = fAspect;
  UpdateProjection();
}

void Camera::SetFov(float fFov) {
  m_fFov = fFov;
  UpdateProjection();
}

void Camera::SetFov(float fFov, float fDuration) {
  if (fDuration < FLT_EPSILON) {
    m_fFov = fFov;
  } else {
    // Starts from the present value, so a new transition begun during another continues without a
    // jump.
    m_fFovFrom = m_fFov;
    m_fFovTo = fFov;
    m_FovTimer.SetTime(fDuration);
    m_fFovDuration = fDuration;
  }
  UpdateProjection();
}

void Camera::SetOrthoSize(float fWidth, float fHeight) {
  m_fOrthoWidth = fWidth;
  m_fOrthoHeight = fHeight;
  UpdateProjection();
}

void Camera::SetOrthographic(bool bOrthographic) {
  m_bOrthographic = bOrthographic;
  UpdateProjection();
}

void Camera::SetFovCorrection(bool bCorrect) {
  m_bFovCorrection = bCorrect;
  UpdateProjection();
}

void Camera::UpdateFovTransition() {
  if (m_fFovDuration <= FLT_EPSILON) return;
  const float t = static_cast<float>(m_FovTimer.GetTime());
  if (t > 0.0f) {
    // s falls from 1 to 0 as the time runs out, and e with it. Going from 1.0 to 0.5 over 2
    // seconds with 0.5 left: s = 0.25, e = 0.146, giving 0.854 * 0.5 + 0.146 * 1.0 = 0.573.
    const double s = static_cast<double>(t) / m_fFovDuration;
    const float e = static_cast<float>(0.5 - 0.5 * std::cos(3.14159265358979 * s));
    m_fFov = (1.0f - e) * m_fFovTo + e * m_fFovFrom;
  } else {
    m_fFov = m_fFovTo;
    // Ends the transition, so later calls return early and no longer rebuild the projection.
    m_fFovDuration = 0.0f;
  }
  UpdateProjection();
}

D3DXVECTOR3 Camera::GetTargetPosition() {
  if (m_pTarget) {
    const float* p = m_pTarget->GetWorldPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
  }
  return m_bHasTargetPoint ? m_vTargetPoint : D3DXVECTOR3(0.0f, 0.0f, 0.0f);
}

void Camera::ScreenToDirection(float x, float y, D3DXVECTOR3* pOut) {
  D3DXMATRIX viewProjection, inverse;
  // Uses the matrices as last computed; the view is not refreshed here.
  D3DXMatrixMultiply(&viewProjection, &m_mView, &m_mProjection);
  D3DXMatrixInverse(&inverse, nullptr, &viewProjection);
  // Maps (0.5, 0.5) to the centre (0, 0). In a perspective projection the depth of -100 still lies
  // ahead of the eye: with near 10 and far 10000 it is about 0.1 units away.
  const D3DXVECTOR3 screen(2.0f * x - 1.0f, 1.0f - 2.0f * y, -100.0f);
  D3DXVECTOR3 p;
  D3DXVec3TransformCoord(&p, &screen, &inverse);
  const float* eye = GetWorldPosition();
  const D3DXVECTOR3 d = p - D3DXVECTOR3(eye[0], eye[1], eye[2]);
  D3DXVec3Normalize(pOut, &d);
}

void Camera::SetTarget(Object* pTarget) {
  // Held, not owned: the object must live as long as it is the target, since each view update
  // reads its position.
  m_pTarget = pTarget;
  m_bHasTargetPoint = false;
}

void Camera::SetTargetPoint(const D3DXVECTOR3& point) {
  m_vTargetPoint = point;
  m_bHasTargetPoint = true;
  m_pTarget = nullptr;
}

void Camera::ClearTarget() {
  m_vTargetPoint = D3DXVECTOR3(0.0f, 0.0f, 0.0f);
  m_bHasTargetPoint = false;
  m_pTarget = nullptr;
}

void Camera::LockHeight() {
  m_bLockHeight = true;
  // The height is taken at the next UpdateViewMatrix, so locking again captures a new one.
  m_bHeightCaptured = false;
}

void Camera::SetReflectionPlane(const D3DXPLANE& plane) { D3DXMatrixReflect(&m_mReflection, &plane); }

void Camera::SetPosition(const D3DXVECTOR3& p) {
  m_mLocal._41 = p.x;
  // With Y and Z exchanged the caller passes (x, z, y), the same order that GetWorldPosition
  // returns.
  m_mLocal._42 = m_bSwapYZ ? p.z : p.y;
  m_mLocal._43 = m_bSwapYZ ? p.y : p.z;
  UpdateHierarchy();
}

void Camera::UpdateViewMatrix() {
  UpdateFovTransition();
  if (m_bLockHeight) {
    if (m_bHeightCaptured) {
      m_mWorld._43 = m_fLockedHeight;
    } else {
      m_fLockedHeight = m_mWorld._43;
      m_bHeightCaptured = true;
    }
  }
  // The camera looks along its negative local Z axis.
  D3DXMATRIX w = m_mWorld;
  // Negating one axis also changes the handedness, which turns the right-handed world into
  // Direct3D's left-handed view space.
  w._31 = -w._31;
  w._32 = -w._32;
  w._33 = -w._33;
  w._34 = -w._34;
  D3DXMatrixInverse(&m_mView, nullptr, &w);

  const float* pTarget = nullptr;
  if (m_pTarget) {
    pTarget = m_pTarget->GetWorldPosition();
  } else if (m_bHasTargetPoint) {
    pTarget = &m_vTargetPoint.x;
  }
  if (pTarget) {
    // Look-at is computed with x and y exchanged in eye and target, and exchanging the first two
    // rows afterwards lets the matrix take ordinary world coordinates. This gives the same change
    // of handedness as the negated Z axis above. The translation row needs no exchange, as its dot
    // products do not depend on the order.
    const D3DXVECTOR3 eye(m_mWorld._42, m_mWorld._41, m_mWorld._43);
    const D3DXVECTOR3 at(pTarget[1], pTarget[0], pTarget[2]);
    const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
    D3DXMatrixLookAtLH(&m_mView, &eye, &at, &up);
    std::swap(m_mView._11, m_mView._21);
    std::swap(m_mView._12, m_mView._22);
    std::swap(m_mView._13, m_mView._23);
  }
  if (m_bMirror) {
    D3DXMATRIX m;
    // Reflects the world first, then flips the finished picture vertically. The two flips together
    // keep the triangle winding, so the cull mode need not change.
    D3DXMatrixMultiply(&m, &m_mReflection, &m_mView);
    D3DXMatrixMultiply(&m_mView, &m, &m_mMirrorScale);
  }
  // The columns of the view's rotation are the camera's axes in world space.
  const D3DXVECTOR3 up(m_mView._12, m_mView._22, m_mView._32);
  const D3DXVECTOR3 right(m_mView._11, m_mView._21, m_mView._31);
  D3DXVec3Normalize(&m_vUp, &up);
  D3DXVec3Normalize(&m_vRight, &right);
}

D3DXVECTOR3 Camera::GetLookDirection() {
  UpdateViewMatrix();
  return D3DXVECTOR3(m_mView._13, m_mView._23, m_mView._33);
}

D3DXVECTOR3 Camera::GetUpVector() {
  UpdateViewMatrix();
  return m_bSwapYZ ? D3DXVECTOR3(m_vUp.x, m_vUp.z, m_vUp.y) : m_vUp;
}

bool Camera::GetEulerAngles(float* x, float* y, float* z) const {
  const D3DXMATRIX& w = m_mWorld;
  // At _13 = 1 or -1 the first and third rotations share one axis, so the branches below give the
  // whole turn to x and set z to zero.
  if (w._13 < 1.0f && w._13 > -1.0f) {
    *x = std::atan2(-w._23, w._33);
    *y = std::asin(w._13);
    *z = std::atan2(-w._12, w._11);
    return true;
  }
  if (w._13 >= 1.0f) {
    *x = std::atan2(w._21, w._22);
    *y = 1.5707964f;
  } else {
    *x = -std::atan2(w._21, w._22);
    *y = -1.5707964f;
  }
  *z = 0.0f;
  return false;
}

void Camera::ComputeFrustumPlanes(D3DXPLANE* pPlanes) const {
  D3DXMATRIX m;
  D3DXMatrixMultiply(&m, &m_mView, &m_mProjection);
  ExtractFrustumPlanes(pPlanes, m);
}

const D3DXPLANE* Camera::UpdateFrustumPlanes() {
  ComputeFrustumPlanes(m_FrustumPlanes);
  return m_FrustumPlanes;
}

void Camera::Apply() {
  g_pActiveCamera = this;
  // Must come before the projection is sent, because a running field-of-view transition rebuilds
  // it here. The call is virtual, so derived cameras supply their own view.
  UpdateViewMatrix();
  CDeviceStateManager* pManager = CDeviceStateManager::Instance();
  *pManager->GetTransform(D3DTS_VIEW) = m_mView;
  if (IDirect3DDevice9* pDevice = pManager->GetDevice()) pDevice->SetTransform(D3DTS_VIEW, &m_mView);
  pManager->SetClipPlaneDirty();
  pManager->SetTransform(D3DTS_PROJECTION, &m_mProjection);
  ComputeFrustumPlanes(m_FrustumPlanes);
  // Copied, so that UpdateFrustumPlanes on any camera leaves the planes used for culling alone.
  for (int i = 0; i < 6; ++i) g_CullingPlanes[i] = m_FrustumPlanes[i];
}
