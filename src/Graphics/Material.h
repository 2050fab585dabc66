// Materials: the appearance of a surface and the process-wide values of their passes.
#pragma once

#include <memory>
#include <string>

#include "EffectManager.h"
#include "MaterialEffect.h"

class Technique;

// D3DRS_DEPTHBIAS of every per-light pass after the first; the first pass alone writes depth.
extern float g_fMultipassDepthBias;

class Material : public EffectUpdateObserver {
 public:
  // An empty material, registered with the effect manager for reloaded effects.
  Material();
  Material(const Material&) = delete;
  Material& operator=(const Material&) = delete;

  const std::string& GetName() const { return m_strName; }
  void SetName(const std::string& name) { m_strName = name; }
  MaterialEffect& GetMaterialEffect() { return m_Effect; }

  // A reloaded effect may be the material's: it is chosen again at the next update.
  void OnEffectUpdated(const std::shared_ptr<Effect>& pEffect) override;
  bool IsDirty() const { return m_bDirty; }
  void ClearDirty() { m_bDirty = false; }

  // The current technique, or null without a valid one.
  Technique* GetTechnique();

 private:
  std::string m_strName;
  MaterialEffect m_Effect;
  bool m_bDirty = false;
};
