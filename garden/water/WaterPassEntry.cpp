/*
 * Pairs the material of a mesh with a simplified clone when it has a map that the water passes
 * drop, keeping the two at the mesh's index in parallel vectors.
 */
#include "WaterPassEntry.h"

#include "GeomObject.h"
#include "Material.h"
#include "Mesh.h"

namespace {

// The maps a water pass drops from a material.
const MapId kPassDroppedMaps[] = {MapBump, MapEnvironment, MapEnvironmentAlpha, MapProjection, MapSpecular};

bool NeedsClone(const Material& material) {
  for (MapId id : kPassDroppedMaps)
    if (material.IsMapPresent(id)) return true;
  return false;
}

}  // namespace

WaterPassEntry::WaterPassEntry(GeomObject* pObject) : m_pObject(pObject) {
  if (!pObject) return;
  const unsigned count = pObject->GetMeshCount();
  for (unsigned i = 0; i < count; ++i) {
    Mesh* pMesh = pObject->GetMesh(i);
    Material* pMaterial = pMesh ? pMesh->GetMaterial() : nullptr;
    if (!pMaterial || !NeedsClone(*pMaterial)) continue;
    Material* pClone = new Material(*pMaterial, pMaterial->GetName() + "_clone");
    for (MapId id : kPassDroppedMaps)
      if (pClone->IsMapPresent(id)) pClone->SetMapPresent(id, false);
    pClone->SetEffectNamePattern("Basic.*");
    // Both vectors get their full size at the first clone, so an object that needs none leaves
    // them empty and HasClones() stays false.
    if (m_CloneMaterials.size() < count) {
      m_CloneMaterials.resize(count, nullptr);
      m_SavedMaterials.resize(count, nullptr);
    }
    m_CloneMaterials[i] = pClone;
    m_SavedMaterials[i] = pMaterial;
  }
}
