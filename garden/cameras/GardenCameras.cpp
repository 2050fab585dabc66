// The garden's cameras: their names read into the selector's groups, and each frame's camera.
#include "GardenCameras.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Camera.h"
#include "Log.h"
#include "MathUtils.h"
#include "RegularExpression.h"
#include "Scene.h"
#include "TuningControl.h"

namespace {

// The decimal digits of a camera name's field; -1 when they do not fit an int.
int NameNumber(const std::string& digits) {
  // strtoll reports overflow only through errno and never clears it, so an old error would spoil a
  // good number. The -1 is refused later: as a group by AddCamera, as a time by the check in
  // InitCameras.
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  return errno || value > INT_MAX ? -1 : static_cast<int>(value);
}

}  // namespace

void CGardenCameras::InitCameras(Scene* pScene, float fAspectRatio) {
  m_cameraSelector.Clear();
  if (!pScene) return;
  // Field 1 is the group, 2 the seconds on screen, 3 the optional "c" part and 4 its digits:
  // "Camera2_15c120" gives group 2, 15 s and a continuous animation of length 120.
  const CRegularExpression pattern("Camera(\\d+)_(\\d+)(c(\\d+))?.*");
  const float fNear = *m_pTuning->GetValue("ControlledCamera.NearPlane");
  const float fFar = *m_pTuning->GetValue("ControlledCamera.FarPlane");
  std::vector<std::string> fields;
  for (Scene::CameraIterator it(pScene->GetObjects(".*")); !it.AtEnd(); ++it) {
    Camera* pCamera = *it;
    // Set before the name is checked, so a camera left out of the selector still has the right
    // projection.
    pCamera->SetAspectRatio(fAspectRatio);
    pCamera->SetNearPlane(fNear);
    pCamera->SetFarPlane(fFar);
    if (!pattern.Match(pCamera->GetName(), fields)) {
      LogPrintf(GetMainLog(), "FAILED to match camera name: %s\n", pCamera->GetName().c_str());
      continue;
    }
    TCameraInfo info;
    info.camera = pCamera;
    info.group = NameNumber(fields[1]);
    const int nDuration = NameNumber(fields[2]);
    info.continuous = !fields[3].empty();
    const int nLength = info.continuous ? NameNumber(fields[4]) : nDuration;
    // A zero duration or length would switch every frame at an endless speed.
    if (nDuration <= 0 || nLength <= 0) {
      LogPrintf(GetMainLog(), "Bad camera %s.\n", pCamera->GetName().c_str());
      continue;
    }
    const float fStart = static_cast<float>(static_cast<uint32_t>(pCamera->GetAnimTimeStart()));
    const float fEnd = static_cast<float>(static_cast<uint32_t>(pCamera->GetAnimTimeEnd()));
    // A span of 30000 over a length of 15 gives 30000 / 15 * 0.001 = speed 2.
    info.speed = (fEnd - fStart) / static_cast<float>(nLength) * 0.001f;
    info.duration = static_cast<float>(nDuration);
    info.useCount = 0;
    m_cameraSelector.AddCamera(info);
  }
  // Has to follow the loop: the selector ignores a group number above the count of groups it
  // holds.
  SetInitialCameraGroup();
}

void CGardenCameras::SetInitialCameraGroup() {
  m_cameraSelector.SetInitialGroup(SaturatingInt(*m_pTuning->GetValue("CameraSelector.InitialCameraGroup")));
}

void CGardenCameras::UpdateCamera(Scene* pScene) {
  // Read each frame, so a tuning change acts on the fade at once.
  m_cameraSelector.SetBlackTime(*m_pTuning->GetValue("CameraSelector.BlackTime"));
  Camera* pCamera = m_cameraSelector.Update();
  // Null until the selector has shown a camera; the scene then keeps its own, which is still
  // applied below.
  if (pCamera) pScene->SetCamera(pCamera);
  if (Camera* pCurrent = pScene->GetCamera()) pCurrent->Apply();
}
