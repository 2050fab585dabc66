// Light: a scene object carrying one fixed-function Direct3D light that follows its object, the
// names of the objects it must not light and its reach for the shaders. LightList: the scene's
// lights in order, put into the device's eight light slots once per frame.
#pragma once

#include <d3d9.h>

#include <string>
#include <vector>

#include "Object.h"

class CDeviceStateManager;
namespace ScenePack {
class Light;
}

class Light : public Object {
 public:
  explicit Light(const ScenePack::Light& message);
  ~Light() override;

  int GetType() override { return kLight; }
  // Disabled: neither the world matrix nor the light record changes.
  void UpdateWorldMatrix(const D3DXMATRIX* pParentWorld) override;

  void Enable() { m_bEnabled = true; }
  void Disable() { m_bEnabled = false; }
  bool IsEnabled() const { return m_bEnabled; }
  // Switches the device slot of the last apply; nothing for a disabled light or one without a slot.
  void SetDeviceLightEnabled(bool bEnable);
  void SetDiffuse(const D3DCOLORVALUE& color) { m_Light.Diffuse = color; }
  void SetSpecular(const D3DCOLORVALUE& color) { m_Light.Specular = color; }
  void SetDiffuse(float r, float g, float b) { m_Light.Diffuse = {r, g, b, 1.0f}; }
  void SetSpecular(float r, float g, float b) { m_Light.Specular = {r, g, b, 1.0f}; }
  void SetAttenuation(float constant, float linear, float quadratic);
  // The Direct3D range; the shader range is apart.
  void SetRange(float range) { m_Light.Range = range; }
  void SetShaderRange(float range) { m_fShaderRange = range; }
  float GetShaderRange() const { return m_fShaderRange; }
  void SetShaderAttenuationSmooth(float smooth) { m_fShaderAttenuationSmooth = smooth; }
  float GetShaderAttenuationSmooth() const { return m_fShaderAttenuationSmooth; }
  D3DVECTOR GetDirection() const { return m_Light.Direction; }
  D3DLIGHT9& GetD3DLight() { return m_Light; }
  void SetDeviceIndex(int index) { m_nDeviceIndex = index; }
  int GetDeviceIndex() const { return m_nDeviceIndex; }
  // Whole, case-sensitive names.
  bool IsExcluded(const std::string& name) const;
  const std::vector<std::string>& GetExcludedObjects() const { return m_ExcludedObjects; }

 protected:
  D3DLIGHT9 m_Light = {};
  bool m_bEnabled = false;
  int m_nDeviceIndex = 0;
  std::vector<std::string> m_ExcludedObjects;
  CDeviceStateManager* m_pStateManager;
  float m_fShaderAttenuationSmooth = 0.0f;
  float m_fShaderRange = 0.0f;

  friend class LightList;
};

class LightList {
 public:
  LightList();
  // Clears the manager's current light list when it is this one.
  ~LightList();
  LightList(const LightList&) = delete;
  LightList& operator=(const LightList&) = delete;

  void Add(Light* pLight, bool bRenumber);
  // Takes the light out of the list and of the last apply, then renumbers.
  void Remove(Light* pLight);
  // Enabled lights numbered 0, 1, ... in order; disabled ones -1.
  void Renumber();
  // Becomes the current list and puts the enabled lights into slots 0 to 7 in list order.
  void Apply();
  Light* GetLight(unsigned index) const { return index < m_Lights.size() ? m_Lights[index] : nullptr; }
  unsigned GetLightCount() const { return static_cast<unsigned>(m_Lights.size()); }
  unsigned GetAppliedLightCount() const { return static_cast<unsigned>(m_AppliedLights.size()); }
  // The lights of the last apply, in slot order.
  const std::vector<Light*>& GetAppliedLights() const { return m_AppliedLights; }

 private:
  std::vector<Light*> m_Lights;
  std::vector<Light*> m_AppliedLights;
  CDeviceStateManager* m_pStateManager;
};
