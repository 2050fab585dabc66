/*
 * Cameras steered by keyboard and mouse: one flies freely, the other moves around a centre and
 * looks relative to the line towards it. A single process-wide instance of either kind exists, and
 * a window timer calls its HandleInput between frames. Input changes only position, orientation or
 * direction, roll and lens values; the view follows at the next UpdateViewMatrix, normally through
 * Apply. Poses are kept in numbered records that the digit keys save, clear and recall. Record 1
 * is also the starting pose, and the destructor writes the records to a file when saving is on.
 */
#include "ControlledCamera.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dinput.h>

#include "DirectInputMouse.h"
#include "FileUtils.h"
#include "GeomObject.h"
#include "MathUtils.h"
#include "ObjectInfoOverlay.h"

const char* const CControlledCamera::kStatesFile = "ControlledCameraStates.bin";

namespace {

// Owned here: SetGlobal deletes the camera it replaces.
CControlledCamera* g_pControlledCamera = nullptr;
// A timer without a window gets its id from SetTimer, so the id must be kept to stop it; zero
// means no timer.
UINT_PTR g_nInputTimer = 0;
D3DXVECTOR3 g_vControlledSwappedPosition;

// Deletes the global camera at process exit, so that its states are written.
struct GlobalCameraOwner {
  ~GlobalCameraOwner() { CControlledCamera::SetGlobal(nullptr); }
} g_GlobalCameraOwner;

// The high bit of GetKeyState means that the key is down. The low bit is the toggle state, which
// the mask leaves out.
bool IsDown(int key) { return (GetKeyState(key) & 0xF000) != 0; }

void CALLBACK InputTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  if (g_pControlledCamera) g_pControlledCamera->HandleInput();
}

// Ticks arrive between frames on the thread that pumps the messages. A camera made after the
// global one was replaced takes over the one timer, so input is not applied twice per tick.
void StartInputTimer() {
  if (g_nInputTimer) KillTimer(nullptr, g_nInputTimer);
  // Movement speeds are distances per tick and are not scaled by elapsed time, so another interval
  // would change how fast the camera moves.
  g_nInputTimer = SetTimer(nullptr, 0, 20, InputTimerProc);
}

// (0, 0, 1) of the camera frame turned by the orientation.
D3DXVECTOR3 Forward(const D3DXMATRIX& orientation) {
  const D3DXVECTOR3 z(0.0f, 0.0f, 1.0f);
  D3DXVECTOR3 f;
  D3DXVec3TransformCoord(&f, &z, &orientation);
  return f;
}

}  // namespace

CControlledCamera::CControlledCamera() : Camera("ControlledCamera") {
  D3DXMatrixIdentity(&m_mOrientation);
  m_fFov = 1.0471976f;
  m_fNear = 2.0f;
  m_fFar = 70000.0f;
  UpdateProjection();
}

CControlledCamera::~CControlledCamera() {
  // Runs for derived cameras too, so the round camera's records are written by the same call.
  if (m_bSaveStates) WriteStates(kStatesFile);
}

CControlledCamera* CControlledCamera::GetGlobal() { return g_pControlledCamera; }

void CControlledCamera::SetGlobal(CControlledCamera* pCamera) {
  CControlledCamera* pOld = g_pControlledCamera;
  // The new pointer is in place before the old camera is destroyed, and passing the current camera
  // again deletes nothing.
  g_pControlledCamera = pCamera;
  if (pOld != pCamera) delete pOld;
}

CControlledCamera* CControlledCamera::Instance(Camera* pSource) {
  // Whichever camera exists is returned, even one of the round kind; pSource matters only to the
  // call that creates it, and there only if record 1 is not valid.
  if (g_pControlledCamera) return g_pControlledCamera;
  CControlledCamera* pCamera = new CControlledCamera();
  g_pControlledCamera = pCamera;
  pCamera->ReadStates(kStatesFile);

  const ControlledCameraState& start = pCamera->m_States[1];
  if (start.valid) {
    std::memcpy(&pCamera->m_mOrientation, start.orientation, sizeof start.orientation);
    pCamera->UpdateViewMatrix();
    pCamera->SetPosition(D3DXVECTOR3(start.position));
    if (start.fov > 0.0f) {
      pCamera->m_fFov = start.fov;
      pCamera->UpdateProjection();
    }
    // The record's planes are not taken over, so with the constructor's far plane of 70000 this
    // gives 175 units per tick.
    pCamera->m_fMoveSpeed = pCamera->m_fMoveSpeed2 = pCamera->m_fMoveSpeed3 = pCamera->m_fFar * 0.0025f;
  } else if (pSource) {
    // Brought up to date before its projection is copied, since a running field-of-view transition
    // changes that matrix.
    pSource->UpdateViewMatrix();
    pCamera->m_mProjection = pSource->GetProjection();
    const D3DXMATRIX& w = pSource->m_mWorld;
    // The world has Z up and m_vPosition has Y up, hence the exchange.
    pCamera->SetPosition(D3DXVECTOR3(w._41, w._43, w._42));
    float a, b;
    if (w._13 < 1.0f && w._13 > -1.0f) {
      a = std::atan2(-w._23, w._33);
      b = std::atan2(-w._12, w._11);
    } else if (w._13 >= 1.0f) {
      a = std::atan2(w._21, w._22);
      b = 0.0f;
    } else {
      a = -std::atan2(w._21, w._22);
      b = 0.0f;
    }
    pCamera->UpdateViewMatrix();
    pCamera->m_fYaw = a + 1.5707964f;
    pCamera->m_fPitch = b;
    const D3DXMATRIX& p = pCamera->m_mProjection;
    // Recovers the planes from a perspective matrix: _43 = -near * _33, and _33 = far / (far -
    // near). For near 10 and far 10000, 1.001 * 10 / 0.001 gives back about 10000 for far, and
    // thus a speed of 50.
    pCamera->m_fNear = -p._43 / p._33;
    pCamera->m_fFar = p._33 * pCamera->m_fNear / (p._33 - 1.0f);
    pCamera->m_fMoveSpeed = pCamera->m_fMoveSpeed2 = pCamera->m_fMoveSpeed3 = pCamera->m_fFar * 0.005f;
  } else {
    pCamera->m_fNear = 100.0f;
    pCamera->UpdateProjection();
    pCamera->m_fFar = 260000.0f;
    pCamera->UpdateProjection();
  }
  StartInputTimer();
  return pCamera;
}

const float* CControlledCamera::GetWorldPosition() {
  // m_vPosition has Y up; the exchanged form is in the order of the world matrix. That form has
  // its own buffer, apart from the one in Camera, and is overwritten by the next such call.
  if (!m_bSwapYZ) return &m_vPosition.x;
  g_vControlledSwappedPosition = D3DXVECTOR3(m_vPosition.x, m_vPosition.z, m_vPosition.y);
  return &g_vControlledSwappedPosition.x;
}

void CControlledCamera::Apply() { Camera::Apply(); }

// Takes a position with Y up, whatever m_bSwapYZ says, and leaves the view as it is until the next
// update.
void CControlledCamera::SetPosition(const D3DXVECTOR3& p) { m_vPosition = p; }

void CControlledCamera::UpdateViewMatrix() {
  // Replaces the base version, so Camera's target and height lock have no effect on this view.
  UpdateFovTransition();
  // S maps the camera frame (x, y, z) onto the world (x, z, y).
  D3DXMATRIX s;
  D3DXMatrixRotationX(&s, -1.5707964f);
  // Rotation by -90 degrees about X sends (x, y, z) to (x, z, -y); negating the third column makes
  // that (x, z, y).
  s._13 = -s._13;
  s._23 = -s._23;
  s._33 = -s._33;
  s._43 = -s._43;
  D3DXMATRIX t, m;
  D3DXMatrixTranslation(&t, m_vPosition.x, m_vPosition.y, m_vPosition.z);
  // Vectors are rows, so the order reads left to right: turn, move to the position, then pass into
  // world axes. The inverse of the whole is the view.
  D3DXMatrixMultiply(&m, &m_mOrientation, &t);
  D3DXMatrixMultiply(&m, &m, &s);
  D3DXMatrixInverse(&m_mView, nullptr, &m);
  if (m_bMirror) {
    D3DXMatrixMultiply(&m, &m_mReflection, &m_mView);
    D3DXMatrixMultiply(&m_mView, &m, &m_mMirrorScale);
  }
  m_vUp = D3DXVECTOR3(m_mView._12, m_mView._22, m_mView._32);
  m_vRight = D3DXVECTOR3(m_mView._11, m_mView._21, m_mView._31);
  // Only the position goes into the world matrix, with Z up: (10, 200, 30) is stored as (10, 30,
  // 200). The orientation is not found there.
  D3DXMatrixTranslation(&m_mWorld, m_vPosition.x, m_vPosition.z, m_vPosition.y);
}

bool CControlledCamera::IsControlKey(unsigned virtualKey) {
  // Tells a caller which keys the camera uses. The arrow keys count in either mode, the letters
  // only while they steer.
  if (virtualKey == 255 || (virtualKey >= '0' && virtualKey <= '9')) return true;
  switch (virtualKey) {
    case VK_LBUTTON:
    case VK_RBUTTON:
    case VK_MBUTTON:
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_CAPITAL:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
      return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
      return m_bLetterKeys;
    default:
      return false;
  }
}

void CControlledCamera::SetInputDisabled(bool bDisabled) {
  m_bInputDisabled = bDisabled;
  // Forgets the stored cursor place, so the next tick does not pull the cursor back to it.
  m_bCursorCaptured = false;
}

void CControlledCamera::SetSpeeds(float move, float move2, float move3, float a, float b, float c) {
  m_fMoveSpeed = move;
  m_fMoveSpeed2 = move2;
  m_fMoveSpeed3 = move3;
  m_fSpeedA = a;
  m_fSpeedB = b;
  m_fSpeedC = c;
}

void CControlledCamera::SetRotation(float yaw, float pitch) {
  UpdateViewMatrix();
  m_fYaw = yaw;
  m_fPitch = pitch;
}

void CControlledCamera::SetOrientation(const D3DXMATRIX& m) {
  m_mOrientation = m;
  // The view is rebuilt at once here, unlike after SetPosition.
  UpdateViewMatrix();
}

void CControlledCamera::SaveState(int n) {
  // The index is used unchecked and must be from 0 to kStateCount - 1. Centre, direction and roll
  // in the record keep their old values, as this camera does not use them.
  ControlledCameraState& state = m_States[n];
  std::memcpy(state.position, &m_vPosition.x, sizeof state.position);
  std::memcpy(state.orientation, &m_mOrientation._11, sizeof state.orientation);
  state.farPlane = m_fFar;
  state.nearPlane = m_fNear;
  state.fov = m_fFov;
  state.valid = 1;
}

void CControlledCamera::RestoreState(int n) {
  const ControlledCameraState& state = m_States[n];
  if (!state.valid) return;
  std::memcpy(&m_mOrientation._11, state.orientation, sizeof state.orientation);
  m_vPosition = D3DXVECTOR3(state.position);
  // A record without a usable field of view keeps the current one. The near and far planes stay as
  // they are in either case.
  if (state.fov > 0.0f) {
    m_fFov = state.fov;
    UpdateProjection();
  }
}

// Through the file helpers: a FIFO or device named like the states file is neither waited on nor used.
void CControlledCamera::WriteStates(const std::string& path) {
  // The records are written as raw memory, so changing the order, size or number of fields in
  // ControlledCameraState changes the meaning of existing files.
  WriteBytesToFile(path, m_States, sizeof(ControlledCameraState) * kStateCount);
}

void CControlledCamera::ReadStates(const std::string& path) {
  std::string bytes;
  // A states file is a few hundred bytes; one of more than this is no states file.
  constexpr uint64_t kMaxStatesFileBytes = 1u << 20;
  // If reading fails, the records keep the values they had.
  if (!ReadFileToString(path, bytes, kMaxStatesFileBytes)) return;
  // A short file fills the records only as far as its bytes go.
  std::memcpy(m_States, bytes.data(), std::min(bytes.size(), sizeof m_States));
}

void CControlledCamera::PollMouseTotals(LONG* pTotals) {
  DirectInputMouse* pMouse = CreateDirectInput();
  if (pMouse->pDevice) {
    DIMOUSESTATE state;
    // The device reports movement since the last read, so it is added up here. Readers compare the
    // running totals with what they saw last, and a failed read leaves the totals alone and counts
    // as no movement.
    if (SUCCEEDED(pMouse->pDevice->GetDeviceState(sizeof state, &state))) {
      pMouse->lSumX += state.lX;
      pMouse->lSumY += state.lY;
      pMouse->lSumWheel += state.lZ;
    }
  }
  pTotals[0] = pMouse->lSumX;
  pTotals[1] = pMouse->lSumY;
  pTotals[2] = pMouse->lSumWheel;
}

void CControlledCamera::HandleInput() {
  POINT p = {0, 0};
  GetCursorPos(&p);
  RECT r = {0, 0, 0, 0};
  LONG totals[3];
  // Movement made outside the window (or without one) is dropped.
  if (!GetWindowRect(m_hWnd, &r) || p.x < r.left || p.x > r.right || p.y < r.top || p.y > r.bottom) {
    // Taking the totals over without using them keeps the view from jumping when the cursor
    // returns. Keys are ignored here as well.
    PollMouseTotals(totals);
    for (int i = 0; i < 3; ++i) m_LastMouse[i] = totals[i];
    return;
  }
  // Tests the toggle bit, not whether the key is held: Caps Lock switched on slows movement to a
  // fifth.
  const bool caps = (GetKeyState(VK_CAPITAL) & 0x0F) != 0;
  const bool left = IsDown(m_bLetterKeys ? 'A' : VK_LEFT);
  const bool right = IsDown(m_bLetterKeys ? 'D' : VK_RIGHT);
  const bool forward = IsDown(m_bLetterKeys ? 'W' : VK_UP);
  const bool back = IsDown(m_bLetterKeys ? 'S' : VK_DOWN);
  const bool rise = IsDown(m_bLetterKeys ? 'R' : VK_END);
  const bool sink = IsDown(m_bLetterKeys ? 'F' : VK_INSERT);
  const float s = caps ? m_fMoveSpeed * 0.2f : m_fMoveSpeed;

  PollMouseTotals(totals);
  const float dx = static_cast<float>(totals[0] - m_LastMouse[0]);
  const float dy = static_cast<float>(totals[1] - m_LastMouse[1]);
  const float dz = static_cast<float>(totals[2] - m_LastMouse[2]);
  for (int i = 0; i < 3; ++i) m_LastMouse[i] = totals[i];
  // Comes after the totals are stored, so movement made while input is off is not applied when it
  // comes back on.
  if (m_bInputDisabled) return;

  const bool lb = IsDown(VK_LBUTTON), mb = IsDown(VK_MBUTTON);
  if (lb || mb) {
    // 100 counts of mouse movement turn the view by 0.2 radians, about 11 degrees.
    const float yaw = dx * 0.002f;
    float pitch = dy * 0.002f;
    const D3DXVECTOR3 f = Normalised(Forward(m_mOrientation));
    // Angle from straight up, which a positive pitch increases. Near the limit the whole pitch
    // step is dropped, not shortened: at 0.05 with a step of -0.06 the view keeps its tilt but
    // still turns sideways.
    const float a = std::acos(f.y);
    // The view never tips over the vertical.
    if (a + pitch < 0.01f || a + pitch > 3.1315928f) pitch = 0.0f;
    const D3DXVECTOR3 axis = Normalised(D3DXVECTOR3(f.z, 0.0f, -f.x));
    D3DXMATRIX rotAxis, rotY, m;
    D3DXMatrixRotationAxis(&rotAxis, &axis, pitch);
    D3DXMatrixRotationY(&rotY, yaw);
    // Pitch goes first because its axis was taken from the heading before the yaw. One axis is
    // horizontal and the other vertical, so the view gains no roll.
    D3DXMatrixMultiply(&m, &rotAxis, &rotY);
    D3DXMatrixMultiply(&m_mOrientation, &m_mOrientation, &m);
    if (mb) {
      // Orbits about the selected object (else the world origin), in the camera frame.
      D3DXVECTOR3 pivot(0.0f, 0.0f, 0.0f);
      if (GeomObject* pSelected = ObjectInfoOverlay::Instance()->GetSelected()) {
        const float* w = pSelected->GetWorldPosition();
        pivot = D3DXVECTOR3(w[0], w[2], w[1]);
      }
      // Position and orientation get the same turn, which keeps the pivot at the same place in the
      // picture.
      const D3DXVECTOR3 offset = m_vPosition - pivot;
      D3DXVECTOR3 turned;
      D3DXVec3TransformCoord(&turned, &offset, &m);
      m_vPosition = turned + pivot;
    }
  }
  if (lb || mb) {
    // The cursor is put back each tick to where the drag began, so it never reaches a screen edge.
    // The turn itself comes from the device totals, which SetCursorPos does not affect.
    if (!m_bCursorCaptured) {
      m_bCursorCaptured = true;
      m_nCursorX = p.x;
      m_nCursorY = p.y;
    }
    SetCursorPos(m_nCursorX, m_nCursorY);
  } else if (m_bCursorCaptured) {
    m_bCursorCaptured = false;
    SetCursorPos(m_nCursorX, m_nCursorY);
  }

  if (IsDown(VK_RBUTTON)) {
    const D3DXVECTOR3 f = Forward(m_mOrientation);
    // Horizontal and to the right of the view. Its cross product with the view direction, below,
    // points downwards, so dragging down moves the camera down.
    const D3DXVECTOR3 rv = Normalised(D3DXVECTOR3(f.z, 0.0f, -f.x));
    D3DXVECTOR3 u;
    D3DXVec3Cross(&u, &rv, &f);
    u = Normalised(u);
    m_vPosition += rv * (s * dx * 0.3f) + u * (s * dy * 0.3f);
  }
  if (left || right) {
    const D3DXVECTOR3 f = Forward(m_mOrientation);
    const D3DXVECTOR3 rv = Normalised(D3DXVECTOR3(f.z, 0.0f, -f.x));
    m_vPosition += rv * (s * (left ? -1.0f : 1.0f));
  }
  if (forward || back || dz != 0.0f) {
    const D3DXVECTOR3 f = Normalised(Forward(m_mOrientation));
    // The wheel takes precedence over the keys in a tick that has both: a movement of 120 counts
    // advances by 6 * s.
    if (dz != 0.0f) {
      m_vPosition += f * (s * dz * 0.05f);
    } else {
      m_vPosition += f * (s * (forward ? 1.0f : -1.0f));
    }
  }
  // Along the vertical, whatever the view direction; both keys together cancel out.
  if (rise) m_vPosition.y += s;
  if (sink) m_vPosition.y -= s;

  for (int n = 0; n < kStateCount; ++n) {
    if (!IsDown('0' + n)) continue;
    // Control saves, Shift clears, the digit alone recalls; with both held, Control wins. This
    // repeats each tick while the key is down, so a held save keeps following the camera.
    if (IsDown(VK_CONTROL)) {
      SaveState(n);
    } else if (IsDown(VK_SHIFT)) {
      m_States[n].valid = 0;
    } else {
      RestoreState(n);
    }
  }
}

namespace {

// v turned about axis by angle.
D3DXVECTOR3 Turned(const D3DXVECTOR3& v, const D3DXVECTOR3& axis, float angle) {
  D3DXMATRIX m;
  D3DXMatrixRotationAxis(&m, &axis, angle);
  D3DXVECTOR3 out;
  D3DXVec3TransformNormal(&out, &v, &m);
  return out;
}

}  // namespace

void MakeViewMatrix(D3DXMATRIX* pOut, const D3DXVECTOR3& right, const D3DXVECTOR3& up, const D3DXVECTOR3& look,
                    const D3DXVECTOR3& eye) {
  *pOut = D3DXMATRIX(right.x, up.x, look.x, 0.0f, right.y, up.y, look.y, 0.0f, right.z, up.z, look.z, 0.0f,
                     -D3DXVec3Dot(&eye, &right), -D3DXVec3Dot(&eye, &up), -D3DXVec3Dot(&eye, &look), 1.0f);
}

CRoundControlledCamera::CRoundControlledCamera(bool bSaveStates) {
  m_vPosition = D3DXVECTOR3(0.0f, 0.0f, 20000.0f);
  m_bSaveStates = bSaveStates;
  if (bSaveStates) {
    ReadStates(kStatesFile);
    const ControlledCameraState& start = m_States[1];
    if (start.valid) {
      // Unlike the free camera, this one also takes the near and far planes from the record, so
      // the projection must be rebuilt.
      m_fNear = start.nearPlane;
      m_fFar = start.farPlane;
      m_vPosition = D3DXVECTOR3(start.position);
      m_vCentre = D3DXVECTOR3(start.centre);
      m_vDirection = D3DXVECTOR3(start.direction);
      m_fRoll = start.roll;
      m_fFov = start.fov;
      UpdateProjection();
    }
  }
  // Inside a constructor this runs the version of this class, with the position already settled.
  UpdateViewMatrix();
}

CControlledCamera* CRoundControlledCamera::Instance(bool bSaveStates) {
  // An existing camera of either kind is returned unchanged, and bSaveStates is then ignored.
  if (!g_pControlledCamera) {
    g_pControlledCamera = new CRoundControlledCamera(bSaveStates);
    StartInputTimer();
  }
  return g_pControlledCamera;
}

void CRoundControlledCamera::UpdateViewMatrix() {
  // The line from the centre outwards serves as up, tilted about the view direction by the roll.
  const D3DXVECTOR3 d = Turned(Normalised(m_vPosition - m_vCentre), m_vDirection, m_fRoll);
  // Right is look x up, the order for a right-handed world; the second product then gives an up
  // vector exactly perpendicular to the view.
  const D3DXVECTOR3 r = Normalised(Cross(m_vDirection, d));
  const D3DXVECTOR3 l = Normalised(Cross(r, m_vDirection));
  MakeViewMatrix(&m_mView, r, l, m_vDirection, m_vPosition);
  m_vUp = l;
  // Position and world matrix share one axis order here, so nothing is exchanged as it is in the
  // free camera.
  D3DXMatrixTranslation(&m_mWorld, m_vPosition.x, m_vPosition.y, m_vPosition.z);
}

bool CRoundControlledCamera::IsControlKey(unsigned virtualKey) {
  // Letters and arrow keys exclude each other here: only the set in use is reported.
  if (virtualKey == 255 || (virtualKey >= '0' && virtualKey <= '9')) return true;
  switch (virtualKey) {
    case VK_LBUTTON:
    case VK_CONTROL:
    case VK_CAPITAL:
      return true;
    case 'A':
    case 'D':
    case 'F':
    case 'R':
    case 'S':
    case 'W':
      return m_bLetterKeys;
    case VK_NEXT:
    case VK_END:
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
    case VK_INSERT:
    case VK_DELETE:
      return !m_bLetterKeys;
    default:
      return false;
  }
}

void CRoundControlledCamera::SetOptions(bool rotateWithLeftButton, bool rollKeys, bool zoomKeys, bool limitPolar) {
  m_bRotateWithLeftButton = rotateWithLeftButton;
  m_bRollKeys = rollKeys;
  m_bZoomKeys = zoomKeys;
  m_bLimitPolar = limitPolar;
}

void CRoundControlledCamera::Reaim() {
  const D3DXVECTOR3 d = Normalised(m_vPosition - m_vCentre);
  // Starts from the line towards the centre and tilts away from it by the middle of the limits,
  // 0.6 for limits of 0.2 and 1.0. The old direction only supplies the plane of the tilt.
  m_vDirection = Turned(-d, Cross(d, m_vDirection), (m_fMinPolar + m_fMaxPolar) / 2.0f);
}

void CRoundControlledCamera::SetPolarLimits(float min, float max) {
  m_fMinPolar = min;
  m_fMaxPolar = max;
  Reaim();
}

void CRoundControlledCamera::SetPose(const D3DXVECTOR3& position, const D3DXVECTOR3& direction) {
  m_vPosition = position;
  m_vDirection = direction;
  // The tilt of the given direction is not kept, since aiming again sets it from the polar limits.
  Reaim();
}

void CRoundControlledCamera::SetDistance(float distance) {
  m_vPosition = Normalised(m_vPosition - m_vCentre) * distance;
}

void CRoundControlledCamera::HandleInput() {
  // The cursor steers while hidden; with the left-button option it steers only while held.
  int dx = 0, dy = 0;
  if (m_bRotateWithLeftButton && !IsDown(VK_LBUTTON)) {
    if (m_bCursorHidden) {
      SetCursorPos(m_HiddenAt.x, m_HiddenAt.y);
      // ShowCursor counts its calls, so m_bCursorHidden makes sure that each hide is matched by
      // one show.
      ShowCursor(TRUE);
      m_bCursorHidden = false;
    }
  } else {
    POINT p;
    GetCursorPos(&p);
    if (!m_bCursorHidden) {
      ShowCursor(FALSE);
      m_bCursorHidden = true;
      // Starting from the current place makes the first tick free of movement.
      m_HiddenAt = m_Previous = p;
    }
    POINT moved = p;
    if (moved.x < 10 || moved.x > 400) moved.x = 200;
    if (moved.y < 10 || moved.y > 400) moved.y = 200;
    if (moved.x != p.x || moved.y != p.y) {
      // Shifts the previous place by the same jump, so that only real movement remains. Going from
      // 395 to 405 moves the cursor to 200 and the previous place to 190, which still gives 10.
      m_Previous.x += moved.x - p.x;
      m_Previous.y += moved.y - p.y;
      SetCursorPos(moved.x, moved.y);
    }
    dx = moved.x - m_Previous.x;
    dy = moved.y - m_Previous.y;
    m_Previous = moved;
  }

  if (dx != 0 || dy != 0) {
    const D3DXVECTOR3 d0 = Normalised(m_vPosition - m_vCentre);
    const D3DXVECTOR3 d = Turned(d0, m_vDirection, m_fRoll);
    // Sideways the view turns about the rolled up axis by 0.002 per pixel; vertically, below, it
    // turns by only 0.0003 per pixel.
    m_vDirection = Turned(m_vDirection, d, -0.002f * dx);
    const D3DXVECTOR3 beforeVertical = m_vDirection;
    m_vDirection = Turned(m_vDirection, Cross(m_vDirection, d), -0.0003f * dy);
    if (m_bLimitPolar) {
      m_vDirection = Normalised(m_vDirection);
      // Angle between the view and the line towards the centre, 0 when looking straight at it. The
      // direction is normalised first because acos needs a cosine. Outside the limits only the
      // vertical step is undone.
      const float polar = std::acos(-D3DXVec3Dot(&d0, &m_vDirection));
      if (polar < m_fMinPolar || polar > m_fMaxPolar) m_vDirection = beforeVertical;
    }
  }

  const bool left = IsDown(m_bLetterKeys ? 'A' : VK_LEFT), right = IsDown(m_bLetterKeys ? 'D' : VK_RIGHT);
  const bool forward = IsDown(m_bLetterKeys ? 'W' : VK_UP), back = IsDown(m_bLetterKeys ? 'S' : VK_DOWN);
  // The position and a point ahead of it turn together about an axis through the world origin.
  auto orbit = [this](const D3DXVECTOR3& axis, float angle) {
    const D3DXVECTOR3 ahead = Turned(m_vPosition + m_vDirection * 1000.0f, axis, angle);
    m_vPosition = Turned(m_vPosition, axis, angle);
    m_vDirection = Normalised(ahead - m_vPosition);
  };
  if (left || right) {
    const D3DXVECTOR3 d = Normalised(m_vPosition - m_vCentre);
    // The axis is the part of the view direction at right angles to the outward line, so the
    // camera swings sideways. At 20000 units from the axis, 0.01 radians is 200 units per tick.
    orbit(Normalised(Cross(d, Cross(m_vDirection, d))), left ? -0.01f : 0.01f);
  }
  if (forward || back) {
    const D3DXVECTOR3 d = Normalised(m_vPosition - m_vCentre);
    // Here the axis points to the side, which carries the camera along its heading.
    orbit(Normalised(Cross(m_vDirection, d)), forward ? -0.01f : 0.01f);
  }
  if (m_bZoomKeys) {
    const D3DXVECTOR3 d = Normalised(m_vPosition - m_vCentre);
    // Moves along the line through the centre, 100 units per tick at any distance.
    if (IsDown(m_bLetterKeys ? 'R' : VK_END)) m_vPosition += d * 100.0f;
    if (IsDown(m_bLetterKeys ? 'F' : VK_INSERT)) m_vPosition -= d * 100.0f;
  }
  if (m_bRollKeys) {
    if (IsDown(VK_DELETE)) m_fRoll -= 0.01f;
    if (IsDown(VK_NEXT)) m_fRoll += 0.01f;
  }

  for (int n = 0; n < kStateCount; ++n) {
    if (!IsDown('0' + n)) continue;
    ControlledCameraState& state = m_States[n];
    if (IsDown(VK_CONTROL)) {
      // Also stores centre, direction and roll, but leaves the orientation that the free camera
      // keeps in the same record.
      state.nearPlane = m_fNear;
      state.farPlane = m_fFar;
      std::memcpy(state.position, &m_vPosition.x, sizeof state.position);
      std::memcpy(state.centre, &m_vCentre.x, sizeof state.centre);
      std::memcpy(state.direction, &m_vDirection.x, sizeof state.direction);
      state.roll = m_fRoll;
      state.fov = m_fFov;
      state.valid = 1;
    } else if (IsDown(VK_SHIFT)) {
      state.valid = 0;
    } else if (state.valid) {
      m_fNear = state.nearPlane;
      m_fFar = state.farPlane;
      m_vPosition = D3DXVECTOR3(state.position);
      m_vCentre = D3DXVECTOR3(state.centre);
      m_vDirection = D3DXVECTOR3(state.direction);
      m_fRoll = state.roll;
      m_fFov = state.fov;
      // Needed because planes and field of view have just changed; the view waits for its next
      // update.
      UpdateProjection();
    }
  }
}
