// The garden's water: the water surface's set-up from the scene and the object lists, and the two
// textures it holds.
#include "GardenWater.h"

#include "DXUtil.h"
#include "DeviceStateManager.h"
#include "GeomObject.h"
#include "Log.h"
#include "Scene.h"

CGardenWater::~CGardenWater() { Release(); }

void CGardenWater::LoadEnvironmentTexture() {
  CDeviceStateManager::ReleaseLoadedTexture(&m_pEnvironmentTexture);
  m_pEnvironmentTexture = ::LoadEnvironmentTexture();
}

void CGardenWater::Init(Scene* pScene, Scene* pSkyboxScene, TuningControl* pTuning) {
  GeomObject* pWater = pScene ? pScene->GetGeomObject("Water01") : nullptr;
  if (!pWater) {
    LogPrintf(GetMainLog(), "FAILED to find water object: Water01\n");
    return;
  }
  const int quality = m_waterQuality;
  if (quality != ShallowWater::kModeSimple) {
    // A second load gives the first one's texture back before it takes a new one.
    CDeviceStateManager::ReleaseLoadedTexture(&m_pBumpTexture);
    m_pBumpTexture = LoadBumpTexture();
    // Out of the scene's names and queue, so that only the water draws it; the scene still frees it.
    pScene->AdoptObject(pWater);
  }
  m_water.SetMode(quality);
  m_water.SetWaterObjects(pWater, pWater);
  m_water.SetEnvironmentTexture(m_pEnvironmentTexture);
  m_water.SetBumpTexture(m_pBumpTexture);
  m_water.SetLightList(pScene->GetLightList());
  m_water.SetEffectFileName("GardenWater.fx");
  m_water.EnableReflectionDepth();
  m_water.Init(pTuning);
  if (quality == ShallowWater::kModeSimple) return;
  m_water.LoadPassLists(pScene, pSkyboxScene);
}

void CGardenWater::Release() {
  m_water.ReleaseResources();
  CDeviceStateManager::ReleaseLoadedTexture(&m_pBumpTexture);
  CDeviceStateManager::ReleaseLoadedTexture(&m_pEnvironmentTexture);
}
