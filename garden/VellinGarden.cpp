// CVellinGarden: the product's names, the scene hooks, the tuning dispatch, the graphics quality,
// the cameras and the program's run.
#include "VellinGarden.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Camera.h"
#include "DXUtil.h"
#include "DebugInfo.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "GrassController.h"
#include "LeavesManager.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "MathUtils.h"
#include "Mesh.h"
#include "RegularExpression.h"
#include "RenderQueue.h"
#include "Scene.h"
#include "TexMap.h"
#include "fish/FishGroups.h"

namespace {

// The decimal digits of a camera name's field; -1 when they do not fit an int.
int NameNumber(const std::string& digits) {
  errno = 0;
  const long long value = std::strtoll(digits.c_str(), nullptr, 10);
  return errno || value > INT_MAX ? -1 : static_cast<int>(value);
}

bool StartsWith(const std::string& name, const char* prefix) {
  return name.compare(0, std::strlen(prefix), prefix) == 0;
}

// A colour component as a byte: 0 at or below 0, 255 at or above 1, else rounded.
DWORD ColorByte(float c) {
  if (!(c > 0.0f)) return 0;
  if (c >= 1.0f) return 255;
  return static_cast<DWORD>(c * 255.0f + 0.5f);
}

DWORD PackColor(float r, float g, float b) {
  return 0xFF000000u | ColorByte(r) << 16 | ColorByte(g) << 8 | ColorByte(b);
}

// The plant meshes drawn without alpha blending, whatever their materials say.
const char* const kOpaquePlants[] = {
    "Arbutus_unedo_leaves01", "Bush01",         "Pine_needles04",     "Acer_palmatum_leaves01",
    "Bamboo_leaves01",        "Bixa_orellana01", "Pine_needles01",     "Cupressus02",
    "Cupressus01",            "Cupressus03",     "Calluna_vulgaris01", "Buxus_sempervirens01",
    "Fern02",                 "Fern01",          "Pinea01_needle03",   "Pinea01_needle02",
};

// Clip-space z of every sky-box vertex: just inside the far plane, however large the box.
const float kSkyboxDepth = 0.9999989867f;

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
  ReleaseSceneObjects();
  delete m_pMainScene;
  m_pMainScene = nullptr;
}

HRESULT CVellinGarden::LoadScene() {
  CLogFile* pLog = GetMainLog();
  ApplyGraphicsQuality();
  // A scene loaded before goes with all that points into it.
  ReleaseSceneObjects();
  delete m_pMainScene;
  m_pMainScene = new Scene(m_pd3dDevice);
  m_pSkyboxScene = std::make_unique<Scene>(m_pd3dDevice);
  LogPrintf(pLog, "Loading scene...\n");

  // The 2048 box counts whichever box is loaded; the sounds count the pieces they decode unless
  // they are off.
  m_nLoadingTotal += m_pMainScene->Parse("vellingarden.SSS");
  m_nLoadingTotal += m_pSkyboxScene->Parse("Skybox2048.sss");
  const NodeValue& disableSound = m_Settings.GetNode("DisableSound");
  if (!(disableSound.GetType() == NodeValue::Int && disableSound.GetInt() != 0))
    m_nLoadingTotal += SoundLoadingSteps();

  Material::DisableBumpMaps();
  m_pMainScene->Load("vellingarden.SSS", this);
  m_pMainScene->GetRoot()->UpdateHierarchy();

  LogPrintf(pLog, "Init cameras\n");
  InitCameras();
  LogPrintf(pLog, "Init sounds\n");
  InitSounds();
  LogPrintf(pLog, "Init skybox\n");
  LoadSkybox();
  m_pEnvironmentTexture = LoadEnvironmentTexture();

  LogPrintf(pLog, "Init water\n");
  InitWater();
  LogPrintf(pLog, "Init sun rays\n");
  if (m_bSunRays) {
    InitSunRays();
  } else {
    for (Scene::GeomObjectIterator it(m_pMainScene->GetObjects("bb_Ray.*")); !it.AtEnd(); ++it) {
      (*it)->SetVisible(false, true);
      m_pMainScene->GetRenderQueue().Remove(*it);
    }
  }

  {
    TuningControl::COwnerScope scope(&m_Tuning, &m_SceneHandlers);
    m_Tuning.AddChangeHandler3("BackgroundColor.R", "BackgroundColor.G", "BackgroundColor.B",
                               [this](float r, float g, float b) {
                                 // The low eight bits of each channel, as the values give them.
                                 auto channel = [](float c) {
                                   return static_cast<DWORD>(SaturatingInt(c * 255.0f)) & 0xFF;
                                 };
                                 m_dwClearColor = 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
                               });
  }
  m_pMainScene->BindTuning(&m_Tuning, "Scene.");
  InitWaterfall();
  for (const char* pattern : kOpaquePlants)
    for (Scene::GeomObjectIterator it(m_pMainScene->GetObjects(pattern)); !it.AtEnd(); ++it)
      (*it)->SetAlphaBlendEnable(false);

  // Each angle turns the sky box from the matrix it had the first time.
  if (Object* pSkybox = m_pSkyboxScene->GetObject("Skybox01", Object::kObject)) {
    TuningControl::COwnerScope scope(&m_Tuning, &m_SceneHandlers);
    auto pBase = std::make_shared<D3DXMATRIX>(pSkybox->m_mLocal);
    m_Tuning.AddChangeHandler("Skybox.RotationAngle", [pSkybox, pBase](float angle) {
      D3DXMATRIX rotation, turned;
      D3DXMatrixRotationZ(&rotation, angle);
      D3DXMatrixMultiply(&turned, &rotation, pBase.get());
      pSkybox->SetTransform(turned);
    });
  }

  if (m_bFoliageLeaves) {
    LogPrintf(pLog, "Init leaves\n");
    InitLeaves();
  }
  LogPrintf(pLog, "Init shadow volumes\n");
  InitShadowVolumes();
  LogPrintf(pLog, "Init leaffall\n");
  InitLeafFall();
  LogPrintf(pLog, "Init leaf flow\n");
  InitLeavesFlow();
  if (m_bFish) {
    LogPrintf(pLog, "Init boids\n");
    InitFish();
  }

  // Drawn only where the water's passes name them.
  std::vector<GeomObject*> reflected;
  for (Scene::GeomObjectIterator it(m_pMainScene->GetObjects(".*_reflect")); !it.AtEnd(); ++it)
    reflected.push_back(*it);
  for (GeomObject* pObject : reflected) m_pMainScene->GetRenderQueue().Remove(pObject);
  return S_OK;
}

void CVellinGarden::LoadSkybox() {
  int32_t* const mipLevels[] = {&g_nDiffuseMipLevels, &g_nLightMapMipLevels, &g_nDiffuseAlphaMipLevels,
                                &g_nAlphaMipLevels};
  int32_t saved[4];
  for (int i = 0; i < 4; ++i) {
    saved[i] = *mipLevels[i];
    *mipLevels[i] = 1;
  }
  g_pTextureSizeModifier = nullptr;
  const char* szArchive = m_bHiResSkybox ? "Skybox2048.sss" : "Skybox1024.sss";
  m_pSkyboxScene->Load(szArchive, this);
  LogPrintf(GetMainLog(), "Loading %s\n", szArchive);
  for (int i = 0; i < 4; ++i) *mipLevels[i] = saved[i];
  g_pTextureSizeModifier = this;

  if (GeomObject* pSkybox = m_pSkyboxScene->GetGeomObject("Skybox01")) {
    pSkybox->SetZWrite(FALSE);
    for (unsigned i = 0; i < pSkybox->GetMeshCount(); ++i) pSkybox->GetMesh(i)->SetFrustumCulling(false);
  }
}

void CVellinGarden::DeleteSceneObjects() { ReleaseSceneObjects(); }

void CVellinGarden::ReleaseSceneObjects() {
  // The fish scene goes before the main scene; its fish leave the water's list and the shadow
  // volumes with it. The leaves flow registers its leaves with the shadow volumes too.
  m_pFishGroups.reset();
  ReleaseLeafFalls();
  m_pShadowVolumes.reset();
  // After the objects that use them, before the managers and the device.
  m_foliageHandlers.Release();
  m_SceneHandlers.Release();
  m_leavesObjects.clear();
  m_pLeavesManager.reset();
  m_pGrass.reset();
  m_sunRays.Clear();
  m_sunRayParts.clear();
  m_cameraSelector.Clear();
  ReleaseWaterfall();
  m_water.ReleaseResources();
  CDeviceStateManager::ReleaseLoadedTexture(&m_pBumpTexture);
  CDeviceStateManager::ReleaseLoadedTexture(&m_pEnvironmentTexture);
  // The sky box is looked up again on the first frame of the next load.
  m_pSkybox = nullptr;
  m_bFrameValuesRead = false;
  m_pSkyboxScene.reset();
}

void CVellinGarden::ReleaseSounds() {
  m_pAmbientSound = nullptr;
  m_pWaterfallSound = nullptr;
  m_bAmbientStarted = false;
  m_bWaterfallStarted = false;
  CScreensaverApp::ReleaseSounds();
}

HRESULT CVellinGarden::RenderScene() {
  if (!m_pMainScene) return S_OK;
  GetDebugInfo()->NewFrame();
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  if (!m_bFrameValuesRead) {
    m_bFrameValuesRead = true;
    m_fLodBias = *m_Tuning.GetValue("MipMapLODBias");
    m_dwAmbient = PackColor(*m_Tuning.GetValue("Ambient.r"), *m_Tuning.GetValue("Ambient.g"),
                            *m_Tuning.GetValue("Ambient.b"));
    m_FogColor[0] = *m_Tuning.GetValue("Fog.Color.r");
    m_FogColor[1] = *m_Tuning.GetValue("Fog.Color.g");
    m_FogColor[2] = *m_Tuning.GetValue("Fog.Color.b");
    m_nFogMode = SaturatingInt(*m_Tuning.GetValue("Fog.Mode"));
    m_fFogDensity = *m_Tuning.GetValue("Fog.Density");
    m_fFogStart = *m_Tuning.GetValue("Fog.LinearStart");
    m_fFogEnd = *m_Tuning.GetValue("Fog.LinearEnd");
    m_dwFogColor = PackColor(m_FogColor[0], m_FogColor[1], m_FogColor[2]);
    m_pSkybox = m_pSkyboxScene ? m_pSkyboxScene->GetGeomObject("Skybox01") : nullptr;
  }
  for (DWORD sampler : {0u, 1u}) pStates->SetSamplerState(sampler, D3DSAMP_MIPMAPLODBIAS, FloatBits(m_fLodBias));
  pStates->SetRenderState(D3DRS_AMBIENT, m_dwAmbient);

  UpdateCamera();
  ApplyFog();
  UpdateLeafFalls();
  // The steps below that look through a camera wait for one.
  Camera* pCamera = m_pMainScene->GetCamera();
  if (pCamera && m_water.m_pWaterObject) m_water.RenderWaterTextures(pCamera);
  if (pCamera) UpdateWaterfall();
  if (m_pShadowVolumes) m_pShadowVolumes->Update();
  if (pCamera && m_bSunRays) m_sunRays.Update(pCamera);
  if (pCamera) RenderSkybox();
  m_pMainScene->GetRoot()->UpdateHierarchy();
  if (m_bFish) {
    UpdateFish();
    if (Scene* pFishScene = m_pFishGroups ? m_pFishGroups->GetFishScene() : nullptr)
      pFishScene->GetRoot()->UpdateHierarchy();
  }
  if (m_waterQuality != 0) {
    if (LightList* pLights = m_pMainScene->GetLightList()) pLights->Apply();
    pStates->SetRenderState(D3DRS_FOGENABLE, FALSE);
    if (m_water.m_pWaterObject) {
      m_water.UpdatePond(m_FogColor[0], m_FogColor[1], m_FogColor[2]);
      m_water.Render();
    }
  }
  m_pMainScene->Render();
  RenderLeaves();
  for (RenderQueueObjectPart* pPart : m_sunRayParts) pPart->UpdateSortKey();
  std::sort(m_sunRayParts.begin(), m_sunRayParts.end(), RenderQueue::ComparePartsLess);
  for (RenderQueueObjectPart* pPart : m_sunRayParts) pPart->Render();
  return S_OK;
}

void CVellinGarden::UpdateCamera() {
  m_cameraSelector.SetBlackTime(*m_Tuning.GetValue("CameraSelector.BlackTime"));
  Camera* pCamera = m_cameraSelector.Update();
  m_fFadeLevel = m_cameraSelector.GetFadeFactor();
  if (pCamera) m_pMainScene->SetCamera(pCamera);
  if (Camera* pCurrent = m_pMainScene->GetCamera()) pCurrent->Apply();
}

void CVellinGarden::ApplyFog() {
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  pStates->SetRenderState(D3DRS_FOGENABLE, m_nFogMode != 0);
  pStates->SetRenderState(D3DRS_FOGCOLOR, m_dwFogColor);
  if (m_nFogMode == D3DFOG_LINEAR) {
    pStates->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
    pStates->SetRenderState(D3DRS_FOGSTART, FloatBits(m_fFogStart));
    pStates->SetRenderState(D3DRS_FOGEND, FloatBits(m_fFogEnd));
  } else {
    pStates->SetRenderState(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(m_nFogMode));
    pStates->SetRenderState(D3DRS_FOGDENSITY, FloatBits(m_fFogDensity));
  }
}

void CVellinGarden::RenderSkybox() {
  Camera* pCamera = m_pMainScene->GetCamera();
  if (!m_pSkybox || !pCamera) return;
  m_pSkyboxScene->GetRoot()->UpdateHierarchy();
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  pStates->PushStates();
  pStates->SetRenderState(D3DRS_FOGENABLE, FALSE);
  // Its depth (0.999999 / w) lies in front of the whole scene: it must neither test nor write it,
  // whatever its material's pass sets for depth writes.
  pStates->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
  pCamera->Apply();
  D3DXMATRIX projection = pCamera->GetProjection();
  projection._33 = 0.0f;
  projection._43 = kSkyboxDepth;
  const D3DXMATRIX saved = *pStates->GetTransform(D3DTS_PROJECTION);
  pStates->SetTransform(D3DTS_PROJECTION, &projection);
  for (unsigned i = 0; i < m_pSkybox->GetMeshCount(); ++i) m_pSkybox->RenderMesh(m_pd3dDevice, i);
  pStates->SetTransform(D3DTS_PROJECTION, &saved);
  pStates->PopStates();
}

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
  m_cameraSelector.Clear();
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
  m_cameraSelector.SetInitialGroup(SaturatingInt(*m_Tuning.GetValue("CameraSelector.InitialCameraGroup")));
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
