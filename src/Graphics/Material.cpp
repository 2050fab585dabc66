#include "Material.h"

float g_fMultipassDepthBias = 0.001f;

Material::Material() : m_Effect(this) {}

void Material::OnEffectUpdated(const std::shared_ptr<Effect>&) { m_bDirty = true; }

Technique* Material::GetTechnique() {
  return m_Effect.IsTechniqueValid() ? m_Effect.GetTechnique() : nullptr;
}
