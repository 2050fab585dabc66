// The garden's fish members: the fish groups over the garden's device, tuning values, settings,
// water and shadow volumes.
#include "VellinGarden.h"
#include "fish/FishGroups.h"

void CVellinGarden::InitFish() {
  m_pFishGroups = std::make_shared<CFishGroups>(m_pd3dDevice, &m_Tuning, &m_Settings, &m_water.Surface());
  m_pFishGroups->SetShadowVolumes(m_pShadowVolumes.get());
  m_pFishGroups->InitFish();
}

void CVellinGarden::ApplyFlockTuning() {
  if (m_pFishGroups) m_pFishGroups->ApplyFlockTuning();
}

void CVellinGarden::UpdateFish() {
  if (m_pFishGroups) m_pFishGroups->UpdateFish();
}

void CVellinGarden::RenderFish() {
  if (m_pFishGroups) m_pFishGroups->RenderFish();
}
