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
