// CControlledCamera: the process-wide camera that the user flies through the scene with keyboard and
// mouse. Its own frame has Y up: a position (x, y, z) stands for the world position (x, z, y).
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "Camera.h"

// One digit key's stored camera; the unit of "ControlledCameraStates.bin" (128 bytes, little-endian).
struct ControlledCameraState {
  float position[3];
  float centre[3];
  float direction[3];
  float orientation[16];
  float reserved[2];
  uint8_t valid;
  uint8_t padding[3];
  float farPlane;
  float nearPlane;
  float fov;
  float roll;
};
static_assert(sizeof(ControlledCameraState) == 128, "the states file holds 128-byte records");

class CControlledCamera : public Camera {
 public:
  static const char* const kStatesFile;
  static const int kStateCount = 10;

  // The global camera; the first call creates it, reads the states file and starts from record 1,
  // else from pSource; later calls return it unchanged.
  static CControlledCamera* Instance(Camera* pSource);
  static CControlledCamera* GetGlobal();
  // Replaces the global camera, deleting the one it held (which writes its states).
  static void SetGlobal(CControlledCamera* pCamera);

  CControlledCamera();
  ~CControlledCamera() override;

  const float* GetWorldPosition() override;
  // As Camera's.
  void Apply() override;
  void SetPosition(const D3DXVECTOR3& p) override;
  void UpdateViewMatrix() override;
  // One input tick: mouse and keys move and turn the camera; digits save and restore states.
  virtual void HandleInput();
  // The keys and mouse buttons the camera uses.
  virtual bool IsControlKey(unsigned virtualKey);
  virtual void GetRotation(float* pYaw, float* pPitch) { *pYaw = m_fYaw, *pPitch = m_fPitch; }

  void SetWindow(HWND hWnd) { m_hWnd = hWnd; }
  void SetInputDisabled(bool bDisabled);
  void SetSpeeds(float move, float move2, float move3, float a, float b, float c);
  void SetRotation(float yaw, float pitch);
  void SetOrientation(const D3DXMATRIX& m);
  void SaveState(int n);
  void RestoreState(int n);
  // Nothing happens when the file cannot be opened.
  void WriteStates(const std::string& path);
  void ReadStates(const std::string& path);

  const D3DXVECTOR3& GetPosition() const { return m_vPosition; }
  const D3DXMATRIX& GetOrientation() const { return m_mOrientation; }
  float GetMoveSpeed() const { return m_fMoveSpeed; }
  const ControlledCameraState& GetState(int n) const { return m_States[n]; }

 protected:
  // Reads the shared mouse and adds its movement to the running totals.
  static void PollMouseTotals(LONG* pTotals);

  bool m_bSaveStates = true;
  D3DXVECTOR3 m_vPosition = {0, 0, 0};
  D3DXMATRIX m_mOrientation;
  float m_fYaw = 0.0f;
  float m_fPitch = 0.0f;
  float m_fMoveSpeed = 40.0f;
  float m_fMoveSpeed2 = 40.0f;
  float m_fMoveSpeed3 = 40.0f;
  float m_fSpeedA = 0.0001f, m_fSpeedB = 0.0001f, m_fSpeedC = 0.0001f;
  ControlledCameraState m_States[kStateCount] = {};
  bool m_bLetterKeys = false;
  int32_t m_LastMouse[4] = {};
  bool m_bInputDisabled = false;
  HWND m_hWnd = nullptr;
};

// The orbiting variant: the camera looks along its own direction from a position around a centre;
// the cursor turns the direction, the keys move the position around the centre. Nothing in the
// system creates it.
class CRoundControlledCamera : public CControlledCamera {
 public:
  explicit CRoundControlledCamera(bool bSaveStates);
  // Creates the global camera as an orbit camera when there is none and starts the input timer.
  static CControlledCamera* Instance(bool bSaveStates);

  void UpdateViewMatrix() override;
  void HandleInput() override;
  bool IsControlKey(unsigned virtualKey) override;

  void SetOptions(bool rotateWithLeftButton, bool rollKeys, bool zoomKeys, bool limitPolar);
  // Both re-aim the direction at the middle of the polar limits.
  void SetPolarLimits(float min, float max);
  void SetPose(const D3DXVECTOR3& position, const D3DXVECTOR3& direction);
  // The position at that distance along its direction from the centre (the centre not added).
  void SetDistance(float distance);
  const D3DXVECTOR3& GetDirection() const { return m_vDirection; }
  const D3DXVECTOR3& GetCentre() const { return m_vCentre; }
  float GetRoll() const { return m_fRoll; }

 protected:
  void Reaim();

  D3DXVECTOR3 m_vCentre = {0, 0, 0};
  D3DXVECTOR3 m_vDirection = {0, 1, 0};
  float m_fRoll = 0.0f;
  float m_fMinPolar = 0.5235988f;
  float m_fMaxPolar = 2.0943952f;
  bool m_bRotateWithLeftButton = true;
  bool m_bRollKeys = true;
  bool m_bLimitPolar = false;
  bool m_bZoomKeys = true;
  // The cursor while it steers: hidden, where it was hidden, and its previous position.
  bool m_bCursorHidden = false;
  POINT m_HiddenAt = {0, 0};
  POINT m_Previous = {0, 0};
};

// The view matrix whose columns are right, up and look, for an eye at eye.
void MakeViewMatrix(D3DXMATRIX* pOut, const D3DXVECTOR3& right, const D3DXVECTOR3& up, const D3DXVECTOR3& look,
                    const D3DXVECTOR3& eye);
