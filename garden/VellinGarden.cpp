// CVellinGarden: the product's names, the scene hooks, the tuning dispatch, the graphics quality,
// the cameras and the program's run.
#include "VellinGarden.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Camera.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "GrassController.h"
#include "LeavesManager.h"
#include "Log.h"
#include "Material.h"
#include "RegularExpression.h"
#include "Scene.h"

namespace {

// A tuning value truncated toward zero, kept inside int.
int TruncateToInt(float fValue) {
  if (!(fValue > static_cast<float>(INT_MIN))) return INT_MIN;
  if (!(fValue < static_cast<float>(INT_MAX))) return INT_MAX;
  return static_cast<int>(fValue);
}

// The decimal digits of a camera name's field; -1 when they do not fit an int.
int NameNumber(const std::string& digits) {
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  return errno || value > INT_MAX ? -1 : static_cast<int>(value);
}

bool StartsWith(const std::string& name, const char* prefix) {
  return name.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

CVellinGarden::CVellinGarden(std::string strCmdLine) : CScreensaverApp(std::move(strCmdLine)) {
  m_strName = "Vellin Garden";
  m_strTitle = m_strName + " 3D Screensaver";
  m_strWallpaperTitle = m_strName + " 3D Animated Wallpaper";
  m_strAppId = "vellingarden";
  m_strVersion = "1.0";
  m_strWindowTitle = "Vellin Garden 3D Screensaver";
}

CVellinGarden::~CVellinGarden() {
  // Left over when the device objects were never deleted (the run ended early).
  DeleteSceneObjects();
  delete m_pMainScene;
  m_pMainScene = nullptr;
}

HRESULT CVellinGarden::LoadScene() { return S_OK; }

void CVellinGarden::DeleteSceneObjects() {
  // The fish scene goes before the main scene; its fish leave the water's list with it.
  m_pFishGroups.reset();
  ReleaseLeafFalls();
  // After the objects that use them, before the managers and the device.
  m_foliageHandlers.Release();
  delete m_pLeavesManager;
  m_pLeavesManager = nullptr;
  delete m_pGrass;
  m_pGrass = nullptr;
  delete m_pWaterfallDepthMaterial;
  m_pWaterfallDepthMaterial = nullptr;
  m_water.ReleaseResources();
  m_waterfallRefraction.Release();
  m_waterfallDepth.Release();
  CDeviceStateManager::ReleaseLoadedTexture(&m_pBumpTexture);
  CDeviceStateManager::ReleaseLoadedTexture(&m_pEnvironmentTexture);
  delete m_pSkyboxScene;
  m_pSkyboxScene = nullptr;
}

HRESULT CVellinGarden::RenderScene() { return S_OK; }

void CVellinGarden::OnTuningChanged(const std::string& strName, float*) {
  if (StartsWith(strName, "Debug")) {
    if (!m_pMainScene) return;
    const bool bLabels = *m_Tuning.GetValue("Debug.DrawLabels") > 0.0f;
    const DWORD dwFlags = 1 | 8;  // axes and name label
    for (Scene::GeomObjectIterator it(m_pMainScene->GetObjects(".*")); !it.AtEnd(); ++it) {
      if (bLabels)
        (*it)->SetDebugFlags(dwFlags);
      else
        (*it)->ClearDebugFlags(dwFlags);
    }
  } else if (StartsWith(strName, "CameraSelector")) {
    SetInitialCameraGroup();
  } else if (StartsWith(strName, "Sounds")) {
    ApplySoundTuning();
  } else if (StartsWith(strName, "Boids")) {
    ApplyFlockTuning();
  }
}

void CVellinGarden::ApplyGraphicsQuality() {
  const NodeValue& quality = m_Settings.GetNode("GraphicsQuality");
  const int q = quality.GetType() == NodeValue::Int ? quality.GetInt() : 0;
  m_bHighQualityTextures = q >= 2;
  m_bFoliageLeaves = q >= 2;
  m_bSunRays = q >= 2;
  m_bHiResSkybox = q >= 3;
  m_waterQuality = ShallowWater::kModeHighQuality;
}

void CVellinGarden::InitCameras() {
  if (!m_pMainScene) return;
  const CRegularExpression pattern("Camera(\\d+)_(\\d+)(c(\\d+))?.*");
  const float fNear = *m_Tuning.GetValue("ControlledCamera.NearPlane");
  const float fFar = *m_Tuning.GetValue("ControlledCamera.FarPlane");
  std::vector<std::string> fields;
  for (Scene::CameraIterator it(m_pMainScene->GetObjects(".*")); !it.AtEnd(); ++it) {
    Camera* pCamera = *it;
    pCamera->SetAspectRatio(m_fAspectRatio);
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
    info.speed = (fEnd - fStart) / static_cast<float>(nLength) * 0.001f;
    info.duration = static_cast<float>(nDuration);
    info.useCount = 0;
    m_cameraSelector.AddCamera(info);
  }
  SetInitialCameraGroup();
}

void CVellinGarden::SetInitialCameraGroup() {
  m_cameraSelector.SetInitialGroup(TruncateToInt(*m_Tuning.GetValue("CameraSelector.InitialCameraGroup")));
}

void CVellinGarden::InitDefaultSettings() {
  CScreensaverApp::InitDefaultSettings();
  const int nVideoMemoryMB = static_cast<int>(GetVideoMemorySize() >> 20);
  const DWORD dwPixelShader = m_d3dCaps.PixelShaderVersion;
  const int nPixelShader =
      static_cast<int>(D3DSHADER_VERSION_MAJOR(dwPixelShader) * 10 + D3DSHADER_VERSION_MINOR(dwPixelShader));
  const DWORD dwVendor = m_Adapters[0].d3dAdapterIdentifier.VendorId;
  const bool bKnownVendor = dwVendor == 0x10DE || dwVendor == 0x1002;

  int nQuality = 0;
  int nUseDesktopRes = 0;
  int nWidth = 800, nHeight = 600;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  if ((bKnownVendor && nPixelShader >= 14) || nPixelShader >= 30) {
    if (nVideoMemoryMB > 256) {
      nQuality = 4;
      nUseDesktopRes = 1;
    } else if (nVideoMemoryMB > 128) {
      nQuality = 3;
      nUseDesktopRes = 1;
    } else {
      nQuality = nVideoMemoryMB > 64 ? 2 : 1;
    }
    nWidth = 1024;
    nHeight = 768;
  } else if (nPixelShader >= 14 && nVideoMemoryMB > 64) {
    nQuality = 1;
  }
  if (nVideoMemoryMB < 16) format = D3DFMT_R5G6B5;

  m_Settings.GetNode("GraphicsQuality") = NodeValue(nQuality);
  m_Settings.GetNode("UseDesktopRes") = NodeValue(nUseDesktopRes);
  m_Settings.GetNode("ModeWidth") = NodeValue(nWidth);
  m_Settings.GetNode("ModeHeight") = NodeValue(nHeight);
  m_Settings.GetNode("ModeFormat") = NodeValue(static_cast<int>(format));
  m_Settings.GetNode("MusicVolumePercentage") = NodeValue(60);
  m_Settings.GetNode("SoundsVolumePercentage") = NodeValue(100);
}

int RunApplication(HINSTANCE hInstance, const char* szCmdLine) {
  CVellinGarden garden(szCmdLine ? szCmdLine : "");
  // A start that failed ends with an error code, after the same release steps.
  int nResult = 1;
  if (SUCCEEDED(garden.Create(hInstance))) nResult = garden.Run();
  garden.ReleaseDeviceAndWindow();
  return nResult;
}
