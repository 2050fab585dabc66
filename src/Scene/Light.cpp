/*
 * Builds Direct3D lights from scene pack messages, moves them with their objects and loads the
 * enabled ones into the device. World matrices should be updated before LightList::Apply, which
 * takes the direction as the last update left it. Apply also gives each light it places the slot
 * number that SetDeviceLightEnabled uses later. The list holds plain pointers and deletes none, so
 * a light must be removed before it is destroyed.
 */
#include "Light.h"

#include <algorithm>

#include "DeviceStateManager.h"
#include "ScenePackConvert.h"

namespace {
const int kDeviceLights = 8;
}

Light::Light(const ScenePack::Light& message)
    : Object(message.object()), m_pStateManager(CDeviceStateManager::Instance()) {
  m_Light.Ambient = ColorFromPack(message.ambient());
  m_Light.Diffuse = ColorFromPack(message.diffuse());
  m_Light.Specular = ColorFromPack(message.specular());
  switch (message.type()) {
    // A spot light shares the attenuation and range of a point light, so it falls through; the
    // type test below keeps it a spot.
    case ScenePack::Light::SPOT:
      m_Light.Type = D3DLIGHT_SPOT;
      m_Light.Falloff = message.falloff();
      m_Light.Theta = message.theta();
      m_Light.Phi = message.phi();
      [[fallthrough]];
    case ScenePack::Light::POINT:
      if (message.type() == ScenePack::Light::POINT) m_Light.Type = D3DLIGHT_POINT;
      m_Light.Attenuation0 = message.attenconst();
      m_Light.Attenuation1 = message.attenlinear();
      m_Light.Attenuation2 = message.attenquad();
      m_Light.Range = message.range();
      m_fShaderRange = message.range();
      break;
    case ScenePack::Light::DIRECTIONAL:
      m_Light.Type = D3DLIGHT_DIRECTIONAL;
      break;
  }
  for (const std::string& name : message.excludedobject()) m_ExcludedObjects.push_back(name);
}

Light::~Light() = default;

void Light::UpdateWorldMatrix(const D3DXMATRIX* pParentWorld) {
  if (!m_bEnabled) return;
  Object::UpdateWorldMatrix(pParentWorld);
  m_Light.Position = {m_mWorld._41, m_mWorld._42, m_mWorld._43};
  // The light shines along its object's negative Z axis, the third row of the matrix.
  m_Light.Direction = {-m_mWorld._31, -m_mWorld._32, -m_mWorld._33};
}

void Light::SetDeviceLightEnabled(bool bEnable) {
  // Renumber counts past 7 when many lights are enabled, hence the range check.
  if (m_bEnabled && m_nDeviceIndex >= 0 && m_nDeviceIndex < kDeviceLights)
    m_pStateManager->LightEnable(m_nDeviceIndex, bEnable);
}

void Light::SetAttenuation(float constant, float linear, float quadratic) {
  m_Light.Attenuation0 = constant;
  m_Light.Attenuation1 = linear;
  m_Light.Attenuation2 = quadratic;
}

bool Light::IsExcluded(const std::string& name) const {
  return std::find(m_ExcludedObjects.begin(), m_ExcludedObjects.end(), name) != m_ExcludedObjects.end();
}

LightList::LightList() : m_pStateManager(CDeviceStateManager::Instance()) {}

LightList::~LightList() {
  if (CDeviceStateManager* pManager = CDeviceStateManager::PeekInstance()) {
    if (pManager->GetLightList() == this) pManager->SetLightList(nullptr);
  }
}

void LightList::Add(Light* pLight, bool bRenumber) {
  m_Lights.push_back(pLight);
  if (bRenumber) Renumber();
}

void LightList::Remove(Light* pLight) {
  for (std::vector<Light*>* pList : {&m_Lights, &m_AppliedLights})
    pList->erase(std::remove(pList->begin(), pList->end(), pLight), pList->end());
  Renumber();
}

void LightList::Renumber() {
  int n = 0;
  // Just the numbers change here; the device keeps its slots until the next Apply.
  for (Light* pLight : m_Lights) pLight->m_nDeviceIndex = pLight->m_bEnabled ? n++ : -1;
}

void LightList::Apply() {
  m_pStateManager->SetLightList(this);
  for (int i = 0; i < kDeviceLights; ++i) {
    // Slots are cleared first, or a light disabled since the last apply would go on shining when
    // fewer lights follow it.
    if (m_pStateManager->IsLightEnabled(i)) m_pStateManager->LightEnable(i, FALSE);
  }
  m_AppliedLights.clear();
  int n = 0;
  for (Light* pLight : m_Lights) {
    // Enabled lights beyond the eighth are left out and keep the index they had.
    if (n >= kDeviceLights) break;
    if (!pLight->m_bEnabled) continue;
    pLight->m_nDeviceIndex = n;
    const float* position = pLight->GetWorldPosition();
    pLight->m_Light.Position = {position[0], position[1], position[2]};
    m_pStateManager->SetLight(n, &pLight->m_Light);
    if (!m_pStateManager->IsLightEnabled(n)) m_pStateManager->LightEnable(n, TRUE);
    m_AppliedLights.push_back(pLight);
    ++n;
  }
}
