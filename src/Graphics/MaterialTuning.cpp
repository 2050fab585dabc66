// Tuning values bound to the variables of a material's current technique.
#include "Engine/Effect.h"
#include "Material.h"
#include "TuningControl.h"

void SetMaterialVariableComponent(Material* pMaterial, std::string name, int component, float value) {
  // Looked up at every call: the material may have chosen another effect or technique meanwhile.
  if (pMaterial) SetTechniqueVariableComponent(pMaterial->GetTechnique(), name, component, value);
}

void Technique::BindTuningValues(Material* pMaterial, TuningControl* pTuning, const std::string& prefix) {
  BindTuning(pTuning, prefix, [pMaterial](const std::string& name, int i) {
    return [pMaterial, name, i](float value) { SetMaterialVariableComponent(pMaterial, name, i, value); };
  });
}
