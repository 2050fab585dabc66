// The garden's set-up of its shadow volumes and sun rays.
#include "GeomObject.h"
#include "Log.h"
#include "Scene.h"
#include "VellinGarden.h"

void CVellinGarden::InitShadowVolumes() {
  m_pShadowVolumes = std::make_unique<ShadowVolumesControl>(m_pMainScene);
  for (Scene::GeomObjectIterator it(m_pMainScene->GetObjects("Shadow_[bB]ox\\d+")); !it.AtEnd(); ++it)
    m_pShadowVolumes->AddVolume((*it)->Object::GetName());
  LogPrintf(GetMainLog(), "Number of shadow boxes: %d\n", static_cast<int>(m_pShadowVolumes->GetVolumeCount()));
  m_pShadowVolumes->BindTuning(&m_Tuning);
}

void CVellinGarden::InitSunRays() {
  // The parts of a scene loaded before went with it.
  m_sunRayParts.clear();
  m_sunRays.Build(m_pMainScene, &m_sunRayParts);
  m_sunRays.BindTuning(&m_Tuning);
}
