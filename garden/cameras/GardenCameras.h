// CGardenCameras: the garden's cameras. The scene's cameras named "Camera<group>_<seconds>" (with
// "c<length>" for one whose animation goes on across showings) sorted into the selector's groups,
// the initial group from the tuning, and the camera of each frame with its fade.
#pragma once

#include "CameraSelector.h"

class Camera;
class Scene;
class TuningControl;

class CGardenCameras {
 public:
  // The tuning outlives the cameras.
  explicit CGardenCameras(TuningControl* pTuning) : m_pTuning(pTuning) {}

  // The scene's cameras, with the aspect ratio and the "ControlledCamera." planes, into the selector
  // in place of those before; names that do not fit are logged and left out.
  void InitCameras(Scene* pScene, float fAspectRatio);
  // "CameraSelector.InitialCameraGroup" to the selector.
  void SetInitialCameraGroup();
  // The selection's step: the camera it picks becomes the scene's, and the scene's current camera is
  // applied. The fade factor is the selection's.
  void UpdateCamera(Scene* pScene);
  float GetFadeFactor() { return m_cameraSelector.GetFadeFactor(); }
  void Clear() { m_cameraSelector.Clear(); }
  // A fresh selector: no cameras, nothing chosen, its own defaults.
  void Reset() { m_cameraSelector = CameraSelector(); }

  CameraSelector& Selector() { return m_cameraSelector; }
  const CameraSelector& Selector() const { return m_cameraSelector; }

 private:
  TuningControl* m_pTuning;
  CameraSelector m_cameraSelector;
};
