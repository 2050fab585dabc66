// The garden's leaf falls and leaves flow: set up from the main scene, stepped each frame, released
// before the main scene goes.
#include "Log.h"
#include "Timer.h"
#include "VellinGarden.h"
#include "light/ShadowVolumes.h"

void CVellinGarden::InitLeafFall() {
  if (!m_pMainScene) return;
  CreateLeafFalls(m_pMainScene, &m_Tuning, &m_leafFalls);
}

void CVellinGarden::InitLeavesFlow() {
  if (!m_pMainScene) return;
  m_pLeavesFlow = CreateGardenLeavesFlow(m_pMainScene, &m_Tuning, m_pShadowVolumes.get());
}

void CVellinGarden::UpdateLeafFalls() {
  const float dt = m_pGlobalTimer ? static_cast<float>(m_pGlobalTimer->GetFrameTime()) : 0.0f;
  for (auto& entry : m_leafFalls) entry.second->Update(dt);
  if (m_pLeavesFlow) m_pLeavesFlow->Update(dt);
}

void CVellinGarden::ReleaseLeafFalls() {
  m_pLeavesFlow.reset();
  m_leafFalls.clear();
}
