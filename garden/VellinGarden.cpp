// CVellinGarden: the product's names, the scene hooks, the tuning dispatch, the graphics quality,
// the features' forwarders and the program's run.
#include "VellinGarden.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "CachedText.h"
#include "Camera.h"
#include "DXUtil.h"
#include "DebugInfo.h"
#include "DirectSoundDevice.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Light.h"
#include "Log.h"
#include "Material.h"
#include "MathUtils.h"
#include "RenderQueue.h"
#include "Scene.h"
#include "SystemUtils.h"
#include "fish/FishGroups.h"

namespace {

// Takes the garden from start to release: RunApplication creates and runs the program, LoadScene
// builds the scene and its features in an order set by what they need from one another,
// RenderScene draws a frame, and ReleaseSceneObjects takes the features down. Much of the work is
// done by members such as m_water, m_sky, m_foliage and m_cameras, which are handed the scene, the
// tuning and each other's results here. Loading can stop halfway when the user quits, so the
// release has to cope with whatever was built by then.
bool StartsWith(const std::string& name, const char* prefix) {
  return name.compare(0, std::strlen(prefix), prefix) == 0;
}

// The plant meshes drawn without alpha blending, whatever their materials say.
const char* const kOpaquePlants[] = {
    "Arbutus_unedo_leaves01", "Bush01",         "Pine_needles04",     "Acer_palmatum_leaves01",
    "Bamboo_leaves01",        "Bixa_orellana01", "Pine_needles01",     "Cupressus02",
    "Cupressus01",            "Cupressus03",     "Calluna_vulgaris01", "Buxus_sempervirens01",
    "Fern02",                 "Fern01",          "Pinea01_needle03",   "Pinea01_needle02",
};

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
  // Deleted after the features, which hold pointers into it.
  delete m_pMainScene;
  m_pMainScene = nullptr;
}

HRESULT CVellinGarden::LoadScene() {
  CLogFile* pLog = GetMainLog();
  // Comes first because the steps below read what it sets: whether there are sun rays and leaves,
  // and which sky is wanted.
  ApplyGraphicsQuality();
  // A scene loaded before goes with all that points into it.
  ReleaseSceneObjects();
  delete m_pMainScene;
  m_pMainScene = new Scene(m_pd3dDevice);
  Scene* pSkyboxScene = m_sky.CreateScene(m_pd3dDevice);
  LogPrintf(pLog, "Loading scene...\n");

  // The 2048 box counts whichever box is loaded; the sounds count the pieces they decode unless
  // they are off.
  m_nLoadingTotal += m_pMainScene->Parse("vellingarden.SSS");
  m_nLoadingTotal += pSkyboxScene->Parse("Skybox2048.sss");
  const NodeValue& disableSound = m_Settings.GetNode("DisableSound");
  // A missing setting, or one that is not an integer, counts as sound on; just an integer other
  // than 0 leaves the sound steps out of the total.
  if (!(disableSound.GetType() == NodeValue::Int && disableSound.GetInt() != 0))
    m_nLoadingTotal += SoundLoadingSteps();

  Material::DisableBumpMaps();
  m_pMainScene->Load("vellingarden.SSS", this);
  // Told to quit while loading: the rest is not built; the clean-up takes what was.
  if (LoadingStopped()) return E_ABORT;
  m_pMainScene->GetRoot()->UpdateHierarchy();

  LogPrintf(pLog, "Init cameras\n");
  InitCameras();
  LogPrintf(pLog, "Init sounds\n");
  InitSounds();
  LogPrintf(pLog, "Init skybox\n");
  LoadSkybox();
  if (LoadingStopped()) return E_ABORT;
  m_water.LoadEnvironmentTexture();

  LogPrintf(pLog, "Init water\n");
  InitWater();
  // Told to quit between the steps: the rest is not built either.
  if (LoadingStoppedNow()) return E_ABORT;
  LogPrintf(pLog, "Init sun rays\n");
  if (m_bSunRays) {
    InitSunRays();
  } else {
    // With the rays off RenderScene does not update these objects, so they are hidden and also
    // leave the render queue.
    for (Scene::GeomObjectIterator it(m_pMainScene->GetObjects("bb_Ray.*")); !it.AtEnd(); ++it) {
      (*it)->SetVisible(false, true);
      m_pMainScene->GetRenderQueue().Remove(*it);
    }
  }

  {
    // Handlers added inside this scope belong to m_SceneHandlers. ReleaseSceneObjects releases
    // that, so loading again does not leave an earlier handler behind.
    TuningControl::COwnerScope scope(&m_Tuning, &m_SceneHandlers);
    m_Tuning.AddChangeHandler3("BackgroundColor.R", "BackgroundColor.G", "BackgroundColor.B",
                               [this](float r, float g, float b) {
                                 // The low eight bits of each channel, as the values give them.
                                 auto channel = [](float c) {
                                   // A value of 1.0 gives 255; 2.0 gives 510, of which 254
                                   // remains. Values above 1 wrap around instead of stopping at
                                   // full brightness.
                                   return static_cast<DWORD>(SaturatingInt(c * 255.0f)) & 0xFF;
                                 };
                                 m_dwClearColor = 0xFF000000u | channel(r) << 16 | channel(g) << 8 | channel(b);
                               });
  }
  m_pMainScene->BindTuning(&m_Tuning, "Scene.");
  if (LoadingStoppedNow()) return E_ABORT;
  InitWaterfall();
  for (const char* pattern : kOpaquePlants)
    for (Scene::GeomObjectIterator it(m_pMainScene->GetObjects(pattern)); !it.AtEnd(); ++it)
      (*it)->SetAlphaBlendEnable(false);

  m_sky.BindRotation(&m_Tuning);

  if (m_foliage.LeavesEnabled()) {
    LogPrintf(pLog, "Init leaves\n");
    InitLeaves();
  }
  if (LoadingStoppedNow()) return E_ABORT;
  LogPrintf(pLog, "Init shadow volumes\n");
  // Has to run before the leaves flow and the fish are set up, because both register with the
  // shadow volumes.
  InitShadowVolumes();
  LogPrintf(pLog, "Init leaffall\n");
  InitLeafFall();
  if (LoadingStoppedNow()) return E_ABORT;
  LogPrintf(pLog, "Init leaf flow\n");
  InitLeavesFlow();
  if (LoadingStoppedNow()) return E_ABORT;
  if (m_bFish) {
    LogPrintf(pLog, "Init boids\n");
    InitFish();
  }

  // Drawn only where the water's passes name them.
  std::vector<GeomObject*> reflected;
  for (Scene::GeomObjectIterator it(m_pMainScene->GetObjects(".*_reflect")); !it.AtEnd(); ++it)
    reflected.push_back(*it);
  for (GeomObject* pObject : reflected) m_pMainScene->GetRenderQueue().Remove(pObject);
  return LoadingStoppedNow() ? E_ABORT : S_OK;
}

void CVellinGarden::LoadSkybox() { m_sky.Load(this); }

void CVellinGarden::DeleteSceneObjects() { ReleaseSceneObjects(); }

// Called at the head of LoadScene, from DeleteSceneObjects and from the destructor, so it must
// also work when little was built or when it has run already. The main scene itself stays; the
// callers that want it gone delete it afterwards.
void CVellinGarden::ReleaseSceneObjects() {
  // The fish scene goes before the main scene; its fish leave the water's list and the shadow
  // volumes with it. The leaves flow registers its leaves with the shadow volumes too.
  m_pFishGroups.reset();
  ReleaseLeafFalls();
  m_pShadowVolumes.reset();
  // After the objects that use them, before the managers and the device.
  m_SceneHandlers.Release();
  m_foliage.Release();
  m_sunRays.Clear();
  m_sunRayParts.clear();
  m_cameras.Clear();
  ReleaseWaterfall();
  m_water.Release();
  // The sky box is looked up again on the first frame of the next load.
  m_bFrameValuesRead = false;
  m_sky.Release();
}

HRESULT CVellinGarden::RestoreDeviceObjects() {
  // The base restores first and its result is the one returned; the waterfall is told of the reset
  // even if that result is a failure.
  const HRESULT hr = CScreensaverApp::RestoreDeviceObjects();
  m_waterfall.OnDeviceReset();
  return hr;
}

void CVellinGarden::ReleaseSounds() {
  // The reverse of InitSounds: there the base goes first and the garden's part follows.
  m_audio.ReleaseSounds();
  CScreensaverApp::ReleaseSounds();
}

// The order of the steps matters. Camera and fog come first because the later steps depend on
// them, then the water's textures, the sky, the pond, the main scene and the leaves, and the sun
// rays last. Without a scene the frame counts as a success and nothing is drawn.
HRESULT CVellinGarden::RenderScene() {
  if (!m_pMainScene) return S_OK;
  GetDebugInfo()->NewFrame();
  CDeviceStateManager* pStates = CDeviceStateManager::Instance();
  // These values are copied once per load, which saves looking them up by name in each frame.
  // ReleaseSceneObjects clears the flag so that the next load reads them afresh.
  if (!m_bFrameValuesRead) {
    m_bFrameValuesRead = true;
    m_fLodBias = *m_Tuning.GetValue("MipMapLODBias");
    m_dwAmbient = PackColor(*m_Tuning.GetValue("Ambient.r"), *m_Tuning.GetValue("Ambient.g"),
                            *m_Tuning.GetValue("Ambient.b"), 1.0f);
    m_sky.ReadFrameValues(&m_Tuning);
  }
  // The sampler state is a DWORD that carries the bits of the float. An ordinary conversion would
  // turn a bias of -0.5 into 0.
  for (DWORD sampler : {0u, 1u}) pStates->SetSamplerState(sampler, D3DSAMP_MIPMAPLODBIAS, FloatBits(m_fLodBias));
  pStates->SetRenderState(D3DRS_AMBIENT, m_dwAmbient);

  UpdateCamera();
  ApplyFog();
  UpdateLeafFalls();
  // The steps below that look through a camera wait for one.
  Camera* pCamera = m_pMainScene->GetCamera();
  ShallowWater& water = m_water.Surface();
  // Fills the textures that the pond shows when water.Render runs further down, so it has to come
  // before that.
  if (pCamera && water.m_pWaterObject) water.RenderWaterTextures(pCamera);
  if (pCamera) UpdateWaterfall();
  if (m_pShadowVolumes) m_pShadowVolumes->Update();
  if (pCamera && m_bSunRays) m_sunRays.Update(pCamera);
  if (pCamera) RenderSkybox();
  // Placed after the steps that may move objects, so that the draws below use this frame's
  // positions.
  m_pMainScene->GetRoot()->UpdateHierarchy();
  if (m_bFish) {
    UpdateFish();
    // The fish have a scene of their own, which the update of the main scene's root does not
    // reach. Without a fish scene there is nothing to update.
    if (Scene* pFishScene = m_pFishGroups ? m_pFishGroups->GetFishScene() : nullptr)
      pFishScene->GetRoot()->UpdateHierarchy();
  }
  if (m_water.GetQuality() != 0) {
    // The pond is drawn ahead of the main scene's own Render, so the lights are set here for it.
    if (LightList* pLights = m_pMainScene->GetLightList()) pLights->Apply();
    // The device's fog is switched off for the pond, which receives the fog colour through
    // UpdatePond and has its own density.
    pStates->SetRenderState(D3DRS_FOGENABLE, FALSE);
    if (water.m_pWaterObject) {
      const float* fogColor = m_sky.GetFogColor();
      water.UpdatePond(fogColor[0], fogColor[1], fogColor[2]);
      water.Render();
    }
  }
  m_pMainScene->Render();
  RenderLeaves();
  // The keys are refreshed in a pass of their own before the sort, because std::sort needs an
  // ordering that does not change while it runs. Last frame's keys would give last frame's order.
  for (RenderQueueObjectPart* pPart : m_sunRayParts) pPart->UpdateSortKey();
  std::sort(m_sunRayParts.begin(), m_sunRayParts.end(), RenderQueue::ComparePartsLess);
  for (RenderQueueObjectPart* pPart : m_sunRayParts) pPart->Render();
  return S_OK;
}

void CVellinGarden::UpdateCamera() {
  m_cameras.UpdateCamera(m_pMainScene);
  m_fFadeLevel = m_cameras.GetFadeFactor();
}

void CVellinGarden::ApplyFog() { m_sky.ApplyFog(); }

void CVellinGarden::RenderSkybox() { m_sky.Render(m_pd3dDevice, m_pMainScene->GetCamera()); }

// The name's prefix picks the group, and the group is then applied as a whole from m_Tuning, which
// is why the pointer to the changed value goes unused. The comparison is case-sensitive, and names
// outside these four groups have no effect here.
void CVellinGarden::OnTuningChanged(const std::string& strName, float*) {
  if (StartsWith(strName, "Debug")) {
    if (!m_pMainScene) return;
    const bool bLabels = *m_Tuning.GetValue("Debug.DrawLabels") > 0.0f;
    // The two flags are set and cleared together, and the object's other debug flags are left as
    // they are.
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

// A missing or non-integer setting counts as 0. Level 2 turns on the better textures, the leaves
// and the sun rays, and level 3 adds the high-resolution sky. As LoadScene calls this, a changed
// setting takes hold with the next load.
void CVellinGarden::ApplyGraphicsQuality() {
  const NodeValue& quality = m_Settings.GetNode("GraphicsQuality");
  const int q = quality.GetType() == NodeValue::Int ? quality.GetInt() : 0;
  m_bHighQualityTextures = q >= 2;
  m_foliage.SetLeavesEnabled(q >= 2);
  m_bSunRays = q >= 2;
  m_sky.SetHiRes(q >= 3);
  // The water does not depend on q: it asks for the high-quality mode at level 0 too.
  m_water.SetQuality(ShallowWater::kModeHighQuality);
}

void CVellinGarden::InitCameras() { m_cameras.InitCameras(m_pMainScene, m_fAspectRatio); }

void CVellinGarden::SetInitialCameraGroup() { m_cameras.SetInitialCameraGroup(); }

// Writes over what the base has just set, so the base call must stay first. The device caps and
// the first adapter's data have to be filled in before this runs, since the choices rest on them.
void CVellinGarden::InitDefaultSettings() {
  CScreensaverApp::InitDefaultSettings();
  // Bytes to whole megabytes: 268435456 bytes give exactly 256, which is not above 256 and so
  // leads to quality 3 in the first branch below, not 4.
  const int nVideoMemoryMB = static_cast<int>(GetVideoMemorySize() >> 20);
  const DWORD dwPixelShader = m_d3dCaps.PixelShaderVersion;
  // Major and minor version become one number that can be compared: 1.4 gives 14 and 3.0 gives 30.
  const int nPixelShader =
      static_cast<int>(D3DSHADER_VERSION_MAJOR(dwPixelShader) * 10 + D3DSHADER_VERSION_MINOR(dwPixelShader));
  const DWORD dwVendor = m_Adapters[0].d3dAdapterIdentifier.VendorId;
  const bool bKnownVendor = dwVendor == 0x10DE || dwVendor == 0x1002;

  int nQuality = 0;
  int nUseDesktopRes = 0;
  int nWidth = 800, nHeight = 600;
  D3DFORMAT format = D3DFMT_X8R8G8B8;
  // The two known vendors get in from shader 1.4, others from 3.0. Another vendor's card with
  // shader 2.0 gives 20, falls through to the branch below and gets at most quality 1 at 800 x
  // 600.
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
    // Set for the desktop resolution cases as well, so that the stored mode fits the card if that
    // option is turned off later.
    nWidth = 1024;
    nHeight = 768;
  } else if (nPixelShader >= 14 && nVideoMemoryMB > 64) {
    nQuality = 1;
  }
  // Checked apart from the branches above, so little memory means 16-bit colour whatever quality
  // was chosen.
  if (nVideoMemoryMB < 16) format = D3DFMT_R5G6B5;

  m_Settings.GetNode("GraphicsQuality") = NodeValue(nQuality);
  m_Settings.GetNode("UseDesktopRes") = NodeValue(nUseDesktopRes);
  m_Settings.GetNode("ModeWidth") = NodeValue(nWidth);
  m_Settings.GetNode("ModeHeight") = NodeValue(nHeight);
  m_Settings.GetNode("ModeFormat") = NodeValue(static_cast<int>(format));
  m_Settings.GetNode("MusicVolumePercentage") = NodeValue(60);
  m_Settings.GetNode("SoundsVolumePercentage") = NodeValue(100);
}

// The features' operations.

void CVellinGarden::InitWater() { m_water.Init(m_pMainScene, m_sky.GetScene(), &m_Tuning); }

// Must follow the loading of the environment texture and InitWater, since the waterfall shares the
// water's textures.
void CVellinGarden::InitWaterfall() {
  m_waterfall.Init(m_pMainScene, &m_Tuning, m_water.GetEnvironmentTexture(), m_water.GetBumpTexture());
}

void CVellinGarden::UpdateWaterfall() { m_waterfall.Update(m_pMainScene ? m_pMainScene->GetCamera() : nullptr); }

void CVellinGarden::ReleaseWaterfall() { m_waterfall.Release(); }

// The waterfall is given the plain pointer and so gets no share in the effect's ownership from
// this call.
void CVellinGarden::OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) { m_waterfall.OnEffectUpdated(pEffect.get()); }

void CVellinGarden::InitFoliageWind(Leaves* pLeaves, const std::string& section) {
  m_foliage.InitFoliageWind(pLeaves, section);
}

void CVellinGarden::InitLeaves() { m_foliage.InitLeaves(m_pMainScene); }

void CVellinGarden::RenderLeaves() { m_foliage.RenderLeaves(); }

void CVellinGarden::InitGrass() { m_foliage.InitGrass(m_pMainScene, &m_d3dCaps); }

void CVellinGarden::ReleaseGrass() { m_foliage.ReleaseGrass(); }

void CVellinGarden::ReinitGrass() { m_foliage.ReinitGrass(); }

void CVellinGarden::RenderGrass() { m_foliage.RenderGrass(); }

int CVellinGarden::SoundLoadingSteps() { return CGardenAudio::SoundLoadingSteps(); }

void CVellinGarden::InitSounds() {
  // The garden's part runs with the layer's part it follows, once each.
  const bool bSoundPending = m_bSoundInitPending;
  // Both flags are copied before the base call, because the base may settle them there and the
  // garden's part would then be skipped.
  const bool bMusicPending = m_bMusicPlayerPending;
  CScreensaverApp::InitSounds();

  if (bSoundPending && m_bSoundOk) {
    m_audio.InitSounds([this](const char* szName, bool b3D) { return LoadSound(szName, b3D, false); }, m_pMainScene);
    ApplySoundTuning();
  }
  if (bMusicPending && m_bMusicOk && m_pMusicPlayer) {
    // The registry is read just for a playlist; for the built-in music strText stays empty and the
    // flag decides.
    const bool bUsePlaylist = m_Settings.GetNode("UsePlaylist").GetInt() != 0;
    std::string strText;
    if (bUsePlaylist) ReadRegistryString(HKEY_LOCAL_MACHINE, SettingsKey().c_str(), "PlayList", strText, true);
    CGardenAudio::AddMusicTracks(m_pMusicPlayer, bUsePlaylist, strText);
  }
}

// Runs after the sounds are loaded and again on a change under "Sounds". The rolloff factor
// applies to the sound output as a whole, so it is set only when sound is working.
void CVellinGarden::ApplySoundTuning() {
  m_audio.ApplySoundTuning(&m_Tuning);
  if (m_bSoundOk) SetRolloffFactor(*m_Tuning.GetValueWithDefault("Sounds.RolloffFactor", 1.0f));
}

void CVellinGarden::UpdateAmbientSounds() {
  if (m_bSoundOk) m_audio.UpdateAmbientSounds();
}

void CVellinGarden::StartMusic() {
  // FrameMove calls this in each frame of the start-up fade; the check keeps the music from being
  // started over.
  if (!m_audio.MusicStarted()) m_audio.StartMusic(m_pMusicPlayer, m_Settings.GetNode("UsePlaylist").GetInt() != 0);
}

int RunApplication(HINSTANCE hInstance, const char* szCmdLine) {
  // A null command line becomes an empty one, since a std::string must not be built from a null
  // pointer.
  CVellinGarden garden(szCmdLine ? szCmdLine : "");
  // A start that failed ends with an error code, after the same release steps.
  int nResult = 1;
  if (SUCCEEDED(garden.Create(hInstance))) nResult = garden.Run();
  // Called while the garden object is still whole, so that virtual calls made during the release
  // reach the garden's overrides. From a base class destructor they no longer would.
  garden.ReleaseDeviceAndWindow();
  return nResult;
}
