// Tuning values bound to the variables of a material's current technique.
#include <algorithm>
#include <string>
#include <vector>

#include "Engine/Effect.h"
#include "Material.h"
#include "TuningControl.h"

void SetMaterialVariableComponent(Material* pMaterial, std::string name, int component, float value) {
  // Looked up at every call: the material may have chosen another effect or technique meanwhile.
  if (pMaterial) SetTechniqueVariableComponent(pMaterial->GetTechnique(), name, component, value);
}

namespace {

// A material's handler of one tuned component. A type of its own, so that binding again can tell the
// material's handlers from the others in the tree.
struct MaterialComponentHandler {
  Material* m_pMaterial;
  std::string m_Key;
  std::string m_Variable;
  int m_nComponent;
  void operator()(float value) const { SetMaterialVariableComponent(m_pMaterial, m_Variable, m_nComponent, value); }
};

}  // namespace

void Technique::BindTuningValues(Material* pMaterial, TuningControl* pTuning, const std::string& prefix) {
  const std::vector<TunedComponent> components = GetTunedComponents(prefix);
  // Binding again (after every effect reload) replaces the material's handler of a component, under its
  // key or the alias it was moved to, instead of adding one more.
  pTuning->RemoveChangeHandlersIf([&](const TuningControl::Handler1& fn) {
    const MaterialComponentHandler* pOld = fn.target<MaterialComponentHandler>();
    return pOld && pOld->m_pMaterial == pMaterial &&
           std::any_of(components.begin(), components.end(), [pOld](const TunedComponent& c) {
             return c.m_Key == pOld->m_Key && c.m_Variable == pOld->m_Variable && c.m_nComponent == pOld->m_nComponent;
           });
  });
  for (const TunedComponent& c : components)
    pTuning->AddChangeHandler(c.m_Key, MaterialComponentHandler{pMaterial, c.m_Key, c.m_Variable, c.m_nComponent});
}
